// The descriptor check on Linux: RLIMIT_NOFILE, whose soft limit a process
// may raise up to its hard one (getrlimit(2)).
#include "DescriptorLimit.h"

#include <sys/resource.h>

namespace marvik::ui {

std::optional<QString> DescriptorLimitProblem()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return std::nullopt;
    constexpr auto Needed = static_cast<rlim_t>(WindowDescriptors);
    if (limit.rlim_cur >= Needed)
        return std::nullopt;
    if (limit.rlim_max >= Needed) {
        rlimit raised = limit;
        raised.rlim_cur = Needed;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            return std::nullopt;
    }
    return QStringLiteral("too few file descriptors: the limit on open files is %1, and the "
                          "window and the board need %2 (ulimit -n)")
        .arg(static_cast<qulonglong>(limit.rlim_max))
        .arg(WindowDescriptors);
}

} // namespace marvik::ui
