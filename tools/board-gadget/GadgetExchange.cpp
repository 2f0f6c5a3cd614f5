#include "GadgetExchange.h"

namespace marvik::gadget {

using virtualboard::Fault;

std::optional<Bytes> GadgetExchange::Answer(const Report& input) const
{
    switch (fault_) {
    case Fault::Answer:
        return Bytes(input.begin(), input.end());
    case Fault::Short:
        return Bytes(input.begin(), input.begin() + shortLength_);
    case Fault::Silent:
    case Fault::Stall:
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<Bytes> GadgetExchange::Arm(const Report& input)
{
    if (!enabled_ || armed_) {
        return std::nullopt;
    }
    std::optional<Bytes> answer = Answer(input);
    armed_ = answer.has_value();
    return answer;
}

std::optional<Bytes> GadgetExchange::Enabled(const Report& input, EndpointChange& change)
{
    enabled_ = true;
    armed_ = false;
    // Enabling an endpoint lifts its halt: a stall that still holds halts
    // them again, as the emulated board's endpoints stay halted.
    change = {};
    change.haltIn = fault_ == Fault::Stall;
    change.haltOut = fault_ == Fault::Stall;
    return arming_ == Arming::Ahead ? Arm(input) : std::nullopt;
}

void GadgetExchange::Disabled()
{
    enabled_ = false;
    armed_ = false;
}

std::optional<Bytes> GadgetExchange::OutputReceived(const Report& output, const Report& input)
{
    lastOutput_ = output;
    // Ahead, a report is armed already unless the board had none to give
    // (silent until now): then it answers this request as it comes.
    return Arm(input);
}

std::optional<Bytes> GadgetExchange::InputDone(bool taken, const Report& input)
{
    armed_ = false;
    if (taken && arming_ == Arming::Ahead) {
        return Arm(input);
    }
    return std::nullopt;
}

std::optional<Bytes> GadgetExchange::SetFault(Fault fault, int shortLength, const Report& input,
                                              EndpointChange& change)
{
    change = {};
    if (fault == Fault::Stall && fault_ != Fault::Stall) {
        // As a halted endpoint does on the emulated board: the next
        // transfer on either endpoint stalls, until the host clears it.
        change.haltIn = true;
        change.haltOut = true;
    }
    fault_ = fault;
    shortLength_ = fault == Fault::Short ? shortLength : 0;
    // An armed report stays armed; ahead, a board that had nothing armed
    // arms the new answer at once.
    return arming_ == Arming::Ahead ? Arm(input) : std::nullopt;
}

} // namespace marvik::gadget
