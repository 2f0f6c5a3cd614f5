// TCloseOnSignal on Windows: the console control events on the program's
// console become one close request each, made from the event loop and not on the
// system's handler thread; while the object exists it handles them (a
// handler installed before it is not reached), and once it is gone they
// reach that handler again. TerminationSignals beneath it: a blocking wait
// that an event ends.
#include "CloseOnSignal.h"
#include "TerminationSignals.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <atomic>
#include <chrono>
#include <windows.h>

using marvik::termination::TCloseOnSignal;
using marvik::termination::TerminationSignals;

namespace {

// A handler installed before the object, standing for the default action
// (which would end the test): it counts what reaches it and stops the event.
std::atomic<int> reachedBefore{0};
BOOL WINAPI CountAndStop(DWORD)
{
    ++reachedBefore;
    return TRUE;
}

// How long the system's handler threads may take to come, and the request
// to be made; a person presses keys slower than this.
constexpr int EventArrivalMs = 300;
constexpr int EventDeadlineMs = 1000;

} // namespace

class TestCloseOnConsole : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A console of its own: where wine gives the test one without a
        // window (no terminal), that console takes no control events.
        if (GetConsoleWindow() == nullptr) {
            FreeConsole();
            QVERIFY2(AllocConsole(), qPrintable(QString::number(GetLastError())));
        }
        QVERIFY(SetConsoleCtrlHandler(&CountAndStop, TRUE));
        // Ctrl+C is delivered only to a process that has not switched it off.
        QVERIFY(SetConsoleCtrlHandler(nullptr, FALSE));
    }
    void cleanupTestCase() { SetConsoleCtrlHandler(&CountAndStop, FALSE); }

    void eventIsACloseRequest_data()
    {
        QTest::addColumn<int>("event");
        QTest::addColumn<int>("times");
        // Wine's console makes Ctrl+C only (Ctrl+Break, and the console's
        // close, log-off and shut-down cannot be generated there): the
        // handler takes them all alike.
        QTest::newRow("Ctrl+C") << int{CTRL_C_EVENT} << 1;
        // Before the loop comes round again: one request.
        QTest::newRow("Ctrl+C three times") << int{CTRL_C_EVENT} << 3;
    }
    void eventIsACloseRequest()
    {
        QFETCH(int, event);
        QFETCH(int, times);
        reachedBefore = 0;
        int requests = 0;
        Qt::HANDLE requestThread = nullptr;
        {
            const TCloseOnSignal closeOnSignal([&] {
                ++requests;
                requestThread = QThread::currentThreadId();
            });
            QVERIFY(closeOnSignal.IsActive());
            for (int i = 0; i < times; ++i)
                QVERIFY(GenerateConsoleCtrlEvent(static_cast<DWORD>(event), 0));
            // The system calls the handler on threads of its own; while the
            // loop is held up they all come, and nothing is done there.
            QThread::msleep(EventArrivalMs);
            QCOMPARE(requests, 0);
            QTRY_COMPARE_WITH_TIMEOUT(requests, 1, EventDeadlineMs);
            QCOMPARE(requestThread, QThread::currentThreadId());
            // Nothing more comes; the earlier handler was not reached.
            QTest::qWait(100);
            QCoreApplication::processEvents();
            QCOMPARE(requests, 1);
            QCOMPARE(reachedBefore.load(), 0);
        }
        // Gone with the object: the earlier handler has the events again.
        QVERIFY(GenerateConsoleCtrlEvent(static_cast<DWORD>(event), 0));
        QTRY_COMPARE_WITH_TIMEOUT(reachedBefore.load(), 1, EventDeadlineMs);
        QCOMPARE(requests, 1);
    }

    // An event while the program starts, before its TCloseOnSignal exists,
    // waits for it and is then one request; the earlier handler (the
    // default action) is not reached.
    void eventDuringStartIsHeld()
    {
        reachedBefore = 0;
        int requests = 0;
        marvik::termination::TEndRequestHold hold;
        QVERIFY(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
        QThread::msleep(EventArrivalMs);
        QCOMPARE(reachedBefore.load(), 0);
        const TCloseOnSignal closeOnSignal([&] { ++requests; });
        QCoreApplication::processEvents();
        QCOMPARE(requests, 0);
        hold.Release();
        QTRY_COMPARE_WITH_TIMEOUT(requests, 1, EventDeadlineMs);
        QCOMPARE(reachedBefore.load(), 0);
    }

    // A program without an event loop waits on the requests: the wait runs
    // to its deadline while none comes, and an event ends it at once and
    // stays noted for the rest of the run.
    void eventEndsABlockingWait()
    {
        using namespace std::chrono;
        reachedBefore = 0;
        const TerminationSignals requests;
        QVERIFY(requests.IsActive());
        auto start = steady_clock::now();
        QVERIFY(!requests.WaitUntil(start + milliseconds(50)));
        QVERIFY(steady_clock::now() - start >= milliseconds(50));
        QVERIFY(!requests.Requested());

        QVERIFY(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
        start = steady_clock::now();
        QVERIFY(requests.WaitUntil(start + seconds(10)));
        QVERIFY(steady_clock::now() - start < milliseconds(EventDeadlineMs));
        QVERIFY(requests.Requested());
        // Taking the wake leaves the stop noted; a later wait ends at once.
        QVERIFY(requests.TakeWake());
        QVERIFY(!requests.TakeWake());
        QVERIFY(requests.Requested());
        QVERIFY(requests.WaitUntil(steady_clock::now() + milliseconds(EventDeadlineMs)));
        QCOMPARE(reachedBefore.load(), 0);
    }
};

QTEST_GUILESS_MAIN(TestCloseOnConsole)
#include "tst_closeonconsole.moc"
