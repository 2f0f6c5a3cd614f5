/*
 * Holds one of two boards, emulated or gadget, and sends each call to the one that exists. Make
 * creates exactly one of them, and the other methods choose by which pointer is set. Follow should
 * come before StartChild, so that the log misses nothing, and Settle after the child's end.
 */
#include "PlayedBoard.h"

#include "GadgetBoard.h"
#include "VirtualBoard.h"

#include <chrono>
#include <cstdio>

namespace marvik::virtualboard {

using namespace boardcore;

namespace {

using namespace std::chrono_literals;

constexpr auto ReleaseTimeout = 2s; // for the emulator to see the child's fds closed

} // namespace

// Defined here, where both board classes are complete: the header only declares them, and
// unique_ptr needs the full type to delete.
PlayedBoard::PlayedBoard() = default;
PlayedBoard::~PlayedBoard() = default;

std::unique_ptr<PlayedBoard> PlayedBoard::Make(const CommandLine& options)
{
    std::unique_ptr<PlayedBoard> made(new PlayedBoard);
    if (!options.gadget) {
        made->emulated_ = std::make_unique<VirtualBoard>(options.withBoard, options.shared.vendorId,
                                                         options.shared.productId);
        return made;
    }
    QString error;
    made->gadget_ = gadget::GadgetBoard::Create(options.shared, error);
    if (!made->gadget_) {
        std::fprintf(stderr, "marvik-virtual-board: --gadget: %s\n", qPrintable(error));
        return nullptr;
    }
    return made;
}

BoardState& PlayedBoard::State()
{
    return gadget_ ? static_cast<BoardState&>(*gadget_) : *emulated_;
}

boardcore::Clock::time_point PlayedBoard::Origin() const
{
    return emulated_ ? emulated_->Origin() : boardcore::Clock::now();
}

void PlayedBoard::Follow(EventLog& log)
{
    if (gadget_) {
        gadget_->LogTo(log);
    } else {
        log.Follow(State());
    }
}

bool PlayedBoard::StartChild(ChildProgram& child, const CommandLine& options, EventLog& log,
                             QString& error)
{
    const bool logOnStdout = options.shared.logFile == QLatin1String("-");
    if (emulated_) {
        child.Start(options.program, options.programArguments, emulated_->ChildEnvironment(),
                    logOnStdout);
        return true;
    }
    // Connected before Start, so that the first ready cannot be missed. Each ready is logged, but
    // only the first starts the child. The child, options and log are held by reference and must
    // outlive the wait for it.
    QObject::connect(gadget_.get(), &gadget::GadgetBoard::ready, gadget_.get(),
                     [&, logOnStdout, started = false](const QJsonObject& fields) mutable {
                         log.Write(QStringLiteral("ready"), fields);
                         if (!started) {
                             started = true;
                             child.Start(options.program, options.programArguments,
                                         QProcessEnvironment::systemEnvironment(), logOnStdout);
                         }
                     });
    return gadget_->Start(error);
}

void PlayedBoard::Settle()
{
    // Waiting comes first, so that the closing of the descriptors is among the events collected.
    // After a timeout the events so far are still handed on.
    if (emulated_) {
        emulated_->WaitUntilReleased(ReleaseTimeout);
        emulated_->CollectEvents();
    }
}

} // namespace marvik::virtualboard
