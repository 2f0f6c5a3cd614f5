// On Windows at 125 % to 200 % the toolkit would scale the window by the
// screen's ratio (1.25 to 2) on top of the form's own scaling, and its font
// metrics there do not match the text that GDI draws: an 11 pixel Tahoma
// measures 10.7 pixels high at a ratio of 2 and is drawn 13.5 high, so the
// form would be laid out for smaller text than it shows, and its captions
// cut. Without the toolkit's scaling the screen's pixels per inch reach the
// form, which scales its font and then every place and size by the font's
// text height, all in device pixels, where the metrics hold (at 192 pixels
// per inch: a 22 pixel font of text height 27, the form 702 by 584).
#include "ScreenScaling.h"

#include <QByteArray>
#include <QtGlobal>

namespace marvik::ui {

void ChooseScreenScaling()
{
    for (const char* choice :
         {"QT_ENABLE_HIGHDPI_SCALING", "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS"}) {
        if (qEnvironmentVariableIsSet(choice))
            return;
    }
    qputenv("QT_ENABLE_HIGHDPI_SCALING", QByteArrayLiteral("0"));
}

} // namespace marvik::ui
