// The libFuzzer entry for the recording reader and the replay schedule
// (build preset "fuzz"): every input is the text of a recording. A broken
// promise aborts, so that libFuzzer keeps the input.
#include "FuzzRecording.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string broken = marvik::fuzz::RunRecordingCase(data, size);
    if (!broken.empty()) {
        std::fprintf(stderr, "recording reader broke a promise: %s\n", broken.c_str());
        std::abort();
    }
    return 0;
}
