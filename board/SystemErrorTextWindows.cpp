// On Windows the C runtime describes only the classic errno values; those
// of the POSIX extensions that the access layer passes on (libusb's "not
// supported", an overflow, a cancelled transfer) it calls "Unknown error".
// Their texts come from here, in the words of the POSIX descriptions.
#include "SystemErrorText.h"

#include <cerrno>
#include <system_error>

namespace marvik::board {
namespace {

struct ErrorText {
    int code;
    const char* text;
};

constexpr ErrorText ExtensionTexts[] = {
    {EOPNOTSUPP, "Operation not supported"},
    {EOVERFLOW, "Value too large for defined data type"},
    {ECANCELED, "Operation canceled"},
};

} // namespace

std::string SystemErrorText(int code)
{
    for (const ErrorText& row : ExtensionTexts) {
        if (row.code == code)
            return row.text;
    }
    return std::generic_category().message(code);
}

} // namespace marvik::board
