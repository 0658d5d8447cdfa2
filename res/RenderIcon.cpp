// quil-render-icon: writes the application icon as PNG files in the hicolor
// layout, for the install. Usage: quil-render-icon FOLDER NAME SIZE...
// makes FOLDER/<SIZE>x<SIZE>/apps/NAME.png for each size.

#include "AppIcon.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s FOLDER NAME SIZE...\n", argv[0]);
        return 2;
    }
    // Pixmaps need a GUI application; the offscreen platform needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);
    const QIcon icon = AppIcon::Create();
    for (int i = 3; i < argc; ++i) {
        bool isNumber = false;
        const int size = QByteArray(argv[i]).toInt(&isNumber);
        // The icon draws each size itself; a scaled neighbour would be a blurred picture.
        if (!isNumber || !icon.availableSizes().contains(QSize(size, size))) {
            std::fprintf(stderr, "%s: the icon has no %s pixel picture\n", argv[0], argv[i]);
            return 1;
        }
        const QImage image = icon.pixmap(size).toImage();
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(folder).arg(size);
        const QString file = dir + QLatin1Char('/') + name + QStringLiteral(".png");
        if (!QDir().mkpath(dir) || !image.save(file, "PNG")) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], qPrintable(file));
            return 1;
        }
    }
    return 0;
}
