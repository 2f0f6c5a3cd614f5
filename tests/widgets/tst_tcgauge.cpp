// The needle gauge: percentage and clamping, the composed picture (dial,
// needle, text by inversion), when it repaints, and what it tells a screen
// reader.
#include "TCGauge.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QPainter>
#include <QTest>
#include <QtMath>
#include <climits>

using marvik::ui::TCGauge;

namespace {

constexpr int GaugeWidth = 97;  // pixels, as in the window
constexpr int GaugeHeight = 52; // pixels
const QPoint NeedleFoot(48, 51);

// A gauge that counts its paint events, to tell a repaint from none.
class CountingGauge : public TCGauge {
public:
    using TCGauge::TCGauge;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        ++paints;
        TCGauge::paintEvent(event);
    }
};

bool IsBlack(const QImage& image, int x, int y)
{
    return (image.pixel(x, y) & RGB_MASK) == 0x000000;
}

// The gauge as the window has it: 97 by 52, range 0 to 255.
struct Fixture {
    QWidget parent;
    TCGauge* gauge = new TCGauge(&parent);
    Fixture()
    {
        gauge->setGeometry(0, 0, GaugeWidth, GaugeHeight);
        gauge->SetMaxValue(255);
    }
    QRgb Face() const { return gauge->palette().color(QPalette::Window).rgb(); }
    QImage Picture(int percent, bool text)
    {
        gauge->SetShowText(text);
        return gauge->Render(percent);
    }
};

} // namespace

class TestTCGauge : public QObject {
    Q_OBJECT

private slots:
    void defaults();
    void percent_data();
    void percent();
    void dialWithoutNeedle();
    void needle_data();
    void needle();
    void textIsInverted_data();
    void textIsInverted();
    void paintCopiesThePicture();
    void eachGaugeItsOwnDial();
    void smoothAtOtherRatios_data();
    void smoothAtOtherRatios();
    void repaintsOnlyWhenThePercentChanges();
    void tellsScreenReaders();
};

void TestTCGauge::defaults()
{
    TCGauge gauge;
    QCOMPARE(gauge.MinValue(), 0);
    QCOMPARE(gauge.MaxValue(), 100);
    QCOMPARE(gauge.Progress(), 0);
    QVERIFY(gauge.ShowText());
    QCOMPARE(gauge.size(), QSize(GaugeWidth, GaugeHeight));
}

void TestTCGauge::percent_data()
{
    QTest::addColumn<int>("min");
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("progress"); // as stored, after clamping
    QTest::addColumn<int>("percent");

    QTest::newRow("0") << 0 << 255 << 0 << 0 << 0;
    QTest::newRow("1") << 0 << 255 << 1 << 1 << 0;
    QTest::newRow("2") << 0 << 255 << 2 << 2 << 0;
    QTest::newRow("3") << 0 << 255 << 3 << 3 << 1;
    QTest::newRow("5") << 0 << 255 << 5 << 5 << 1;
    QTest::newRow("6") << 0 << 255 << 6 << 6 << 2;
    QTest::newRow("128") << 0 << 255 << 128 << 128 << 50;
    QTest::newRow("254") << 0 << 255 << 254 << 254 << 99;
    QTest::newRow("255") << 0 << 255 << 255 << 255 << 100;
    QTest::newRow("below min") << 0 << 255 << -1 << 0 << 0;
    QTest::newRow("above max") << 0 << 255 << 256 << 255 << 100;
    QTest::newRow("INT_MIN") << 0 << 255 << INT_MIN << 0 << 0;
    QTest::newRow("INT_MAX") << 0 << 255 << INT_MAX << 255 << 100;
    QTest::newRow("offset range") << 10 << 20 << 15 << 15 << 50;
    QTest::newRow("offset range, below") << 10 << 20 << 9 << 10 << 0;
    QTest::newRow("negative range") << -50 << 50 << 0 << 0 << 50;
    QTest::newRow("empty range") << 7 << 7 << 7 << 7 << 0;
    QTest::newRow("empty range, above") << 7 << 7 << 100 << 7 << 0;
    QTest::newRow("widest range") << INT_MIN << INT_MAX << INT_MAX << INT_MAX << 100;
}

