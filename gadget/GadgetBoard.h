// The test board played through a USB device controller: BoardState's
// behaviour (inputs, faults, unplug and plug) carried out on a FunctionFS
// gadget, and what the host did to it handed on as BoardState's record of
// events ("out" and "in" with the report bytes, "control", "unplug",
// "plug"). An "in" is a report handed to the controller: a real one sends
// it then, while dummy_hcd takes the first report of an idle endpoint into
// a one-packet FIFO of its own at once, and the host reads it from there
// when it asks.
//
// One thread: ep0's events and the endpoints' transfer completions arrive
// through the event loop (ep0 polls; the transfers are asynchronous and
// complete into an eventfd). Needs what GadgetSetup needs.
#pragma once

#include "AsyncTransfers.h"
#include "BoardState.h"
#include "GadgetExchange.h"
#include "GadgetSetup.h"
#include "ToolCommandLine.h"

#include <QJsonObject>
#include <QSocketNotifier>
#include <memory>

namespace marvik::boardcore {
class EventLog;
}

namespace marvik::gadget {

class GadgetBoard : public boardcore::BoardState {
    Q_OBJECT

public:
    // Sets the gadget up as a tool's command line asks (its device
    // controller, the board's IDs, --arm-ahead), not yet plugged in; null
    // with the reason in `error` when that fails (nothing is left behind
    // then).
    static std::unique_ptr<GadgetBoard> Create(const boardcore::ToolValues& values, QString& error);
    // Unplugs the board and takes the gadget down.
    ~GadgetBoard() override;

    bool HasBoard() const override { return true; }

    // Plugs the board in: the host enumerates it, and `ready` follows.
    bool Start(QString& error);

    QString Udc() const;
    // The fields of a status line: the board's (StatusJson), and the
    // gadget's own: "udc", "udc_state", "speed", "arming" and "armed" (the
    // reports queued and not yet handed to the controller).
    QJsonObject Status() const override;
    QString ArmingName() const; // "per-request" or "ahead"

    // `log` follows the board's record of events and what the gadget notes.
    void LogTo(boardcore::EventLog& log);

signals:
    // The host has configured the board (after Start, and after each Plug):
    // the first time its endpoints are enabled. `fields` has "udc", "speed"
    // and the endpoint addresses the controller gave, "in_endpoint" and
    // "out_endpoint".
    void ready(const QJsonObject& fields);
    // Something the gadget did or saw that is no transfer: "enable",
    // "disable", "suspend", "resume", "halt" (with "endpoint"), "error"
    // (with "message").
    void noted(const QString& kind, const QJsonObject& fields);

protected:
    void ApplyFault(boardcore::Fault fault, int shortLength) override;
    void ApplyUnplug() override;
    void ApplyPlug() override;

private:
    GadgetBoard(std::unique_ptr<GadgetSetup> setup, Arming arming);

    board::IoReportBuffer InputReport() const;
    void OnEp0();
    void OnTransfers();
    void OnEnable();
    void OnDisable();
    void OnSetup(const std::array<std::uint8_t, 8>& setup);
    void OnOut(const AsyncTransfers::Completion& done);
    void OnIn(const AsyncTransfers::Completion& done);
    void ReadOut();
    void Queue(const std::optional<Bytes>& report);
    void Change(const EndpointChange& change);
    // Halts the endpoint of `slot`, once its transfers are taken back.
    void Halt(AsyncTransfers::Slot slot);
    void Error(const QString& message);

    std::unique_ptr<GadgetSetup> setup_;
    AsyncTransfers transfers_;
    std::unique_ptr<QSocketNotifier> ep0Notifier_;
    std::unique_ptr<QSocketNotifier> transferNotifier_;
    GadgetExchange exchange_;
    bool enabled_ = false;
    // Counts the host's configurations (enables): a transfer's completion
    // tagged with an earlier one belongs to endpoints that are gone.
    std::uint64_t configuration_ = 0;
    bool awaitingReady_ = false; // from Start or Plug until the first enable
    // Halts asked for while transfers of that endpoint were in flight: done
    // once they have been taken back.
    bool haltInPending_ = false;
    bool haltOutPending_ = false;
};

} // namespace marvik::gadget
