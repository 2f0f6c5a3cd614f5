// TStatusBar: the window's one-line status bar. It shows its one text across
// its whole width: QStatusBar keeps 6 px on the left and 12 px on the right
// free for a size grip and permanent widgets, which this bar has not, and at
// the desktop's status-bar font the start-up failure text needs nearly all
// of the window's 338 px.
#pragma once

#include <QFont>
#include <QRect>
#include <QStatusBar>
#include <span>

namespace marvik::ui {

class TStatusBar : public QStatusBar {
    Q_OBJECT

public:
    // Free pixels between the bar's edge and its text, on either side.
    static constexpr int TextInsetPx = 2;
    // The smallest size a fitted font is given, in pixels: below it the
    // texts are no longer readable, and no desktop's font comes near it.
    static constexpr int MinFittedPixelSize = 8;

    explicit TStatusBar(QWidget* parent = nullptr);

    // Where the text is drawn, in the bar's coordinates.
    QRect TextRect() const;

    // `desktop` at its own size where each of `texts` fits `width` pixels in
    // one line; otherwise its family at the largest pixel size at which they
    // all do, but not below MinFittedPixelSize.
    static QFont FittedFont(QFont desktop, int width, std::span<const char* const> texts);

    // The bar draws `texts` (the only ones it is given) in `desktop`, fitted
    // to TextRect's width (FittedFont), from the first text it shows on:
    // a font costs its loading, and a bar that stays empty until the first
    // poll cycle needs none for the window's first frame.
    void SetTextFont(const QFont& desktop, std::span<const char* const> texts);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void FitTextFont();

    QFont desktopFont_;
    std::span<const char* const> texts_;
    bool fontFitted_ = true; // nothing to fit until SetTextFont
};

} // namespace marvik::ui
