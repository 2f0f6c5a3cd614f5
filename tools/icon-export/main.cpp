// marvik-icon-export DIR: writes the program icon as
// DIR/<size>x<size>/apps/org.marvik.Marvik.png for each of the sizes in which
// the desktop is given it (MainIconSizes).
//
// The icon is a 32 by 32 pixel picture, scaled as MainIconImage(size) does.
#include "AppIcon.h"

#include <QDir>
#include <QImage>
#include <QString>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    for (const int size : marvik::ui::MainIconSizes) {
        const QImage scaled = marvik::ui::MainIconImage(size);
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(root).arg(size);
        const QString file = dir + QStringLiteral("/org.marvik.Marvik.png");
        if (!QDir().mkpath(dir) || !scaled.save(file, "PNG")) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], qPrintable(file));
            return 1;
        }
    }
    return 0;
}
