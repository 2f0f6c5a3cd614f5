// The virtual board: one emulated test board (or an empty bus) in this
// process, playing the behaviour of BoardState; what the program did to it
// arrives as BoardState's signals on the GUI thread.
//
// The emulator answers the program's transfers on umockdev's own thread,
// with the inputs that BoardState guards. Everything else runs on the thread
// that made the object.
#pragma once

#include "BoardState.h"
#include "UsbEmulator.h"

#include <QProcessEnvironment>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace marvik::virtualboard {

class VirtualBoard : public boardcore::BoardState {
    Q_OBJECT

public:
    // withBoard false: the bus stays empty, as with no board plugged in.
    VirtualBoard(bool withBoard, std::uint16_t vendorId, std::uint16_t productId,
                 QObject* parent = nullptr);
    ~VirtualBoard() override;

    bool HasBoard() const override { return device_ != nullptr; }
    // What a child process needs to see this bus instead of the real one.
    QProcessEnvironment ChildEnvironment() const;
    // The instant that the event times of eventRecorded count from.
    emulator::Clock::time_point Origin() const { return origin_; }

    // Hands on the device's events recorded since the last call. Runs every
    // few milliseconds by itself; call it to be sure nothing is left.
    void CollectEvents();

    // Waits, up to `timeout`, until no program holds the board's node open
    // any more; true when none does. The emulator learns of a closed file
    // descriptor only some time after the program's end, and it must have
    // before it is destroyed.
    bool WaitUntilReleased(std::chrono::milliseconds timeout) const;

protected:
    void ApplyFault(boardcore::Fault fault, int shortLength) override;
    void ApplyUnplug() override;
    void ApplyPlug() override;

private:
    emulator::UsbEmulator emulator_;
    emulator::EmulatedDevice* device_ = nullptr;
    const emulator::Clock::time_point origin_ = emulator::Clock::now();

    // Read by the emulator's thread in the responder.
    std::atomic<bool> echo_ = false;
    QTimer collector_;
    std::size_t seen_ = 0; // events of the device's record already handed on
};

} // namespace marvik::virtualboard
