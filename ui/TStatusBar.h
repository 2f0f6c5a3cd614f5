// TStatusBar: the window's one-line status bar. It shows its one text across
// its whole width: QStatusBar keeps 6 px on the left and 12 px on the right
// free for a size grip and permanent widgets, which this bar has not, and at
// the desktop's status-bar font the start-up failure text needs nearly all
// of the window's 338 px.
#pragma once

#include <QStatusBar>

namespace marvik::ui {

class TStatusBar : public QStatusBar {
    Q_OBJECT

public:
    // Free pixels between the bar's edge and its text, on either side.
    static constexpr int TextInsetPx = 2;

    explicit TStatusBar(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace marvik::ui
