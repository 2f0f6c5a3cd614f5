#include "LineReader.h"

#include <QString>
#include <array>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace marvik::virtualboard {

namespace {

constexpr std::size_t ReadChunkBytes = 4096;

int signalPipe[2] = {-1, -1};

void OnSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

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
    const ssize_t n = ::read(STDIN_FILENO, chunk.data(), chunk.size());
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
        onLine_(QString::fromUtf8(line));
    }
}

void OnTerminationSignals(QObject* context, std::function<void()> onSignal)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        return; // the default action then: the tool ends, and PR_SET_PDEATHSIG ends the child
    }
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context,
                     [onSignal = std::move(onSignal)] {
                         char byte = 0;
                         [[maybe_unused]] const auto n = ::read(signalPipe[0], &byte, 1);
                         onSignal();
                     });
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
}

} // namespace marvik::virtualboard
