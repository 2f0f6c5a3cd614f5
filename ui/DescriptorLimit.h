// The descriptor check: whether the process may open the files, sockets and
// pipes that the toolkit, the window system's connection, the requests to
// end and the board take, so that the entry can say why not in one line
// instead of the toolkit aborting, hanging or losing a request to end
// halfway through its start. One unit per platform implements it
// (DescriptorLimitLinux.cpp, DescriptorLimitWindows.cpp).
#pragma once

#include <QString>
#include <optional>

namespace marvik::ui {

// The open files a start and a run of the window take at most, with room:
// standard streams, the window system's connection, the toolkit's and the
// accessibility bus's wake-ups, the requests to end, the board's device and
// libusb's events (about twenty in all).
inline constexpr int WindowDescriptors = 64;

// Why the process cannot have WindowDescriptors open files, in one sentence
// that names the limit; nothing when it can. A soft limit below it is raised
// first, as far as the hard limit lets it. Needs no application object.
std::optional<QString> DescriptorLimitProblem();

} // namespace marvik::ui
