// Plays a recording of marvik-io as a board's inputs. The first sample's
// inputs are the board's at once; the others follow as ReplaySchedule has
// them, counted from the first output report that the board receives (the
// reading program's first exchange, as the recording's times count from
// marvik-io's first), once or over and over. A sample whose exchange failed
// is played, up to the next sample with inputs, as a board that does not
// answer when the recorded exchange waited out its time-out, and as one that
// answers with an empty report when it failed at once.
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
    void Play(std::size_t step);

    BoardState& board_;
    const Recording recording_;
    const ReplaySchedule schedule_;
    std::size_t next_ = 0; // the step to play next
    std::optional<Clock::time_point> origin_;
    // The fault the replay put in force for a failed sample, if any: only
    // that one, or none, is the replay's to change.
    std::optional<Fault> set_;
    QTimer timer_;
};

} // namespace marvik::boardcore
