// The usbfs ioctls that libusb issues, as the kernel answers them: the
// dispatcher, and the handlers of configuration, interfaces and endpoints.
// The URBs' own handlers are in EmulatorUrbs.cpp.
#include "EmulatorDevice.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace marvik::emulator {

namespace {

// What GET_CAPABILITIES reports: what a current kernel offers for a
// low-speed device and libusb 1.0.26 looks at.
constexpr std::uint32_t Capabilities = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                       USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                       USBDEVFS_CAP_REAP_AFTER_DISCONNECT;

// The ioctl's argument as one value of type T; false when the client's
// memory could not be read.
template <typename T> bool ReadArgument(UMockdevIoctlData* arg, T& value)
{
    DataPtr d(umockdev_ioctl_data_resolve(arg, 0, sizeof(T), nullptr));
    if (!d)
        return false;
    std::memcpy(&value, d->data, sizeof value);
    return true;
}

// The ioctl's argument, one unsigned number; false when the client's memory
// could not be read.
bool ReadNumber(UMockdevIoctlData* arg, int& value)
{
    unsigned number = 0;
    if (!ReadArgument(arg, number))
        return false;
    value = static_cast<int>(number);
    return true;
}

} // namespace

gboolean Device::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* c, gpointer data)
{
    Node& node = *static_cast<Node*>(data);
    Device& self = *node.device;
    const unsigned long request = umockdev_ioctl_client_get_request(c);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(c);
    std::vector<Completion> later;
    int result = 0;
    bool blocked = false;
    {
        std::lock_guard lock(self.mutex_);
        auto it = node.clients.find(c);
        // The connection signal normally comes first; be safe anyway.
        Client& client = it != node.clients.end() ? *it->second : self.AddClientLocked(node, c);
        IoctlCall call{node, client, c, request, arg, later};
        result = self.HandleLocked(call);
        blocked = client.blockedReap == c;
        self.UpdateFifoLocked(node);
    }
    if (!blocked) {
        if (result < 0)
            umockdev_ioctl_client_complete(c, -1, -result);
        else
            umockdev_ioctl_client_complete(c, result, 0);
    }
    Finish(later);
    return TRUE;
}

const Device::IoctlHandler Device::IoctlHandlers[] = {
    {USBDEVFS_GET_CAPABILITIES, false, &Device::GetCapabilities},
    {USBDEVFS_SETCONFIGURATION, false, &Device::SetConfiguration},
    {USBDEVFS_CLAIMINTERFACE, false, &Device::ClaimInterface},
    {USBDEVFS_RELEASEINTERFACE, false, &Device::ReleaseInterface},
    {USBDEVFS_SETINTERFACE, false, &Device::SetInterface},
    {USBDEVFS_GETDRIVER, false, &Device::GetDriver},
    {USBDEVFS_DISCONNECT_CLAIM, false, &Device::DisconnectClaim},
    {USBDEVFS_IOCTL, false, &Device::DriverIoctl},
    {USBDEVFS_CLEAR_HALT, false, &Device::ClearHalt},
    {USBDEVFS_RESET, false, &Device::Reset},
    {USBDEVFS_SUBMITURB, false, &Device::SubmitUrb},
    {USBDEVFS_DISCARDURB, false, &Device::DiscardUrb},
    // Reaping goes on after a disconnect, as long as completed URBs remain.
    {USBDEVFS_REAPURB, true, &Device::ReapUrb},
    {USBDEVFS_REAPURBNDELAY, true, &Device::ReapUrb},
};

int Device::HandleLocked(IoctlCall& call)
{
    const unsigned long request = call.request;
    const auto* handler =
        std::find_if(std::begin(IoctlHandlers), std::end(IoctlHandlers),
                     [request](const IoctlHandler& h) { return h.request == request; });
    if (handler == std::end(IoctlHandlers)) {
        // usbfs would answer ENOTTY; a program that relies on an ioctl the
        // emulator does not answer as the kernel would is not tested by it,
        // so the run stops here, with the request in the message.
        g_error("usb emulator: ioctl 0x%lx on %s is not emulated", request,
                call.node.devnode.c_str());
    }
    if (call.node.gone && !handler->afterUnplug)
        return -ENODEV;
    return (this->*handler->handle)(call);
}

int Device::GetCapabilities(IoctlCall& call)
{
    DataPtr d(umockdev_ioctl_data_resolve(call.arg, 0, sizeof(std::uint32_t), nullptr));
    if (!d)
        return -EFAULT;
    std::memcpy(d->data, &Capabilities, sizeof Capabilities);
    return 0;
}

int Device::SetInterface(IoctlCall& call)
{
    usbdevfs_setinterface s{};
    if (!ReadArgument(call.arg, s))
        return -EFAULT;
    int r = UseInterfaceLocked(call.node, call.client, static_cast<int>(s.interface));
    if (r == 0 &&
        !layout_.interfaces.count({static_cast<int>(s.interface), static_cast<int>(s.altsetting)}))
        r = -EINVAL;
    Event& e = Record(Event::Kind::SetInterface, call.client.number);
    e.value = static_cast<int>(s.interface);
    e.alt = static_cast<int>(s.altsetting);
    e.result = -r;
    return r;
}

