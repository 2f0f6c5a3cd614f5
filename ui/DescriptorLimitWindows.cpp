// The descriptor check on Windows: a process's handles have no limit of this
// size to check (the C runtime's own file table grows as needed).
#include "DescriptorLimit.h"

namespace marvik::ui {

std::optional<QString> DescriptorLimitProblem()
{
    return std::nullopt;
}

} // namespace marvik::ui
