// The board as a USB gadget describes itself: the FunctionFS descriptor and
// string blobs written to ep0, and the configfs attributes of the device and
// its configuration. Pure data, no file is touched here.
//
// FunctionFS takes the interface and its endpoints; the gadget framework
// (configfs) makes the device and configuration descriptors from the
// attributes. Together the host sees the same board as the emulated one:
// a USB 1.1 low-speed device, one configuration, interface 0 of vendor
// class with interrupt endpoints 0x81 IN and 0x02 OUT of 8 bytes each.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace marvik::gadget {

using Blob = std::vector<std::uint8_t>;

// The endpoint files FunctionFS makes, numbered in descriptor order.
inline constexpr const char* InEndpointFile = "ep1";  // the IN endpoint, first described
inline constexpr const char* OutEndpointFile = "ep2"; // the OUT endpoint, second

// Descriptors in FunctionFS's v2 format: full-speed (and so low-speed)
// descriptors only, the interface and the two interrupt endpoints.
Blob FunctionDescriptors();

// Strings in FunctionFS's format: none (the interface names no string).
Blob FunctionStrings();

// An attribute file and the text written to it.
using Attribute = std::pair<std::string, std::string>;

// The device's attributes in configfs, in the order they are written
// (ids, USB version, control pipe size, fastest speed the gadget offers).
std::vector<Attribute> DeviceAttributes(std::uint16_t vendorId, std::uint16_t productId);

// The configuration's attributes: bus powered, 100 mA.
std::vector<Attribute> ConfigurationAttributes();

} // namespace marvik::gadget
