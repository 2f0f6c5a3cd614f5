#include "UsbDescriptors.h"

#include <algorithm>

namespace marvik::emulator {

Layout ParseConfiguration(const Bytes& config)
{
    Layout layout;
    if (config.size() >= 6)
        layout.configurationValue = config[5];
    int interface = -1;
    for (std::size_t at = 0; at + 2 <= config.size() && config[at] >= 2; at += config[at]) {
        const std::uint8_t length = config[at];
        if (at + length > config.size())
            break;
        if (config[at + 1] == DescriptorInterface && length >= 4) {
            interface = config[at + 2];
            layout.interfaces.insert({interface, config[at + 3]});
        } else if (config[at + 1] == DescriptorEndpoint && length >= 4) {
            layout.endpoints.push_back({config[at + 2], config[at + 3], interface});
        }
    }
    return layout;
}

Bytes StringDescriptor(const std::string& text)
{
    // Plain ASCII is enough for the names the tests give; each character
    // becomes one UTF-16LE code unit.
    Bytes d{static_cast<std::uint8_t>(2 + 2 * text.size()), DescriptorString};
    for (char c : text) {
        d.push_back(static_cast<std::uint8_t>(c));
        d.push_back(0);
    }
    return d;
}

namespace {

// The board's control pipe: 8 bytes, the only size at low speed.
constexpr std::uint8_t LowSpeedEp0MaxPacket = 8;
constexpr std::uint8_t VendorSpecificClass = 0xff;
constexpr std::uint8_t BusPowered = 0x80;
constexpr std::uint8_t MaxPower100mA = 50; // in units of 2 mA
constexpr std::uint16_t Usb11 = 0x0110;
constexpr std::uint16_t Usb20 = 0x0200;
constexpr std::uint16_t Release100 = 0x0100;

std::uint8_t Low(std::uint16_t v)
{
    return static_cast<std::uint8_t>(v & 0xff);
}
std::uint8_t High(std::uint16_t v)
{
    return static_cast<std::uint8_t>(v >> 8);
}

// A device descriptor without strings, one configuration, class in the interface.
Bytes DeviceDescriptor(std::uint16_t usbVersion, std::uint8_t ep0MaxPacket, std::uint16_t vendorId,
                       std::uint16_t productId)
{
    // clang-format off
    return {18, DescriptorDevice, Low(usbVersion), High(usbVersion),
            0, 0, 0, // class, subclass, protocol: given per interface
            ep0MaxPacket,
            Low(vendorId), High(vendorId), Low(productId), High(productId),
            Low(Release100), High(Release100),
            0, 0, 0, // no strings
            1};      // one configuration
    // clang-format on
}

Bytes InterruptEndpoint(std::uint8_t address)
{
    using namespace board;
    return {7,
            DescriptorEndpoint,
            address,
            EndpointTypeInterrupt,
            Low(BoardMaxPacketBytes),
            High(BoardMaxPacketBytes),
            BoardPollIntervalMs};
}

// Configuration 1 with interface 0 (alternate setting 0, vendor-specific)
// holding the given endpoints.
Bytes Configuration(const std::vector<Bytes>& endpoints)
{
    constexpr std::size_t HeaderBytes = 9;
    constexpr std::size_t InterfaceBytes = 9;
    std::size_t total = HeaderBytes + InterfaceBytes;
    for (const Bytes& ep : endpoints)
        total += ep.size();
    const auto total16 = static_cast<std::uint16_t>(total);
    // clang-format off
    Bytes config = {9, DescriptorConfiguration, Low(total16), High(total16),
                    1, 1, 0, // one interface, configuration value 1, no string
                    BusPowered, MaxPower100mA,
                    9, DescriptorInterface,
                    0, 0,    // interface 0, alternate setting 0
                    static_cast<std::uint8_t>(endpoints.size()),
                    VendorSpecificClass, 0, 0,
                    0};      // no string
    // clang-format on
    for (const Bytes& ep : endpoints) {
        for (std::uint8_t b : ep)
            config.push_back(b);
    }
    return config;
}

} // namespace

DeviceSpec DeviceSpec::Board(std::uint16_t vendorId, std::uint16_t productId)
{
    DeviceSpec spec;
    // USB 1.1 and an 8-byte control pipe: a low-speed device.
    spec.deviceDescriptor = DeviceDescriptor(Usb11, LowSpeedEp0MaxPacket, vendorId, productId);
    spec.configurationDescriptor = Configuration(
        {InterruptEndpoint(board::BoardInEndpoint), InterruptEndpoint(board::BoardOutEndpoint)});
    spec.speed = "1.5";
    return spec;
}

DeviceSpec DeviceSpec::Other(std::uint16_t vendorId, std::uint16_t productId)
{
    constexpr std::uint8_t FullSpeedEp0MaxPacket = 64;
    DeviceSpec spec;
    spec.deviceDescriptor = DeviceDescriptor(Usb20, FullSpeedEp0MaxPacket, vendorId, productId);
    spec.configurationDescriptor = Configuration({InterruptEndpoint(board::BoardInEndpoint)});
    spec.speed = "12";
    return spec;
}

DeviceSpec DeviceSpec::WithLiveIds(std::uint16_t vendorId, std::uint16_t productId) const
{
    DeviceSpec spec = *this;
    spec.liveDeviceDescriptor = deviceDescriptor;
    // idVendor and idProduct: bytes 8 to 11, least significant byte first.
    spec.liveDeviceDescriptor[8] = Low(vendorId);
    spec.liveDeviceDescriptor[9] = High(vendorId);
    spec.liveDeviceDescriptor[10] = Low(productId);
    spec.liveDeviceDescriptor[11] = High(productId);
    return spec;
}

} // namespace marvik::emulator
