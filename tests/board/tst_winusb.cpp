// The board link with its Windows units, on a stand-in for libusb that
// answers as libusb's WinUSB backend does: for each result the backend
// gives, whether the open succeeds, how the exchanges come out, and the
// diagnostic lines a person then reads.
#include "BoardLink.h"
#include "StandInLibusb.h"

#include <QStringList>
#include <QtTest>

using namespace marvik;
using standin::Outcome;

// The table's columns hold these two types as QVariants, so both must be declared as metatypes,
// outside any namespace and ahead of the first addColumn or QFETCH that names them.
Q_DECLARE_METATYPE(marvik::standin::Device)
Q_DECLARE_METATYPE(QList<marvik::standin::Outcome>)

namespace {

// The sinks are plain functions with no context argument, so they reach the running row's list
// through this pointer. It is set only between init() and cleanup(), and both sinks use it
// unchecked.
QStringList* captured = nullptr;
bool lastSucceeded = true; // the exchange before the one told of

void CaptureOpen(const char* step, board::UsbStatus status, board::UsbStatus systemReason,
                 const std::string& reason)
{
    captured->append(
        QString::fromStdString(board::DiagnosticLine(step, status, systemReason, reason)));
}

// A null step marks a successful exchange, which adds no line but still counts as the previous
// result for the next one.
void CaptureExchange(const board::LinkEvent& event)
{
    if (event.kind != board::LinkEvent::Kind::Exchanged)
        return;
    if (event.step != nullptr)
        captured->append(QString::fromStdString(board::ExchangeLine(event, lastSucceeded)));
    // Updated only after the line is built. Set earlier, a failure would count as its own
    // predecessor, and an I/O error could no longer be told as following a success.
    lastSucceeded = event.step == nullptr;
}

standin::Device Board()
{
    standin::Device device;
    device.vendorId = board::BoardVendorId;
    device.productId = board::BoardProductId;
    return device;
}

// The board's USB ID as the hints write it.
QString Id()
{
    // Four hex digits each, padded with zeros: an ID of 0x4D8 would read "04d8".
    return QStringLiteral("%1:%2")
        .arg(board::BoardVendorId, 4, 16, QLatin1Char('0'))
        .arg(board::BoardProductId, 4, 16, QLatin1Char('0'));
}

// In each outcome the first value answers the submission, the second is the status the transfer
// ends with, and the third is the bytes moved. The defaults stand for a transfer that goes through
// in full.
const Outcome Moved{};
const Outcome Stall{LIBUSB_SUCCESS, LIBUSB_TRANSFER_STALL, 0};
// The submission itself fails, so the completed status beside it plays no part: the exchange
// reports the I/O error.
const Outcome RefusedAtOnce{LIBUSB_ERROR_IO, LIBUSB_TRANSFER_COMPLETED, 0};
const Outcome Gone{LIBUSB_SUCCESS, LIBUSB_TRANSFER_NO_DEVICE, 0};
const Outcome TimedOut{LIBUSB_SUCCESS, LIBUSB_TRANSFER_TIMED_OUT, 0};
// Ends as completed, so only the byte count, 5 of 8, shows that the exchange failed.
const Outcome FiveBytes{LIBUSB_SUCCESS, LIBUSB_TRANSFER_COMPLETED, 5};

const QString OpenedAtZero = QStringLiteral("open failed at OpenInstance: status 0xE0001100: "
                                            "instance 0: device could not be opened: ");
// Built from OpenedAtZero, which must stay defined above it: namespace-scope objects in one file
// are initialised in order of definition.
const QString AccessDenied =
    OpenedAtZero +
    QStringLiteral("Permission denied; access denied: another program has the board open "
                   "(WinUSB lets one program at a time open it); if none has, the board is "
                   "bound to libusb-win32 or libusbK, which need libusbK.dll: bind WinUSB "
                   "to it instead (see the read-me)");
const QString StartAnew = QStringLiteral("Marvik does not open it again: start it anew");

} // namespace

