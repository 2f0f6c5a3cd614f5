// The fuzz corpora replayed as a test in every build: the seed inputs and
// every input with which a fuzz target once broke a promise (fuzz-corpus/
// for the board link, recording-corpus/ for the recording reader; one file
// per case, and a crash a target finds goes in there).
#include "FuzzBoard.h"
#include "FuzzRecording.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace {

using Case = std::string (*)(const std::uint8_t*, std::size_t);

void AddCorpus(const char* folder)
{
    QTest::addColumn<QByteArray>("input");
    const QDir corpus(QString::fromLatin1(folder));
    const QStringList files = corpus.entryList(QDir::Files, QDir::Name);
    QVERIFY2(!files.isEmpty(), folder);
    for (const QString& name : files) {
        QFile file(corpus.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QTest::newRow(qPrintable(name)) << file.readAll();
    }
}

void Run(Case run)
{
    QFETCH(QByteArray, input);
    const std::string broken = run(reinterpret_cast<const std::uint8_t*>(input.constData()),
                                   static_cast<std::size_t>(input.size()));
    QVERIFY2(broken.empty(), broken.c_str());
}

} // namespace

class TestFuzzReplay : public QObject {
    Q_OBJECT

private slots:
    void board_data() { AddCorpus(MARVIK_FUZZ_CORPUS); }
    void board() { Run(&marvik::fuzz::RunBoardCase); }
    void recording_data() { AddCorpus(MARVIK_RECORDING_CORPUS); }
    void recording() { Run(&marvik::fuzz::RunRecordingCase); }
};

QTEST_GUILESS_MAIN(TestFuzzReplay)
#include "tst_fuzzreplay.moc"
