#include "GadgetDescriptors.h"

#include "BoardIdentity.h"

#include <cstdio>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>

namespace marvik::gadget {

namespace {

constexpr std::uint8_t InterfaceNumber = 0; // FunctionFS renumbers; the board has only this one
constexpr std::uint8_t EndpointCount = 2;
constexpr std::uint16_t UsbVersion11 = 0x0110; // the board's firmware speaks USB 1.1
constexpr std::uint16_t DeviceRelease = 0x0100;
constexpr std::uint8_t LowSpeedEp0Bytes = 8; // the only control packet size at low speed
constexpr int MaxPowerMa = 100;
constexpr std::uint8_t BusPowered = 0x80; // bmAttributes: bit 7 is always set

void Put32(Blob& blob, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8) {
        blob.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

void Set32(Blob& blob, std::size_t offset, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        blob[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

Blob InterruptEndpoint(std::uint8_t address)
{
    using namespace board;
    return {USB_DT_ENDPOINT_SIZE,
            USB_DT_ENDPOINT,
            address,
            USB_ENDPOINT_XFER_INT,
            static_cast<std::uint8_t>(BoardMaxPacketBytes & 0xff),
            static_cast<std::uint8_t>(BoardMaxPacketBytes >> 8),
            BoardPollIntervalMs};
}

std::string Hex(unsigned value, int digits)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%0*x", digits, value);
    return text;
}

std::string Hex4(std::uint16_t value)
{
    return Hex(value, 4);
}

std::string Hex2(std::uint8_t value)
{
    return Hex(value, 2);
}

} // namespace

Blob FunctionDescriptors()
{
    const Blob interface = {USB_DT_INTERFACE_SIZE,
                            USB_DT_INTERFACE,
                            InterfaceNumber,
                            0, // alternate setting
                            EndpointCount,
                            USB_CLASS_VENDOR_SPEC,
                            0,  // subclass
                            0,  // protocol
                            0}; // no string
    // The IN endpoint first: FunctionFS names the files by this order
    // (ep1, ep2), and a controller that hands out endpoint numbers in the
    // order asked gives 1 IN and then 2 OUT.
    const Blob in = InterruptEndpoint(board::BoardInEndpoint);
    const Blob out = InterruptEndpoint(board::BoardOutEndpoint);
    constexpr std::uint32_t FullSpeedCount = 1 + EndpointCount;

    Blob blob;
    Put32(blob, FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    Put32(blob, 0); // length, filled in below
    Put32(blob, FUNCTIONFS_HAS_FS_DESC);
    Put32(blob, FullSpeedCount);
    for (const Blob* part : {&interface, &in, &out}) {
        blob.insert(blob.end(), part->begin(), part->end());
    }
    Set32(blob, 4, static_cast<std::uint32_t>(blob.size()));
    return blob;
}

Blob FunctionStrings()
{
    Blob blob;
    Put32(blob, FUNCTIONFS_STRINGS_MAGIC);
    Put32(blob, sizeof(usb_functionfs_strings_head));
    Put32(blob, 0); // strings
    Put32(blob, 0); // languages
    return blob;
}

std::vector<Attribute> DeviceAttributes(std::uint16_t vendorId, std::uint16_t productId)
{
    return {
        {"idVendor", Hex4(vendorId)},
        {"idProduct", Hex4(productId)},
        {"bcdUSB", Hex4(UsbVersion11)},
        {"bcdDevice", Hex4(DeviceRelease)},
        // Class, subclass and protocol are the interface's.
        {"bDeviceClass", Hex2(0)},
        {"bDeviceSubClass", Hex2(0)},
        {"bDeviceProtocol", Hex2(0)},
        {"bMaxPacketSize0", std::to_string(LowSpeedEp0Bytes)},
        // The board is a low-speed device; a controller that cannot go that
        // slow (most device ports of small Linux boards) connects at full
        // speed, which the same descriptors serve.
        {"max_speed", "low-speed"},
    };
}

std::vector<Attribute> ConfigurationAttributes()
{
    return {
        {"MaxPower", std::to_string(MaxPowerMa)},
        {"bmAttributes", Hex2(BusPowered)},
    };
}

} // namespace marvik::gadget
