// How the window meets a screen of more than 96 pixels per inch. The form
// scales itself as it is built, by its font's text height (TMainForm), with
// one factor for every place and size, the text, the LED pictures and the
// gauges. One unit per platform says whether the toolkit scales on top of
// that (ScreenScalingLinux.cpp, ScreenScalingWindows.cpp), chosen by the
// build.
#pragma once

namespace marvik::ui {

// Before the application object is made: sets up the toolkit's own scaling
// for this platform. A choice the user made in the environment stands.
void ChooseScreenScaling();

} // namespace marvik::ui