void TestTCGauge::percent()
{
    QFETCH(int, min);
    QFETCH(int, max);
    QFETCH(int, value);
    QFETCH(int, progress);
    QFETCH(int, percent);

    TCGauge gauge;
    gauge.SetMaxValue(max);
    gauge.SetMinValue(min);
    QCOMPARE(gauge.MinValue(), min);
    QCOMPARE(gauge.MaxValue(), max);
    gauge.SetProgress(value);
    QCOMPARE(gauge.Progress(), progress);
    QCOMPARE(gauge.Percent(), percent);
}

// At 0 % the dial is a white half-ellipse outlined in black on the parent's
// colour, standing on a black base line: each row inside reads face, black,
// white, black, face from left to right, with nothing (no needle) in between.
void TestTCGauge::dialWithoutNeedle()
{
    Fixture f;
    const QImage picture = f.Picture(0, false);
    QCOMPARE(picture.size(), QSize(GaugeWidth, GaugeHeight));
    const QRgb face = f.Face();
    QVERIFY2(face != qRgb(255, 255, 255) && face != qRgb(0, 0, 0), "needs a distinct face colour");

    QCOMPARE(picture.pixel(0, 0), face);
    QCOMPARE(picture.pixel(GaugeWidth - 1, 0), face);
    QVERIFY(IsBlack(picture, NeedleFoot.x(), 0)); // the dial touches the top row
    for (int x = 0; x < GaugeWidth; ++x)
        QVERIFY2(IsBlack(picture, x, GaugeHeight - 1), qPrintable(QString::number(x)));

    for (int y = 1; y < GaugeHeight - 1; ++y) {
        // Runs of equal colour along the row.
        QList<QRgb> runs;
        for (int x = 0; x < GaugeWidth; ++x) {
            const QRgb c = picture.pixel(x, y);
            if (runs.isEmpty() || runs.last() != c)
                runs.append(c);
        }
        const QRgb black = qRgb(0, 0, 0);
        const QRgb white = qRgb(255, 255, 255);
        QList<QRgb> expected{black, white, black};
        if (picture.pixel(0, y) == face)
            expected = {face, black, white, black, face};
        QVERIFY2(runs == expected, qPrintable(QStringLiteral("row %1").arg(y)));
    }
}

void TestTCGauge::needle_data()
{
    QTest::addColumn<int>("percent");
    QTest::addColumn<QPoint>("tip");
    QTest::addColumn<int>("slack"); // pixels the tip may lie off where it is a whole number

    QTest::newRow("1") << 1 << QPoint(0, 49) << 0;
    QTest::newRow("10") << 10 << QPoint(2, 35) << 0;
    QTest::newRow("25") << 25 << QPoint(14, 14) << 0;
    QTest::newRow("50 upright") << 50 << QPoint(48, 0) << 1;
    QTest::newRow("75") << 75 << QPoint(81, 14) << 0;
    QTest::newRow("90") << 90 << QPoint(93, 35) << 0;
    QTest::newRow("99") << 99 << QPoint(95, 49) << 0;
    QTest::newRow("100 right end") << 100 << QPoint(96, 51) << 1;
}

// The needle is what the picture adds to the bare dial; it has to be the
// straight line from the foot to the stated tip, as the same rasteriser
// draws it.
void TestTCGauge::needle()
{
    QFETCH(int, percent);
    QFETCH(QPoint, tip);
    QFETCH(int, slack);

    Fixture f;
    const QImage dial = f.Picture(0, false);
    const QImage picture = f.Picture(percent, false);

    auto needleOf = [&](const QImage& image) {
        QList<QPoint> pixels;
        for (int y = 0; y < GaugeHeight; ++y) {
            for (int x = 0; x < GaugeWidth; ++x) {
                if (IsBlack(image, x, y) && !IsBlack(dial, x, y))
                    pixels.append({x, y});
            }
        }
        return pixels;
    };
    // Empty only where the needle lies on the base line (100 %).
    const QList<QPoint> drawn = needleOf(picture);

    bool matched = false;
    for (int dx = -slack; dx <= slack && !matched; ++dx) {
        for (int dy = -slack; dy <= slack && !matched; ++dy) {
            QImage line(GaugeWidth, GaugeHeight, QImage::Format_RGB32);
            line.fill(Qt::white);
            QPainter painter(&line);
            painter.setPen(QPen(Qt::black, 1));
            painter.drawLine(NeedleFoot, tip + QPoint(dx, dy));
            painter.end();
            matched = needleOf(line) == drawn;
        }
    }
    QVERIFY2(matched, "the needle is not the line from (48, 51) to the tip");
}

