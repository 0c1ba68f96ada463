#include "info/HelpFile.h"

#include <QCoreApplication>

namespace tallicor {

namespace {

QString& storedPath()
{
    static QString path;
    return path;
}

} // namespace

QString helpFilePathFor(const QString& programDir)
{
    const QString name = QString::fromLatin1(kHelpFileName);
    // An empty folder stays a relative name; a leading separator would make it the root.
    if (programDir.isEmpty())
        return name;
    // Qt reports folders with '/', but a folder written the Windows way must not be doubled either.
    const QChar last = programDir.back();
    if (last == QLatin1Char('/') || last == QLatin1Char('\\'))
        return programDir + name;
    return programDir + QLatin1Char('/') + name;
}

void SetUpHelp()
{
    storedPath() = helpFilePathFor(QCoreApplication::applicationDirPath());
}

QString helpFilePath()
{
    return storedPath();
}

void setHelpFilePath(const QString& path)
{
    storedPath() = path;
}

} // namespace tallicor
