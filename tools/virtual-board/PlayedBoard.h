// The board that the virtual board tool plays, as its command line asks: the
// emulated one (VirtualBoard), or with --gadget the board gadget through
// this machine's USB device controller (GadgetBoard); and when the child
// program starts against it.
#pragma once

#include "BoardEvent.h"
#include "BoardState.h"
#include "ChildProgram.h"
#include "EventLog.h"
#include "VirtualBoardCommandLine.h"

#include <QString>
#include <memory>

namespace marvik::gadget {
class GadgetBoard;
}

namespace marvik::virtualboard {

class VirtualBoard;

class PlayedBoard {
public:
    // The board the options ask for; null with a message on standard error
    // when the gadget cannot be set up.
    static std::unique_ptr<PlayedBoard> Make(const CommandLine& options);
    ~PlayedBoard();

    boardcore::BoardState& State();
    // The instant that the log's times count from.
    boardcore::Clock::time_point Origin() const;
    // The log follows the board's changes and, for the gadget, what it notes
    // about the bus.
    void Follow(boardcore::EventLog& log);

    // Starts `child` against the board: at once on the emulated bus; for the
    // gadget, once the host has configured it (logged as "ready"), since the
    // program looks for the board only at its start and a later plug-in is
    // the board's alone. False with the reason in `error` when the gadget
    // cannot be plugged in.
    bool StartChild(ChildProgram& child, const CommandLine& options, boardcore::EventLog& log,
                    QString& error);
    // After the child's end: waits until the board has seen the program's
    // file descriptors closed and hands on what it did up to then.
    void Settle();

private:
    PlayedBoard();

    std::unique_ptr<VirtualBoard> emulated_;
    std::unique_ptr<gadget::GadgetBoard> gadget_;
};

} // namespace marvik::virtualboard
