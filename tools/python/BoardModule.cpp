// marvik._board: the board link for Python, as thin as it can be. The
// search, the checks, the open and the exchange are the board link's own
// (OpenBoard, OpenBoardAt, ExchangeReports, CloseBoard, ListBoards); this
// unit only moves their results across and lets go of the interpreter lock
// while the board is waited for. The Python package (marvik/__init__.py)
// shapes the results into named tuples and raises OpenError; no exception
// crosses the board link itself.
#include "BoardLink.h"
#include "Report.h"

#include <array>
#include <mutex>
#include <optional>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace marvik::python {
namespace {

// The diagnostic sink is one function pointer for the whole process, so it
// is set once and hands each line to whichever open runs on its thread: two
// Python threads opening at once each get their own lines.
thread_local std::vector<std::string>* collecting = nullptr;

void Collect(const char* step, board::UsbStatus status, board::UsbStatus systemReason,
             const std::string& reason)
{
    if (collecting == nullptr) {
        return;
    }
    try {
        collecting->push_back(board::DiagnosticLine(step, status, systemReason, reason));
    } catch (...) {
        // A line that cannot be kept is lost; the sink must not throw.
    }
}

// Whether this thread is in an exchange that Python waits for.
thread_local bool exchanging = false;

// The board link's wait hook, between the slices of a transfer's wait: a
// signal that arrived meanwhile (Ctrl+C) runs its Python handler now, and
// when that raises, the wait is given up, so that the script hears of it
// within a slice, not after the transfer's time-out. The exception stays
// set for Exchange to raise.
void AnswerSignals() noexcept
{
    if (!exchanging) {
        return;
    }
    const PyGILState_STATE state = PyGILState_Ensure();
    if (PyErr_Occurred() != nullptr || PyErr_CheckSignals() != 0) {
        board::CancelWaitingTransfer();
    }
    PyGILState_Release(state);
}

// The three inputs of one kind in an input report, as a tuple.
template <class Input> py::tuple InputsOf(const board::IoReportBuffer& report, Input input)
{
    static_assert(board::DigitalChannels == 3 && board::AnalogChannels == 3);
    return py::make_tuple(input(report, 0), input(report, 1), input(report, 2));
}

// The three access objects of one open board, closed when this goes.
// Python threads may share a board: the board link's transfers take no lock
// of their own, so one exchange, open or close runs at a time, waited for
// with the interpreter lock let go (the wait hook takes it).
class Link {
public:
    Link() = default;
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    // No thread can be using the board any more: it holds no reference.
    ~Link() { board::CloseBoard(device_, inPipe_, outPipe_); }

    // Opens the first board, or the one at `port`. Returns whether it opened
    // and the board link's diagnostic lines of this open.
    std::pair<bool, std::vector<std::string>> Open(const std::optional<std::string>& port)
    {
        std::vector<std::string> lines;
        bool opened = false;
        {
            py::gil_scoped_release unlocked;
            const std::lock_guard one(lock_);
            collecting = &lines;
            opened = port ? board::OpenBoardAt(*port, device_, inPipe_, outPipe_)
                          : board::OpenBoard(device_, inPipe_, outPipe_);
            collecting = nullptr;
            if (!opened) {
                // What the failed open left open stays so only until here.
                board::CloseBoard(device_, inPipe_, outPipe_);
            }
        }
        return {opened, std::move(lines)};
    }

    // Closes the board once an exchange under way on another thread is over.
    void Close()
    {
        py::gil_scoped_release unlocked;
        const std::lock_guard one(lock_);
        board::CloseBoard(device_, inPipe_, outPipe_);
    }

    bool IsOpen()
    {
        py::gil_scoped_release unlocked;
        const std::lock_guard one(lock_);
        return outPipe_.IsOpen() && inPipe_.IsOpen();
    }

    std::string Location()
    {
        py::gil_scoped_release unlocked;
        const std::lock_guard one(lock_);
        return device_.DeviceLocation();
    }

    // One exchange with the interpreter lock let go during both transfers.
    // A signal that arrived meanwhile (Ctrl+C) ends the wait (AnswerSignals)
    // or is handled once the exchange is over; when its handler raises, the
    // board is closed first, then the exception goes on to the caller.
    py::tuple Exchange(const board::DigitalStates& outputs)
    {
        board::IoReportBuffer report{};
        board::SetDigitalOutputs(report, outputs);
        bool ok = false;
        {
            py::gil_scoped_release unlocked;
            const std::lock_guard one(lock_);
            exchanging = true;
            ok = board::ExchangeReports(outPipe_, inPipe_, report);
            exchanging = false;
        }
        if (PyErr_Occurred() != nullptr || PyErr_CheckSignals() != 0) {
            Close();
            throw py::error_already_set();
        }
        if (!ok) {
            return py::make_tuple(false, py::none(), py::none());
        }
        return py::make_tuple(true, InputsOf(report, board::DigitalInput),
                              InputsOf(report, board::AnalogInput));
    }

private:
    std::mutex lock_;
    board::CUsbIo device_;
    board::CUsbIoPipe inPipe_;
    board::CUsbIoPipe outPipe_;
};

py::list ListBoards()
{
    std::vector<board::BoardListing> listings;
    {
        py::gil_scoped_release unlocked;
        listings = board::ListBoards();
    }
    py::list out;
    for (const board::BoardListing& l : listings) {
        out.append(py::make_tuple(l.port, l.bus, l.address, l.vendorId, l.productId, l.openable,
                                  l.reason));
    }
    return out;
}

} // namespace
} // namespace marvik::python

PYBIND11_MODULE(_board, m)
{
    using marvik::python::Link;
    namespace board = marvik::board;
    m.doc() = "The board link, bound as it is; use the package marvik instead of this module.";
    board::SetDiagnosticSink(&marvik::python::Collect);
    board::SetWaitHook(&marvik::python::AnswerSignals);

    m.attr("REPORT_SIZE") = board::IoReportSize;
    m.attr("TRANSFER_TIMEOUT_MS") = board::TransferTimeoutMs;
    m.attr("VENDOR_ID") = board::BoardVendorId;
    m.attr("PRODUCT_ID") = board::BoardProductId;

    m.def("list_boards", &marvik::python::ListBoards,
          "Every attached device with the board's IDs as tuples (port, bus, address, "
          "vendor ID, product ID, openable, reason), each tried as an open would try it.");

    py::class_<Link>(m, "Link", "The three USB access objects of one board.")
        .def(py::init<>())
        .def("open", &Link::Open, py::arg("port") = py::none(),
             "Opens the first board, or the board at USB port `port`; returns (opened, "
             "diagnostic lines).")
        .def("close", &Link::Close, "Closes the board; harmless when closed.")
        .def_property_readonly("is_open", &Link::IsOpen, "Whether the board is open.")
        .def_property_readonly("location", &Link::Location,
                               "Where the open board sits: bus, port and address.")
        .def("exchange", &Link::Exchange, py::arg("outputs"),
             "One exchange: the output report with these three outputs, then the input "
             "report; returns (ok, digital inputs, analog inputs), the inputs None when not ok.");
}
