// The floor for the display: a bare Qt 6 panel that does the program's
// display work and nothing else. Every 100 ms it takes the next input report
// of the benchmark's sequence (no USB at all), repaints three 16x16 LEDs at
// once, redraws each of three 97x52 painted gauges when its whole-number
// percentage changes, and sets the status text. It draws text too (labels
// and the status line), so fonts load as they do in the program.
//
// Its widgets carry the program's object names, so that the frame probe
// counts the same things on both sides.
#include "BarePanel.h"

#include "BenchInput.h"
#include "Unit1.h"

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QStatusBar>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cmath>
#include <memory>
#include <numbers>

namespace {

// The program's window size, so that both sides draw the same area.
constexpr int ClientWidth = marvik::ui::FormClientSize.width();   // pixels
constexpr int ClientHeight = marvik::ui::FormClientSize.height(); // pixels
constexpr int LedSize = 16;                                       // pixels, square
constexpr int GaugeWidth = 97;                                    // pixels
constexpr int GaugeHeight = 52;                                   // pixels
constexpr int StatusHeight = 19;                                  // pixels

QImage LedPicture(bool on)
{
    QImage image(LedSize, LedSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setPen(Qt::black);
    p.setBrush(on ? QColor(0, 255, 0) : QColor(0, 127, 0));
    p.drawEllipse(0, 0, LedSize - 2, LedSize - 2);
    return image;
}

class Led : public QWidget {
public:
    Led(QWidget* parent, const QImage* off, const QImage* on) : QWidget(parent), off_(off), on_(on)
    {
        resize(LedSize, LedSize);
    }
    void SetOn(bool on) { on_state_ = on; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.drawImage(0, 0, on_state_ ? *on_ : *off_);
    }

private:
    const QImage* off_;
    const QImage* on_;
    bool on_state_ = false;
};

class Gauge : public QWidget {
public:
    explicit Gauge(QWidget* parent) : QWidget(parent) { resize(GaugeWidth, GaugeHeight); }

    void SetValue(int value)
    {
        const int percent = marvik::bench::GaugePercent(value);
        if (percent == percent_) {
            return;
        }
        percent_ = percent;
        repaint();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), palette().button());
        p.setPen(Qt::black);
        p.setBrush(Qt::white);
        p.drawPie(0, 0, GaugeWidth, 2 * GaugeHeight - 1, 0, 180 * 16);
        if (percent_ > 0) {
            const double theta = percent_ * 0.01 * std::numbers::pi;
            const int half = GaugeWidth / 2;
            p.drawLine(half, GaugeHeight - 1, static_cast<int>((1 - std::cos(theta)) * half),
                       static_cast<int>((1 - std::sin(theta)) * (GaugeHeight - 1)));
        }
        p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        p.setPen(Qt::white);
        p.drawText(rect(), Qt::AlignCenter, QString::number(percent_) + QLatin1Char('%'));
    }

private:
    int percent_ = 0;
};

class Panel : public QWidget {
public:
    Panel() : off_(LedPicture(false)), on_(LedPicture(true))
    {
        setFixedSize(ClientWidth, ClientHeight);
        setWindowTitle(QStringLiteral("Bare panel"));
        for (int i = 0; i < 3; ++i) {
            leds_[i] = new Led(this, &off_, &on_);
            leds_[i]->setObjectName(QStringLiteral("LED%1").arg(i + 1));
            leds_[i]->move(32, 32 + 40 * i);
            auto* ledLabel = new QLabel(QStringLiteral("Digital Input %1").arg(i + 1), this);
            ledLabel->move(72, 32 + 40 * i);
            gauges_[i] = new Gauge(this);
            gauges_[i]->setObjectName(QStringLiteral("Analog%1").arg(i + 1));
            gauges_[i]->move(16 + 104 * i, 176);
            auto* gaugeLabel = new QLabel(QStringLiteral("Analog Input %1").arg(i + 1), this);
            gaugeLabel->move(34 + 100 * i, 232);
        }
        status_ = new QStatusBar(this);
        status_->setObjectName(QStringLiteral("StatusBar"));
        status_->setSizeGripEnabled(false);
        status_->setGeometry(0, ClientHeight - StatusHeight, ClientWidth, StatusHeight);

        timer_.setInterval(marvik::bench::PollPeriodMs);
        connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
        timer_.start();
    }

private:
    void Tick()
    {
        const auto report = marvik::bench::InputReportForCycle(cycle_++);
        status_->showMessage(QStringLiteral("Quenta Hardware found."));
        for (int i = 0; i < 3; ++i) {
            leds_[i]->SetOn(marvik::board::DigitalInput(report, i));
        }
        for (Led* led : leds_) {
            led->repaint();
        }
        for (int i = 0; i < 3; ++i) {
            gauges_[i]->SetValue(marvik::board::AnalogInput(report, i));
        }
    }

    QImage off_;
    QImage on_;
    std::array<Led*, 3> leds_{};
    std::array<Gauge*, 3> gauges_{};
    QStatusBar* status_ = nullptr;
    QTimer timer_;
    unsigned long long cycle_ = 0;
};

} // namespace

namespace marvik::bench {

std::unique_ptr<QWidget> MakeBarePanel()
{
    return std::make_unique<Panel>();
}

} // namespace marvik::bench
