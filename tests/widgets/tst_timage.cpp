// The LED pictures and the picture control that shows them: the pictures
// against their pixel maps and mask, drawing through the mask, transparency
// by colour on screen, when the control repaints, and what it tells a screen
// reader.
#include "TImage.h"
#include "TImageList.h"

#include <QAccessible>
#include <QTest>

using marvik::ui::LedOffImage;
using marvik::ui::LedOnImage;
using marvik::ui::LedPictureSize;
namespace ui = marvik::ui;
using marvik::ui::TImage;
using marvik::ui::TImageList;

namespace {

using PixelMap = QList<QByteArray>;

// Key: '.' transparent, K black, W white, s silver, g grey, d dark green,
// G bright green.
QRgb KeyColour(char key)
{
    switch (key) {
    case 'K':
        return qRgb(0, 0, 0);
    case 'W':
        return qRgb(255, 255, 255);
    case 's':
        return qRgb(191, 191, 191);
    case 'g':
        return qRgb(127, 127, 127);
    case 'd':
        return qRgb(0, 127, 0);
    case 'G':
        return qRgb(0, 255, 0);
    }
    qFatal("no colour for key '%c'", key);
}

// clang-format off
const PixelMap LedOffMap = {
    ".....KKKKK......",
    "...KKWWWssKK....",
    "..KWsgKKKgssK...",
    ".KWsKKKKKKKssK..",
    ".KsKKKKKKKKKsK..",
    "KWgKKKssdKKKgsK.",
    "KWKKKsddddKKKsK.",
    "KWKKKdddddKKKgK.",
    "KsKKKdddddKKKgK.",
    "KsgKKKdddKKKggK.",
    ".KsKKKKKKKKKgK..",
    ".KssKKKKKKKggK..",
    "..KssgKKKgggK...",
    "...KKssgggKK....",
    ".....KKKKK......",
    "................",
};
// clang-format on

// clang-format off
const PixelMap LedOnMap = {
    ".....KKKKK......",
    "...KKWWWssKK....",
    "..KWsgKKKgssK...",
    ".KWsKWGWGWKssK..",
    ".KsKWKKKKKWKsK..",
    "KWgWKKWWGKKWgsK.",
    "KWKGKWGGdGKGKsK.",
    "KWKWKGGGGdKWKgK.",
    "KsKGKGdGddKGKgK.",
    "KsgWKKGddKKWggK.",
    ".KsKWKKKKKWKgK..",
    ".KssKWGWGWKggK..",
    "..KssgKKKgggK...",
    "...KKssgggKK....",
    ".....KKKKK......",
    "................",
};
// clang-format on

// The shared mask: first and last opaque column per row; rows 15 and column
// 15 are transparent.
const QList<QPair<int, int>> MaskSpans = {{5, 9},  {3, 11}, {2, 12}, {1, 13}, {1, 13},
                                          {0, 14}, {0, 14}, {0, 14}, {0, 14}, {0, 14},
                                          {1, 13}, {1, 13}, {2, 12}, {3, 11}, {5, 9}};

bool InMask(int x, int y)
{
    return y < MaskSpans.size() && x >= MaskSpans[y].first && x <= MaskSpans[y].second;
}

QString At(int x, int y)
{
    return QStringLiteral("(%1, %2)").arg(x).arg(y);
}

// A group box stand-in with a button-face colour of its own, so that what
// shows through an LED can be told from white.
struct Panel {
    QWidget parent;
    TImage* led = new TImage(&parent);
    const QColor face{200, 180, 160};
    Panel()
    {
        QPalette palette = parent.palette();
        palette.setColor(QPalette::Window, face);
        parent.setPalette(palette);
        parent.setAutoFillBackground(true);
        parent.resize(40, 40);
        led->move(8, 8);
    }
    // What the LED shows on screen, with its parent beneath.
    QImage Shown()
    {
        return parent.grab(led->geometry()).toImage().convertToFormat(QImage::Format_RGB32);
    }
};

class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

} // namespace

Q_DECLARE_METATYPE(PixelMap)

class TestTImage : public QObject {
    Q_OBJECT

private slots:
    void pictures_data();
    void pictures();
    void drawLeavesTheUnmaskedPartAlone();
    void ledShowsWhiteAsTheButtonFace_data();
    void ledShowsWhiteAsTheButtonFace();
    void evenAtEveryScale_data();
    void evenAtEveryScale();
    void emptyBeforeTheFirstCopy();
    void copyDoesNotRepaint();
    void picturesAreMadeOnce();
    void tellsScreenReaders();
};

void TestTImage::pictures_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<PixelMap>("map");
    QTest::newRow("LedOffImage") << LedOffImage << LedOffMap;
    QTest::newRow("LedOnImage") << LedOnImage << LedOnMap;
}

