#include "GadgetExchange.h"

namespace marvik::gadget {

using boardcore::Fault;

std::optional<Bytes> GadgetExchange::Answer(Fault fault, const board::IoReportBuffer& input) const
{
    switch (fault) {
    case Fault::Answer:
    case Fault::FailWrite: // no request gets through to be answered
        return Bytes(input.begin(), input.end());
    case Fault::Echo:
        return Bytes(lastOutput_.begin(), lastOutput_.end());
    case Fault::Short:
        return Bytes(input.begin(), input.begin() + shortLength_);
    case Fault::Silent:
    case Fault::Stall:
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<Bytes> GadgetExchange::Arm(const board::IoReportBuffer& input)
{
    if (!enabled_) {
        return std::nullopt;
    }
    std::optional<Bytes> answer = Answer(fault_, input);
    if (answer) {
        ++armed_;
    }
    return answer;
}

std::optional<Bytes> GadgetExchange::Enabled(const board::IoReportBuffer& input,
                                             EndpointChange& change)
{
    enabled_ = true;
    armed_ = 0;
    // Enabling an endpoint lifts its halt: a stall that still holds halts
    // both again, as the emulated board's endpoints stay halted; a failing
    // write halts the OUT endpoint again.
    change = {};
    change.haltIn = fault_ == Fault::Stall;
    change.haltOut = fault_ == Fault::Stall || fault_ == Fault::FailWrite;
    return arming_ == Arming::Ahead ? Arm(input) : std::nullopt;
}

void GadgetExchange::Disabled()
{
    enabled_ = false;
    armed_ = 0;
}

std::optional<Bytes> GadgetExchange::OutputReceived(const board::IoReportBuffer& output,
                                                    const board::IoReportBuffer& input)
{
    lastOutput_ = output;
    if (arming_ == Arming::PerRequest && armed_ > 0) {
        return std::nullopt; // the last answer is still on its way
    }
    return Arm(input);
}

void GadgetExchange::InputDone()
{
    if (armed_ > 0) {
        --armed_;
    }
}

std::optional<Bytes> GadgetExchange::SetFault(Fault fault, int shortLength,
                                              const board::IoReportBuffer& input,
                                              EndpointChange& change)
{
    change = {};
    const Fault before = fault_;
    if (fault == Fault::Stall && before != Fault::Stall) {
        // As a halted endpoint does on the emulated board: the next
        // transfer on either endpoint stalls, until the host clears it.
        change.haltIn = true;
        change.haltOut = true;
    }
    if (fault == Fault::FailWrite && before != Fault::FailWrite && before != Fault::Stall) {
        change.haltOut = true;
    }
    if (before == Fault::FailWrite && fault != Fault::FailWrite && fault != Fault::Stall) {
        change.clearOut = true; // the halt was the gadget's, not the host's to clear
    }
    const bool answeredBefore = Answer(before, input).has_value();
    fault_ = fault;
    shortLength_ = fault == Fault::Short ? shortLength : 0;
    // Ahead, a board that had nothing ready (silent, stalled) makes its
    // answer ready at once; one that had, keeps what it queued.
    if (arming_ == Arming::Ahead && !answeredBefore) {
        return Arm(input);
    }
    return std::nullopt;
}

} // namespace marvik::gadget
