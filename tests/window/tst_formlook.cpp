// How the window looks on a desktop's own settings: the status texts whole
// in the desktop's status-bar font, and one face for the whole form under
// the desktop's palette.
#include "Application.h"
#include "BoardIdentity.h"
#include "TStatusBar.h"
#include "Unit1.h"
#include "UsbEmulator.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QTest>
#include <algorithm>
#include <array>
#include <memory>

using namespace marvik;
using ui::MainForm;

namespace {

// A desktop's font: its family and size in points (at the test's 96 pixels
// per inch), as it hands it to Qt for status bars or as its general font.
struct DesktopFont {
    const char* desktop;
    const char* family;
    qreal points;
    bool statusBarOwn; // a status-bar font of its own (Windows), else the general one
};

// KDE's and GNOME's default fonts (where a family is not installed, the one
// that fontconfig substitutes is what the desktop gets), and Windows' status
// font, 9 points, at 100 %, 125 % and 150 % (12, 15 and 18 pixels).
constexpr std::array DesktopFonts{
    DesktopFont{"KDE, Noto Sans 10 pt", "Noto Sans", 10, false},
    DesktopFont{"KDE, DejaVu Sans 10 pt", "DejaVu Sans", 10, false},
    DesktopFont{"GNOME, Cantarell 11 pt", "Cantarell", 11, false},
    DesktopFont{"Windows 100 %, Segoe UI 9 pt", "Segoe UI", 9, true},
    DesktopFont{"Windows 125 %, Segoe UI 9 pt", "Segoe UI", 9 * 1.25, true},
    DesktopFont{"Windows 150 %, Segoe UI 9 pt", "Segoe UI", 9 * 1.5, true},
};

// The first and last columns of `bar` that hold ink: pixels well darker than
// the colour most of its pixels have (antialiased edges included). -1, -1
// when there are none.
std::pair<int, int> InkColumns(const QImage& bar)
{
    std::array<int, 256> grays{};
    for (int x = 0; x < bar.width(); ++x)
        for (int y = 0; y < bar.height(); ++y)
            ++grays[qGray(bar.pixel(x, y))];
    const int background = int(std::max_element(grays.begin(), grays.end()) - grays.begin());
    constexpr int InkContrast = 64;
    int first = -1;
    int last = -1;
    for (int x = 0; x < bar.width(); ++x) {
        for (int y = 0; y < bar.height(); ++y) {
            if (qGray(bar.pixel(x, y)) <= background - InkContrast) {
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
        }
    }
    return {first, last};
}

QString Rgb(QRgb c)
{
    return QStringLiteral("%1,%2,%3").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c));
}

// A desktop palette whose window colour differs from its button face.
QPalette TwoFacedPalette(QColor window, QColor button, QColor text)
{
    QPalette palette = QApplication::palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, window);
        palette.setColor(group, QPalette::Button, button);
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::ButtonText, text);
        palette.setColor(group, QPalette::Text, text);
    }
    return palette;
}

} // namespace

class TestFormLook : public QObject {
    Q_OBJECT

    std::unique_ptr<emulator::UsbEmulator> emulator_;
    std::unique_ptr<ui::TMainForm> form_; // MainForm, as the entry holds it
    const QFont generalFont_ = QApplication::font();
    const QFont statusBarFont_ = QApplication::font("QStatusBar");
    const QPalette palette_ = QApplication::palette();

    // The window with no board (its texts set by the test), shown.
    void Start()
    {
        emulator_ = std::make_unique<emulator::UsbEmulator>();
        form_ = static_cast<ui::TApplication*>(qApp)->CreateForm<ui::TMainForm>();
        QCOMPARE(MainForm, form_.get());
        MainForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(MainForm));
    }

