// On Linux the toolkit scales only where the user or the desktop asks for it
// (QT_SCALE_FACTOR, a desktop's scale), and the font's metrics hold there:
// the form's text height is measured as it is drawn.
#include "ScreenScaling.h"

namespace marvik::ui {

void ChooseScreenScaling() {}

} // namespace marvik::ui
