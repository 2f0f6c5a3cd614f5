// How the main window switches Timer1 on: starts it and tells whether the
// system provided it. Not part of the window's class: a test replaces it to
// play a system without timers, and sets it back afterwards.
#pragma once

class QTimer;

namespace marvik::ui {

using TimerStarter = bool (*)(QTimer& timer);
extern TimerStarter StartTimer1;

} // namespace marvik::ui
