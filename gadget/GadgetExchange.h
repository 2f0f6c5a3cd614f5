// What the board gadget puts on its IN endpoint, and when: the decisions of
// the report exchange, apart from the endpoint files that carry them out.
//
// The host's controller hands over an IN report that the gadget has queued
// as soon as the host asks for one, and a queued report cannot be taken
// back (dummy_hcd even takes the first into a one-packet FIFO of its own and
// completes it at once; a real controller sends it at the next poll). So
// when a report is queued decides what a read brings:
// - Arming::PerRequest, the default: one report is armed for each output
//   report received, and none while another is still on its way or the
//   board is silent. The host reads the answer to what it has just
//   written, as from the emulated board.
// - Arming::Ahead: one report is armed when the host configures the board,
//   and the next one with each output report, behind the one already
//   waiting, as an eager firmware keeps its answer ready before the request
//   comes. A read then brings what the board had ready at the exchange
//   before: the inputs (or, echoing, the output report) of one exchange
//   earlier.
#pragma once

#include "BoardCommands.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace marvik::gadget {

using Bytes = std::vector<std::uint8_t>;

enum class Arming { PerRequest, Ahead };

// What the endpoints are to do.
struct EndpointChange {
    bool haltIn = false;   // halt the IN endpoint: the host's reads stall
    bool haltOut = false;  // halt the OUT endpoint: the host's writes stall
    bool clearOut = false; // lift a halt of the OUT endpoint that the gadget set
    bool operator==(const EndpointChange&) const = default;
};

class GadgetExchange {
public:
    explicit GadgetExchange(Arming arming) : arming_(arming) {}

    Arming Mode() const { return arming_; }
    // Reports queued whose transfer has not completed yet.
    int Armed() const { return armed_; }

    // Each returns the report to queue on the IN endpoint now, if any;
    // `input` is the input report of the board's inputs at this moment.
    // The host configured the board: its endpoints are enabled, and any
    // halt lifted. `change` says what the endpoints are to do.
    std::optional<Bytes> Enabled(const board::IoReportBuffer& input, EndpointChange& change);
    // The endpoints were disabled (unplug, reset, new configuration): what
    // was armed is gone with them.
    void Disabled();
    // An output report arrived on the OUT endpoint.
    std::optional<Bytes> OutputReceived(const board::IoReportBuffer& output,
                                        const board::IoReportBuffer& input);
    // A queued report's transfer completed (it reached the controller) or
    // ended without that.
    void InputDone();
    // A new fault; `change` says what the endpoints are to do.
    std::optional<Bytes> SetFault(boardcore::Fault fault, int shortLength,
                                  const board::IoReportBuffer& input, EndpointChange& change);

private:
    // The answer the board gives now under `fault`, or none.
    std::optional<Bytes> Answer(boardcore::Fault fault, const board::IoReportBuffer& input) const;
    std::optional<Bytes> Arm(const board::IoReportBuffer& input);

    Arming arming_;
    boardcore::Fault fault_ = boardcore::Fault::Answer;
    int shortLength_ = 0;
    bool enabled_ = false;
    int armed_ = 0;
    board::IoReportBuffer lastOutput_{}; // zeros before the first output report
};

} // namespace marvik::gadget