void TestTImage::pictures()
{
    QFETCH(int, index);
    QFETCH(PixelMap, map);

    const TImageList list = TImageList::LedImages();
    const QImage& picture = list.Image(index);
    QCOMPARE(picture.size(), QSize(LedPictureSize, LedPictureSize));
    for (int y = 0; y < LedPictureSize; ++y) {
        for (int x = 0; x < LedPictureSize; ++x) {
            const char key = map[y][x];
            QVERIFY2((key != '.') == InMask(x, y),
                     qPrintable("map and mask disagree at " + At(x, y)));
            const QRgb pixel = picture.pixel(x, y);
            if (key == '.') {
                QVERIFY2(qAlpha(pixel) == 0, qPrintable(At(x, y)));
            } else {
                QVERIFY2(qAlpha(pixel) == 255, qPrintable(At(x, y)));
                QVERIFY2((pixel & RGB_MASK) == (KeyColour(key) & RGB_MASK), qPrintable(At(x, y)));
            }
        }
    }
}

void TestTImage::drawLeavesTheUnmaskedPartAlone()
{
    const TImageList list = TImageList::LedImages();
    const QRgb underneath = qRgb(255, 0, 0);
    QImage target(LedPictureSize, LedPictureSize, QImage::Format_RGB32);
    target.fill(underneath);
    list.Draw(target, LedOffImage);
    list.Draw(target, LedOnImage); // the same mask: nothing of the first one is left
    for (int y = 0; y < LedPictureSize; ++y) {
        for (int x = 0; x < LedPictureSize; ++x) {
            const char key = LedOnMap[y][x];
            const QRgb expected = key == '.' ? underneath : KeyColour(key);
            QVERIFY2(target.pixel(x, y) == expected, qPrintable(At(x, y)));
        }
    }
}

void TestTImage::ledShowsWhiteAsTheButtonFace_data()
{
    pictures_data();
}

// The bitmap starts white and takes the picture through its mask; on screen
// every white pixel, inside the disc or outside it, shows the button face.
void TestTImage::ledShowsWhiteAsTheButtonFace()
{
    QFETCH(int, index);
    QFETCH(PixelMap, map);

    Panel panel;
    const TImageList list = TImageList::LedImages();
    panel.led->CopyFrom(list, index);
    QCOMPARE(panel.led->PictureIndex(), index);

    const QImage& bitmap = panel.led->Picture();
    QCOMPARE(bitmap.size(), QSize(LedPictureSize, LedPictureSize));
    const QImage shown = panel.Shown();
    QCOMPARE(shown.size(), QSize(LedPictureSize, LedPictureSize));
    for (int y = 0; y < LedPictureSize; ++y) {
        for (int x = 0; x < LedPictureSize; ++x) {
            const char key = map[y][x];
            const QRgb inBitmap = key == '.' ? qRgb(255, 255, 255) : KeyColour(key);
            QVERIFY2((bitmap.pixel(x, y) | ~RGB_MASK) == inBitmap, qPrintable(At(x, y)));
            const QRgb onScreen = key == '.' || key == 'W' ? panel.face.rgb() : KeyColour(key);
            QVERIFY2(shown.pixel(x, y) == onScreen, qPrintable(At(x, y)));
        }
    }
}

// In a control of more device pixels than the picture (a screen of a
// fractional or whole ratio, a form scaled for a larger font) every picture
// pixel is a square of the same whole number of device pixels, the largest
// at which the picture fits, and the picture stands centred in the control;
// where it fits exactly it fills it.
void TestTImage::evenAtEveryScale_data()
{
    QTest::addColumn<qreal>("ratio"); // device pixels per pixel
    QTest::addColumn<int>("side");    // of the control, pixels
    QTest::addColumn<int>("factor");  // device pixels per picture pixel
    QTest::addColumn<int>("offset");  // of the picture in the control, device pixels
    QTest::addColumn<int>("index");
    QTest::addColumn<PixelMap>("map");
    const struct {
        qreal ratio;
        int side;
        int factor;
        int offset;
    } scales[] = {
        {1.0, 16, 1, 0}, {1.25, 16, 1, 2}, {1.5, 16, 1, 4}, {1.75, 16, 1, 6}, {2.0, 16, 2, 0},
        {2.5, 16, 2, 4}, {1.0, 20, 1, 2},  {1.0, 27, 1, 5}, {1.0, 33, 2, 0},  {1.0, 44, 2, 6},
    };
    for (const auto& scale : scales) {
        QTest::addRow("%.2f, %d px, LedOffImage", scale.ratio, scale.side)
            << scale.ratio << scale.side << scale.factor << scale.offset << LedOffImage
            << LedOffMap;
        QTest::addRow("%.2f, %d px, LedOnImage", scale.ratio, scale.side)
            << scale.ratio << scale.side << scale.factor << scale.offset << LedOnImage << LedOnMap;
    }
}