void TestTCGauge::textIsInverted_data()
{
    QTest::addColumn<int>("percent");
    QTest::addColumn<QString>("family"); // of the font; empty: the gauge's own
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<bool>("crossesBlack");
    QTest::addColumn<int>("textTop"); // the text's top row; -1: not given for this font

    // The window's font, text height 13: the text's top is at y = 20.
    const QString windowFont = QStringLiteral("DejaVu Sans Condensed");
    QTest::newRow("0% on the dial") << 0 << windowFont << 11 << false << 20;
    // So large that it covers the upright needle and the outline on both sides.
    QTest::newRow("50% over needle and outline") << 50 << QString() << 40 << true << -1;
    QTest::newRow("100% on the dial") << 100 << windowFont << 11 << false << 20;
}

// With the text on, every pixel that changes is the complement of what lies
// beneath (black on the dial, white on the needle); the text stands in the
// middle of the gauge's width, and, in the window's font, in the rows from
// its top at y = 20 down through its text height.
void TestTCGauge::textIsInverted()
{
    QFETCH(int, percent);
    QFETCH(QString, family);
    QFETCH(int, pixelSize);
    QFETCH(bool, crossesBlack);
    QFETCH(int, textTop);

    Fixture f;
    QFont font = f.gauge->font();
    if (!family.isEmpty())
        font.setFamily(family);
    font.setPixelSize(pixelSize);
    font.setBold(pixelSize > 11);
    f.parent.setFont(font); // the gauge follows its parent's font
    QCOMPARE(f.gauge->font().pixelSize(), pixelSize);
    // The window's font is Linux's stand-in for the form's; Windows' own
    // offscreen platform does not have it by that name. The Windows window
    // is measured through the window system instead (tests/windows).
    if (textTop >= 0 && QSysInfo::productType() == QLatin1String("windows"))
        QSKIP("the window's Linux font");
    constexpr int WindowTextHeight = 13;
    if (textTop >= 0)
        QCOMPARE(QFontMetrics(f.gauge->font()).height(), WindowTextHeight);

    const QImage bare = f.Picture(percent, false);
    const QImage withText = f.Picture(percent, true);

    QRect changed; // the glyphs' pixels: inversion changes every one of them
    QList<QPoint> glyphPixels;
    int whiteOnBlack = 0;
    for (int y = 0; y < GaugeHeight; ++y) {
        for (int x = 0; x < GaugeWidth; ++x) {
            const QRgb before = bare.pixel(x, y) & RGB_MASK;
            const QRgb after = withText.pixel(x, y) & RGB_MASK;
            if (before == after)
                continue;
            changed |= QRect(x, y, 1, 1);
            glyphPixels.append({x, y});
            const QString where = QStringLiteral("(%1, %2)").arg(x).arg(y);
            QVERIFY2(after == (before ^ RGB_MASK), qPrintable(where + " is not inverted"));
            if (before == 0)
                ++whiteOnBlack;
        }
    }
    QVERIFY(!changed.isEmpty());
    const QString extent = QStringLiteral("glyphs from (%1, %2) to (%3, %4)")
                               .arg(changed.left())
                               .arg(changed.top())
                               .arg(changed.right())
                               .arg(changed.bottom());
    // Centred: the margins left and right of the ink differ by no more than
    // the glyphs' side bearings, a pixel or two.
    const int leftMargin = changed.left();
    const int rightMargin = GaugeWidth - 1 - changed.right();
    QVERIFY2(qAbs(leftMargin - rightMargin) <= 3, qPrintable(extent));
    if (textTop >= 0) {
        QVERIFY2(changed.top() >= textTop && changed.bottom() < textTop + WindowTextHeight,
                 qPrintable(extent));
        // The ink's top and bottom rows are where the font puts them in a line
        // whose top is textTop, give or take a pixel of rounding.
        const QFontMetrics metrics(f.gauge->font());
        const QRect ink = metrics.tightBoundingRect(QStringLiteral("%1%").arg(percent))
                              .translated(0, textTop + metrics.ascent());
        QVERIFY2(
            qAbs(changed.top() - ink.top()) <= 1 && qAbs(changed.bottom() - ink.bottom()) <= 1,
            qPrintable(
                extent +
                QStringLiteral(", the font's rows %1 to %2").arg(ink.top()).arg(ink.bottom())));
    }
    QCOMPARE(whiteOnBlack > 0, crossesBlack);

    // The glyphs' pixels are the font's own without antialiasing, the same
    // shape pixel for pixel: no edge dithered or thinned.
    QFont plain = f.gauge->font();
    plain.setStyleStrategy(QFont::NoAntialias);
    QImage reference(GaugeWidth, GaugeHeight, QImage::Format_ARGB32_Premultiplied);
    reference.fill(Qt::transparent);
    QPainter painter(&reference);
    painter.setFont(plain);
    painter.setPen(Qt::black);
    painter.drawText(0, QFontMetrics(plain).ascent(), QStringLiteral("%1%").arg(percent));
    painter.end();
    QList<QPoint> plainPixels;
    QRect plainInk;
    for (int y = 0; y < GaugeHeight; ++y) {
        for (int x = 0; x < GaugeWidth; ++x) {
            if (qAlpha(reference.pixel(x, y)) != 0) {
                plainPixels.append({x, y});
                plainInk |= QRect(x, y, 1, 1);
            }
        }
    }
    for (QPoint& p : plainPixels)
        p += changed.topLeft() - plainInk.topLeft();
    QCOMPARE(glyphPixels, plainPixels);
}

