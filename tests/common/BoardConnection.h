// The main window's three USB access objects, for a test that opens the board
// through the board link as the window does; closed again when this goes.
#pragma once

#include "BoardLink.h"

namespace marvik::testtools {

struct BoardConnection {
    board::CUsbIo usbDevice;
    board::CUsbIoPipe inPipe;
    board::CUsbIoPipe outPipe;

    BoardConnection() = default;
    BoardConnection(const BoardConnection&) = delete;
    BoardConnection& operator=(const BoardConnection&) = delete;
    ~BoardConnection() { Close(); }

    bool Open() { return board::OpenBoard(usbDevice, inPipe, outPipe); }
    // CloseBoard's result is always true; what counts is the state it leaves.
    void Close() { board::CloseBoard(usbDevice, inPipe, outPipe); }
    bool AllClosed() const { return !usbDevice.IsOpen() && !inPipe.IsOpen() && !outPipe.IsOpen(); }
};

} // namespace marvik::testtools
