#include "BoardLink.h"

#include "BoardHints.h"

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <new>
#include <optional>

namespace marvik::board {
namespace {

std::atomic<DiagnosticSink> diagnosticSink{nullptr};
std::atomic<LinkEventSink> linkEventSink{nullptr};
// While ListBoards tries a device on this thread: where the first failing
// step's line goes instead of to the diagnostic sink.
thread_local std::string* tryingReason = nullptr;

// Hands `event` to the link's event sink, if one is set; `make` fills it in
// only then.
template <class Make> void Tell(Make make) noexcept
{
    const LinkEventSink sink = linkEventSink.load();
    if (sink == nullptr) {
        return;
    }
    try {
        LinkEvent event;
        make(event);
        sink(event);
    } catch (...) {
        // An event that cannot be made is dropped; the board link raises nothing.
    }
}

// Hands one line to the diagnostic sink, if one is set. `instance` < 0: the
// step is not tied to an instance.
void Diagnose(const char* step, UsbStatus status, int instance, const char* detail,
              UsbStatus systemReason = UsbSuccess) noexcept
{
    const DiagnosticSink sink = diagnosticSink.load();
    if (sink == nullptr && tryingReason == nullptr) {
        return;
    }
    try {
        std::string reason;
        if (instance >= 0) {
            reason = "instance " + std::to_string(instance) + ": ";
        }
        reason += detail != nullptr ? std::string(detail) : DescribeStatus(status);
        if (systemReason != UsbSuccess) {
            reason += ": " + DescribeStatus(systemReason);
        }
        if (tryingReason != nullptr) {
            if (tryingReason->empty()) {
                *tryingReason = DiagnosticLine(step, status, systemReason, reason);
            }
            return;
        }
        sink(step, status, systemReason, reason);
    } catch (...) {
        // A diagnostic that cannot be made is dropped; OpenBoard raises nothing.
    }
}

// What a person at the bench can do about the commonest failures. A list
// that ran out after passing instances over had a board in it: the lines
// before say why each was passed over.
const char* Hint(UsbStatus status, const std::string& reason)
{
    if (status == UsbErrNoSuchDeviceInstance && reason.find("passed over") != std::string::npos)
        return "a device with the board's IDs was listed but passed over (see the lines above)";
    if (status == UsbErrNoSuchDeviceInstance && reason.find(" at port ") != std::string::npos)
        return "no board is attached at that port";
    if (const char* hint = PlatformHint(status))
        return hint;
    switch (status) {
    case EBUSY:
        return "interface busy: another program holds the board";
    case ENODEV:
        return "the board was unplugged";
    case UsbErrTimeout:
        return "the device did not answer within the time USB allows, and was passed over";
    case UsbErrNoSuchDeviceInstance:
        return "no board with the expected vendor and product ID is attached";
    default:
        return nullptr;
    }
}

} // namespace

void SetDiagnosticSink(DiagnosticSink sink) noexcept
{
    diagnosticSink.store(sink);
}

void SetLinkEventSink(LinkEventSink sink) noexcept
{
    linkEventSink.store(sink);
}

std::string DiagnosticLine(const char* step, UsbStatus status, UsbStatus systemReason,
                           const std::string& reason)
{
    char code[16];
    std::snprintf(code, sizeof code, "0x%08" PRIX32, status);
    std::string line = std::string("open failed at ") + step + ": status " + code + ": " + reason;
    if (const char* hint = Hint(systemReason != UsbSuccess ? systemReason : status, reason)) {
        line += "; ";
        line += hint;
    }
    return line;
}

namespace {

// What a person at the bench can make of a failed exchange, where it means
// the same on every platform.
const char* ExchangeHint(const char* step, UsbStatus status, bool afterSuccess)
{
    if (const char* hint = PlatformExchangeHint(step, status, afterSuccess))
        return hint;
    switch (status) {
    case UsbErrTimeout:
        return "the board did not answer in time";
    case ENODEV:
        return "the board was unplugged; Marvik does not open it again: start it anew";
    case UsbSuccess:
        return "a short transfer";
    default:
        return nullptr;
    }
}

} // namespace

std::string ExchangeLine(const LinkEvent& event, bool afterSuccess)
{
    const char* step = event.step != nullptr ? event.step : "?";
    char head[96];
    std::snprintf(head, sizeof head, "exchange failed at %s: status 0x%08" PRIX32 ": ", step,
                  event.status);
    char bytes[48];
    std::snprintf(bytes, sizeof bytes, " (%" PRIu32 " of %zu bytes)", event.count, IoReportSize);
    std::string line = head + DescribeStatus(event.status) + bytes;
    if (const char* hint = ExchangeHint(event.step, event.status, afterSuccess)) {
        line += "; ";
        line += hint;
    }
    return line;
}

UsbSetConfiguration BoardSetConfigurationRequest()
{
    UsbSetConfiguration request;
    request.ConfigurationIndex = BoardConfigurationIndex;
    request.NumberOfInterfaces = 1;
    request.InterfaceList[0] = {BoardInterfaceIndex, BoardAlternateSetting, BoardMaxTransferSize};
    return request;
}

namespace {

// What became of one instance of the list.
enum class Examined {
    Board,      // open on the board: the device descriptor has its identity
    PassedOver, // not the board, or unreadable: closed again, the search goes on
    EndOfList,  // could not be opened (past the list's end, too): the search ends
};

Examined ExamineInstance(int n, CUsbIo& usbDevice, const CUsbIoDeviceList& list)
{
    // The first instance that fails to open ends the search; when the list
    // has run out this is "no such device instance".
    UsbStatus status = usbDevice.OpenInstance(n, &list, &BoardInterfaceGuid);
    if (status != UsbSuccess) {
        std::string detail;
        if (status == UsbErrNoSuchDeviceInstance && n > 0) {
            // Not "no board": the list held n, and each was passed over for
            // the reason said before.
            detail = "no such device instance: the list ended after instances 0 to " +
                     std::to_string(n - 1) + " were passed over";
        }
        Diagnose("OpenInstance", status, n, detail.empty() ? nullptr : detail.c_str(),
                 usbDevice.LastOpenError());
        return Examined::EndOfList;
    }
    UsbDeviceDescriptor descriptor{};
    status = usbDevice.ReadDeviceDescriptor(descriptor);
    if (status != UsbSuccess) {
        Diagnose("ReadDeviceDescriptor", status, n, nullptr);
        usbDevice.Close();
        return Examined::PassedOver;
    }
    // The list was made from the system's copy of the descriptor; the device
    // itself has the last word.
    if (DescriptorVendorId(descriptor) != BoardVendorId ||
        DescriptorProductId(descriptor) != BoardProductId) {
        char detail[64];
        std::snprintf(detail, sizeof detail, "vendor 0x%04" PRIX16 " product 0x%04" PRIX16,
                      DescriptorVendorId(descriptor), DescriptorProductId(descriptor));
        Diagnose("CheckIdentity", UsbSuccess, n, detail);
        usbDevice.Close();
        return Examined::PassedOver;
    }
    return Examined::Board;
}

// Configures the board open on usbDevice (instance n) and binds the pipes;
// what was opened stays open on a failure.
bool SetUpBoard(int n, CUsbIo& usbDevice, CUsbIoPipe& inPipe, CUsbIoPipe& outPipe,
                const CUsbIoDeviceList& list)
{
    UsbStatus status = usbDevice.SelectConfiguration(BoardSetConfigurationRequest());
    if (status != UsbSuccess) {
        Diagnose("SelectConfiguration", status, n, nullptr);
        return false;
    }
    status = inPipe.BindEndpoint(n, BoardInEndpoint, &list, &BoardInterfaceGuid);
    if (status != UsbSuccess) {
        Diagnose("BindEndpoint InPipe", status, n, nullptr);
        return false;
    }
    status = outPipe.BindEndpoint(n, BoardOutEndpoint, &list, &BoardInterfaceGuid);
    if (status != UsbSuccess) {
        Diagnose("BindEndpoint OutPipe", status, n, nullptr);
        return false;
    }
    return true;
}

// The opened board (instance n) for the link's event sink.
void TellOpened(int n, const CUsbIo& usbDevice)
{
    Tell([&](LinkEvent& event) {
        char ids[32];
        std::snprintf(ids, sizeof ids, ", ID %04" PRIx16 ":%04" PRIx16, BoardVendorId,
                      BoardProductId);
        event.kind = LinkEvent::Kind::Opened;
        event.device = "instance " + std::to_string(n) + ", " + usbDevice.DeviceLocation() + ids;
    });
}

// The board's device list, or none with the diagnostic line said.
std::optional<CUsbIoDeviceList> BoardList()
{
    CUsbIoDeviceList list = CUsbIo::ListPresentDevices(BoardInterfaceGuid);
    if (!list) {
        Diagnose("ListPresentDevices", list.Status(), -1, nullptr, list.SystemReason());
        return std::nullopt;
    }
    return list;
}

// "1-1, 1-2" of the devices listed: where to look instead of `port`.
std::string ListedPorts(const CUsbIoDeviceList& list)
{
    std::string ports;
    for (int n = 0; n < list.Count() && n < BoardMaxInstances; ++n) {
        ports += (ports.empty() ? "" : ", ") + list.Device(n).port;
    }
    return ports;
}

// Whether this process holds the board open on usbDevice (instance n)
// already, through other objects. A second configuration of it would only
// be refused (the kernel's usbfs refuses SET_CONFIGURATION while an
// interface is claimed), and would read as another program holding it.
bool HeldHere(int n, const CUsbIo& usbDevice)
{
    if (!usbDevice.SharesDevice()) {
        return false;
    }
    Diagnose("CheckHolder", UsbSuccess, n, "this process holds the board open already");
    return true;
}

// Routes the diagnostics of this thread to `reason` while it lives.
class TryingDevice {
public:
    explicit TryingDevice(std::string& reason) noexcept { tryingReason = &reason; }
    ~TryingDevice() { tryingReason = nullptr; }
    TryingDevice(const TryingDevice&) = delete;
    TryingDevice& operator=(const TryingDevice&) = delete;
};

} // namespace

bool OpenBoard(CUsbIo& usbDevice, CUsbIoPipe& inPipe, CUsbIoPipe& outPipe)
{
    const std::optional<CUsbIoDeviceList> list = BoardList();
    if (!list) {
        return false;
    }
    for (int n = 0; n < BoardMaxInstances; ++n) {
        switch (ExamineInstance(n, usbDevice, *list)) {
        case Examined::Board:
            if (!SetUpBoard(n, usbDevice, inPipe, outPipe, *list)) {
                return false;
            }
            TellOpened(n, usbDevice);
            return true;
        case Examined::PassedOver:
            continue;
        case Examined::EndOfList:
            return false;
        }
    }
    Diagnose("Search", UsbSuccess, -1, "instances 0 to 126 passed over");
    return false;
}

bool OpenBoardAt(const std::string& port, CUsbIo& usbDevice, CUsbIoPipe& inPipe,
                 CUsbIoPipe& outPipe)
{
    try {
        const std::optional<CUsbIoDeviceList> list = BoardList();
        if (!list) {
            return false;
        }
        for (int n = 0; n < list->Count() && n < BoardMaxInstances; ++n) {
            if (list->Device(n).port != port) {
                continue;
            }
            // The device at that port is the only candidate: passed over, it ends the search.
            if (ExamineInstance(n, usbDevice, *list) != Examined::Board ||
                !SetUpBoard(n, usbDevice, inPipe, outPipe, *list)) {
                return false;
            }
            TellOpened(n, usbDevice);
            return true;
        }
        const std::string ports = ListedPorts(*list);
        const std::string detail = "no device with the board's IDs at port " + port + " (" +
                                   (ports.empty() ? "none listed" : "listed: " + ports) + ")";
        Diagnose("FindPort", UsbErrNoSuchDeviceInstance, -1, detail.c_str());
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

std::vector<BoardListing> ListBoards()
{
    std::vector<BoardListing> listings;
    try {
        const std::optional<CUsbIoDeviceList> list = BoardList();
        if (!list) {
            return listings;
        }
        for (int n = 0; n < list->Count() && n < BoardMaxInstances; ++n) {
            const UsbListedDevice device = list->Device(n);
            BoardListing listing{
                device.port, device.bus, device.address, device.vendorId, device.productId,
                false,       {}};
            {
                const TryingDevice trying(listing.reason);
                CUsbIo usbDevice;
                CUsbIoPipe inPipe;
                CUsbIoPipe outPipe;
                listing.openable = ExamineInstance(n, usbDevice, *list) == Examined::Board &&
                                   !HeldHere(n, usbDevice) &&
                                   SetUpBoard(n, usbDevice, inPipe, outPipe, *list);
                CloseBoard(usbDevice, inPipe, outPipe);
            }
            listings.push_back(std::move(listing));
        }
    } catch (const std::bad_alloc&) {
        // What was listed before memory ran out is returned.
    }
    return listings;
}

bool CloseBoard(CUsbIo& usbDevice, CUsbIoPipe& inPipe, CUsbIoPipe& outPipe)
{
    inPipe.Close();
    outPipe.Close();
    usbDevice.Close();
    return true;
}

namespace {

// The outcome of one exchange, for the link's event sink; `step` null: success.
bool Exchanged(const char* step, UsbStatus status = UsbSuccess, std::uint32_t count = 0) noexcept
{
    Tell([&](LinkEvent& event) {
        event.step = step;
        event.status = status;
        event.count = count;
    });
    return step == nullptr;
}

} // namespace

bool ExchangeReports(CUsbIoPipe& outPipe, CUsbIoPipe& inPipe, IoReportBuffer& report)
{
    std::uint32_t count = IoReportSize;
    UsbStatus status = outPipe.WriteTimed(report.data(), count, TransferTimeoutMs);
    if (status != UsbSuccess || count != IoReportSize) {
        // No read: the buffer still holds the output report.
        return Exchanged("WriteTimed", status, count);
    }
    count = IoReportSize;
    status = inPipe.ReadTimed(report.data(), count, TransferTimeoutMs);
    if (status != UsbSuccess || count != IoReportSize) {
        return Exchanged("ReadTimed", status, count);
    }
    return Exchanged(nullptr);
}

} // namespace marvik::board
