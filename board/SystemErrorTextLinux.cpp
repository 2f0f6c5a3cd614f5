// On Linux the C library knows every errno value the access layer passes on.
#include "SystemErrorText.h"

#include <system_error>

namespace marvik::board {

std::string SystemErrorText(int code)
{
    return std::generic_category().message(code);
}

} // namespace marvik::board