void TestTImage::evenAtEveryScale()
{
    QFETCH(qreal, ratio);
    QFETCH(int, side);
    QFETCH(int, factor);
    QFETCH(int, offset);
    QFETCH(int, index);
    QFETCH(PixelMap, map);

    Panel panel;
    panel.led->resize(side, side);
    const TImageList list = TImageList::LedImages();
    panel.led->CopyFrom(list, index);
    const int cell = qRound(side * ratio);
    QImage device(cell, cell, QImage::Format_RGB32);
    device.setDevicePixelRatio(ratio);
    device.fill(Qt::red); // none of it may be left
    panel.led->render(&device);

    const ui::LedScale scale = ui::LedScaleFor(device.size());
    QCOMPARE(scale.factor, factor);
    QCOMPARE(scale.offset, QPoint(offset, offset));
    const int end = offset + LedPictureSize * factor;
    for (int y = 0; y < cell; ++y) {
        for (int x = 0; x < cell; ++x) {
            const bool inPicture = x >= offset && x < end && y >= offset && y < end;
            const char key = inPicture ? map[(y - offset) / factor][(x - offset) / factor] : '.';
            const QRgb expected = key == '.' || key == 'W' ? panel.face.rgb() : KeyColour(key);
            QVERIFY2(device.pixel(x, y) == expected,
                     qPrintable(At(x, y) + QStringLiteral(" of the device pixels")));
        }
    }
}

void TestTImage::emptyBeforeTheFirstCopy()
{
    Panel panel;
    QVERIFY(panel.led->Picture().isNull());
    QCOMPARE(panel.led->PictureIndex(), -1);
    QCOMPARE(panel.led->size(), QSize(LedPictureSize, LedPictureSize));
    QImage allFace(LedPictureSize, LedPictureSize, QImage::Format_RGB32);
    allFace.fill(panel.face);
    QCOMPARE(panel.Shown(), allFace);
}

// Copying changes the bitmap only; the window repaints the LED when it has
// copied all of them, and then the new picture shows at once.
void TestTImage::copyDoesNotRepaint()
{
    Panel panel;
    PaintCounter counter;
    panel.led->installEventFilter(&counter);
    panel.parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel.parent));
    QCoreApplication::processEvents();
    counter.paints = 0;

    const TImageList list = TImageList::LedImages();
    panel.led->CopyFrom(list, LedOffImage); // first copy: makes the bitmap
    panel.led->CopyFrom(list, LedOnImage);
    QCoreApplication::processEvents();
    QCOMPARE(counter.paints, 0);

    panel.led->repaint();
    QCOMPARE(counter.paints, 1);
    QCOMPARE(panel.Shown().pixel(6, 3), KeyColour('G')); // black in the off picture
}

// A poll cycle copies a picture into each LED every time: the pixmap and
// mask that painting uses are made once per picture, not once per copy.
void TestTImage::picturesAreMadeOnce()
{
    Panel first;
    Panel second;
    const TImageList list = TImageList::LedImages();
    QHash<int, qint64> made; // picture index -> the shown pixmap's key
    for (const int index : {LedOffImage, LedOnImage, LedOffImage, LedOnImage, LedOnImage}) {
        for (TImage* led : {first.led, second.led}) {
            led->CopyFrom(list, index);
            const qint64 key = led->Shown().cacheKey();
            if (!made.contains(index))
                made.insert(index, key);
            QCOMPARE(key, made.value(index));
            QCOMPARE(led->Picture().cacheKey(), list.OnWhite(index).cacheKey());
        }
    }
    QVERIFY(made.value(LedOffImage) != made.value(LedOnImage));
    // And they show what a copy of its own would show.
    QCOMPARE(first.Shown().pixel(6, 3), KeyColour('G'));
    first.led->CopyFrom(list, LedOffImage);
    QCOMPARE(first.Shown().pixel(6, 3), KeyColour('K'));
}

void TestTImage::tellsScreenReaders()
{
    Panel panel;
    panel.led->setAccessibleName(QStringLiteral("Digital Input 1"));
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(panel.led);
    QVERIFY(iface);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Digital Input 1"));
    QCOMPARE(iface->role(), QAccessible::Graphic);
    QCOMPARE(iface->text(QAccessible::Description), QString());

    const TImageList list = TImageList::LedImages();
    panel.led->CopyFrom(list, LedOffImage);
    QCOMPARE(iface->text(QAccessible::Description), QStringLiteral("off"));
    QCOMPARE(iface->text(QAccessible::Value), QStringLiteral("off"));
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Digital Input 1, off"));
    panel.led->CopyFrom(list, LedOnImage);
    QCOMPARE(iface->text(QAccessible::Description), QStringLiteral("on"));
    QCOMPARE(iface->text(QAccessible::Value), QStringLiteral("on"));
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Digital Input 1, on"));
}

QTEST_MAIN(TestTImage)
#include "tst_timage.moc"
