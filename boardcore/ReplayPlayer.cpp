#include "ReplayPlayer.h"

#include <chrono>

namespace marvik::boardcore {

ReplayPlayer::ReplayPlayer(BoardState& board, Recording recording, bool loop, QObject* parent)
    : QObject(parent), board_(board), recording_(std::move(recording)), schedule_{recording_, loop}
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &ReplayPlayer::PlayDue);
    connect(&board_, &BoardState::eventRecorded, this, &ReplayPlayer::Begin);
    Play(schedule_.SampleAt(next_++));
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
    const auto now = Clock::now();
    while (const std::optional<milliseconds> due = schedule_.DueAt(next_)) {
        if (*origin_ + *due > now) {
            const auto wait = ceil<milliseconds>(*origin_ + *due - now);
            timer_.start(static_cast<int>(wait.count()));
            return;
        }
        Play(schedule_.SampleAt(next_++));
    }
    emit finished();
}

void ReplayPlayer::Play(const RecordedSample& sample)
{
    if (!sample.inputs) {
        if (!silenced_ && board_.CurrentFault() == Fault::Answer) {
            board_.SetFault(Fault::Silent);
            silenced_ = true;
        }
        return;
    }
    if (silenced_) {
        silenced_ = false;
        if (board_.CurrentFault() == Fault::Silent) {
            board_.SetFault(Fault::Answer);
        }
    }
    board_.SetInputs(*sample.inputs);
}

} // namespace marvik::boardcore
