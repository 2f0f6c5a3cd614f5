// Where the program's diagnostics (Qt's messages, the board's lcBoard lines)
// are seen. One unit per platform (DiagnosticOutputLinux.cpp,
// DiagnosticOutputWindows.cpp), chosen by the build.
#pragma once

namespace marvik::ui {

// Makes the diagnostics that follow go to standard error wherever the
// program has one; `asked` says that the user switched some on, so that they
// must be seen. Call once, before the window is made.
void ShowDiagnostics(bool asked);

} // namespace marvik::ui
