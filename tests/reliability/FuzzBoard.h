// One fuzz case: an emulated device whose every answer comes from the bytes
// of `data` (its descriptors, how requests and transfers end, the lengths
// and bytes of its input reports), OpenBoard on it, then a few exchanges.
// Shared by the libFuzzer target and by the test that replays the corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace marvik::fuzz {

// Empty when the board link kept its contract; otherwise what it broke.
std::string RunBoardCase(const std::uint8_t* data, std::size_t size);

} // namespace marvik::fuzz
