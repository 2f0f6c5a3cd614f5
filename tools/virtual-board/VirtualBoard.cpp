#include "VirtualBoard.h"

#include <cmath>
#include <numbers>
#include <thread>

namespace marvik::virtualboard {

namespace {

using namespace std::chrono_literals;

// The device's event record is read this often; the events carry their own
// times, so this only sets how soon the panel and the log see them.
constexpr auto CollectInterval = 20ms;
// The record is cleared once this many events have been handed on, so that
// reading it stays cheap in a long run.
constexpr std::size_t RecordLimit = 256;
constexpr auto QuietBeforeClear = 20ms; // no event for this long: a pause
// The analog inputs sweep 0..255..0 in AnimationPeriodSteps steps, each input
// a third of a period behind the one before.
constexpr auto AnimationInterval = 50ms;
constexpr int AnimationPeriodSteps = 120; // 6 s per sweep
// Period measurement over the last this many output reports.
constexpr std::size_t PeriodWindow = 11;

} // namespace

VirtualBoard::VirtualBoard(bool withBoard, std::uint16_t vendorId, std::uint16_t productId,
                           QObject* parent)
    : QObject(parent)
{
    if (withBoard) {
        device_ = &emulator_.AddDevice(emulator::DeviceSpec::Board(vendorId, productId));
        device_->SetResponder([this](const emulator::Report&) {
            const std::lock_guard lock(inputsMutex_);
            return InputReport(inputs_);
        });
    }
    collector_.setInterval(CollectInterval);
    connect(&collector_, &QTimer::timeout, this, &VirtualBoard::CollectEvents);
    collector_.start();
    animation_.setInterval(AnimationInterval);
    connect(&animation_, &QTimer::timeout, this, &VirtualBoard::AnimationStep);
}

VirtualBoard::~VirtualBoard()
{
    // The responder refers to this object; the emulator's thread must not
    // call it once the members it reads are gone.
    if (device_ != nullptr) {
        device_->SetResponder([](const emulator::Report&) { return emulator::Report{}; });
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

Inputs VirtualBoard::CurrentInputs() const
{
    const std::lock_guard lock(inputsMutex_);
    return inputs_;
}

void VirtualBoard::SetInputs(const Inputs& inputs)
{
    {
        const std::lock_guard lock(inputsMutex_);
        if (inputs_ == inputs) {
            return;
        }
        inputs_ = inputs;
    }
    emit inputsChanged(inputs);
}

void VirtualBoard::SetAnimate(bool on)
{
    if (on == animation_.isActive()) {
        return;
    }
    if (on) {
        animation_.start();
    } else {
        animation_.stop();
    }
    emit animateChanged(on);
}

void VirtualBoard::AnimationStep()
{
    animationPhase_ = (animationPhase_ + 1) % AnimationPeriodSteps;
    Inputs inputs = CurrentInputs();
    for (int i = 0; i < InputCount; ++i) {
        const double phase = 2.0 * std::numbers::pi *
                             (animationPhase_ + i * AnimationPeriodSteps / InputCount) /
                             AnimationPeriodSteps;
        const double level = (1.0 - std::cos(phase)) / 2.0; // 0..1..0
        inputs.analog[i] = static_cast<std::uint8_t>(std::lround(level * AnalogMaximum));
    }
    SetInputs(inputs);
}

void VirtualBoard::SetFault(Fault fault, int shortLength)
{
    if (fault != Fault::Short) {
        shortLength = 0;
    }
    fault_ = fault;
    shortLength_ = shortLength;
    if (device_ != nullptr) {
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
        }
    }
    emit faultChanged(fault, shortLength);
}

void VirtualBoard::Unplug()
{
    if (device_ == nullptr || !plugged_) {
        return;
    }
    device_->Unplug();
    plugged_ = false;
    emit pluggedChanged(false);
}

void VirtualBoard::Plug()
{
    if (device_ == nullptr || plugged_) {
        return;
    }
    device_->Plug();
    plugged_ = true;
    emit pluggedChanged(true);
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

std::optional<double> VirtualBoard::PeriodMs() const
{
    if (recentOutputs_.size() < 2) {
        return std::nullopt;
    }
    const std::chrono::duration<double, std::milli> span =
        recentOutputs_.back() - recentOutputs_.front();
    return span.count() / static_cast<double>(recentOutputs_.size() - 1);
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
        const emulator::Event& event = events[i];
        emit eventRecorded(event);
        // A transfer that failed (a halted endpoint, say) brought no report.
        if (event.result != 0) {
            continue;
        }
        if (event.kind == emulator::Event::Kind::OutReport) {
            ++reportsReceived_;
            recentOutputs_.push_back(event.time);
            if (recentOutputs_.size() > PeriodWindow) {
                recentOutputs_.pop_front();
            }
            emulator::Report report{};
            std::copy_n(event.data.begin(), std::min(event.data.size(), report.size()),
                        report.begin());
            lastOutput_ = report;
            emit outputReceived(report);
            counted = true;
        } else if (event.kind == emulator::Event::Kind::InReport) {
            ++reportsAnswered_;
            counted = true;
        }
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
