#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

// The lines of a kept-calls file that hold calls: neither empty ones nor the comments at its head.
inline QStringList keptLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    for (const QByteArray& l : f.readAll().split('\n')) {
        if (!l.isEmpty() && !l.startsWith('#'))
            lines.append(QString::fromUtf8(l));
    }
    return lines;
}
