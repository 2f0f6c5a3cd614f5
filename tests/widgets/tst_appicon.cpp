// The program icon: a 32 by 32 picture in colours of the standard 16-colour
// palette on a transparent background, and its scalable copy.
#include "AppIcon.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QPainter>
#include <QSet>
#include <QTest>
#include <QThreadPool>
#include <QXmlStreamReader>

using marvik::ui::MainIcon;
using marvik::ui::MainIconImage;
using marvik::ui::MainIconSize;
using marvik::ui::MainIconSizes;

namespace {

// The standard 16-colour VGA palette.
const QSet<QRgb> Vga16 = {
    qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
    qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
    qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
    qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255),
};

// The threads of this process, as the system lists them.
int ThreadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task"))
                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                   .size());
}

} // namespace

class TestAppIcon : public QObject {
    Q_OBJECT

private slots:
    void pictureUsesTheSixteenColours();
    void iconHoldsThePicture();
    void iconAnswersAsAFilledIcon_data();
    void iconAnswersAsAFilledIcon();
    void iconStartsNoThread();
    void eachSizeMadeOncePerRound();
    void scalableCopyMatches();
};

void TestAppIcon::pictureUsesTheSixteenColours()
{
    const QImage image = MainIconImage();
    QCOMPARE(image.size(), QSize(MainIconSize, MainIconSize));

    QSet<QRgb> colours;
    int transparent = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qAlpha(pixel) == 0) {
                ++transparent;
                continue;
            }
            QCOMPARE(qAlpha(pixel), 255);
            QVERIFY2(Vga16.contains(pixel),
                     qPrintable(QStringLiteral("(%1, %2) is not a palette colour").arg(x).arg(y)));
            colours.insert(pixel);
        }
    }
    QVERIFY(colours.size() <= 16);
    // The body, its two edges, the pins and their shading.
    for (QRgb c : {qRgb(0, 0, 0), qRgb(192, 192, 192), qRgb(128, 128, 128), qRgb(255, 255, 0),
                   qRgb(128, 128, 0)})
        QVERIFY2(colours.contains(c), qPrintable(QString::number(c, 16)));
    // A diagonal part on a transparent background.
    for (QPoint corner : {QPoint(0, 0), QPoint(31, 0), QPoint(0, 31), QPoint(31, 31)})
        QCOMPARE(qAlpha(image.pixel(corner)), 0);
    QVERIFY(transparent > image.width() * image.height() / 3);
}

void TestAppIcon::iconHoldsThePicture()
{
    const QIcon icon = MainIcon();
    QVERIFY(!icon.isNull());
    // Every size the desktop is given, each a picture of its own size...
    for (const int size : marvik::ui::MainIconSizes) {
        QVERIFY2(icon.availableSizes().contains(QSize(size, size)),
                 qPrintable(QString::number(size)));
        QCOMPARE(icon.pixmap(size).size(), QSize(size, size));
    }
    // ...and at 32 the picture itself; a whole-number enlargement repeats each pixel.
    const QImage image = icon.pixmap(MainIconSize).toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(image, MainIconImage());
    const QImage large =
        icon.pixmap(8 * MainIconSize).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage picture = MainIconImage();
    for (int y = 0; y < large.height(); ++y) {
        for (int x = 0; x < large.width(); ++x) {
            if (large.pixel(x, y) != picture.pixel(x / 8, y / 8))
                QFAIL(qPrintable(QStringLiteral("256 by 256 at (%1, %2)").arg(x).arg(y)));
        }
    }
}

void TestAppIcon::iconAnswersAsAFilledIcon_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QIcon::Mode>("mode");
    for (const int size : marvik::ui::MainIconSizes)
        QTest::addRow("%d", size) << QSize(size, size) << QIcon::Normal;
    QTest::newRow("between listed sizes") << QSize(40, 40) << QIcon::Normal;
    QTest::newRow("below the smallest") << QSize(10, 10) << QIcon::Normal;
    QTest::newRow("above the largest") << QSize(300, 300) << QIcon::Normal;
    QTest::newRow("not square") << QSize(48, 20) << QIcon::Normal;
    QTest::newRow("disabled") << QSize(32, 32) << QIcon::Disabled;
    QTest::newRow("selected") << QSize(24, 24) << QIcon::Selected;
}

