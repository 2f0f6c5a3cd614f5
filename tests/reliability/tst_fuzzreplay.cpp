// The fuzz corpus replayed as a test in every build: the seed inputs and
// every input with which the fuzzer once broke the board link's contract
// (fuzz-corpus/, one file per case; a crash the fuzzer finds goes in there).
#include "FuzzBoard.h"

#include <QDir>
#include <QFile>
#include <QTest>

class TestFuzzReplay : public QObject {
    Q_OBJECT

private slots:
    void replay_data();
    void replay();
};

void TestFuzzReplay::replay_data()
{
    QTest::addColumn<QByteArray>("input");
    const QDir corpus(QStringLiteral(MARVIK_FUZZ_CORPUS));
    const QStringList files = corpus.entryList(QDir::Files, QDir::Name);
    QVERIFY2(!files.isEmpty(), "the fuzz corpus is empty");
    for (const QString& name : files) {
        QFile file(corpus.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QTest::newRow(qPrintable(name)) << file.readAll();
    }
}

void TestFuzzReplay::replay()
{
    QFETCH(QByteArray, input);
    const std::string broken =
        marvik::fuzz::RunBoardCase(reinterpret_cast<const std::uint8_t*>(input.constData()),
                                   static_cast<std::size_t>(input.size()));
    QVERIFY2(broken.empty(), broken.c_str());
}

QTEST_GUILESS_MAIN(TestFuzzReplay)
#include "tst_fuzzreplay.moc"
