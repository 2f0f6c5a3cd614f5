// A poll cycle that waits for a silent board: the window's thread answers the
// screen reader's requests meanwhile, and nothing else. Keys, timer ticks
// (Timer1's among them), paints, a close and the program's own queued work
// wait for the cycle's end.
#include "Application.h"
#include "BoardIdentity.h"
#include "Polling.h"
#include "ScreenReaderRequests.h"
#include "Unit1.h"
#include "UsbEmulator.h"
#include "WindowFixture.h"

#include <QKeyEvent>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>

using namespace marvik;
using emulator::DeviceSpec;
using emulator::Event;
using ui::MainForm;
using namespace std::chrono_literals;

namespace {

// Only catches a hang: the wait itself ends within a transfer time-out.
constexpr auto SeenWithin = 10s;

// What ran, and whether it ran while the cycle still waited for the board.
class Record {
public:
    void Note(const char* what, bool duringWait) { ran_.emplace(what, duringWait); }
    bool Ran(const char* what) const { return ran_.count(what) != 0; }
    bool RanDuringWait(const char* what) const
    {
        const auto found = ran_.find(what);
        return found != ran_.end() && found->second;
    }

private:
    std::map<std::string, bool> ran_; // the first time each ran
};

// Notes the first event of `type` that reaches the object it filters.
class EventNoter : public QObject {
public:
    EventNoter(QEvent::Type type, const char* what, Record& record, const bool& waiting)
        : type_(type), what_(what), record_(record), waiting_(waiting)
    {
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == type_)
            record_.Note(what_, waiting_);
        return false;
    }

private:
    QEvent::Type type_;
    const char* what_;
    Record& record_;
    const bool& waiting_;
};

// A stand-in for the platform's accessibility bridge, as the window's thread
// meets it: an object with a part that the requests are queued to from a
// thread of its own, as Qt's D-Bus thread queues them to the bridge's adaptor.
QPointer<QObject> standInBridge;
QObject* StandInBridge()
{
    return standInBridge;
}

} // namespace

class TestScreenReaderWait : public QObject {
    Q_OBJECT

    ui::TApplication& App() { return *static_cast<ui::TApplication*>(qApp); }

private slots:
    void cleanup() { ui::FindScreenReaderBridge = ui::PlatformScreenReaderBridge; }

    void onlyTheScreenReaderIsAnsweredDuringTheWait()
    {
        emulator::UsbEmulator emulator;
        auto& board =
            emulator.AddDevice(DeviceSpec::Board(board::BoardVendorId, board::BoardProductId));
        auto form = App().CreateForm<ui::TMainForm>();
        MainForm->Timer1.stop();
        MainForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(MainForm));
        MainForm->DigitalOut1Box->setFocus();
        QTRY_VERIFY(MainForm->DigitalOut1Box->hasFocus());

        QObject bridge;
        auto* adaptor = new QObject(&bridge);
        standInBridge = &bridge;
        ui::FindScreenReaderBridge = StandInBridge;

        Record record;
        bool waiting = false;
        EventNoter keys(QEvent::KeyPress, "key press", record, waiting);
        MainForm->DigitalOut1Box->installEventFilter(&keys);
        EventNoter paints(QEvent::Paint, "paint", record, waiting);
        MainForm->LED1->installEventFilter(&paints);
        EventNoter closes(QEvent::Close, "close", record, waiting);
        MainForm->installEventFilter(&closes);
        QTimer ticker;
        ticker.setInterval(10);
        connect(&ticker, &QTimer::timeout, this, [&] { record.Note("timer tick", waiting); });

        // The program's own deferred work, queued before the cycle as the
        // error box is after one, in the two forms that Qt queues as calls.
        QMetaObject::invokeMethod(
            MainForm, [&] { record.Note("queued invocation", waiting); }, Qt::QueuedConnection);
        QTimer::singleShot(0, MainForm, [&] { record.Note("zero-time single shot", waiting); });
        MainForm->LED1->update();
        ticker.start();

        // Once the cycle's read waits: the window system's input and close,
        // and the screen reader's request, from another thread.
        // The key event is made here: making one finds the keyboard device,
        // which Qt creates as a child of the application on first use, and
        // that must happen on the application's thread.
        auto key = std::make_unique<QKeyEvent>(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
        std::atomic<bool> posted{false};
        std::thread other([&] {
            if (!testtools::WaitUntil([&] { return windowtest::ReadPending(board); }, SeenWithin))
                return;
            QCoreApplication::postEvent(MainForm->DigitalOut1Box, key.release());
            QMetaObject::invokeMethod(MainForm, "close", Qt::QueuedConnection);
            QMetaObject::invokeMethod(
                adaptor,
                [&] {
                    record.Note("screen reader's request", waiting);
                    record.Note("request while the read waits", board.PendingUrbs() == 1);
                },
                Qt::QueuedConnection);
            posted = true;
        });

        board.SetBehaviour(emulator::Behaviour::Silent);
        const int reportsBefore = board.Count(Event::Kind::OutReport);
        // Timer1 runs meanwhile: a tick delivered inside the wait would start
        // a cycle of its own within this one.
        MainForm->Timer1.start();
        waiting = true;
        MainForm->Timer1Timer(nullptr);
        waiting = false;
        MainForm->Timer1.stop();
        other.join();
        QVERIFY2(posted, "the cycle's read never waited for the board");
        QCOMPARE(board.Count(Event::Kind::OutReport), reportsBefore + 1);
        QCOMPARE(MainForm->StatusBar->currentMessage(), QString::fromLatin1(ui::HardwareErrorText));

        QVERIFY(record.RanDuringWait("screen reader's request"));
        QVERIFY(record.RanDuringWait("request while the read waits"));
        const char* const waited[] = {"key press", "timer tick",        "paint",
                                      "close",     "queued invocation", "zero-time single shot"};
        for (const char* what : waited)
            QVERIFY2(!record.RanDuringWait(what), what);
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(std::begin(waited), std::end(waited),
                                             [&](const char* what) { return record.Ran(what); }),
                                 int(std::chrono::milliseconds(SeenWithin).count()));
        QVERIFY(!MainForm->isVisible());
    }
};

int main(int argc, char* argv[])
{
    ui::TApplication application(argc, argv);
    application.SetTitle(QStringLiteral("Marvik"));
    TestScreenReaderWait test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_screenreaderwait.moc"
