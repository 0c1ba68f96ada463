// tallicor-icons DIR: writes DIR/tallicor.svg and DIR/tallicor-N.png for the sizes of the icon
// theme, all drawn by the same painter as the tray's icon.
#include "gui/common/Icons.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgGenerator>
#include <cstdio>

namespace {

constexpr int kSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

bool writeSvg(const QString& path)
{
    QSvgGenerator svg;
    svg.setFileName(path);
    svg.setSize(QSize(32, 32));
    // The view box matches the size, so the painter's 32 units span the whole drawing.
    svg.setViewBox(QRectF(0, 0, 32, 32));
    svg.setTitle(QStringLiteral("Tallicor"));
    svg.setDescription(QStringLiteral("A wrist watch"));
    QPainter p;
    if (!p.begin(&svg))
        return false;
    tallicor::icons::paintWristWatch(p, 32);
    return p.end();
}

bool writePng(const QString& path, int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so whatever the painter leaves uncovered would show
    // garbage without this.
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is saved.
        QPainter p(&image);
        tallicor::icons::paintWristWatch(p, size);
    }
    return image.save(path, "PNG");
}

} // namespace

int main(int argc, char** argv)
{
    // Must be set before QGuiApplication is made, which picks its platform then. Offscreen lets
    // the tool run without a display; a platform already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: tallicor-icons DIR\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(dir.path())) {
        std::fprintf(stderr, "tallicor-icons: cannot make the folder %s\n", argv[1]);
        return 1;
    }
    bool ok = writeSvg(dir.filePath(QStringLiteral("tallicor.svg")));
    // writePng stands before &&, so the other sizes are still tried after a failure, while ok
    // stays false.
    for (int size : kSizes)
        ok = writePng(dir.filePath(QStringLiteral("tallicor-%1.png").arg(size)), size) && ok;
    if (!ok) {
        std::fprintf(stderr, "tallicor-icons: cannot write the icons into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