void TestTCGauge::paintCopiesThePicture()
{
    Fixture f;
    f.gauge->SetProgress(200);
    const QImage painted = f.gauge->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(painted, f.gauge->Render(78));
}

// Gauges of one form share their dial; one of another size, colour or
// screen ratio, drawn in between, shows its own, and the first its own again.
void TestTCGauge::eachGaugeItsOwnDial()
{
    Fixture first;
    Fixture otherColour;
    QPalette palette = otherColour.parent.palette();
    palette.setColor(QPalette::Window, qRgb(10, 200, 30));
    otherColour.parent.setPalette(palette);
    Fixture otherSize;
    otherSize.gauge->setGeometry(0, 0, GaugeWidth / 2, GaugeHeight / 2);

    const QImage alone = first.Picture(0, false);
    const QImage coloured = otherColour.Picture(0, false);
    QCOMPARE(coloured.pixel(0, 0), qRgb(10, 200, 30));
    QCOMPARE(first.Picture(0, false), alone);
    const QImage small = otherSize.Picture(0, false);
    QCOMPARE(small.size(), QSize(GaugeWidth / 2, GaugeHeight / 2));
    QVERIFY(IsBlack(small, GaugeWidth / 2 - 1, GaugeHeight / 2 - 1)); // its own base line
    QCOMPARE(first.Picture(0, false), alone);
    QCOMPARE(first.gauge->Render(0, 2.0).size(), QSize(2 * GaugeWidth, 2 * GaugeHeight));
    QCOMPARE(first.Picture(0, false), alone);
}

void TestTCGauge::smoothAtOtherRatios_data()
{
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<int>("percent");
    for (const qreal ratio : {1.5, 2.0, 3.0}) {
        for (const int percent : {0, 50}) {
            QTest::addRow("%g device pixels per pixel, %d %%", ratio, percent) << ratio << percent;
        }
    }
}

