// TCloseOnSignal: each of the signals becomes one close request, made from
// the event loop and not inside the handler; the signals' previous actions
// come back with the object.
#include "CloseOnSignal.h"

#include <QCoreApplication>
#include <QTest>
#include <csignal>
#include <iterator>

using marvik::termination::TCloseOnSignal;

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
};

QTEST_GUILESS_MAIN(TestCloseOnSignal)
#include "tst_closeonsignal.moc"
