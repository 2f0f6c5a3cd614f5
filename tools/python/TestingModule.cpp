// marvik._testing: the emulated board for Python, so that a test suite runs
// against boards at the usbfs boundary with no hardware. The process must
// run under umockdev's preload library (marvik.testing sees to that) and
// have one bench at a time, made before the board link's first use and
// gone only after every board opened on it is closed.
#include "BoardIdentity.h"
#include "UsbEmulator.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <stdexcept>
#include <string>

namespace py = pybind11;

namespace marvik::python {
namespace {

using emulator::Behaviour;
using emulator::EmulatedDevice;
using emulator::Event;

// The faults by the names the Python side gives them; "answer" is none.
const std::map<std::string, Behaviour>& Behaviours()
{
    // Built on the first call and then kept, so the reference handed out, and an iterator that
    // set_behaviour gets from it, stay good.
    static const std::map<std::string, Behaviour> names{
        {"answer", Behaviour::Answer},        {"silent", Behaviour::Silent},
        {"short", Behaviour::Short},          {"stall", Behaviour::Stall},
        {"fail-write", Behaviour::FailWrite},
    };
    return names;
}

// The reverse of emulator::KindName: it tries each kind's name in turn until one matches. The loop
// counts from 0 to Plug, so it relies on the kinds being numbered without gaps and Plug being the
// last; a kind placed after Plug would not be found by name.
Event::Kind KindNamed(const std::string& name)
{
    for (int k = 0; k <= static_cast<int>(Event::Kind::Plug); ++k) {
        const auto kind = static_cast<Event::Kind>(k);
        if (name == emulator::KindName(kind)) {
            return kind;
        }
    }
    throw py::value_error("no such event kind: " + name);
}

// An event's time in seconds on the clock of Python's time.monotonic():
// both are the system's monotonic clock.
double Seconds(emulator::Clock::time_point t)
{
    // A duration in double keeps the fraction: 1,500 ms since the clock's epoch becomes 1.5.
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// The size is passed along, so zero bytes within the data are kept, and Python gets a copy of its
// own that does not depend on the buffer.
py::bytes Bytes(const std::uint8_t* data, std::size_t size)
{
    return py::bytes(reinterpret_cast<const char*>(data), size);
}

// The order of the fields is what Python code unpacks by position. It has to match the docstring
// of "events" in BindDeviceRecord.
py::list EventTuples(const EmulatedDevice& device)
{
    py::list out;
    for (const Event& e : device.Events()) {
        out.append(py::make_tuple(emulator::KindName(e.kind), Seconds(e.time), e.fd, e.result,
                                  e.endpoint, Bytes(e.data.data(), e.data.size())));
    }
    return out;
}

board::IoReportBuffer ReportFrom(const py::bytes& bytes)
{
    // The conversion takes the whole length, so a report with zero bytes in it is not cut at the
    // first one.
    const std::string text = bytes;
    board::IoReportBuffer report{};
    // Checked before the copy, because the loop runs over the report's length and would read past
    // the end of a shorter text.
    if (text.size() != report.size()) {
        throw py::value_error("an input report has 8 bytes");
    }
    for (std::size_t i = 0; i < report.size(); ++i) {
        // A plain char may be signed: the cast turns a byte held as -1 back into 255.
        report[i] = static_cast<std::uint8_t>(text[i]);
    }
    return report;
}

// Cuts to whole milliseconds: 0.25 s becomes 250 ms, and 0.0004 s becomes 0.
std::chrono::milliseconds Milliseconds(double seconds)
{
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0));
}

// The bench's emulator and its boards' references to it. A test's
// traceback may keep a board's Python object long after the test, so the
// emulator ends when the bench is closed, not when the last reference goes,
// and a board of an ended bench refuses every call.
struct Bench {
    // Made together with the Bench and null once "close" has run, so the bench's methods look at
    // `alive` before they use it.
    std::unique_ptr<emulator::UsbEmulator> emulator = std::make_unique<emulator::UsbEmulator>();
    // Each Device holds this same flag, not a copy of its value: clearing it once ends every board
    // of the bench, and the flag itself lives on as long as any board's Python object does.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

// A board as Python holds it. The pointer does not own the device and is good only until the
// bench's emulator is destroyed; `alive` tells whether that has happened.
struct Device {
    EmulatedDevice* device;
    std::shared_ptr<bool> alive;

