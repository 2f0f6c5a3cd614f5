// On Windows a window of fixed size keeps the sizing border, and with it
// "Size" in its system menu (Alt+Space), unless it asks for a dialog frame:
// a thin border without WS_THICKFRAME, which Windows' system menu then
// offers no sizing for.
#include "WindowFrame.h"

namespace marvik::ui {

Qt::WindowFlags FixedSizeFrameFlags()
{
    return Qt::MSWindowsFixedSizeDialogHint;
}

} // namespace marvik::ui
