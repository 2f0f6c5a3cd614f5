// On X11 and Wayland the size limits say it all: the window manager (or
// Qt's title bar) offers no resizing for a window whose minimum and maximum
// sizes are the same.
#include "WindowFrame.h"

namespace marvik::ui {

Qt::WindowFlags FixedSizeFrameFlags()
{
    return {};
}

} // namespace marvik::ui
