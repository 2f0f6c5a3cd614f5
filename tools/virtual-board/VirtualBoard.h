// The virtual board: one emulated test board (or an empty bus) in this
// process, its inputs and faults, and what the program did to it, as Qt
// signals on the GUI thread.
//
// The emulator answers the program's transfers on umockdev's own thread;
// the inputs it answers with are guarded by a mutex here. Everything else
// runs on the thread that made the object.
#pragma once

#include "BoardCommands.h"
#include "UsbEmulator.h"

#include <QObject>
#include <QProcessEnvironment>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace marvik::virtualboard {

class VirtualBoard : public QObject {
    Q_OBJECT

public:
    // withBoard false: the bus stays empty, as with no board plugged in.
    VirtualBoard(bool withBoard, std::uint16_t vendorId, std::uint16_t productId,
                 QObject* parent = nullptr);
    ~VirtualBoard() override;

    bool HasBoard() const { return device_ != nullptr; }
    // What a child process needs to see this bus instead of the real one.
    QProcessEnvironment ChildEnvironment() const;
    // The instant that the event times of eventRecorded count from.
    emulator::Clock::time_point Origin() const { return origin_; }

    Inputs CurrentInputs() const;
    void SetInputs(const Inputs& inputs);
    bool Animating() const { return animation_.isActive(); }
    void SetAnimate(bool on);

    Fault CurrentFault() const { return fault_; }
    int ShortLength() const { return shortLength_; }
    void SetFault(Fault fault, int shortLength = 0);
    bool Plugged() const { return plugged_; }
    void Unplug();
    void Plug();

    // Output reports received and input reports answered since start (failed
    // transfers not counted), and the mean period between the last few output
    // reports in milliseconds (none before two have come).
    int ReportsReceived() const { return reportsReceived_; }
    int ReportsAnswered() const { return reportsAnswered_; }
    std::optional<double> PeriodMs() const;
    std::optional<emulator::Report> LastOutput() const { return lastOutput_; }

    // Hands on the device's events recorded since the last call. Runs every
    // few milliseconds by itself; call it to be sure nothing is left.
    void CollectEvents();

    // Waits, up to `timeout`, until no program holds the board's node open
    // any more; true when none does. The emulator learns of a closed file
    // descriptor only some time after the program's end, and it must have
    // before it is destroyed.
    bool WaitUntilReleased(std::chrono::milliseconds timeout) const;

signals:
    void eventRecorded(const marvik::emulator::Event& event);
    void outputReceived(const marvik::emulator::Report& report);
    void inputsChanged(const marvik::virtualboard::Inputs& inputs);
    void animateChanged(bool on);
    void faultChanged(marvik::virtualboard::Fault fault, int shortLength);
    void pluggedChanged(bool plugged);
    void countersChanged();

private:
    void AnimationStep();

    emulator::UsbEmulator emulator_;
    emulator::EmulatedDevice* device_ = nullptr;
    const emulator::Clock::time_point origin_ = emulator::Clock::now();

    mutable std::mutex inputsMutex_; // inputs_ is read by the emulator's thread
    Inputs inputs_;

    Fault fault_ = Fault::Answer;
    int shortLength_ = 0;
    bool plugged_ = true;

    QTimer collector_;
    std::size_t seen_ = 0; // events of the device's record already handed on
    QTimer animation_;
    int animationPhase_ = 0;

    int reportsReceived_ = 0;
    int reportsAnswered_ = 0;
    std::deque<emulator::Clock::time_point> recentOutputs_;
    std::optional<emulator::Report> lastOutput_;
};

} // namespace marvik::virtualboard
