/*
 * Runs at most one kernel AIO transfer per slot and reports its end through an eventfd. Read and
 * Write fill the slot's buffer and hand it to Submit, which queues the slot's control block; Reap
 * and Drain both gather finished transfers through Collect, which frees the slot again. Open must
 * succeed before a transfer is submitted, and Close cancels, drains and releases in that order.
 */
#include "AsyncTransfers.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <linux/aio_abi.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace marvik::gadget {

namespace {

// glibc wraps none of the kernel's own AIO calls.
long IoSetup(unsigned events, aio_context_t* context)
{
    return ::syscall(SYS_io_setup, events, context);
}
long IoDestroy(aio_context_t context)
{
    return ::syscall(SYS_io_destroy, context);
}
long IoSubmit(aio_context_t context, long count, iocb** controls)
{
    return ::syscall(SYS_io_submit, context, count, controls);
}
long IoCancel(aio_context_t context, iocb* control, io_event* result)
{
    return ::syscall(SYS_io_cancel, context, control, result);
}
long IoGetEvents(aio_context_t context, long minimum, long maximum, io_event* events,
                 timespec* timeout)
{
    return ::syscall(SYS_io_getevents, context, minimum, maximum, events, timeout);
}

constexpr long MillisecondsPerSecond = 1000;
constexpr long NanosecondsPerMillisecond = 1000000;

} // namespace

void AsyncTransfers::Close()
{
    // A zero context means not open, so a second Close, or the destructor after one, does nothing.
    if (context_ == 0) {
        return;
    }
    for (const Slot slot : {Slot::In, Slot::Out}) {
        Cancel(slot);
    }
    // io_destroy waits for what is still in flight; the drain first, so that
    // no completion is left referring to a buffer of ours.
    constexpr int TeardownWaitMs = 1000;
    Drain(TeardownWaitMs);
    IoDestroy(context_);
    context_ = 0;
    eventFd_ = FileDescriptor();
}

bool AsyncTransfers::Open()
{
    // io_setup refuses a context variable that is not zero beforehand.
    aio_context_t context = 0;
    if (IoSetup(MaxInFlight, &context) != 0) {
        return false;
    }
    context_ = context;
    // Non-blocking, because Reap and Drain read the counter even when it may be zero; a blocking
    // read would then hang the event loop.
    eventFd_ = FileDescriptor(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    return eventFd_.IsOpen();
}

bool AsyncTransfers::Read(Slot slot, int fd, std::size_t length)
{
    Transfer& t = slots_[Index(slot)];
    t.buffer.assign(length, 0);
    return Submit(slot, fd, true);
}

bool AsyncTransfers::Write(Slot slot, int fd, const std::vector<std::uint8_t>& bytes)
{
    Transfer& t = slots_[Index(slot)];
    t.buffer = bytes;
    return Submit(slot, fd, false);
}

bool AsyncTransfers::Submit(Slot slot, int fd, bool read)
{
    Transfer& t = slots_[Index(slot)];
    if (t.busy) {
        errno = EBUSY;
        return false;
    }
    iocb* control = &t.control;
    *control = iocb{};
    // The slot's index comes back in the completion event, where Collect uses it to find the
    // transfer.
    control->aio_data = static_cast<std::uint64_t>(Index(slot));
    control->aio_lio_opcode = read ? IOCB_CMD_PREAD : IOCB_CMD_PWRITE;
    control->aio_fildes = static_cast<std::uint32_t>(fd);
    control->aio_buf = reinterpret_cast<std::uint64_t>(t.buffer.data());
    control->aio_nbytes = t.buffer.size();
    control->aio_flags = IOCB_FLAG_RESFD;
    control->aio_resfd = static_cast<std::uint32_t>(eventFd_.Get());
    iocb* list[] = {control};
    if (IoSubmit(context_, 1, list) != 1) {
        return false;
    }
    // Set only once the kernel has accepted the transfer, so a refused one leaves the slot free
    // for another try.
    t.busy = true;
    t.read = read;
    return true;
}

void AsyncTransfers::Cancel(Slot slot)
{
    if (!slots_[Index(slot)].busy) {
        return;
    }
    // The kernel knows the transfer by the address of its control block, so this must be the very
    // block that was submitted.
    iocb* control = &slots_[Index(slot)].control;
    io_event ignored{};
    // The kernel answers EINPROGRESS and completes the transfer through the
    // eventfd as usual.
    IoCancel(context_, control, &ignored);
}

std::vector<AsyncTransfers::Completion> AsyncTransfers::Reap()
{
    // The counter is cleared before the events are collected: a transfer that completes in between
    // makes the eventfd readable again, at worst for an empty Reap, whereas the other order could
    // lose its wake-up.
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(eventFd_.Get(), &count, sizeof count);
    return Collect(0, 0);
}

std::vector<AsyncTransfers::Completion> AsyncTransfers::Drain(int timeoutMs)
{
    long busy = 0;
    for (const Transfer& t : slots_) {
        busy += t.busy ? 1 : 0;
    }
    std::vector<Completion> all;
    if (busy > 0) {
        all = Collect(busy, timeoutMs);
    }
    // Clears the wake-ups of completions already returned here, so that the event loop does not
    // come round for them again.
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(eventFd_.Get(), &count, sizeof count);
    return all;
}

std::vector<AsyncTransfers::Completion> AsyncTransfers::Collect(long minimum, long timeoutMs)
{
    io_event events[MaxInFlight]{};
    // 1500 ms becomes 1 s and 500000000 ns; zero, as from Reap, only polls.
    timespec timeout{timeoutMs / MillisecondsPerSecond,
                     (timeoutMs % MillisecondsPerSecond) * NanosecondsPerMillisecond};
    const long n = IoGetEvents(context_, minimum, MaxInFlight, events, &timeout);
    std::vector<Completion> done;
    // A failed call gives -1, so the loop does not run and the list stays empty.
    for (long i = 0; i < n; ++i) {
        const auto index = static_cast<std::size_t>(events[i].data);
        Transfer& t = slots_[index];
        t.busy = false;
        Completion c{index == 0 ? Slot::In : Slot::Out, static_cast<long>(events[i].res), {}};
        // Only the bytes that arrived are copied: 10 received into a 64-byte buffer give 10. An
        // error or an empty read leaves the data empty.
        if (t.read && c.result > 0) {
            c.data.assign(t.buffer.begin(), t.buffer.begin() + c.result);
        } else if (!t.read && c.result >= 0) {
            c.data = t.buffer;
        }
        done.push_back(std::move(c));
    }
    return done;
}

} // namespace marvik::gadget
