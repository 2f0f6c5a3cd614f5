// The floors for the display: the bare panel's window (BarePanel.cpp), which
// two programs show, the bare panel itself (PanelMain.cpp) and the panel
// that opens the board first (OpenPanel.cpp).
#pragma once

#include <QWidget>
#include <memory>

namespace marvik::bench {

// The bare panel's window, not yet shown. Its poll timer runs from here on.
std::unique_ptr<QWidget> MakeBarePanel();

} // namespace marvik::bench