    // The bindings reach the device through this operator, which looks at the flag before it
    // touches the pointer. A new binding should do the same and not use `device` directly. The
    // exception arrives in Python as a RuntimeError.
    EmulatedDevice& operator*() const
    {
        if (!*alive) {
            throw std::runtime_error("the virtual bench of this board has ended");
        }
        return *device;
    }
};

// Adds the methods about the board's record and its node to the class that BindDevice has
// registered.
void BindDeviceRecord(py::class_<Device>& c)
{
    c.def(
         "events", [](const Device& d) { return EventTuples(*d); },
         "The record: (kind, monotonic time in s, client, result, endpoint, data) tuples.")
        .def(
            "clear_events", [](const Device& d) { (*d).ClearEvents(); }, "Starts a new record.")
        .def(
            "output_reports",
            [](const Device& d) {
                py::list out;
                for (const board::IoReportBuffer& r : (*d).OutputReports()) {
                    out.append(Bytes(r.data(), r.size()));
                }
                return out;
            },
            "The output reports the board accepted, in order.")
        .def_property_readonly(
            "open_fds", [](const Device& d) { return (*d).OpenFds(); },
            "File descriptors open on the board's node now.")
        .def(
            "wait_for",
            [](const Device& d, const std::string& kind, int n, double timeout) {
                // The name and the bench are checked first, so a wrong kind or an ended bench
                // raises at once instead of after a wait.
                const Event::Kind k = KindNamed(kind);
                EmulatedDevice& device = *d;
                // The interpreter lock is let go for the wait: the events waited for may come from
                // another Python thread, which could not run otherwise, and the wait would then
                // last until its time-out.
                py::gil_scoped_release unlocked;
                return device.WaitFor(k, n, Milliseconds(timeout));
            },
            py::arg("kind"), py::arg("n"), py::arg("timeout"),
            "Waits until n events of this kind are recorded in all; False when timeout "
            "seconds passed first.")
        .def(
            "wait_until_closed",
            [](const Device& d, double timeout) {
                EmulatedDevice& device = *d;
                // As in "wait_for": a Python thread that is to close the board needs the
                // interpreter lock to get there.
                py::gil_scoped_release unlocked;
                return device.WaitUntilAllClosed(Milliseconds(timeout));
            },
            py::arg("timeout"),
            "Waits until no file descriptor is open on the node; False when timeout "
            "seconds passed first.")
        .def_property_readonly(
            "sysfs_path", [](const Device& d) { return (*d).SysfsPath(); },
            "The board's device in the emulated sysfs; its name is the port path.")
        .def_property_readonly(
            "dev_node", [](const Device& d) { return (*d).DevNode(); },
            "The board's node, /dev/bus/usb/BBB/DDD.");
}

void BindDevice(py::module_& m)
{
    py::class_<Device> c(m, "Device", "One emulated board on the bench.");
    c.def(
         "set_input_report",
         [](const Device& d, const py::bytes& report) { (*d).SetInputReport(ReportFrom(report)); },
         py::arg("report"), "The 8 bytes the board answers with from now on.")
        .def(
            "set_behaviour",
            [](const Device& d, const std::string& name, int shortLength) {
                // Looked up before the board is used, so an unknown name raises a ValueError and
                // leaves the behaviour as it was.
                const auto found = Behaviours().find(name);
                if (found == Behaviours().end()) {
                    throw py::value_error("no such fault: " + name);
                }
                (*d).SetBehaviour(found->second, shortLength);
            },
            py::arg("name"), py::arg("short_length") = 0,
            "How the board answers the transfers submitted from now on.")
        .def(
            "unplug", [](const Device& d) { (*d).Unplug(); }, "Takes the board off the bus.")
        .def(
            "plug", [](const Device& d) { (*d).Plug(); },
            "Puts it back, at a new address on the same port.");
    BindDeviceRecord(c);
}

void BindBench(py::module_& m)
{
    py::class_<Bench>(m, "Bench", "The emulated USB bus; one at a time per process.")
        .def(py::init<>())
        .def(
            "add_board",
            [](Bench& bench, std::uint16_t vendorId, std::uint16_t productId,
               double transferDelay) {
                // The flag comes first, since the emulator pointer is null after "close".
                if (!*bench.alive) {
                    throw std::runtime_error("the virtual bench has ended");
                }
                emulator::DeviceSpec spec = emulator::DeviceSpec::Board(vendorId, productId);
                // Seconds become whole microseconds: 0.002 gives 2,000, and anything below one
                // microsecond is cut to 0.
                spec.transferDelay =
                    std::chrono::microseconds(static_cast<long long>(transferDelay * 1'000'000.0));
                // The emulator keeps the device; Python gets its address together with the bench's
                // flag.
                return Device{&bench.emulator->AddDevice(spec), bench.alive};
            },
            py::arg("vendor_id") = board::BoardVendorId,
            py::arg("product_id") = board::BoardProductId, py::arg("transfer_delay") = 0.0,
            "Adds a board (at the next port) taking transfer_delay seconds per transfer.")
        .def(
            "child_environment",
            [](const Bench& bench) {
                if (!*bench.alive) {
                    throw std::runtime_error("the virtual bench has ended");
                }
                return bench.emulator->ChildEnvironment();
            },
            "The variables a child process needs to see these boards.")
        .def(
            "close",
            [](Bench& bench) {
                *bench.alive = false;
                // The flag has fallen while the interpreter lock was still held, so a Python call
                // that starts during the teardown finds the bench ended and does not reach for a
                // device that is going away. A second close resets a null pointer, which does
                // nothing.
                py::gil_scoped_release unlocked;
                bench.emulator.reset();
            },
            "Ends the bus and its boards; harmless when ended.");
}

} // namespace
} // namespace marvik::python

// The name has to be that of the extension module's file, as Python looks for an init function
// made from it.
PYBIND11_MODULE(_testing, m)
{
    m.doc() = "The emulated board, bound as it is; use marvik.testing instead of this module.";
    m.attr("PRELOAD_LIBRARY") = marvik::emulator::PreloadLibrary;
    m.attr("PRELOAD_LIBRARY_STEM") = marvik::emulator::PreloadLibraryStem;
    m.def("preload_list", &marvik::emulator::PreloadList, py::arg("current"),
          "LD_PRELOAD with umockdev's preload library added, unless it is there already.");
    // Device is registered before Bench, so that the signature pybind11 writes for "add_board" can
    // name the Python class it returns.
    marvik::python::BindDevice(m);
    marvik::python::BindBench(m);
}