int Device::GetDriver(IoctlCall& call)
{
    usbdevfs_getdriver g{};
    if (!ReadArgument(call.arg, g))
        return -EFAULT;
    // No kernel driver is bound to any interface of an emulated device.
    if (call.node.configuration == 0 || !layout_.HasInterface(static_cast<int>(g.interface)))
        return -EINVAL;
    return -ENODATA;
}

int Device::DisconnectClaim(IoctlCall& call)
{
    usbdevfs_disconnect_claim dc{};
    if (!ReadArgument(call.arg, dc))
        return -EFAULT;
    // There is no driver to disconnect, so this is a plain claim.
    return ClaimLocked(call.node, call.client, static_cast<int>(dc.interface), true);
}

int Device::DriverIoctl(IoctlCall& call)
{
    usbdevfs_ioctl io{};
    if (!ReadArgument(call.arg, io))
        return -EFAULT;
    if (io.ioctl_code == static_cast<int>(USBDEVFS_CONNECT))
        return 0; // nothing to bind
    if (io.ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT))
        return -ENODATA;
    return -ENOTTY; // a driver's own ioctl: no driver is bound
}

int Device::ClearHalt(IoctlCall& call)
{
    unsigned endpoint = 0;
    if (!ReadArgument(call.arg, endpoint))
        return -EFAULT;
    const auto* ep =
        call.node.configuration ? layout_.Endpoint(static_cast<std::uint8_t>(endpoint)) : nullptr;
    const int r = ep ? UseInterfaceLocked(call.node, call.client, ep->interface) : -ENOENT;
    if (r == 0)
        call.node.halted.erase(static_cast<std::uint8_t>(endpoint));
    Event& e = Record(Event::Kind::ClearHalt, call.client.number);
    e.endpoint = static_cast<std::uint8_t>(endpoint);
    e.result = -r;
    return r;
}

int Device::Reset(IoctlCall& call)
{
    // A port reset keeps address, configuration and claims, as the kernel
    // restores them; the endpoints start afresh.
    call.node.halted.clear();
    return 0;
}

// ---------------------------------------------------------------------------
// Configuration and interfaces

int Device::SetConfiguration(IoctlCall& call)
{
    int value = 0;
    if (!ReadNumber(call.arg, value))
        return -EFAULT;
    Node& node = call.node;
    int r = 0;
    if (behaviour_ == Behaviour::FailSetConfiguration)
        r = -EIO;
    else if (!node.claims.empty())
        r = -EBUSY; // the kernel refuses while any interface is claimed
    else if (value != -1 && value != 0 && value != layout_.configurationValue)
        r = -EINVAL;
    Event& e = Record(Event::Kind::SetConfiguration, call.client.number);
    e.value = value;
    e.result = -r;
    if (r != 0)
        return r;
    node.configuration = value > 0 ? value : 0;
    // A new configuration starts every endpoint afresh.
    node.halted.clear();
    const std::string text = node.configuration ? std::to_string(node.configuration) + "\n" : "";
    umockdev_testbed_set_attribute(owner_.testbed, node.syspath.c_str(), "bConfigurationValue",
                                   text.c_str());
    return 0;
}

int Device::ClaimInterface(IoctlCall& call)
{
    int interface = 0;
    if (!ReadNumber(call.arg, interface))
        return -EFAULT;
    return ClaimLocked(call.node, call.client, interface, true);
}

int Device::ClaimLocked(Node& node, Client& client, int interface, bool record)
{
    int r = 0;
    if (node.configuration == 0 || !layout_.HasInterface(interface))
        r = -ENOENT;
    else if (auto it = node.claims.find(interface);
             it != node.claims.end() && it->second != &client)
        r = -EBUSY;
    else
        node.claims[interface] = &client;
    if (record) {
        Event& e = Record(Event::Kind::Claim, client.number);
        e.value = interface;
        e.result = -r;
    }
    return r;
}

int Device::ReleaseInterface(IoctlCall& call)
{
    int interface = 0;
    if (!ReadNumber(call.arg, interface))
        return -EFAULT;
    int r = 0;
    auto it = call.node.claims.find(interface);
    if (it == call.node.claims.end() || it->second != &call.client)
        r = -EINVAL;
    else
        call.node.claims.erase(it);
    Event& e = Record(Event::Kind::Release, call.client.number);
    e.value = interface;
    e.result = -r;
    return r;
}

int Device::UseInterfaceLocked(Node& node, Client& client, int interface)
{
    auto it = node.claims.find(interface);
    if (it != node.claims.end())
        return it->second == &client ? 0 : -EBUSY;
    return ClaimLocked(node, client, interface, false);
}

} // namespace marvik::emulator
