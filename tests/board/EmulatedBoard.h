// Small helpers for the board tests: variants of the emulated board and the
// device path that the access layer gives an emulated device.
#pragma once

#include "BoardIdentity.h"
#include "UsbEmulator.h"
#include "UsbIo.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTest>
#include <QtGlobal>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace marvik::boardtest {

using emulator::DeviceSpec;
using emulator::EmulatedDevice;
using emulator::Event;

// One event that a test expects, in the order of the device's record: its
// kind, and what it must carry where that is given (a control transfer's
// bRequest, a configuration or interface number, an alternate setting, an
// endpoint, the report bytes, the errno of a failed call; unset: any).
struct Expected {
    Event::Kind kind{};
    std::optional<std::uint8_t> request{};
    std::optional<int> value{};
    std::optional<int> alt{}; // SetInterface's alternate setting
    std::optional<std::uint8_t> endpoint{};
    std::optional<emulator::Bytes> data{};
    int result = 0;
};

inline bool Matches(const Event& event, const Expected& expected)
{
    return event.kind == expected.kind &&
           (!expected.request || event.setup[1] == *expected.request) &&
           (!expected.value || event.value == *expected.value) &&
           (!expected.alt || event.alt == *expected.alt) &&
           (!expected.endpoint || event.endpoint == *expected.endpoint) &&
           (!expected.data || event.data == *expected.data) && event.result == expected.result;
}

// One line of a listing: kind, the fields that matter to it, bytes in hex.
inline QString Describe(Event::Kind kind, int value, std::uint8_t endpoint, int result,
                        const std::uint8_t* setup, const emulator::Bytes* data)
{
    QString line = QString::fromLatin1(emulator::KindName(kind));
    if (setup != nullptr)
        line += QStringLiteral(" setup %1")
                    .arg(QString::fromLatin1(
                        QByteArray(reinterpret_cast<const char*>(setup), 8).toHex(' ')));
    if (kind == Event::Kind::SetConfiguration || kind == Event::Kind::Claim ||
        kind == Event::Kind::Release || kind == Event::Kind::SetInterface)
        line += QStringLiteral(" %1").arg(value);
    if (kind == Event::Kind::ClearHalt || kind == Event::Kind::Cancel)
        line += QStringLiteral(" ep 0x%1").arg(endpoint, 2, 16, QLatin1Char('0'));
    if (data != nullptr)
        line += QStringLiteral(" [%1]").arg(QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(data->data()), qsizetype(data->size()))
                .toHex(' ')));
    if (result != 0)
        line += QStringLiteral(" errno %1").arg(result);
    return line;
}

inline QString Describe(const Event& e)
{
    const bool transfer = e.kind == Event::Kind::OutReport || e.kind == Event::Kind::InReport;
    return Describe(e.kind, e.value, e.endpoint, e.result,
                    e.kind == Event::Kind::Control ? e.setup.data() : nullptr,
                    transfer ? &e.data : nullptr);
}

inline QString Describe(const Expected& x)
{
    QString line = Describe(x.kind, x.value.value_or(0), x.endpoint.value_or(0), x.result, nullptr,
                            x.data ? &*x.data : nullptr);
    if (x.request)
        line += QStringLiteral(" request 0x%1").arg(*x.request, 2, 16, QLatin1Char('0'));
    return line;
}

// Empty when `events` are `expected`, one for one and in order; otherwise
// both listings side by side, the first difference marked, so that an extra
// transfer or request shows where it came.
inline QString CompareEvents(const std::vector<Event>& events,
                             const std::vector<Expected>& expected)
{
    std::size_t first = 0;
    while (first < events.size() && first < expected.size() &&
           Matches(events[first], expected[first]))
        ++first;
    if (first == events.size() && first == expected.size())
        return {};
    QString text = QStringLiteral("events differ at %1\n").arg(first);
    for (std::size_t i = 0; i < std::max(events.size(), expected.size()); ++i) {
        text += QStringLiteral("%1 %2  expected: %3\n  got:      %4\n")
                    .arg(i == first ? QStringLiteral(">>") : QStringLiteral("  "))
                    .arg(i)
                    .arg(i < expected.size() ? Describe(expected[i]) : QStringLiteral("(nothing)"))
                    .arg(i < events.size() ? Describe(events[i]) : QStringLiteral("(nothing)"));
    }
    return text;
}

