// Transfers on FunctionFS endpoint files through the kernel's native
// asynchronous I/O, completed into an eventfd that an event loop watches:
// the gadget runs on one thread, and a transfer that waits for the host
// (an armed IN report, an OUT read) can still be cancelled, which a blocking
// read() or write() on an endpoint file could only be by a signal.
#pragma once

#include "GadgetSetup.h"

#include <cstddef>
#include <cstdint>
#include <linux/aio_abi.h>
#include <vector>

namespace marvik::gadget {

class AsyncTransfers {
public:
    // The transfers this gadget has in flight at most: one per endpoint.
    static constexpr int MaxInFlight = 2;

    // Which transfer a completion belongs to.
    enum class Slot { In, Out };

    struct Completion {
        Slot slot;
        long result; // bytes moved, or -errno (e.g. -ESHUTDOWN: the host side went away)
        std::vector<std::uint8_t> data; // what an OUT read received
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

    // Starts a read of exactly `length` bytes into the slot's own buffer, or
    // a write of `bytes`. False with errno set when the kernel refuses it at
    // once (EAGAIN: the endpoint is not enabled); one transfer per slot.
    bool Read(Slot slot, int fd, std::size_t length);
    bool Write(Slot slot, int fd, const std::vector<std::uint8_t>& bytes);
    bool Busy(Slot slot) const { return slots_[Index(slot)].busy; }
    // Asks the kernel to take the slot's transfer back; its completion still
    // comes through Reap().
    void Cancel(Slot slot);

    // The transfers that have completed since the last call.
    std::vector<Completion> Reap();
    // Waits up to `timeoutMs` for everything in flight to complete, and
    // returns the completions.
    std::vector<Completion> Drain(int timeoutMs);

private:
    struct Transfer {
        bool busy = false;
        bool read = false;
        std::vector<std::uint8_t> buffer;
        iocb control{}; // the kernel's, kept until the transfer completes
    };
    static std::size_t Index(Slot slot) { return slot == Slot::In ? 0 : 1; }
    bool Submit(Slot slot, int fd, bool read);
    std::vector<Completion> Collect(long minimum, long timeoutMs);

    aio_context_t context_ = 0;
    FileDescriptor eventFd_;
    Transfer slots_[MaxInFlight];
};

} // namespace marvik::gadget
