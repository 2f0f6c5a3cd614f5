// Plays a recording of marvik-io as a board's inputs. The first sample's
// inputs are the board's at once; the others follow at their recorded
// times, counted from the first output report that the board receives
// (the reading program's first exchange, as the recording's times count
// from marvik-io's first), once or over and over. A sample whose exchange
// failed is played as a board that does not answer, up to the next sample
// with inputs.
#pragma once

#include "BoardState.h"
#include "Recording.h"

#include <QObject>
#include <QTimer>
#include <optional>

namespace marvik::boardcore {

class ReplayPlayer : public QObject {
    Q_OBJECT

public:
    // `recording` must hold a sample (ParseRecording gives no other).
    ReplayPlayer(BoardState& board, Recording recording, bool loop, QObject* parent = nullptr);

    // Whether the times run (the first output report came).
    bool Started() const { return origin_.has_value(); }
    // Whether the last sample has been played (never, when it loops).
    bool Finished() const { return !schedule_.DueAt(next_); }

signals:
    void finished();

private:
    void Begin(const Event& event);
    void PlayDue();
    void Play(const RecordedSample& sample);

    BoardState& board_;
    const Recording recording_;
    const ReplaySchedule schedule_;
    std::size_t next_ = 0; // the step to play next
    std::optional<Clock::time_point> origin_;
    bool silenced_ = false; // the replay made the board silent
    QTimer timer_;
};

} // namespace marvik::boardcore
