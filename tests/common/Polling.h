// Waiting, with a deadline, for what another thread or process does, and the
// count of this process's open file descriptors that such waits often watch.
// The standard library only, for the tests and the fuzz target alike.
#pragma once

#include <chrono>
#include <filesystem>
#include <iterator>
#include <thread>

namespace marvik::testtools {

// True once `done()` holds, checked every `poll`; false when `timeout`
// passes first.
template <class Predicate>
bool WaitUntil(Predicate done, std::chrono::milliseconds timeout,
               std::chrono::microseconds poll = std::chrono::milliseconds(1))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(poll);
    }
    return true;
}

// The file descriptors this process holds open now (the one that reads the
// list among them).
inline int OpenFileDescriptors()
{
    const std::filesystem::directory_iterator fds("/proc/self/fd");
    return static_cast<int>(std::distance(begin(fds), end(fds)));
}

} // namespace marvik::testtools
