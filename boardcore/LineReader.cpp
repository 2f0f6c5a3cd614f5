#include "LineReader.h"

#include <QString>
#include <array>
#include <unistd.h>

namespace marvik::boardcore {

namespace {

constexpr std::size_t ReadChunkBytes = 4096;

} // namespace

LineReader::LineReader(std::function<void(const QString&)> onLine, QObject* parent)
    : QObject(parent), onLine_(std::move(onLine)),
      notifier_(STDIN_FILENO, QSocketNotifier::Read, this)
{
    connect(&notifier_, &QSocketNotifier::activated, this, &LineReader::ReadSome);
}

void LineReader::ReadSome()
{
    std::array<char, ReadChunkBytes> chunk{};
    // One read per activation: a second could block when nothing more has come.
    const ssize_t n = ::read(STDIN_FILENO, chunk.data(), chunk.size());
    // Standard input stays readable at its end, so an enabled notifier would keep firing.
    if (n <= 0) {
        // End of input: no more commands; the program decides when to end.
        notifier_.setEnabled(false);
        if (!pending_.isEmpty()) {
            onLine_(QString::fromUtf8(pending_));
            pending_.clear();
        }
        return;
    }
    pending_.append(chunk.data(), n);
    qsizetype end = 0;
    while ((end = pending_.indexOf('\n')) >= 0) {
        const QByteArray line = pending_.left(end);
        pending_.remove(0, end + 1);
        // Decoding whole lines keeps a UTF-8 character split between two reads intact.
        onLine_(QString::fromUtf8(line));
    }
}

} // namespace marvik::boardcore
