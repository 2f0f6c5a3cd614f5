// The USB descriptors of the emulated devices: the constants of USB 2.0,
// chapter 9, that the emulator speaks, the layout of a configuration as the
// emulator reads it from the descriptor bytes, and the builders of the
// devices' descriptors. Internal to the emulator; no umockdev.
#pragma once

#include "UsbEmulator.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace marvik::emulator {

// Descriptor types and standard requests (USB 2.0, chapter 9).
inline constexpr std::uint8_t DescriptorDevice = 1;
inline constexpr std::uint8_t DescriptorConfiguration = 2;
inline constexpr std::uint8_t DescriptorString = 3;
inline constexpr std::uint8_t DescriptorInterface = 4;
inline constexpr std::uint8_t DescriptorEndpoint = 5;
inline constexpr std::uint8_t RequestGetStatus = 0;
inline constexpr std::uint8_t RequestGetDescriptor = 6;
inline constexpr std::uint8_t RequestGetConfiguration = 8;
inline constexpr std::uint8_t DirectionIn = 0x80;
inline constexpr std::uint8_t EndpointTypeMask = 0x03;
inline constexpr std::uint8_t EndpointTypeBulk = 2;
inline constexpr std::uint8_t EndpointTypeInterrupt = 3;
inline constexpr std::size_t SetupPacketBytes = 8;
inline constexpr std::uint16_t LanguageEnglishUs = 0x0409;

struct EndpointInfo {
    std::uint8_t address = 0;
    std::uint8_t attributes = 0;
    int interface = 0;
};

struct Layout {
    int configurationValue = 0;
    std::set<std::pair<int, int>> interfaces; // (number, alternate setting)
    std::vector<EndpointInfo> endpoints;

    const EndpointInfo* Endpoint(std::uint8_t address) const
    {
        for (const auto& ep : endpoints) {
            if (ep.address == address)
                return &ep;
        }
        return nullptr;
    }
    bool HasInterface(int number) const
    {
        return std::any_of(interfaces.begin(), interfaces.end(),
                           [number](const auto& i) { return i.first == number; });
    }
};

// The configuration value, interfaces and endpoints of a configuration
// descriptor (with its interfaces and endpoints); what does not parse is
// left out.
Layout ParseConfiguration(const Bytes& config);

// String descriptor for an ASCII text.
Bytes StringDescriptor(const std::string& text);

} // namespace marvik::emulator
