// Standard input, output and error as marvik-io finds them. A descriptor
// that the caller left closed (`marvik-io >&-`) would be the number that the
// next open takes, so that a line meant for standard output went into the
// board's device node or the output file instead.
#pragma once

namespace marvik::io {

// Which of descriptors 0, 1 and 2 were closed at the start.
struct ClosedStreams {
    bool input = false;
    bool output = false;
    bool error = false;
};

// Opens /dev/null on each of descriptors 0 to 2 that is closed, so that
// nothing opened later takes its number, and says which were. Call it before
// anything opens a file. A write to a standard output that was closed goes
// nowhere: the caller must not count it as written.
ClosedStreams HoldStandardStreams() noexcept;

} // namespace marvik::io
