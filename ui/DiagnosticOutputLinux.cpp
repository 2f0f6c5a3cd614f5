// On Linux Qt's own message handler already writes to standard error (or to
// the journal when the program has no terminal): nothing to arrange.
#include "DiagnosticOutput.h"

namespace marvik::ui {

void ShowDiagnostics(bool) {}

} // namespace marvik::ui
