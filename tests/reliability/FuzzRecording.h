// One fuzz case of the recording reader: the bytes of `data` read as a
// recording, and when they read, its replay schedule walked, once and looped.
// Shared by the libFuzzer target and by the test that replays the corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace marvik::fuzz {

// Empty when the reader and the schedule kept their promises; otherwise
// what broke.
std::string RunRecordingCase(const std::uint8_t* data, std::size_t size);

} // namespace marvik::fuzz
