#pragma once

#include <QList>
#include <QProcess>
#include <QRect>
#include <QStringList>

// Where the window system has windows on the screen, from xdotool.
namespace xwindows {

// The geometries xdotool prints for the given command (ending in "getwindowgeometry --shell").
inline QList<QRect> geometries(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    p.waitForFinished(10000);
    QList<QRect> found;
    QRect r;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> kv = line.split('=');
        if (kv.size() != 2)
            continue;
        const int v = kv[1].toInt();
        if (kv[0] == "X")
            r.moveLeft(v);
        else if (kv[0] == "Y")
            r.moveTop(v);
        else if (kv[0] == "WIDTH")
            r.setWidth(v);
        else if (kv[0] == "HEIGHT") {
            r.setHeight(v);
            found.append(r);
        }
    }
    return found;
}

// The windows an xdotool search finds (its arguments after "search").
inline QList<QRect> found(const QStringList& search)
{
    return geometries(QStringList{QStringLiteral("search")} + search
                      + QStringList{QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), QStringLiteral("%@")});
}

// One window by its id.
inline QRect geometry(quintptr window)
{
    return geometries({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), QString::number(window)}).value(0);
}

} // namespace xwindows