// On a scaled screen the same gauge is drawn at the device's resolution:
// the dial, needle and text where they stand at one pixel per pixel, with
// smooth edges rather than enlarged pixels.
void TestTCGauge::smoothAtOtherRatios()
{
    QFETCH(qreal, ratio);
    QFETCH(int, percent);
    Fixture f;
    f.gauge->SetShowText(true);
    const QImage picture = f.gauge->Render(percent, ratio);
    QCOMPARE(picture.size(), QSize(qCeil(GaugeWidth * ratio), qCeil(GaugeHeight * ratio)));
    QCOMPARE(picture.devicePixelRatio(), ratio);

    // The device pixel under a point given in the gauge's pixels.
    const auto at = [&](qreal x, qreal y) {
        return qGray(picture.pixel(int(x * ratio), int(y * ratio)));
    };
    const QRgb face = f.Face();
    QCOMPARE(picture.pixel(0, 0), face);                    // outside the dial
    QVERIFY(at(NeedleFoot.x() + 0.5, 0.1) < 100);           // the dial touches the top
    QVERIFY(at(GaugeWidth / 2.0, GaugeHeight - 0.5) < 100); // the base line
    QVERIFY(at(20.5, 40.5) > 200);                          // the dial's face
    // The needle upright at 50 %, none at 0 %.
    QCOMPARE(at(NeedleFoot.x() + 0.5, 10.5) < 100, percent == 50);
    // The text, dark on the dial, in the middle.
    int ink = 0;
    for (int y = int(20 * ratio); y < int(33 * ratio); ++y)
        for (int x = int(35 * ratio); x < int(62 * ratio); ++x)
            ink += qGray(picture.pixel(x, y)) < 100;
    QVERIFY2(ink > 20 * ratio * ratio, qPrintable(QString::number(ink)));
    // Smooth: edges in shades between the dial's colours.
    int shades = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb c = picture.pixel(x, y) & RGB_MASK;
            shades += c != (face & RGB_MASK) && c != 0 && c != RGB_MASK;
        }
    }
    QVERIFY2(shades > GaugeWidth, qPrintable(QString::number(shades)));
}

// Repainting happens inside SetProgress, and only for a new percentage.
void TestTCGauge::repaintsOnlyWhenThePercentChanges()
{
    QWidget window;
    auto* gauge = new CountingGauge(&window);
    gauge->setGeometry(0, 0, GaugeWidth, GaugeHeight);
    gauge->SetMaxValue(255);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
    gauge->paints = 0;

    struct Step {
        int value;
        int paintsAfter;
    };
    const Step steps[] = {{2, 0}, {3, 1}, {5, 1}, {6, 2}, {6, 2}, {0, 3}, {300, 4}, {255, 4}};
    for (const Step& step : steps) {
        gauge->SetProgress(step.value);
        QVERIFY2(
            gauge->paints == step.paintsAfter,
            qPrintable(QStringLiteral("after %1: %2 paints").arg(step.value).arg(gauge->paints)));
    }
    // Nothing was left pending either.
    QCoreApplication::processEvents();
    QCOMPARE(gauge->paints, 4);
}

void TestTCGauge::tellsScreenReaders()
{
    Fixture f;
    f.gauge->setAccessibleName(QStringLiteral("Analog Input 1"));
    f.gauge->SetProgress(129);

    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(f.gauge);
    QVERIFY(iface);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Analog Input 1, 50%"));
    QCOMPARE(iface->role(), QAccessible::Dial);
    QCOMPARE(iface->text(QAccessible::Value), QStringLiteral("129"));
    QCOMPARE(iface->text(QAccessible::Description), QStringLiteral("50%"));
    QAccessibleValueInterface* value = iface->valueInterface();
    QVERIFY(value);
    QCOMPARE(value->currentValue().toInt(), 129);
    QCOMPARE(value->minimumValue().toInt(), 0);
    QCOMPARE(value->maximumValue().toInt(), 255);

    f.gauge->SetProgress(255);
    QCOMPARE(iface->text(QAccessible::Description), QStringLiteral("100%"));
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Analog Input 1, 100%"));
}

QTEST_MAIN(TestTCGauge)
#include "tst_tcgauge.moc"
