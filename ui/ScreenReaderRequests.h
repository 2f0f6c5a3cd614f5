// The screen reader's requests while a poll cycle waits for the board. The
// cycle runs on the window's one thread and may wait there for up to a
// transfer time-out; a screen reader that asks the window something meanwhile
// would wait as long, give up, and leave unsaid what it was about to say (a
// status line's news among it). So the board link's wait calls back here
// between its slices, and this delivers what the platform's accessibility
// bridge queued for the window's thread, and nothing else: no input, timer,
// paint, close, or the program's own queued work, which all wait for the
// cycle's end as before.
#pragma once

class QObject;

namespace marvik::ui {

// The object of the platform's accessibility bridge that the screen reader's
// requests are queued to, with its parts (its children) that receive them
// too; null while no screen reader is connected, or where the platform's
// requests do not come as queued calls. One unit per platform implements it
// (ScreenReaderBridgeLinux.cpp, ScreenReaderBridgeWindows.cpp). Not part of
// the wait below: a test replaces it with a stand-in, and sets it back.
using ScreenReaderBridgeFinder = QObject* (*)();
extern ScreenReaderBridgeFinder FindScreenReaderBridge;
QObject* PlatformScreenReaderBridge();

// The board link's wait hook (board::SetWaitHook): delivers the queued calls
// (QEvent::MetaCall) that wait for the bridge and its children on the calling
// thread, and returns. Does nothing on another thread than theirs, or while
// there is no bridge. A failure raised by a delivered call is the
// application's to handle (TApplication::notify); nothing leaves here.
void DeliverScreenReaderRequests() noexcept;

} // namespace marvik::ui
