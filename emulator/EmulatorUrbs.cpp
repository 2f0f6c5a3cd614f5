// The URBs: submitting, the device's answers to control, interrupt and bulk
// transfers, delayed completion, reaping and discarding.
#include "EmulatorDevice.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace marvik::emulator {

// Carries each URB from submission to reaping. SubmitUrb copies and checks the client's request,
// then ControlLocked or TransferLocked settles status, length and answer in that copy. The URB
// then waits in client.pending, with or without a deadline, or passes through CompleteLocked to
// client.done, from where DeliverLocked hands it back in a reap. The timer thread walks the same
// lists, so mutex_ must be held for all of this. Client completions collect in a list that is
// finished only after the mutex is released.
int Device::SubmitUrb(IoctlCall& call)
{
    Node& node = call.node;
    Client& client = call.client;
    Urb urb;
    urb.urb.reset(umockdev_ioctl_data_resolve(call.arg, 0, sizeof(usbdevfs_urb), nullptr));
    if (!urb.urb)
        return -EFAULT;
    const usbdevfs_urb& u = urb.Struct();
    if (u.buffer_length < 0)
        return -EINVAL;
    // A zero-length transfer leaves urb.buffer null, so later steps test the pointer before they
    // use it.
    if (u.buffer_length > 0) {
        urb.buffer.reset(umockdev_ioctl_data_resolve(urb.urb.get(), offsetof(usbdevfs_urb, buffer),
                                                     static_cast<gsize>(u.buffer_length), nullptr));
        if (!urb.buffer)
            return -EFAULT;
    }
    urb.endpoint = u.endpoint;

    if (u.type == USBDEVFS_URB_TYPE_CONTROL) {
        // The mask drops the direction bit, so 0x00 and 0x80 both name the control pipe.
        if ((u.endpoint & 0x7f) != 0)
            return -ENOENT;
        // Passing this check guarantees a non-null buffer with a whole setup packet, which the
        // reads below and the unsigned subtraction rely on.
        if (static_cast<std::size_t>(u.buffer_length) < SetupPacketBytes)
            return -EINVAL;
        const std::uint8_t* setup = urb.buffer->data;
        const std::size_t wLength = setup[6] | (setup[7] << 8);
        // wLength is little-endian and must fit behind the setup packet: a 26-byte buffer leaves
        // room for 18 bytes, so a wLength of 19 is refused.
        if (wLength > static_cast<std::size_t>(u.buffer_length) - SetupPacketBytes)
            return -EINVAL;
        const Bytes data(setup + SetupPacketBytes, setup + SetupPacketBytes + wLength);
        const bool getDescriptor = setup[0] == DirectionIn && setup[1] == RequestGetDescriptor;
        // ControlLocked has already recorded the event, so the delayed branch passes no record. A
        // URB that gets no answer is stored without a deadline, and the timer passes over it.
        if (!ControlLocked(client, urb, setup, data))
            client.pending.push_back(std::move(urb)); // until DISCARDURB
        else if (getDescriptor && spec_.descriptorDelay.count() > 0)
            DelayLocked(client, std::move(urb), spec_.descriptorDelay, nullptr);
        else
            CompleteLocked(client, std::move(urb), call.later);
        return 0;
    }

    const EndpointInfo* ep = node.configuration ? layout_.Endpoint(u.endpoint) : nullptr;
    if (ep == nullptr)
        return -ENOENT;
    const std::uint8_t epType = ep->attributes & EndpointTypeMask;
    // The kernel's type rules: an interrupt URB needs an interrupt endpoint;
    // a bulk URB may go to an interrupt endpoint (a single-shot transfer).
    if (u.type == USBDEVFS_URB_TYPE_INTERRUPT && epType != EndpointTypeInterrupt)
        return -EINVAL;
    if (u.type == USBDEVFS_URB_TYPE_BULK && epType != EndpointTypeBulk &&
        epType != EndpointTypeInterrupt)
        return -EINVAL;
    if (u.type != USBDEVFS_URB_TYPE_INTERRUPT && u.type != USBDEVFS_URB_TYPE_BULK)
        return -EINVAL;
    // Comes after the other checks because it may claim the interface as a side effect; a URB
    // refused above leaves the claims unchanged.
    if (int r = UseInterfaceLocked(node, client, ep->interface); r != 0)
        return r;
    TransferLocked(node, client, urb, *ep, call.later);
    return 0;
}

