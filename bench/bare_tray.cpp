// The bare baseline of a program that sits in the notification area: an icon in the tray and a
// timer once a second that does nothing. At its first timeout it opens the file named as its
// argument (when given), so that a watcher sees when the first tick came.
#include <QApplication>
#include <QFile>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::darkGreen);
    QSystemTrayIcon tray{QIcon(pixmap)};
    tray.show();
    const QString marker = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    bool first = true;
    QTimer timer;
    timer.setInterval(1000);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (first && !marker.isEmpty()) {
            QFile f(marker);
            f.open(QIODevice::ReadOnly);
        }
        first = false;
    });
    timer.start();
    return app.exec();
}
