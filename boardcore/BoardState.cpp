#include "BoardState.h"

#include "EventLog.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace marvik::boardcore {

namespace {

using namespace std::chrono_literals;

// The analog inputs sweep 0..255..0 in AnimationPeriodSteps steps, each input
// a third of a period behind the one before.
constexpr auto AnimationInterval = 50ms;
constexpr int AnimationPeriodSteps = 120; // 6 s per sweep
// Period measurement over the last this many output reports.
constexpr std::size_t PeriodWindow = 11;

} // namespace

BoardState::BoardState(QObject* parent) : QObject(parent)
{
    animation_.setInterval(AnimationInterval);
    connect(&animation_, &QTimer::timeout, this, &BoardState::AnimationStep);
}

QJsonObject BoardState::Status() const
{
    return StatusJson(*this);
}

Inputs BoardState::CurrentInputs() const
{
    const std::lock_guard lock(inputsMutex_);
    return inputs_;
}

void BoardState::SetInputs(const Inputs& inputs)
{
    {
        // The lock ends with this block, before the signal: a slot calling CurrentInputs would
        // otherwise wait for a mutex its own thread holds.
        const std::lock_guard lock(inputsMutex_);
        if (inputs_ == inputs) {
            return;
        }
        inputs_ = inputs;
    }
    emit inputsChanged(inputs);
}

void BoardState::SetAnimate(bool on)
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

void BoardState::AnimationStep()
{
    // The phase survives a stop, so a restarted sweep goes on where it left off.
    animationPhase_ = (animationPhase_ + 1) % AnimationPeriodSteps;
    // Starting from the current inputs leaves the digital ones as they are.
    Inputs inputs = CurrentInputs();
    for (int i = 0; i < InputCount; ++i) {
        // With three inputs the offsets are 0, 40 and 80 steps. At phase 60 the first input stands
        // at 255 and the other two, at 100 and 140, both stand at 64.
        const double phase = 2.0 * std::numbers::pi *
                             (animationPhase_ + i * AnimationPeriodSteps / InputCount) /
                             AnimationPeriodSteps;
        const double level = (1.0 - std::cos(phase)) / 2.0; // 0..1..0
        inputs.analog[i] = static_cast<std::uint8_t>(std::lround(level * AnalogMaximum));
    }
    SetInputs(inputs);
}

void BoardState::SetFault(Fault fault, int shortLength)
{
    if (fault != Fault::Short) {
        shortLength = 0;
    }
    // Kept even with no board present. An unchanged fault is not filtered out, so repeating one
    // calls the hook again.
    fault_ = fault;
    shortLength_ = shortLength;
    if (HasBoard()) {
        ApplyFault(fault, shortLength);
    }
    emit faultChanged(fault, shortLength);
}

void BoardState::Unplug()
{
    if (!HasBoard() || !plugged_) {
        return;
    }
    ApplyUnplug();
    plugged_ = false;
    emit pluggedChanged(false);
}

void BoardState::Plug()
{
    if (!HasBoard() || plugged_) {
        return;
    }
    ApplyPlug();
    plugged_ = true;
    emit pluggedChanged(true);
}

bool BoardState::Apply(const Command& command)
{
    switch (command.kind) {
    case Command::Kind::SetInputs:
        // Stopping first keeps the next tick from overwriting the analog values, and lets
        // EventLog, which skips input changes during a sweep, log this one.
        SetAnimate(false);
        SetInputs(command.inputs);
        return true;
    case Command::Kind::Animate:
        SetAnimate(command.on);
        return true;
    case Command::Kind::SetFault:
        SetFault(command.fault, command.shortLength);
        return true;
    case Command::Kind::Unplug:
        Unplug();
        return true;
    case Command::Kind::Plug:
        Plug();
        return true;
    case Command::Kind::Invalid:
    case Command::Kind::Empty:
    case Command::Kind::Status:
    case Command::Kind::Quit:
        break;
    }
    return false;
}

std::optional<double> BoardState::PeriodMs() const
{
    if (recentOutputs_.size() < 2) {
        return std::nullopt;
    }
    const std::chrono::duration<double, std::milli> span =
        recentOutputs_.back() - recentOutputs_.front();
    // A full window of eleven stamps encloses ten intervals: a span of 1000 ms gives 100 ms.
    return span.count() / static_cast<double>(recentOutputs_.size() - 1);
}

bool BoardState::Record(const Event& event)
{
    emit eventRecorded(event);
    // A transfer that failed (a halted endpoint, say) brought no report.
    if (event.result != 0) {
        return false;
    }
    if (event.kind == Event::Kind::OutReport) {
        ++reportsReceived_;
        recentOutputs_.push_back(event.time);
        if (recentOutputs_.size() > PeriodWindow) {
            recentOutputs_.pop_front();
        }
        board::IoReportBuffer report{};
        std::copy_n(event.data.begin(), std::min(event.data.size(), report.size()), report.begin());
        lastOutput_ = report;
        emit outputReceived(report);
        return true;
    }
    if (event.kind == Event::Kind::InReport) {
        ++reportsAnswered_;
        return true;
    }
    return false;
}

} // namespace marvik::boardcore