// libusb's warnings and errors, collected from the start of the test
// program: an emulated board that libusb has to warn about is not the board
// the test means, so each test's cleanup takes what came and fails on any
// (TakeLibusbMessages); a test that makes libusb log on purpose takes that
// message first (TakeLibusbMessagesWith).
class LibusbMessages {
public:
    // Installs the collector; call it before anything lists or opens a device.
    static void Collect() { board::SetLibusbLogSink(&Add); }
    static std::vector<std::string> Take()
    {
        const std::lock_guard lock(Mutex());
        return std::exchange(Messages(), {});
    }
    // Removes the messages that contain `part`; how many there were.
    static int TakeAll(const std::string& part)
    {
        const std::lock_guard lock(Mutex());
        return static_cast<int>(std::erase_if(
            Messages(), [&](const std::string& m) { return m.find(part) != std::string::npos; }));
    }

private:
    static void Add(const char* message)
    {
        // The board comes up unconfigured, as the kernel's generic driver
        // leaves it, and the board link asks for its active configuration
        // before SET_CONFIGURATION (to detach drivers): libusb logs that as an
        // error, with a real board too. Any other message counts.
        if (std::strstr(message, "[op_get_active_config_descriptor] device unconfigured"))
            return;
        const std::lock_guard lock(Mutex());
        Messages().emplace_back(message);
    }
    static std::mutex& Mutex()
    {
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<std::string>& Messages()
    {
        static std::vector<std::string> messages;
        return messages;
    }
};

// What libusb logged since the last call, one message a line under a
// heading; empty: nothing. A test's cleanup: QVERIFY2(text.isEmpty(), ...).
inline QString TakeLibusbMessages()
{
    QString text;
    for (const std::string& message : LibusbMessages::Take())
        text += QString::fromStdString(message) + QLatin1Char('\n');
    return text.isEmpty() ? text : QStringLiteral("libusb logged:\n") + text;
}

// For a test that makes libusb log on purpose: takes the messages that
// contain `part`, and tells how many came.
inline int TakeLibusbMessagesWith(const std::string& part)
{
    return LibusbMessages::TakeAll(part);
}

// The base of the board tests' classes: collects libusb's messages from
// before the first test function on, and fails a test function after which
// libusb logged what the test did not take. A class with a cleanup of its
// own ends it with VerifyNoLibusbMessages().
class LibusbQuietTest : public QObject {
    Q_OBJECT

public:
    LibusbQuietTest() { LibusbMessages::Collect(); }

protected:
    // libusb had nothing to warn about.
    static void VerifyNoLibusbMessages()
    {
        const QString libusbMessages = TakeLibusbMessages();
        QVERIFY2(libusbMessages.isEmpty(), qPrintable(libusbMessages));
    }

private slots:
    void cleanup() { VerifyNoLibusbMessages(); }
};

// For a test that opens a device after it was unplugged: libusb refuses the
// open at once when its hotplug thread has seen the removal; when that
// thread is late (a loaded machine), it tries the node, finds it gone and
// logs that. Both are what a real unplug does; takes those messages, if any.
inline void TakeVanishedNodeMessages()
{
    TakeLibusbMessagesWith("File doesn't exist, wait 10 ms and try again");
    TakeLibusbMessagesWith("couldn't open USB device");
}

// The access layer's path for an emulated device: "/dev/bus/usb/BBB/DDD"
// becomes "usb:BBB:DDD".
inline std::string PathOf(const EmulatedDevice& device)
{
    const std::string node = device.DevNode();
    const std::string prefix = "/dev/bus/usb/";
    Q_ASSERT(node.rfind(prefix, 0) == 0 && node.size() == prefix.size() + 7);
    return "usb:" + node.substr(prefix.size(), 3) + ":" + node.substr(prefix.size() + 4, 3);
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
