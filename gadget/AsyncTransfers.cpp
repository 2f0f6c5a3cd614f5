#include "AsyncTransfers.h"

#include <cerrno>
#include <ctime>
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
// At teardown, for the transfers that a cancel or an unbind has ended.
constexpr long TeardownWaitMs = 1000;

} // namespace

bool AsyncTransfers::Open()
{
    aio_context_t context = 0;
    if (IoSetup(MaxInFlight, &context) != 0) {
        return false;
    }
    context_ = context;
    eventFd_ = FileDescriptor(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    return eventFd_.IsOpen();
}

void AsyncTransfers::Close()
{
    if (context_ == 0) {
        return;
    }
    Cancel(Slot::In);
    Cancel(Slot::Out);
    // Collected before the context goes, so that no transfer is left
    // referring to a buffer of ours.
    const long busy = InFlight(Slot::In) + InFlight(Slot::Out);
    if (busy > 0) {
        Collect(busy, TeardownWaitMs);
    }
    IoDestroy(context_);
    context_ = 0;
    eventFd_ = FileDescriptor();
}

bool AsyncTransfers::Read(Slot slot, int fd, std::size_t length, std::uint64_t tag)
{
    return Submit(slot, fd, true, std::vector<std::uint8_t>(length, 0), tag);
}

bool AsyncTransfers::Write(Slot slot, int fd, const std::vector<std::uint8_t>& bytes,
                           std::uint64_t tag)
{
    return Submit(slot, fd, false, bytes, tag);
}

int AsyncTransfers::InFlight(Slot slot) const
{
    int n = 0;
    for (const Transfer& t : transfers_) {
        n += t.busy && t.slot == slot ? 1 : 0;
    }
    return n;
}

bool AsyncTransfers::Submit(Slot slot, int fd, bool read, std::vector<std::uint8_t> buffer,
                            std::uint64_t tag)
{
    Transfer* t = nullptr;
    if (slot == Slot::In && InFlight(Slot::In) >= MaxInFlight - 1) {
        errno = EBUSY;
        return false;
    }
    for (Transfer& candidate : transfers_) {
        if (!candidate.busy) {
            t = &candidate;
            break;
        }
    }
    if (t == nullptr) {
        errno = EBUSY;
        return false;
    }
    t->buffer = std::move(buffer);
    t->control = iocb{};
    t->control.aio_data = static_cast<std::uint64_t>(t - transfers_.data());
    t->control.aio_lio_opcode = read ? IOCB_CMD_PREAD : IOCB_CMD_PWRITE;
    t->control.aio_fildes = static_cast<std::uint32_t>(fd);
    t->control.aio_buf = reinterpret_cast<std::uint64_t>(t->buffer.data());
    t->control.aio_nbytes = t->buffer.size();
    t->control.aio_flags = IOCB_FLAG_RESFD;
    t->control.aio_resfd = static_cast<std::uint32_t>(eventFd_.Get());
    iocb* list[] = {&t->control};
    if (IoSubmit(context_, 1, list) != 1) {
        return false;
    }
    t->busy = true;
    t->slot = slot;
    t->tag = tag;
    t->read = read;
    return true;
}

void AsyncTransfers::Cancel(Slot slot)
{
    for (Transfer& t : transfers_) {
        if (t.busy && t.slot == slot) {
            io_event ignored{};
            // The kernel answers EINPROGRESS and completes the transfer
            // through the eventfd as usual.
            IoCancel(context_, &t.control, &ignored);
        }
    }
}

std::vector<AsyncTransfers::Completion> AsyncTransfers::Reap()
{
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(eventFd_.Get(), &count, sizeof count);
    return Collect(0, 0);
}

std::vector<AsyncTransfers::Completion> AsyncTransfers::Collect(long minimum, long timeoutMs)
{
    std::array<io_event, MaxInFlight> events{};
    timespec timeout{timeoutMs / MillisecondsPerSecond,
                     (timeoutMs % MillisecondsPerSecond) * NanosecondsPerMillisecond};
    const long n = IoGetEvents(context_, minimum, MaxInFlight, events.data(), &timeout);
    std::vector<Completion> done;
    for (long i = 0; i < n; ++i) {
        const io_event& event = events[static_cast<std::size_t>(i)];
        Transfer& t = transfers_[static_cast<std::size_t>(event.data)];
        t.busy = false;
        Completion c{t.slot, t.tag, static_cast<long>(event.res), {}};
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
