// TCloseOnSignal: each of the signals becomes one close request, made from
// the event loop and not inside the handler; the signals' previous actions
// come back with the object. The reader of an output going is one request
// too, idle or not, for an event loop and for a blocking wait; only a pipe's
// write end is watched.
#include "CloseOnSignal.h"

#include <QCoreApplication>
#include <QTemporaryFile>
#include <QTest>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using marvik::termination::ReaderHangupHandle;
using marvik::termination::TCloseOnSignal;
using marvik::termination::TerminationSignals;

namespace {

// The signals that ask for a close.
constexpr int CloseSignals[] = {SIGTERM, SIGINT, SIGHUP};

} // namespace

class TestCloseOnSignal : public QObject {
    Q_OBJECT

private slots:
    void signalIsACloseRequest_data()
    {
        QTest::addColumn<int>("number");
        QTest::addColumn<int>("times");
        QTest::newRow("SIGTERM") << int{SIGTERM} << 1;
        QTest::newRow("SIGINT") << int{SIGINT} << 1;
        QTest::newRow("SIGHUP") << int{SIGHUP} << 1;
        // Before the loop comes round again: one request.
        QTest::newRow("SIGTERM, SIGINT, SIGHUP at once") << int{SIGTERM} << 3;
    }
    void signalIsACloseRequest()
    {
        QFETCH(int, number);
        QFETCH(int, times);
        int requests = 0;
        struct sigaction before[std::size(CloseSignals)]{};
        for (std::size_t i = 0; i < std::size(CloseSignals); ++i)
            QCOMPARE(sigaction(CloseSignals[i], nullptr, &before[i]), 0);
        {
            const TCloseOnSignal closeOnSignal([&requests] { ++requests; });
            QVERIFY(closeOnSignal.IsActive());
            for (int i = 0; i < times; ++i)
                QCOMPARE(raise(i == 0 ? number : CloseSignals[i % 3]), 0);
            // The process lives on, and nothing was done inside the handler.
            QCOMPARE(requests, 0);
            QTRY_COMPARE_WITH_TIMEOUT(requests, 1, 1000);
            QCoreApplication::processEvents();
            QCOMPARE(requests, 1);
        }
        // Gone with the object: what was there before is back.
        for (std::size_t i = 0; i < std::size(CloseSignals); ++i) {
            struct sigaction now {};
            QCOMPARE(sigaction(CloseSignals[i], nullptr, &now), 0);
            QVERIFY(now.sa_handler == before[i].sa_handler);
        }
    }

    // A program started from a thread that blocks the signals inherits its
    // mask: the requests are still noted, on the thread that made the object.
    void blockedAtStartStillARequest_data()
    {
        QTest::addColumn<int>("number");
        QTest::newRow("SIGTERM") << int{SIGTERM};
        QTest::newRow("SIGINT") << int{SIGINT};
        QTest::newRow("SIGHUP") << int{SIGHUP};
    }
    void blockedAtStartStillARequest()
    {
        QFETCH(int, number);
        sigset_t blocked;
        sigemptyset(&blocked);
        for (const int signal : CloseSignals)
            sigaddset(&blocked, signal);
        sigset_t before;
        QCOMPARE(pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
        bool requested = false;
        {
            const TerminationSignals requests;
            QVERIFY(requests.IsActive());
            QCOMPARE(pthread_kill(pthread_self(), number), 0);
            requested = requests.Requested();
        }
        // Left blocked, the signal would end the test once unblocked here.
        sigset_t pending;
        QCOMPARE(sigpending(&pending), 0);
        const bool stillPending = sigismember(&pending, number) == 1;
        if (!stillPending)
            QCOMPARE(pthread_sigmask(SIG_SETMASK, &before, nullptr), 0);
        QVERIFY2(requested, "the request waits, blocked");
        QVERIFY(!stillPending);
    }

    void readerGoneIsOneRequest()
    {
        int ends[2];
        QCOMPARE(pipe2(ends, O_CLOEXEC), 0);
        int requests = 0;
        TCloseOnSignal closeOnSignal([&requests] { ++requests; });
        closeOnSignal.WatchReader(ends[1]);
        // While the reader is there, lines go out and nothing is asked.
        QCOMPARE(write(ends[1], "x\n", 2), ssize_t{2});
        QCoreApplication::processEvents();
        QCOMPARE(requests, 0);
        close(ends[0]);
        QTRY_COMPARE_WITH_TIMEOUT(requests, 1, 1000);
        // The hang-up stays: still one request.
        QCoreApplication::processEvents();
        QCOMPARE(requests, 1);
        close(ends[1]);
    }

    void waitEndsWhenReaderGoes()
    {
        using namespace std::chrono_literals;
        int ends[2];
        QCOMPARE(pipe2(ends, O_CLOEXEC), 0);
        TerminationSignals requests;
        requests.WatchReader(ends[1]);
        QVERIFY(!requests.Requested());
        // A wait far longer than the test: only the reader's going ends it.
        std::thread reader([&] { close(ends[0]); });
        const bool ended = requests.WaitUntil(std::chrono::steady_clock::now() + 1h);
        reader.join();
        QVERIFY(ended);
        QVERIFY(requests.Requested());
        close(ends[1]);
    }

    void onlyAPipesWriteEndIsWatched_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("watched");
        QTest::newRow("a pipe's write end") << "pipe write" << true;
        QTest::newRow("a pipe's read end") << "pipe read" << false;
        QTest::newRow("a file") << "file" << false;
        QTest::newRow("a socket") << "socket" << false;
        QTest::newRow("no descriptor") << "none" << false;
    }
    void onlyAPipesWriteEndIsWatched()
    {
        QFETCH(QString, output);
        QFETCH(bool, watched);
        int ends[2] = {-1, -1};
        QTemporaryFile file;
        if (output.startsWith(QLatin1String("pipe")))
            QCOMPARE(pipe2(ends, O_CLOEXEC), 0);
        else if (output == QLatin1String("socket"))
            QCOMPARE(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        else if (output == QLatin1String("file"))
            QVERIFY(file.open());
        const int fd = output == QLatin1String("pipe read") ? ends[0]
                       : output == QLatin1String("file")    ? file.handle()
                                                            : ends[1];
        QCOMPARE(ReaderHangupHandle(fd) != -1, watched);
        for (const int end : ends) {
            if (end != -1)
                close(end);
        }
    }
};

QTEST_GUILESS_MAIN(TestCloseOnSignal)
#include "tst_closeonsignal.moc"
