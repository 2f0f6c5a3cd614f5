#include "VirtualBoard.h"

#include <thread>

namespace marvik::virtualboard {

using namespace boardcore;

namespace {

using namespace std::chrono_literals;

// The device's event record is read this often; the events carry their own
// times, so this only sets how soon the panel and the log see them.
constexpr auto CollectInterval = 20ms;
// The record is cleared once this many events have been handed on, so that
// reading it stays cheap in a long run.
constexpr std::size_t RecordLimit = 256;
constexpr auto QuietBeforeClear = 20ms; // no event for this long: a pause

} // namespace

VirtualBoard::VirtualBoard(bool withBoard, std::uint16_t vendorId, std::uint16_t productId,
                           QObject* parent)
    : BoardState(parent)
{
    if (withBoard) {
        device_ = &emulator_.AddDevice(emulator::DeviceSpec::Board(vendorId, productId));
        device_->SetResponder([this](const board::IoReportBuffer& lastOutput) {
            return echo_ ? lastOutput : InputReport(CurrentInputs());
        });
    }
    collector_.setInterval(CollectInterval);
    connect(&collector_, &QTimer::timeout, this, &VirtualBoard::CollectEvents);
    collector_.start();
}

VirtualBoard::~VirtualBoard()
{
    // The responder refers to this object; the emulator's thread must not
    // call it once the members it reads are gone.
    if (device_ != nullptr) {
        device_->SetResponder([](const board::IoReportBuffer&) { return board::IoReportBuffer{}; });
    }
}

QProcessEnvironment VirtualBoard::ChildEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : emulator_.ChildEnvironment()) {
        env.insert(QString::fromStdString(name), QString::fromStdString(value));
    }
    return env;
}

void VirtualBoard::ApplyFault(Fault fault, int shortLength)
{
    echo_ = fault == Fault::Echo;
    switch (fault) {
    case Fault::Answer:
        device_->SetBehaviour(emulator::Behaviour::Answer);
        break;
    case Fault::Silent:
        device_->SetBehaviour(emulator::Behaviour::Silent);
        break;
    case Fault::Short:
        device_->SetBehaviour(emulator::Behaviour::Short, shortLength);
        break;
    case Fault::Stall:
        device_->SetBehaviour(emulator::Behaviour::Stall);
        break;
    case Fault::Echo: // the responder answers with the output report
        device_->SetBehaviour(emulator::Behaviour::Answer);
        break;
    case Fault::FailWrite:
        device_->SetBehaviour(emulator::Behaviour::FailWrite);
        break;
    }
}

void VirtualBoard::ApplyUnplug()
{
    device_->Unplug();
}

void VirtualBoard::ApplyPlug()
{
    device_->Plug();
}

bool VirtualBoard::WaitUntilReleased(std::chrono::milliseconds timeout) const
{
    if (device_ == nullptr) {
        return true;
    }
    constexpr auto PollInterval = 5ms;
    const auto end = emulator::Clock::now() + timeout;
    while (device_->OpenFds() > 0) {
        if (emulator::Clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(PollInterval);
    }
    return true;
}

void VirtualBoard::CollectEvents()
{
    if (device_ == nullptr) {
        return;
    }
    const std::vector<emulator::Event> events = device_->Events();
    if (events.size() < seen_) {
        seen_ = 0; // the record was started anew
    }
    bool counted = false;
    for (std::size_t i = seen_; i < events.size(); ++i) {
        counted = Record(events[i]) || counted;
    }
    seen_ = events.size();
    // An event recorded between reading the record and clearing it would be
    // lost; the program's transfers come in bursts, so clear in a pause.
    if (seen_ >= RecordLimit && emulator::Clock::now() - events.back().time > QuietBeforeClear) {
        device_->ClearEvents();
        seen_ = 0;
    }
    if (counted) {
        emit countersChanged();
    }
}

} // namespace marvik::virtualboard