class TestWinUsb : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before every row. The list pointer has to be set before the sinks are
    // installed, and the fresh backend drops the devices, outcomes and recorded requests of the
    // row before.
    void init()
    {
        captured = &lines_;
        lines_.clear();
        lastSucceeded = true;
        standin::TheBackend() = {};
        board::SetDiagnosticSink(&CaptureOpen);
        board::SetLinkEventSink(&CaptureExchange);
    }
    // Runs after a failed row too. The sinks go first, so none can be called with a null list.
    void cleanup()
    {
        board::SetDiagnosticSink(nullptr);
        board::SetLinkEventSink(nullptr);
        captured = nullptr;
    }

    void backendResult_data()
    {
        QTest::addColumn<standin::Device>("device");
        // An exchange writes, then reads, each taking the next outcome; once the list is used up,
        // transfers succeed. {Moved, Stall} thus stalls the first read and lets the second
        // exchange pass: "-+".
        QTest::addColumn<QList<Outcome>>("outcomes"); // the data transfers', in order
        QTest::addColumn<bool>("opens");
        // The length also sets how many exchanges are run, so it is empty where the open fails.
        QTest::addColumn<QString>("exchanges"); // one per exchange: '+' true, '-' false
        QTest::addColumn<bool>("setInterface"); // SET_INTERFACE reached the device
        QTest::addColumn<QStringList>("lines"); // every diagnostic line, in order

        const standin::Device board = Board();
        QTest::newRow("WinUSB bound: SET_CONFIGURATION answered by libusb, no kernel driver calls")
            << board << QList<Outcome>{} << true << "++" << false << QStringList{};

        standin::Device stallsSetInterface = board;
        stallsSetInterface.setInterfaceResult = LIBUSB_ERROR_IO;
        QTest::newRow("SET_INTERFACE stalled: an I/O error that drops the endpoints")
            << stallsSetInterface << QList<Outcome>{} << true << "+" << false << QStringList{};

        standin::Device twoSettings = board;
        twoSettings.alternateSettings = 2;
        QTest::newRow("two alternate settings: SET_INTERFACE is sent")
            << twoSettings << QList<Outcome>{} << true << "+" << true << QStringList{};
        // The row above keeps its own copy of the device, so changing this one leaves it as it
        // was. Here the request is sent and its error, status 5 (EIO), ends the open.
        twoSettings.setInterfaceResult = LIBUSB_ERROR_IO;
        QTest::newRow("two alternate settings, SET_INTERFACE stalled")
            << twoSettings << QList<Outcome>{} << false << "" << true
            << QStringList{QStringLiteral("open failed at SelectConfiguration: status 0x00000005: "
                                          "instance 0: Input/output error")};

        standin::Device noDriver = board;
        noDriver.openResult = LIBUSB_ERROR_NOT_SUPPORTED;
        QTest::newRow("no driver bound, listed (libusb 1.0.26): open not supported")
            << noDriver << QList<Outcome>{} << false << "" << false
            << QStringList{OpenedAtZero +
                           QStringLiteral("Operation not supported; no WinUSB driver is bound to "
                                          "the board (USB ID %1): bind WinUSB to that ID, for "
                                          "example with Zadig (see the read-me), then plug the "
                                          "board in again")
                               .arg(Id())};
        // An unlisted device is never found, so the open result set above no longer matters and
        // the status becomes 0xE0001104.
        noDriver.listed = false;
        QTest::newRow("no driver bound, unlisted (libusb 1.0.27 and later)")
            << noDriver << QList<Outcome>{} << false << "" << false
            << QStringList{QStringLiteral(
                               "open failed at OpenInstance: status 0xE0001104: instance 0: no "
                               "such device instance; no board with the expected vendor and "
                               "product ID is attached, or one is attached with no WinUSB driver "
                               "bound to it (USB ID %1), which libusb may leave unlisted: bind "
                               "WinUSB to that ID, for example with Zadig (see the read-me)")
                               .arg(Id())};

        standin::Device denied = board;
        denied.openResult = LIBUSB_ERROR_ACCESS;
        QTest::newRow("libusb-win32 or libusbK bound, no libusbK.dll: access denied at the open")
            << denied << QList<Outcome>{} << false << "" << false << QStringList{AccessDenied};
        // Same device and same text as the row above: the open result is alike for both causes, so
        // the hint has to name both.
        QTest::newRow("WinUSB, another program has the board open: access denied at the open")
            << denied << QList<Outcome>{} << false << "" << false << QStringList{AccessDenied};

        QTest::newRow("IN pipe stalled: WinUSB clears it (AUTO_CLEAR_STALL)")
            << board << QList<Outcome>{Moved, Stall} << true << "-+" << false
            << QStringList{QStringLiteral(
                   "exchange failed at ReadTimed: status 0x00000020: Broken pipe (0 of 8 bytes); "
                   "the board stalled its input endpoint; WinUSB clears such a stall, so the "
                   "next exchange tries again")};
        QTest::newRow("OUT pipe stalled: it stays halted")
            << board << QList<Outcome>{Stall} << true << "-+" << false
            << QStringList{QStringLiteral(
                   "exchange failed at WriteTimed: status 0x00000020: Broken pipe (0 of 8 "
                   "bytes); the endpoint stalled and stays halted: only starting Marvik anew "
                   "clears it")};
        // The first exchange uses both Moved outcomes; the refusal meets the second one's write.
        // As the exchange before it succeeded, the line infers an unplug.
        QTest::newRow("unplugged between transfers: refused at once, an I/O error after success")
            << board << QList<Outcome>{Moved, Moved, RefusedAtOnce} << true << "+-" << false
            << QStringList{
                   QStringLiteral("exchange failed at WriteTimed: status 0x00000005: Input/output "
                                  "error (0 of 8 bytes); the board was most likely unplugged "
                                  "(WinUSB refuses a transfer to a board that is gone with an I/O "
                                  "error); ") +
                   StartAnew};
        // The first read times out, so the refused write follows a failure and its line ends after
        // the byte count.
        QTest::newRow("an I/O error after a failed exchange: no unplug is inferred")
            << board << QList<Outcome>{Moved, TimedOut, RefusedAtOnce} << true << "--" << false
            << QStringList{QStringLiteral("exchange failed at ReadTimed: status 0xE000100C: "
                                          "transfer timed out (0 of 8 bytes); the board did not "
                                          "answer in time"),
                           QStringLiteral("exchange failed at WriteTimed: status 0x00000005: "
                                          "Input/output error (0 of 8 bytes)")};
        QTest::newRow("unplugged while a read waits: the device is gone")
            << board << QList<Outcome>{Moved, Gone} << true << "-" << false
            << QStringList{QStringLiteral("exchange failed at ReadTimed: status 0x00000013: No "
                                          "such device (0 of 8 bytes); the board was unplugged; ") +
                           StartAnew};
        QTest::newRow("a short input report")
            << board << QList<Outcome>{Moved, FiveBytes} << true << "-" << false
            << QStringList{QStringLiteral("exchange failed at ReadTimed: status 0x00000000: "
                                          "success (5 of 8 bytes); a short transfer")};
    }
    void backendResult()
    {
        QFETCH(standin::Device, device);
        QFETCH(QList<Outcome>, outcomes);
        QFETCH(bool, opens);
        QFETCH(QString, exchanges);
        QFETCH(bool, setInterface);
        QFETCH(QStringList, lines);

        standin::TheBackend().devices = {device};
        standin::TheBackend().outcomes.assign(outcomes.begin(), outcomes.end());
        QString made;
        {
            board::CUsbIo usbDevice;
            board::CUsbIoPipe inPipe;
            board::CUsbIoPipe outPipe;
            QCOMPARE(board::OpenBoard(usbDevice, inPipe, outPipe), opens);
            for (qsizetype i = 0; opens && i < exchanges.size(); ++i) {
                board::IoReportBuffer report{};
                made += board::ExchangeReports(outPipe, inPipe, report) ? '+' : '-';
            }
            // Called for rows whose open failed as well. The comparisons come after it, so a line
            // reported while closing would also fail the row.
            board::CloseBoard(usbDevice, inPipe, outPipe);
        }
        QCOMPARE(made, exchanges);
        const std::vector<std::string>& requests = standin::TheBackend().requests;
        QCOMPARE(std::count(requests.begin(), requests.end(), "SET_INTERFACE 0 0") > 0,
                 setInterface);
        // Compares the whole list, so a surplus, missing or reordered line fails too.
        QCOMPARE(lines_, lines);
    }

private:
    // One test object serves all rows, which is why init() empties this list.
    QStringList lines_;
};

QTEST_GUILESS_MAIN(TestWinUsb)
#include "tst_winusb.moc"