// Whatever size or state is asked for, the icon gives the picture that an
// icon holding every listed size, all made at once, would give.
void TestAppIcon::iconAnswersAsAFilledIcon()
{
    QFETCH(QSize, size);
    QFETCH(QIcon::Mode, mode);
    QIcon filledIcon;
    for (const int listed : marvik::ui::MainIconSizes)
        filledIcon.addPixmap(QPixmap::fromImage(MainIconImage(listed)));
    const QIcon& filled = filledIcon;
    const QIcon icon = MainIcon();
    QCOMPARE(icon.actualSize(size, mode), filled.actualSize(size, mode));
    const QImage expected = filled.pixmap(size, mode).toImage();
    QCOMPARE(icon.pixmap(size, mode).toImage(), expected);
    // Drawn through a painter, as a widget draws an icon.
    QImage drawn(size, QImage::Format_ARGB32_Premultiplied);
    QImage drawnFilled(size, QImage::Format_ARGB32_Premultiplied);
    for (auto [target, from] : {std::pair{&drawn, &icon}, std::pair{&drawnFilled, &filled}}) {
        target->fill(Qt::transparent);
        QPainter painter(target);
        from->paint(&painter, QRect(QPoint(0, 0), size), Qt::AlignCenter, mode);
    }
    QCOMPARE(drawn, drawnFilled);
}

// Making the icon starts no thread: nothing would ever use one again, and
// an idle worker keeps its stack for the whole run.
void TestAppIcon::iconStartsNoThread()
{
    // Workers left by earlier tests are ended first.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(1000));
    const int before = ThreadCount();
    QVERIFY(before >= 1);
    const QIcon icon = MainIcon();
    QVERIFY(!icon.isNull());
    QCOMPARE(ThreadCount(), before);
}

// As a window is made on X11, Qt takes every listed size twice in a row: the
// second round gets the pictures of the first, and once the event loop has
// run none of them is kept.
void TestAppIcon::eachSizeMadeOncePerRound()
{
    const QIcon icon = MainIcon();
    QHash<int, qint64> made; // size -> the picture's key
    for (const int size : MainIconSizes)
        made.insert(size, icon.pixmap(QSize(size, size)).cacheKey());
    for (const int size : MainIconSizes)
        QCOMPARE(icon.pixmap(QSize(size, size)).cacheKey(), made.value(size));
    for (const int size : MainIconSizes)
        QTRY_VERIFY(icon.pixmap(QSize(size, size)).cacheKey() != made.value(size));
}

// The scalable icon for the desktop is the same picture, one square per pixel.
void TestAppIcon::scalableCopyMatches()
{
    QFile file(QStringLiteral(MARVIK_ICON_SVG));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    QXmlStreamReader xml(&file);
    QImage drawn(MainIconSize, MainIconSize, QImage::Format_ARGB32);
    drawn.fill(Qt::transparent);
    QPainter painter(&drawn);
    bool sized = false;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes a = xml.attributes();
        if (xml.name() == u"svg") {
            QCOMPARE(a.value(QLatin1String("viewBox")).toString(), QStringLiteral("0 0 32 32"));
            sized = true;
        } else if (xml.name() == u"rect") {
            painter.fillRect(
                a.value(QLatin1String("x")).toInt(), a.value(QLatin1String("y")).toInt(),
                a.value(QLatin1String("width")).toInt(), a.value(QLatin1String("height")).toInt(),
                QColor(a.value(QLatin1String("fill")).toString()));
        }
    }
    painter.end();
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QVERIFY(sized);
    QCOMPARE(drawn, MainIconImage());
}

QTEST_MAIN(TestAppIcon)
#include "tst_appicon.moc"