// Returns true whenever the outcome is settled, a stall included, and leaves it in urb for the
// caller to complete. On false the URB has no outcome.
bool Device::ControlLocked(Client& client, Urb& urb, const std::uint8_t* setup, const Bytes& data)
{
    // Recorded before any decision, so an unanswered request shows up in the events too. The
    // reference points into the event list, so no other event may be added while it is in use.
    Event& e = Record(Event::Kind::Control, client.number);
    std::copy_n(setup, SetupPacketBytes, e.setup.begin());
    e.data = data;

    const std::uint8_t requestType = setup[0];
    const std::uint8_t request = setup[1];
    // The two bytes of wValue: 0x0302 gives type 3 and index 2, the product string.
    const int type = setup[3];
    const int index = setup[2];
    const std::size_t wLength = setup[6] | (setup[7] << 8);
    const bool standardDeviceIn = requestType == DirectionIn;

    std::optional<Bytes> answer;
    if (standardDeviceIn && request == RequestGetDescriptor) {
        if (behaviour_ == Behaviour::SilentGetDescriptor)
            return false;
        if (behaviour_ != Behaviour::FailGetDescriptor) {
            // A live descriptor takes precedence here, while the sysfs file is written from
            // deviceDescriptor, so the two can report different ids.
            if (type == DescriptorDevice)
                answer = spec_.liveDeviceDescriptor.empty() ? spec_.deviceDescriptor
                                                            : spec_.liveDeviceDescriptor;
            else if (type == DescriptorConfiguration && index == 0)
                answer = spec_.configurationDescriptor;
            else if (type == DescriptorString && index == 0)
                answer =
                    Bytes{4, DescriptorString, LanguageEnglishUs & 0xff, LanguageEnglishUs >> 8};
            else if (type == DescriptorString && index == 1 && !spec_.manufacturer.empty())
                answer = StringDescriptor(spec_.manufacturer);
            else if (type == DescriptorString && index == 2 && !spec_.product.empty())
                answer = StringDescriptor(spec_.product);
        }
    } else if (standardDeviceIn && request == RequestGetStatus) {
        answer = Bytes{0, 0};
    } else if (standardDeviceIn && request == RequestGetConfiguration) {
        answer = Bytes{static_cast<std::uint8_t>(client.node->configuration)};
    }

    if (!answer) {
        // A request the device does not support: it stalls the control pipe
        // for this request only.
        urb.status = -EPIPE;
        // Events hold the errno as a positive number, the URB as a negative one.
        e.result = EPIPE;
        return true;
    }
    // The host may ask for less than there is: with wLength 8, an 18-byte descriptor is cut to its
    // first 8 bytes. With wLength 255 all 18 go out, and actualLength says 18, not counting the
    // setup packet.
    if (answer->size() > wLength)
        answer->resize(wLength);
    urb.status = 0;
    urb.actualLength = static_cast<int>(answer->size());
    urb.answer = std::move(*answer);
    return true;
}

