// Transfers on FunctionFS endpoint files through the kernel's native
// asynchronous I/O, completed into an eventfd that an event loop watches:
// the gadget runs on one thread, and a transfer that waits for the host
// (an armed IN report, an OUT read) can still be cancelled, which a blocking
// read() or write() on an endpoint file could only be by a signal.
#pragma once

#include "GadgetSetup.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <linux/aio_abi.h>
#include <vector>

namespace marvik::gadget {

class AsyncTransfers {
public:
    // The transfers in flight at most: the OUT read, and IN reports (the one
    // the host is to read next, the one armed behind it, and one of an
    // earlier configuration that the kernel is still ending).
    static constexpr int MaxInFlight = 4;

    // Which endpoint a transfer is on.
    enum class Slot { In, Out };

    struct Completion {
        Slot slot;
        std::uint64_t tag; // the caller's, as given to Read or Write
        long result;       // bytes moved, or -errno (e.g. -ESHUTDOWN: the endpoint was disabled)
        std::vector<std::uint8_t> data; // what a read received, or what a write sent
    };

    AsyncTransfers() = default;
    ~AsyncTransfers() { Close(); }
    AsyncTransfers(const AsyncTransfers&) = delete;
    AsyncTransfers& operator=(const AsyncTransfers&) = delete;

    // False with errno set when the kernel gives no context.
    bool Open();
    // Cancels what is in flight, waits for it and releases the context:
    // after this, no transfer refers to an endpoint file any more.
    void Close();
    // Readable when a transfer has completed: Reap() then.
    int EventFd() const { return eventFd_.Get(); }

    // Starts a read of exactly `length` bytes, or a write of `bytes`. False
    // with errno set when the kernel refuses it at once, or EBUSY when
    // MaxInFlight transfers are in flight; one place is kept for the OUT
    // read, so that IN reports the host does not take never starve it. (FunctionFS may also take a
    // transfer and complete it at once with -EAGAIN: the endpoint is not
    // enabled.)
    bool Read(Slot slot, int fd, std::size_t length, std::uint64_t tag);
    bool Write(Slot slot, int fd, const std::vector<std::uint8_t>& bytes, std::uint64_t tag);
    // How many transfers on this endpoint are in flight.
    int InFlight(Slot slot) const;
    // Asks the kernel to take back the endpoint's transfers; their
    // completions still come through Reap().
    void Cancel(Slot slot);

    // The transfers that have completed since the last call.
    std::vector<Completion> Reap();

private:
    struct Transfer {
        bool busy = false;
        Slot slot = Slot::Out;
        std::uint64_t tag = 0;
        bool read = false;
        std::vector<std::uint8_t> buffer;
        iocb control{}; // the kernel's, kept until the transfer completes
    };
    bool Submit(Slot slot, int fd, bool read, std::vector<std::uint8_t> buffer, std::uint64_t tag);
    std::vector<Completion> Collect(long minimum, long timeoutMs);

    aio_context_t context_ = 0;
    FileDescriptor eventFd_;
    std::array<Transfer, MaxInFlight> transfers_{};
};

} // namespace marvik::gadget
