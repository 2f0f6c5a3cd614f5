// The program's entry, run in this process as main() runs it: start-up with
// and without the board, the error box for a failure that escapes start-up,
// and the exit code. Each case makes and ends its own application object.
#include "Application.h"
#include "BoardIdentity.h"
#include "Unit1.h"
#include "UsbEmulator.h"
#include "WindowFixture.h"

#include <QStatusBar>
#include <QTest>
#include <functional>

using namespace marvik;
using emulator::DeviceSpec;
using emulator::Event;

namespace {

// What a case does once the entry has made the application object.
std::function<void()> onStart;
void CallOnStart()
{
    if (onStart)
        onStart();
}

// What the window showed when it first stood on the screen.
struct SeenWindow {
    QString title;
    QString status;
    QString applicationName;
    QString version;
    bool timerActive = false;
};

// Once the main window is shown, notes it, waits until `ready` holds and
// closes the window as the user would.
void CloseWhenShown(
    SeenWindow& seen, std::function<bool()> ready = [] { return true; })
{
    auto* poll = new QTimer(QCoreApplication::instance());
    QObject::connect(poll, &QTimer::timeout, poll, [poll, &seen, ready] {
        if (!ui::MainForm || !ui::MainForm->isVisible() || !ready())
            return;
        seen = {ui::MainForm->windowTitle(), ui::MainForm->StatusBar->currentMessage(),
                QCoreApplication::applicationName(), QCoreApplication::applicationVersion(),
                ui::MainForm->Timer1.isActive()};
        ui::MainForm->close();
        poll->stop();
    });
    poll->start(10);
}

int RunEntry()
{
    QByteArray name("marvik");
    char* argv[] = {name.data(), nullptr};
    int argc = 1;
    return ui::RunEntry(argc, argv);
}

bool NoTimers(QTimer&)
{
    return false;
}

} // namespace

class TestEntry : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { qAddPreRoutine(CallOnStart); }
    void cleanup() { onStart = nullptr; }

    void noBoard()
    {
        emulator::UsbEmulator emulator;
        SeenWindow seen;
        onStart = [&] {
            CloseWhenShown(seen);
        };
        QCOMPARE(RunEntry(), 0);
        QCOMPARE(seen.title, QStringLiteral("Marvik (USB)"));
        QCOMPARE(seen.status, QString::fromLatin1(ui::OpenFailedText));
        QCOMPARE(seen.applicationName, QStringLiteral("Marvik"));
        QCOMPARE(seen.version, QStringLiteral("2.1.0.0"));
        QVERIFY(!seen.timerActive);
        QVERIFY(ui::MainForm == nullptr);
    }

    void connected()
    {
        emulator::UsbEmulator emulator;
        auto& board =
            emulator.AddDevice(DeviceSpec::Board(board::BoardVendorId, board::BoardProductId));
        SeenWindow seen;
        onStart = [&] {
            CloseWhenShown(seen, [&] { return board.Count(Event::Kind::OutReport) >= 2; });
        };
        QCOMPARE(RunEntry(), 0);
        QCOMPARE(seen.title, QStringLiteral("Marvik (USB)"));
        QCOMPARE(seen.status, QString::fromLatin1(ui::HardwareFoundText));
        QVERIFY(seen.timerActive);
        QCOMPARE(board.Count(Event::Kind::Release), 1);
        QVERIFY(windowtest::AllClosed(board));
        QVERIFY(ui::MainForm == nullptr);
    }

    // The timer cannot be had: the board is closed again, the error box shows
    // the failure, and the entry still returns 0.
    void timerUnavailable()
    {
        const auto startTimer = ui::TMainForm::EnableTimer;
        ui::TMainForm::EnableTimer = NoTimers;
        emulator::UsbEmulator emulator;
        auto& board =
            emulator.AddDevice(DeviceSpec::Board(board::BoardVendorId, board::BoardProductId));
        std::vector<windowtest::SeenBox> seen;
        onStart = [&] {
            new windowtest::BoxDismisser(seen, QCoreApplication::instance());
        };
        const int exitCode = RunEntry();
        ui::TMainForm::EnableTimer = startTimer;
        QCOMPARE(exitCode, 0);
        QCOMPARE(seen.size(), std::size_t{1});
        QCOMPARE(seen[0].caption, QStringLiteral("Marvik"));
        QCOMPARE(seen[0].icon, QMessageBox::Critical);
        QCOMPARE(seen[0].text, QString::fromLatin1(ui::NoTimerText));
        QVERIFY(board.Count(Event::Kind::Claim) >= 1);
        QVERIFY(windowtest::AllClosed(board));
        QVERIFY(ui::MainForm == nullptr);
    }
};

QTEST_APPLESS_MAIN(TestEntry)

#include "tst_entry.moc"
