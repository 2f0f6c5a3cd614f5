// The main window on a screen scaled twice (QT_SCALE_FACTOR=2) of 1280 by 800
// device pixels: it opens wholly on the screen, its gauges are drawn at the
// screen's resolution, and its LEDs stay sharp-edged pixel maps. Run once
// more at the fractional scales (MARVIK_TEST_SCALE), for the LEDs drawn in
// whole device pixels through the window's own backing store.
#include "Application.h"
#include "TImage.h"
#include "TImageList.h"
#include "Unit1.h"
#include "UsbEmulator.h"

#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace marvik;
using ui::MainForm;

namespace {

constexpr int ScaleFactor = 2;
// The scale of this run: ScaleFactor, or MARVIK_TEST_SCALE where it is set.
qreal RunScale()
{
    bool ok = false;
    const qreal scale = qEnvironmentVariable("MARVIK_TEST_SCALE").toDouble(&ok);
    return ok ? scale : ScaleFactor;
}
const QSize ScreenDevicePixels(1280, 800);

// Whether every square of `factor` by `factor` device pixels, from the top
// left, holds one colour.
bool MadeOfSquares(const QImage& image, int factor)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != image.pixel(x - x % factor, y - y % factor))
                return false;
        }
    }
    return true;
}

QImage Shot(QWidget* widget)
{
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

class TestHighDpi : public QObject {
    Q_OBJECT

    std::unique_ptr<emulator::UsbEmulator> emulator_;
    std::unique_ptr<ui::TMainForm> form_; // MainForm, as the entry holds it

private slots:
    void init()
    {
        // No board: the window as it opens, with no cycle changing it.
        emulator_ = std::make_unique<emulator::UsbEmulator>();
        form_ = static_cast<ui::TApplication*>(qApp)->CreateForm<ui::TMainForm>();
        MainForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(MainForm));
    }
    void cleanup()
    {
        form_.reset();
        emulator_.reset();
    }

    void screenIsScaled()
    {
        const QScreen* screen = MainForm->screen();
        QCOMPARE(screen->devicePixelRatio(), qreal(ScaleFactor));
        QCOMPARE(screen->geometry().size() * ScaleFactor, ScreenDevicePixels);
        QCOMPARE(MainForm->devicePixelRatioF(), qreal(ScaleFactor));
        // The layout is the form's: the scale is the screen's, not the font's.
        QCOMPARE(MainForm->TextHeight(), ui::FormTextHeight);
        QCOMPARE(MainForm->size(), ui::FormClientSize);
    }

    // The stored place would put the status line below the screen's edge:
    // the window moves up as far as it must, and no further.
    void windowLiesOnTheScreen()
    {
        const QRect screen = MainForm->screen()->availableGeometry();
        const QRect frame = MainForm->frameGeometry();
        QVERIFY2(screen.contains(frame),
                 qPrintable(QStringLiteral("frame %1,%2 %3x%4 on a screen of %5x%6")
                                .arg(frame.x())
                                .arg(frame.y())
                                .arg(frame.width())
                                .arg(frame.height())
                                .arg(screen.width())
                                .arg(screen.height())));
        QCOMPARE(frame.x(), ui::FormPosition.x()); // it fits across
        QCOMPARE(frame.bottom(), screen.bottom());
    }

    // Arcs, needle and text at the device's resolution, in smooth shades.
    void gaugesAtTheScreensResolution()
    {
        MainForm->Analog2->SetProgress(128);
        for (ui::TCGauge* gauge : {MainForm->Analog1, MainForm->Analog2}) {
            const QImage shot = Shot(gauge);
            QCOMPARE(shot.size(), gauge->size() * ScaleFactor);
            QVERIFY2(!MadeOfSquares(shot, ScaleFactor), qPrintable(gauge->objectName()));
            QCOMPARE(
                shot,
                gauge->Render(gauge->Percent(), ScaleFactor).convertToFormat(QImage::Format_RGB32));
        }
    }

    // Each pixel of an LED's picture is a square of device pixels (these are
    // none of its white ones, which show the button face).
    void ledsStaySharp()
    {
        const QImage shot = Shot(MainForm->LED1);
        QCOMPARE(shot.size(), QSize(ui::LedPictureSize, ui::LedPictureSize) * ScaleFactor);
        QVERIFY(MadeOfSquares(shot, ScaleFactor));
        const QImage& picture = MainForm->LED1->Picture();
        for (const QPoint pixel : {QPoint(7, 7), QPoint(5, 0), QPoint(4, 2), QPoint(2, 5)}) {
            QCOMPARE(shot.pixel(pixel * ScaleFactor), picture.pixel(pixel));
        }
    }

    // At the run's scale: each LED's picture in its place on the screen as
    // the rule for a control of that many device pixels has it (LedScaleFor),
    // every picture pixel a square of whole device pixels, the white ones and
    // the rest of the place in the button face.
    void ledsEvenAtTheScreensScale()
    {
        QCOMPARE(MainForm->devicePixelRatioF(), RunScale());
        const QRgb face = MainForm->LED1->palette().color(QPalette::Window).rgb();
        for (ui::TImage* led : {MainForm->LED1, MainForm->LED2, MainForm->LED3}) {
            const QImage shot = Shot(led);
            QCOMPARE(shot.size(), (QSizeF(led->size()) * RunScale()).toSize());
            const ui::LedScale scale = ui::LedScaleFor(shot.size());
            const QImage& picture = led->Picture();
            const QRgb white = qRgb(255, 255, 255);
            for (int y = 0; y < shot.height(); ++y) {
                for (int x = 0; x < shot.width(); ++x) {
                    // Whole device pixels: the division rounds down.
                    const QPoint at((x - scale.offset.x()) / scale.factor,
                                    (y - scale.offset.y()) / scale.factor);
                    const bool inPicture = x >= scale.offset.x() && y >= scale.offset.y() &&
                                           at.x() < ui::LedPictureSize &&
                                           at.y() < ui::LedPictureSize;
                    const QRgb source = inPicture ? picture.pixel(at) | 0xff000000u : white;
                    const QRgb expected = source == white ? face : source;
                    QVERIFY2(shot.pixel(x, y) == expected,
                             qPrintable(QStringLiteral("%1 at device pixel %2, %3")
                                            .arg(led->objectName())
                                            .arg(x)
                                            .arg(y)));
                }
            }
        }
    }
};

int main(int argc, char* argv[])
{
    // A 1280 by 800 screen, scaled twice.
    QTemporaryDir dir;
    if (!dir.isValid())
        qFatal("no temporary folder");
    const QString config = dir.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(config));
    file.write(QStringLiteral(R"({"screens": [{"name": "scaled", "x": 0, "y": 0,
        "width": %1, "height": %2, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                   .arg(ScreenDevicePixels.width())
                   .arg(ScreenDevicePixels.height())
                   .toUtf8());
    file.close();
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toLocal8Bit());
    qputenv("QT_SCALE_FACTOR", QByteArray::number(RunScale()));

    ui::TApplication application(argc, argv);
    application.SetTitle(QStringLiteral("Marvik"));
    TestHighDpi test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hidpi.moc"
