// marvik-find-text IMAGE LEFT TOP WIDTH HEIGHT TEXT [FAMILY:PIXELS]: reads a
// text out of a screenshot as a person does, by its look. TEXT is drawn in
// the desktop's status-bar font (or in FAMILY at PIXELS pixels, as the form's
// captions are), in the window-text colour on the button face, as the
// window draws it, an "&" underlining the character after it as a caption's
// accelerator; the program exits 0 when that picture stands in the rectangle
// of IMAGE (a PNG), pixel for pixel up to the slack of smoothing, and 1
// otherwise, saying how near it came. Runs on the desktop (the window
// system's own fonts and colours), not offscreen.
#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <cstdio>
#include <cstdlib>

namespace {

// A pixel matches when no colour channel differs by more than this, and the
// text is found when no more than this share of its pixels does not.
constexpr int ChannelSlack = 24;
constexpr double MismatchShare = 0.01;

bool Near(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) <= ChannelSlack &&
           std::abs(qGreen(a) - qGreen(b)) <= ChannelSlack &&
           std::abs(qBlue(a) - qBlue(b)) <= ChannelSlack;
}

QImage Rendered(const QString& text, const QFont& font)
{
    const QFontMetrics metrics(font);
    const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextShowMnemonic;
    const QSize size = metrics.size(flags, text);
    QImage image(size, QImage::Format_RGB32);
    image.fill(QApplication::palette().color(QPalette::Button));
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(QApplication::palette().color(QPalette::WindowText));
    painter.drawText(image.rect(), flags, text);
    return image;
}

// The status-bar font, or FAMILY at PIXELS pixels from "FAMILY:PIXELS".
QFont FontNamed(const char* spec)
{
    if (spec == nullptr)
        return QApplication::font("QStatusBar");
    const QString named = QString::fromLocal8Bit(spec);
    const qsizetype colon = named.lastIndexOf(QLatin1Char(':'));
    QFont font(named.left(colon));
    font.setPixelSize(named.mid(colon + 1).toInt());
    return font;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 7 && argc != 8) {
        std::fprintf(stderr, "usage: %s IMAGE LEFT TOP WIDTH HEIGHT TEXT [FAMILY:PIXELS]\n",
                     argv[0]);
        return 2;
    }
    const QRect area(
        QString::fromLocal8Bit(argv[2]).toInt(), QString::fromLocal8Bit(argv[3]).toInt(),
        QString::fromLocal8Bit(argv[4]).toInt(), QString::fromLocal8Bit(argv[5]).toInt());
    const QImage shot =
        QImage(QString::fromLocal8Bit(argv[1])).copy(area).convertToFormat(QImage::Format_RGB32);
    const QImage text =
        Rendered(QString::fromLocal8Bit(argv[6]), FontNamed(argc == 8 ? argv[7] : nullptr));
    if (shot.isNull() || text.width() > shot.width() || text.height() > shot.height()) {
        std::fprintf(stderr, "%s: the text (%dx%d) does not fit in the area (%dx%d)\n", argv[0],
                     text.width(), text.height(), shot.width(), shot.height());
        return 1;
    }
    const long allowed = static_cast<long>(MismatchShare * text.width() * text.height());
    long best = -1;
    QPoint bestAt;
    for (int y = 0; y + text.height() <= shot.height(); ++y) {
        for (int x = 0; x + text.width() <= shot.width(); ++x) {
            long mismatches = 0;
            for (int ty = 0; ty < text.height() && (best < 0 || mismatches < best); ++ty)
                for (int tx = 0; tx < text.width(); ++tx)
                    mismatches += Near(shot.pixel(x + tx, y + ty), text.pixel(tx, ty)) ? 0 : 1;
            if (best < 0 || mismatches < best) {
                best = mismatches;
                bestAt = QPoint(x, y);
            }
        }
    }
    std::printf("%s: best match at %d,%d of the area with %ld of %d pixels off\n", argv[0],
                bestAt.x(), bestAt.y(), best, text.width() * text.height());
    return best <= allowed ? 0 : 1;
}