private slots:
    void cleanup()
    {
        form_.reset();
        emulator_.reset();
        QApplication::setFont(generalFont_);
        QApplication::setFont(statusBarFont_, "QStatusBar");
        QApplication::setPalette(palette_);
    }

    // Each status text stands whole in the bar in the desktop's font: at the
    // desktop's own size where all three fit, else in its family at the
    // largest size at which they do. The window keeps its size.
    void statusTextFits_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<qreal>("points");
        QTest::addColumn<bool>("statusBarOwn");
        QTest::addColumn<QString>("text");
        for (const DesktopFont& font : DesktopFonts) {
            for (const char* text : ui::StatusTexts) {
                QTest::addRow("%s: %.12s", font.desktop, text)
                    << QString::fromLatin1(font.family) << font.points << font.statusBarOwn
                    << QString::fromLatin1(text);
            }
        }
    }
    void statusTextFits()
    {
        QFETCH(QString, family);
        QFETCH(qreal, points);
        QFETCH(bool, statusBarOwn);
        QFETCH(QString, text);
        QFont desktop(family);
        desktop.setPointSizeF(points);
        if (statusBarOwn)
            QApplication::setFont(desktop, "QStatusBar");
        else
            QApplication::setFont(desktop);
        Start();
        QCOMPARE(MainForm->size(), ui::FormClientSize);

        ui::TStatusBar* bar = MainForm->StatusBar;
        const QFont shown = bar->font();
        QCOMPARE(QFontInfo(shown).family(), QFontInfo(desktop).family());
        const QFontMetrics metrics(shown);
        const int room = bar->TextRect().width();
        QVERIFY2(metrics.horizontalAdvance(text) <= room,
                 qPrintable(QStringLiteral("%1 px of text in %2 px at %3 px")
                                .arg(metrics.horizontalAdvance(text))
                                .arg(room)
                                .arg(QFontInfo(shown).pixelSize())));
        // No smaller than it must be: the desktop's size, or one pixel more
        // would not fit the longest text.
        const int size = QFontInfo(shown).pixelSize();
        if (size != QFontInfo(desktop).pixelSize()) {
            QVERIFY(size < QFontInfo(desktop).pixelSize());
            QFont larger = shown;
            larger.setPixelSize(size + 1);
            QVERIFY(QFontMetrics(larger).horizontalAdvance(
                        QString::fromLatin1(ui::OpenFailedText)) > room);
        }

        // On the screen: the ink runs as wide as the text's, inside the bar.
        bar->showMessage(text);
        const QImage shot = bar->grab().toImage();
        const auto [first, last] = InkColumns(shot);
        const int inked = metrics.tightBoundingRect(text).width();
        QVERIFY2(first >= 0, "no text drawn");
        QVERIFY2(last - first + 1 >= inked - 2,
                 qPrintable(QStringLiteral("ink from %1 to %2 for a text of %3 px of ink")
                                .arg(first)
                                .arg(last)
                                .arg(inked)));
        QVERIFY(last < bar->TextRect().right() + 2);
    }

    // With the board the bar stays empty until the first cycle, and takes
    // the fitted font with its first text.
    void statusTextFitsWithTheBoard()
    {
        QFont desktop(QStringLiteral("DejaVu Sans"));
        desktop.setPointSize(11); // GNOME's size, too large for the start-up failure text
        QApplication::setFont(desktop);
        emulator_ = std::make_unique<emulator::UsbEmulator>();
        emulator_->AddDevice(
            emulator::DeviceSpec::Board(board::BoardVendorId, board::BoardProductId));
        form_ = static_cast<ui::TApplication*>(qApp)->CreateForm<ui::TMainForm>();
        MainForm->show();
        QTRY_COMPARE(MainForm->StatusBar->currentMessage(),
                     QString::fromLatin1(ui::HardwareFoundText));
        const QFont shown = MainForm->StatusBar->font();
        QCOMPARE(QFontInfo(shown).family(), QFontInfo(desktop).family());
        for (const char* text : ui::StatusTexts) {
            QVERIFY2(QFontMetrics(shown).horizontalAdvance(QString::fromLatin1(text)) <=
                         MainForm->StatusBar->TextRect().width(),
                     text);
        }
    }

    // The rest of the window keeps the form's font whatever the desktop's.
    void formKeepsItsFont()
    {
        QFont desktop(QStringLiteral("DejaVu Serif"));
        desktop.setPixelSize(17);
        QApplication::setFont(desktop);
        QApplication::setFont(desktop, "QStatusBar");
        Start();
        QCOMPARE(QFontInfo(MainForm->StatusBar->font()).family(), QFontInfo(desktop).family());
        QVERIFY(QFontInfo(MainForm->font()).family() != QFontInfo(desktop).family());
        QCOMPARE(QFontInfo(MainForm->DigitalOut1Box->font()).family(),
                 QFontInfo(MainForm->font()).family());
        QCOMPARE(QFontInfo(MainForm->Label2->font()).pixelSize(), ui::FormFontPixelSize);
    }

    // The LED cells (where the picture is left out and where it is white),
    // the gauges' corners, the group boxes' faces and the window between them
    // all show the desktop's button face.
    void oneFace_data()
    {
        QTest::addColumn<QPalette>("palette");
        QTest::newRow("default") << QApplication::palette();
        QTest::newRow("window and button faces apart")
            << TwoFacedPalette(QColor(214, 210, 208), QColor(223, 220, 217), Qt::black);
        QTest::newRow("dark") << TwoFacedPalette(QColor(42, 46, 50), QColor(49, 54, 59),
                                                 QColor(252, 252, 252));
    }
    void oneFace()
    {
        QFETCH(QPalette, palette);
        QApplication::setPalette(palette);
        Start();
        MainForm->FormShow(nullptr);
        MainForm->Analog2->SetProgress(128);
        const QImage shot = MainForm->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRgb face = palette.color(QPalette::Active, QPalette::Button).rgb();
        const auto at = [&](const QWidget* widget, QPoint point) {
            return shot.pixel(widget->mapTo(MainForm, point));
        };
        const struct {
            const char* where;
            const QWidget* widget;
            QPoint point;
        } places[] = {
            {"LED1 outside its disc", MainForm->LED1, {15, 15}},
            {"LED2 at a white pixel of its ring", MainForm->LED2, {5, 1}},
            {"LED3 beside its disc", MainForm->LED3, {0, 2}},
            {"Analog1's top-left corner", MainForm->Analog1, {0, 0}},
            {"Analog2's top-right corner", MainForm->Analog2, {96, 0}},
            {"Analog3's left corner", MainForm->Analog3, {2, 6}},
            {"the face of Digital Inputs", MainForm->DigiInBox, {145, 128}},
            {"the face of Digital Outputs", MainForm->DigiOutBox, {8, 50}},
            {"the face of Analog Inputs", MainForm->GroupBox1, {4, 90}},
            {"the window between the groups", MainForm, {168, 80}},
        };
        for (const auto& place : places) {
            const QRgb seen = at(place.widget, place.point);
            QVERIFY2(seen == face,
                     qPrintable(QStringLiteral("%1: %2, the button face %3")
                                    .arg(QLatin1String(place.where), Rgb(seen), Rgb(face))));
        }
    }

    // Each group's caption stands in its frame's top edge, 8 pixels in: the
    // frame (1 pixel, the palette's mid colour) runs along the middle of the
    // caption's line up to the caption and on after it, and the caption's
    // ink reaches above and below that edge.
    void captionInFrameEdge_data()
    {
        QTest::addColumn<QString>("group");
        for (const char* group : {"DigiInBox", "DigiOutBox", "GroupBox1"})
            QTest::newRow(group) << QString::fromLatin1(group);
    }
    void captionInFrameEdge()
    {
        QFETCH(QString, group);
        Start();
        auto* box = MainForm->findChild<QGroupBox*>(group);
        QVERIFY(box);
        const QImage shot = box->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRgb mid = box->palette().color(QPalette::Mid).rgb();
        const int edge = MainForm->TextHeight() / 2;
        constexpr int CaptionLeft = 8;
        // The frame's top edge after the caption: where the caption's text
        // and a space after it end.
        const QFontMetrics metrics(box->font());
        const int after =
            CaptionLeft + metrics.size(Qt::TextShowMnemonic, box->title() + u' ').width() + 2;
        const auto frameAt = [&](int x, int y) {
            return shot.pixel(x, y) == mid;
        };
        for (int x = 0; x < CaptionLeft; ++x)
            QVERIFY2(frameAt(x, edge), qPrintable(QStringLiteral("top edge at x = %1").arg(x)));
        for (int x = after; x < box->width(); ++x)
            QVERIFY2(frameAt(x, edge), qPrintable(QStringLiteral("top edge at x = %1").arg(x)));
        for (int y = edge; y < box->height(); ++y) {
            QVERIFY2(frameAt(0, y) && frameAt(box->width() - 1, y),
                     qPrintable(QStringLiteral("side edges at y = %1").arg(y)));
        }
        for (int x = 0; x < box->width(); ++x)
            QVERIFY2(frameAt(x, box->height() - 1), "bottom edge");

        // The caption's ink: dark on the face, inside the gap, across the edge.
        const QRgb face = box->palette().color(QPalette::Window).rgb();
        QRect ink;
        for (int y = 0; y < MainForm->TextHeight(); ++y) {
            for (int x = 0; x < box->width(); ++x) {
                if (qGray(shot.pixel(x, y)) < qGray(face) - 96)
                    ink |= QRect(x, y, 1, 1);
            }
        }
        QVERIFY2(!ink.isEmpty(), "no caption drawn");
        QVERIFY2(ink.left() > CaptionLeft && ink.right() < after,
                 qPrintable(QStringLiteral("ink from x = %1 to %2, the gap from %3 to %4")
                                .arg(ink.left())
                                .arg(ink.right())
                                .arg(CaptionLeft)
                                .arg(after - 1)));
        QVERIFY(ink.top() < edge && ink.bottom() > edge);
    }
};

int main(int argc, char* argv[])
{
    ui::TApplication application(argc, argv);
    application.SetTitle(QStringLiteral("Marvik"));
    TestFormLook test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_formlook.moc"
