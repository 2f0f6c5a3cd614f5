// TCGauge: a needle gauge. A white half-ellipse dial on the parent's colour,
// a needle from the middle of its base line, and the whole-number percentage
// written on it by inversion. What it shows depends on that percentage alone,
// so it redraws only when the percentage changes.
#pragma once

#include <QImage>
#include <QWidget>

namespace marvik::ui {

class TCGauge : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int MinValue READ MinValue WRITE SetMinValue)
    Q_PROPERTY(int MaxValue READ MaxValue WRITE SetMaxValue)
    Q_PROPERTY(int Progress READ Progress WRITE SetProgress)
    Q_PROPERTY(bool ShowText READ ShowText WRITE SetShowText)

public:
    explicit TCGauge(QWidget* parent = nullptr);

    int MinValue() const { return minValue_; }
    int MaxValue() const { return maxValue_; }
    int Progress() const { return progress_; }
    void SetMinValue(int value);
    void SetMaxValue(int value);
    // Clamps `value` into MinValue..MaxValue and stores it; repaints at once,
    // and tells a screen reader, when and only when the whole-number
    // percentage changes.
    void SetProgress(int value);

    // Whether the percentage is written on the dial; on by default.
    bool ShowText() const { return showText_; }
    void SetShowText(bool show);

    // floor(100 * (Progress - MinValue) / (MaxValue - MinValue)), 0 for an empty range.
    int Percent() const;

    // The gauge's picture for a percentage, as paintEvent copies it onto the
    // screen (the off-screen composition), for a screen of `pixelRatio`
    // device pixels per pixel. At 1 it is drawn pixel by pixel as the
    // algorithm gives it; at any other ratio the same shapes are drawn
    // smoothly at the device's resolution.
    QImage Render(int percent, qreal pixelRatio = 1.0) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int minValue_ = 0;
    int maxValue_ = 100;
    int progress_ = 0;
    bool showText_ = true;
};

} // namespace marvik::ui
