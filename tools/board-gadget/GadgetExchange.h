// What the board gadget puts on its IN endpoint, and when: the decisions of
// the report exchange, apart from the endpoint files that carry them out.
//
// The host's controller takes an IN report that the gadget has queued as
// soon as the host asks for one, and a queued report cannot be taken back
// (dummy_hcd hands it over at once; a real controller sends it at the next
// poll). So when the report is queued decides what a read brings:
// - Arming::PerRequest, the default: exactly one report is armed for each
//   output report received, and nothing while the board is silent. The host
//   reads the answer to what it has just written, as from the emulated board.
// - Arming::Ahead: the next report is armed as soon as the last was taken,
//   before the request for it arrives, as an eager firmware would. A read
//   then brings what the board had ready, from the inputs (or, echoing,
//   the output report) of one exchange before.
// At most one report is armed at a time.
#pragma once

#include "BoardCommands.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace marvik::gadget {

using Bytes = std::vector<std::uint8_t>;
using Report = std::array<std::uint8_t, virtualboard::ReportLength>;

enum class Arming { PerRequest, Ahead };

// What the endpoints are to do when the fault changes.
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
    virtualboard::Fault CurrentFault() const { return fault_; }
    bool Armed() const { return armed_; }

    // Each returns the report to queue on the IN endpoint now, if any;
    // `input` is the input report of the board's inputs at this moment.
    // The host configured the board (its endpoints are enabled, and any
    // halt lifted). `change` says what the endpoints are to do.
    std::optional<Bytes> Enabled(const Report& input, EndpointChange& change);
    // The endpoints were disabled (unplug, reset, new configuration): an
    // armed report is gone with them.
    void Disabled();
    // An output report arrived on the OUT endpoint.
    std::optional<Bytes> OutputReceived(const Report& output, const Report& input);
    // The armed report was taken by the host (`taken`), or its transfer
    // ended without reaching the host.
    std::optional<Bytes> InputDone(bool taken, const Report& input);
    // A new fault. `change` says what the endpoints are to do.
    std::optional<Bytes> SetFault(virtualboard::Fault fault, int shortLength, const Report& input,
                                  EndpointChange& change);

private:
    // The answer the board gives now, or none.
    std::optional<Bytes> Answer(const Report& input) const;
    std::optional<Bytes> Arm(const Report& input);

    Arming arming_;
    virtualboard::Fault fault_ = virtualboard::Fault::Answer;
    int shortLength_ = 0;
    bool enabled_ = false;
    bool armed_ = false;
    Report lastOutput_{}; // zeros before the first output report
};

} // namespace marvik::gadget
