// The frame probe: a small library preloaded into the program and into the
// bare panel (LD_PRELOAD), so that both are measured by the same code and the
// program itself carries nothing for the benchmark.
//
// When the application object starts, it installs an application-wide event
// filter that
// - notes the monotonic time once a window's first picture has been painted
//   and copied to the screen (the first drawn frame);
// - counts, from a moment after that frame on until it closes the windows
//   (the steady state), the paint events of the widgets named
//   Analog1..Analog3, LED1..LED3 and StatusBar, and those status-bar paints
//   that show the same text as the status bar's paint before;
// - closes every window MARVIK_PROBE_RUN_MS milliseconds after the first
//   frame, which ends the program the way the user does.
// At exit it writes "key value" lines to the file MARVIK_PROBE_OUT.
#include "BenchClock.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QStatusBar>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

using marvik::bench::MonotonicNs;

// Paints are counted from this long after the first frame on: by then the
// window has been activated and exposed, which repaints it for reasons of
// its own, and only the poll cycle's redraws remain.
constexpr int SettleMs = 500;

struct Counts {
    long long firstFrameNs = 0;
    long long countFromNs = 0; // when the counting of paints began
    long long closedNs = 0;    // when the probe closed the windows
    std::array<long, 3> gaugePaints{};
    std::array<long, 3> ledPaints{};
    long statusPaints = 0;
    long statusPaintsSameText = 0;
    std::string outPath;

    ~Counts()
    {
        if (outPath.empty()) {
            return;
        }
        if (FILE* f = std::fopen(outPath.c_str(), "w")) {
            std::fprintf(f, "first_frame_ns %lld\ncount_from_ns %lld\nclosed_ns %lld\n",
                         firstFrameNs, countFromNs, closedNs);
            for (int i = 0; i < 3; ++i) {
                std::fprintf(f, "gauge%d_paints %ld\nled%d_paints %ld\n", i + 1, gaugePaints[i],
                             i + 1, ledPaints[i]);
            }
            std::fprintf(f, "status_paints %ld\nstatus_paints_same_text %ld\n", statusPaints,
                         statusPaintsSameText);
            std::fclose(f);
        }
    }
};

Counts counts; // written out by its destructor at exit

// The text a status bar shows: its message, or that of a label inside it.
QString StatusText(const QWidget* bar)
{
    if (const auto* status = qobject_cast<const QStatusBar*>(bar)) {
        if (!status->currentMessage().isEmpty()) {
            return status->currentMessage();
        }
    }
    if (const auto* label = bar->findChild<QLabel*>()) {
        return label->text();
    }
    return bar->property("SimpleText").toString();
}

// Which of three numbered widgets `name` is ("Analog2" with prefix "Analog": 1), or -1.
int IndexOf(const QString& name, QLatin1StringView prefix)
{
    if (name.size() != prefix.size() + 1 || !name.startsWith(prefix)) {
        return -1;
    }
    const int digit = name.back().digitValue();
    return digit >= 1 && digit <= 3 ? digit - 1 : -1;
}

class Probe : public QObject {
public:
    explicit Probe(QObject* parent) : QObject(parent)
    {
        const char* run = std::getenv("MARVIK_PROBE_RUN_MS");
        runMs_ = run ? std::atoi(run) : -1;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!firstFrameNoted_ && watched->isWindowType() &&
            (event->type() == QEvent::Expose || event->type() == QEvent::UpdateRequest)) {
            // A window system's window paints its widgets and copies the
            // picture to the screen while it handles one of these. It is
            // handled here, so that the first frame is noted as soon as
            // that copy is done: a note queued after the paint would wait
            // for whatever the program does next (in a program slowed down
            // enough, its first poll cycle).
            watched->event(event);
            if (firstPaintSeen_) {
                firstFrameNoted_ = true;
                FirstFrameDone();
            }
            return true;
        }
        if (event->type() != QEvent::Paint || !watched->isWidgetType()) {
            return false;
        }
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->isWindow()) {
            firstPaintSeen_ = true;
        }
        const bool counting = counts.countFromNs != 0 && counts.closedNs == 0;
        const QString name = widget->objectName();
        if (name == QLatin1StringView("StatusBar")) {
            // The text of the paint before counts also when that paint was
            // part of the first frame.
            const QString text = StatusText(widget);
            if (counting) {
                ++counts.statusPaints;
                counts.statusPaintsSameText += text == lastStatusText_ ? 1 : 0;
            }
            lastStatusText_ = text;
        } else if (counting) {
            if (const int g = IndexOf(name, QLatin1StringView("Analog")); g >= 0) {
                ++counts.gaugePaints[g];
            } else if (const int l = IndexOf(name, QLatin1StringView("LED")); l >= 0) {
                ++counts.ledPaints[l];
            }
        }
        return false;
    }

private:
    // The end of the start-up that the benchmark counts: callgrind's first
    // part ends where this function is entered (--dump-before=*FirstFrameDone*).
    // Out of line, so that it is there by its name, and with nothing in it
    // that the pattern would also match (the timers' functions are named
    // after StartSteadyState).
    [[gnu::noinline]] void FirstFrameDone()
    {
        counts.firstFrameNs = MonotonicNs();
        StartSteadyState();
    }

    void StartSteadyState()
    {
        QTimer::singleShot(SettleMs, this, [] { counts.countFromNs = MonotonicNs(); });
        if (runMs_ >= 0) {
            QTimer::singleShot(runMs_, qApp, [] {
                counts.closedNs = MonotonicNs();
                QApplication::closeAllWindows();
            });
        }
    }

    bool firstPaintSeen_ = false;
    bool firstFrameNoted_ = false;
    int runMs_ = -1;
    QString lastStatusText_;
};

void InstallProbe()
{
    if (const char* out = std::getenv("MARVIK_PROBE_OUT")) {
        counts.outPath = out;
    }
    QCoreApplication::instance()->installEventFilter(new Probe(QCoreApplication::instance()));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallProbe)