// Settles the outcome at submission time. A halted endpoint is tested first, so it stalls even
// when the behaviour is Silent or FailWrite.
void Device::TransferLocked(Node& node, Client& client, Urb& urb, const EndpointInfo& ep,
                            std::vector<Completion>& later)
{
    const bool in = (ep.address & DirectionIn) != 0;
    const int length = urb.Struct().buffer_length;
    Event e;
    e.kind = in ? Event::Kind::InReport : Event::Kind::OutReport;
    e.fd = client.number;
    e.endpoint = ep.address;

    // The halt belongs to the node, not to the behaviour: the endpoint keeps stalling after the
    // behaviour changes, until the halted set is cleared.
    if (behaviour_ == Behaviour::Stall)
        node.halted.insert(ep.address);
    if (node.halted.count(ep.address)) {
        urb.status = -EPIPE;
        e.result = EPIPE;
        ConcludeLocked(client, std::move(urb), std::move(e), later);
        return;
    }

    if (!in) {
        e.data.assign(urb.buffer ? urb.buffer->data : nullptr,
                      urb.buffer ? urb.buffer->data + length : nullptr);
        // A failed write leaves lastOutput_ alone, so a responder goes on seeing the last output
        // that succeeded.
        if (behaviour_ == Behaviour::FailWrite) {
            urb.status = -EPROTO;
            e.result = EPROTO;
        } else {
            // Zeroed first, so that a shorter report does not keep trailing bytes of the one
            // before.
            lastOutput_.fill(0);
            std::copy_n(e.data.begin(), std::min(e.data.size(), lastOutput_.size()),
                        lastOutput_.begin());
            urb.status = 0;
            urb.actualLength = length;
        }
        ConcludeLocked(client, std::move(urb), std::move(e), later);
        return;
    }

    // Only IN transfers fall silent. No event is recorded and no deadline set.
    if (behaviour_ == Behaviour::Silent) {
        client.pending.push_back(std::move(urb));
        return;
    }
    // The responder runs with mutex_ held, so it must not call device methods that lock it.
    const IoReportBuffer report = responder_ ? responder_(lastOutput_) : inputReport_;
    const int reportBytes = static_cast<int>(report.size());
    const int sent =
        behaviour_ == Behaviour::Short ? std::clamp(shortLength_, 0, reportBytes) : reportBytes;
    // A packet longer than the buffer is babble: the host controller ends
    // the transfer with -EOVERFLOW after filling the buffer.
    const int n = std::min(sent, length);
    // An 8-byte report for a 5-byte buffer fills 5 bytes and ends with -EOVERFLOW; cut to 3 by
    // Behaviour::Short, it succeeds with a length of 3.
    urb.status = sent > length ? -EOVERFLOW : 0;
    urb.actualLength = n;
    urb.answer.assign(report.begin(), report.begin() + n);
    e.data = urb.answer;
    e.result = -urb.status;
    ConcludeLocked(client, std::move(urb), std::move(e), later);
}

// Keeps event and completion together: a delayed transfer carries its event along and shows it
// only once it completes.
void Device::ConcludeLocked(Client& client, Urb urb, Event event, std::vector<Completion>& later)
{
    if (spec_.transferDelay.count() <= 0) {
        Push(std::move(event));
        CompleteLocked(client, std::move(urb), later);
        return;
    }
    DelayLocked(client, std::move(urb), spec_.transferDelay,
                std::make_unique<Event>(std::move(event)));
}

void Device::DelayLocked(Client& client, Urb urb, std::chrono::microseconds delay,
                         std::unique_ptr<Event> record)
{
    // The answer is fixed now; the timer thread completes the URB, and
    // until then it is pending like any other (it can be discarded).
    urb.due = Clock::now() + delay;
    urb.record = std::move(record);
    client.pending.push_back(std::move(urb));
    // The new thread first needs mutex_, which the caller holds, so it sees the URB already in the
    // list.
    if (!timer_.joinable())
        timer_ = std::thread([this] { TimerLoop(); });
    // The thread may be sleeping towards a later deadline or without one, so it must work out the
    // earliest again.
    timerWake_.notify_all();
}

// Each pass completes whatever is due on any node and notes the earliest remaining deadline: with
// URBs due in 3 ms and 8 ms, it sleeps for 3.
void Device::TimerLoop()
{
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const auto now = Clock::now();
        std::optional<Clock::time_point> next;
        std::vector<Completion> later;
        for (auto& node : nodes_) {
            for (auto& [key, client] : node->clients) {
                for (auto it = client->pending.begin(); it != client->pending.end();) {
                    if (!it->due || *it->due > now) {
                        if (it->due)
                            next = next ? std::min(*next, *it->due) : *it->due;
                        ++it;
                        continue;
                    }
                    Urb urb = std::move(*it);
                    it = client->pending.erase(it);
                    if (urb.record)
                        Push(std::move(*urb.record));
                    urb.due.reset();
                    urb.record.reset();
                    CompleteLocked(*client, std::move(urb), later);
                }
            }
        }
        // Lists and stopping_ may change while the mutex is released, so next is stale afterwards
        // and a fresh scan is needed.
        if (!later.empty()) {
            lock.unlock();
            Finish(later);
            lock.lock();
            continue;
        }
        if (next)
            timerWake_.wait_until(lock, *next);
        else
            timerWake_.wait(lock);
    }
}

