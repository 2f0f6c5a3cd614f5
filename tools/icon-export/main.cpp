// marvik-icon-export DIR: writes the program icon as
// DIR/<size>x<size>/apps/org.marvik.Marvik.png for each of the sizes in which
// the desktop is given it (MainIconSizes).
// marvik-icon-export --ico FILE: writes the 32 by 32 picture as a Windows
// icon file, for the executable's MAINICON resource.
//
// The icon is a 32 by 32 pixel picture, scaled as MainIconImage(size) does.
#include "AppIcon.h"
#include "IconFile.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>
#include <cstdio>
#include <cstring>

namespace {

int WriteIconFile(const char* program, const char* name)
{
    const QByteArray icon = marvik::tools::IconFile(marvik::ui::MainIconImage());
    if (icon.isEmpty()) {
        std::fprintf(stderr, "%s: the picture is not 32 by 32 in the 16 colours\n", program);
        return 1;
    }
    QFile file(QString::fromLocal8Bit(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(icon) != icon.size() || !file.flush()) {
        std::fprintf(stderr, "%s: cannot write %s\n", program, name);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--ico") == 0)
        return WriteIconFile(argv[0], argv[2]);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n       %s --ico FILE\n", argv[0], argv[0]);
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
