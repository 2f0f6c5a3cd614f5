// A board's behaviour as the virtual board tool plays it, apart from the
// board that plays it: the inputs it answers with, the fault in force,
// whether it is on the bus, and what the program did to it (counters and
// the record of events, handed on as Qt signals on the thread that made the
// object). A board behind it (the emulated one, or another) derives from it
// and carries each change out in the hooks.
//
// The inputs are read by the board's own thread (InputReport from
// CurrentInputs) and guarded by a mutex here; everything else runs on the
// thread that made the object. Depends on Qt Core and the report format only.
#pragma once

#include "BoardCommands.h"
#include "BoardEvent.h"

#include <QJsonObject>
#include <QObject>
#include <QTimer>
#include <deque>
#include <mutex>
#include <optional>

namespace marvik::boardcore {

class BoardState : public QObject {
    Q_OBJECT

public:
    explicit BoardState(QObject* parent = nullptr);

    // Whether a board is there at all (false: an empty bus).
    virtual bool HasBoard() const = 0;
    // The fields of a "status" line: StatusJson, and whatever the board
    // behind adds of its own.
    virtual QJsonObject Status() const;

    Inputs CurrentInputs() const; // any thread
    void SetInputs(const Inputs& inputs);
    bool Animating() const { return animation_.isActive(); }
    void SetAnimate(bool on);

    Fault CurrentFault() const { return fault_; }
    int ShortLength() const { return shortLength_; }
    void SetFault(Fault fault, int shortLength = 0);
    bool Plugged() const { return plugged_; }
    void Unplug();
    void Plug();

    // Carries out a command that changes the board (inputs, animate, fault,
    // unplug, plug); false for any other, which is left to the caller.
    // Setting inputs stops a sweep.
    bool Apply(const Command& command);

    // Output reports received and input reports answered since start (failed
    // transfers not counted), and the mean period between the last few output
    // reports in milliseconds (none before two have come).
    int ReportsReceived() const { return reportsReceived_; }
    int ReportsAnswered() const { return reportsAnswered_; }
    std::optional<double> PeriodMs() const;
    std::optional<board::IoReportBuffer> LastOutput() const { return lastOutput_; }

signals:
    void eventRecorded(const marvik::boardcore::Event& event);
    void outputReceived(const marvik::board::IoReportBuffer& report);
    void inputsChanged(const marvik::boardcore::Inputs& inputs);
    void animateChanged(bool on);
    void faultChanged(marvik::boardcore::Fault fault, int shortLength);
    void pluggedChanged(bool plugged);
    void countersChanged();

protected:
    // Hands on one event of the board's record, in order, and counts its
    // reports; true when a counter changed (emit countersChanged after a batch).
    bool Record(const Event& event);

    // The board's part of a change, called before the change is announced.
    // Unplug and Plug are called only with a board there, and only when they
    // change something.
    virtual void ApplyFault(Fault fault, int shortLength) = 0;
    virtual void ApplyUnplug() = 0;
    virtual void ApplyPlug() = 0;

private:
    void AnimationStep();

    mutable std::mutex inputsMutex_; // inputs_ is read by the board's thread
    Inputs inputs_;

    Fault fault_ = Fault::Answer;
    int shortLength_ = 0;
    bool plugged_ = true;

    QTimer animation_;
    int animationPhase_ = 0;

    int reportsReceived_ = 0;
    int reportsAnswered_ = 0;
    std::deque<Clock::time_point> recentOutputs_;
    std::optional<board::IoReportBuffer> lastOutput_;
};

} // namespace marvik::boardcore