// A blocked reap gets the oldest completed URB at once, and its reference moves into later. The
// FIFO is updated last, so a URB just delivered does not make the node look ready.
void Device::CompleteLocked(Client& client, Urb urb, std::vector<Completion>& later)
{
    client.done.push_back(std::move(urb));
    if (client.blockedReap != nullptr && DeliverLocked(client, client.blockedArg.get())) {
        later.push_back({client.blockedReap, 0, 0});
        client.blockedReap = nullptr;
        client.blockedArg.reset();
    }
    UpdateFifoLocked(*client.node);
}

bool Device::DeliverLocked(Client& client, UMockdevIoctlData* arg)
{
    if (client.done.empty())
        return false;
    Urb urb = std::move(client.done.front());
    client.done.pop_front();
    usbdevfs_urb& u = urb.Struct();
    u.status = urb.status;
    u.actual_length = urb.actualLength;
    if (urb.buffer && !urb.answer.empty()) {
        // Control data goes behind the setup packet: an 18-byte answer lands in bytes 8 to 25.
        const std::size_t offset = u.type == USBDEVFS_URB_TYPE_CONTROL ? SetupPacketBytes : 0;
        const std::size_t room = static_cast<std::size_t>(urb.buffer->data_len) - offset;
        std::memcpy(urb.buffer->data + offset, urb.answer.data(),
                    std::min(room, urb.answer.size()));
    }
    // REAPURB's argument is where the kernel stores the URB's address;
    // set_ptr makes umockdev write our copy back into the client's URB and
    // buffer and then store its client address there.
    DataPtr slot(umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr));
    if (!slot)
        return false;
    umockdev_ioctl_data_set_ptr(slot.get(), 0, urb.urb.get());
    return true;
}

// Completed URBs are handed out even after an unplug; ENODEV comes only once none is left. A
// result of 0 can also mean that the reap is now blocked, which blockedReap shows.
int Device::ReapUrb(IoctlCall& call)
{
    Client& client = call.client;
    // The URB stays where it is: the next reap after a change of behaviour finds it.
    if (behaviour_ == Behaviour::FailReap && !client.done.empty())
        return -EIO;
    if (DeliverLocked(client, call.arg))
        return 0;
    if (call.node.gone)
        return -ENODEV;
    if (call.request == USBDEVFS_REAPURBNDELAY)
        return -EAGAIN;
    // Both objects are used after this handler returns, when CompleteLocked delivers a URB, so a
    // reference to each is held until then.
    client.blockedReap = call.c;
    g_object_ref(call.c);
    client.blockedArg.reset(static_cast<UMockdevIoctlData*>(g_object_ref(call.arg)));
    return 0;
}

int Device::DiscardUrb(IoctlCall& call)
{
    Client& client = call.client;
    // DISCARDURB's argument is the URB's address itself, not a pointer to it.
    gulong address = 0;
    std::memcpy(&address, call.arg->data,
                std::min<std::size_t>(sizeof address, call.arg->data_len));
    auto it = std::find_if(client.pending.begin(), client.pending.end(),
                           [address](const Urb& u) { return u.urb->client_addr == address; });
    if (it == client.pending.end())
        return -EINVAL; // completed already, or never submitted on this fd
    Urb urb = std::move(*it);
    client.pending.erase(it);
    // The only event of a discarded transfer: the one prepared for a delayed completion is dropped
    // below.
    Event& e = Record(Event::Kind::Cancel, client.number);
    e.endpoint = urb.endpoint;
    urb.status = -ENOENT;
    urb.actualLength = 0;
    urb.answer.clear();
    urb.due.reset();
    urb.record.reset();
    // A discarded URB still has to be reaped; the client then reads -ENOENT as its status.
    CompleteLocked(client, std::move(urb), call.later);
    return 0;
}

} // namespace marvik::emulator
