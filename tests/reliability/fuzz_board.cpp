// The libFuzzer entry for the board link (build preset "fuzz"): every input
// is one emulated device with OpenBoard and a few exchanges on it. A broken
// contract aborts, so that libFuzzer keeps the input.
#include "FuzzBoard.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string broken = marvik::fuzz::RunBoardCase(data, size);
    if (!broken.empty()) {
        std::fprintf(stderr, "board link contract broken: %s\n", broken.c_str());
        std::abort();
    }
    return 0;
}
