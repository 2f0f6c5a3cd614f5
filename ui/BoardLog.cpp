#include "BoardLog.h"

#include "BoardLink.h"

#include <cerrno>

namespace marvik::ui {

// Only critical messages pass by default; the board link writes warnings.
Q_LOGGING_CATEGORY(lcBoard, "marvik.board", QtCriticalMsg)

namespace {

// What a person at the bench can do about the commonest failures. A list
// that ran out after passing instances over had a board in it: the lines
// before say why each was passed over.
const char* Hint(board::UsbStatus status, const std::string& reason)
{
    if (status == board::UsbErrNoSuchDeviceInstance &&
        reason.find("passed over") != std::string::npos)
        return "a device with the board's IDs was listed but passed over (see the lines above)";
    switch (status) {
    case EACCES:
    case EPERM:
        return "access denied: the udev rule for the board is missing, or the board was "
               "plugged in before it was installed (plug it in again)";
    case EBUSY:
        return "interface busy: another program holds the board";
    case ENODEV:
        return "the board was unplugged";
    case EMFILE:
    case ENFILE:
        return "the process ran out of file descriptors (raise its limit, ulimit -n), so the "
               "devices could not all be listed or opened";
    case board::UsbErrTimeout:
        return "devices that do not answer held the search up";
    case board::UsbErrNoSuchDeviceInstance:
        return "no board with the expected vendor and product ID is attached";
    default:
        return nullptr;
    }
}

void ToCategory(const char* step, board::UsbStatus status, board::UsbStatus systemReason,
                const std::string& reason)
{
    const char* hint = Hint(systemReason != board::UsbSuccess ? systemReason : status, reason);
    qCWarning(lcBoard, "open failed at %s: status 0x%08X: %s%s%s", step, status, reason.c_str(),
              hint ? "; " : "", hint ? hint : "");
}

} // namespace

void InstallBoardDiagnostics()
{
    board::SetDiagnosticSink(lcBoard().isWarningEnabled() ? &ToCategory : nullptr);
}

} // namespace marvik::ui
