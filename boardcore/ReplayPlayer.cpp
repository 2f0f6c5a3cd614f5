#include "ReplayPlayer.h"

#include <algorithm>
#include <chrono>

namespace marvik::boardcore {

ReplayPlayer::ReplayPlayer(BoardState& board, Recording recording, bool loop, QObject* parent)
    : QObject(parent), board_(board), recording_(std::move(recording)), schedule_{recording_, loop}
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &ReplayPlayer::PlayDue);
    connect(&board_, &BoardState::eventRecorded, this, &ReplayPlayer::Begin);
    Play(next_++);
}

void ReplayPlayer::Begin(const Event& event)
{
    if (origin_ || event.kind != Event::Kind::OutReport || event.result != 0) {
        return;
    }
    // The event's own time: the board hands its events on in batches.
    origin_ = event.time;
    disconnect(&board_, &BoardState::eventRecorded, this, &ReplayPlayer::Begin);
    PlayDue();
}

void ReplayPlayer::PlayDue()
{
    using namespace std::chrono;
    const auto elapsed = Clock::now() - *origin_;
    // Behind time (a busy machine), only the latest sample due is played:
    // those before it have had their turn, and no exchange can meet them.
    std::optional<std::size_t> latest;
    for (auto due = schedule_.DueAt(next_); due && *due <= elapsed; due = schedule_.DueAt(next_)) {
        latest = next_++;
    }
    if (latest) {
        Play(*latest);
    }
    const std::optional<milliseconds> due = schedule_.DueAt(next_);
    if (!due) {
        emit finished();
        return;
    }
    const milliseconds wait = std::min(ceil<milliseconds>(*due - elapsed), ReplayMaxGap);
    timer_.start(static_cast<int>(wait.count()));
}

void ReplayPlayer::Play(std::size_t step)
{
    const RecordedSample& sample = schedule_.SampleAt(step);
    // The inputs first: a read between the two steps then meets the new
    // inputs, never the old ones with the fault lifted.
    if (sample.inputs) {
        board_.SetInputs(*sample.inputs);
    }
    const Fault current = board_.CurrentFault();
    if (current != Fault::Answer && current != set_) {
        return; // someone else's fault: not the replay's to lift, nor to hide
    }
    const Fault wanted = sample.inputs               ? Fault::Answer
                         : schedule_.WaitedOut(step) ? Fault::Silent
                                                     : Fault::Short; // with no byte
    set_ = wanted == Fault::Answer ? std::nullopt : std::optional(wanted);
    if (wanted != current) {
        board_.SetFault(wanted, 0);
    }
}

} // namespace marvik::boardcore
