// Small helpers for the board tests: variants of the emulated board and the
// device path that the access layer gives an emulated device.
#pragma once

#include "BoardIdentity.h"
#include "UsbEmulator.h"

#include <QtGlobal>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace marvik::boardtest {

using emulator::DeviceSpec;
using emulator::EmulatedDevice;

// The access layer's path for an emulated device: "/dev/bus/usb/BBB/DDD"
// becomes "usb:BBB:DDD".
inline std::string PathOf(const EmulatedDevice& device)
{
    const std::string node = device.DevNode();
    const std::string prefix = "/dev/bus/usb/";
    Q_ASSERT(node.rfind(prefix, 0) == 0 && node.size() == prefix.size() + 7);
    return "usb:" + node.substr(prefix.size(), 3) + ":" + node.substr(prefix.size() + 4, 3);
}

// True once no fd is open on `device`, waiting up to `timeout` for the
// emulator to see the closes.
inline bool AllFdsClosed(const EmulatedDevice& device,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    return device.WaitUntilAllClosed(timeout);
}

// The board as the system lists it, answering GET_DESCRIPTOR with other IDs.
inline DeviceSpec BoardWithLiveIds(std::uint16_t vendorId, std::uint16_t productId)
{
    DeviceSpec spec = DeviceSpec::Board(board::BoardVendorId, board::BoardProductId);
    spec.liveDeviceDescriptor = spec.deviceDescriptor;
    spec.liveDeviceDescriptor[8] = static_cast<std::uint8_t>(vendorId & 0xFF);
    spec.liveDeviceDescriptor[9] = static_cast<std::uint8_t>(vendorId >> 8);
    spec.liveDeviceDescriptor[10] = static_cast<std::uint8_t>(productId & 0xFF);
    spec.liveDeviceDescriptor[11] = static_cast<std::uint8_t>(productId >> 8);
    return spec;
}

// The board with its IN and OUT endpoint descriptors changed: addresses, and
// the transfer types (bmAttributes bits 0-1: 2 bulk, 3 interrupt).
inline DeviceSpec BoardWithEndpoints(std::uint8_t inAddress, std::uint8_t outAddress,
                                     std::uint8_t inAttributes = 0x03,
                                     std::uint8_t outAttributes = 0x03)
{
    constexpr std::uint8_t EndpointDescriptorType = 5;
    DeviceSpec spec = DeviceSpec::Board(board::BoardVendorId, board::BoardProductId);
    auto& config = spec.configurationDescriptor;
    for (std::size_t at = 0; at + 1 < config.size() && config[at] != 0; at += config[at]) {
        if (config[at + 1] != EndpointDescriptorType) {
            continue;
        }
        if ((config[at + 2] & 0x80) != 0) {
            config[at + 2] = inAddress;
            config[at + 3] = inAttributes;
        } else {
            config[at + 2] = outAddress;
            config[at + 3] = outAttributes;
        }
    }
    return spec;
}

} // namespace marvik::boardtest
