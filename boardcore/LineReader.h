// The headless mode's input: standard input read a line at a time as it
// comes, without blocking the event loop; a last line without a newline is
// handed on at the end of input.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <functional>

namespace marvik::boardcore {

class LineReader : public QObject {
public:
    LineReader(std::function<void(const QString&)> onLine, QObject* parent = nullptr);

private:
    void ReadSome();

    std::function<void(const QString&)> onLine_;
    QSocketNotifier notifier_;
    QByteArray pending_;
};

} // namespace marvik::boardcore
