#include "monitor/LibraryProbe.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace tallicor {

LineProbe::~LineProbe() = default;

LibraryProbe::LibraryProbe(const QString& folder)
    : m_folder(folder)
{
}

// QLibrary does not unload on destruction, so the library stays loaded as promised.
LibraryProbe::~LibraryProbe() = default;

QString LibraryProbe::libraryFileName()
{
    return QStringLiteral("libPellwickMon.so");
}

QString LibraryProbe::libraryPath() const
{
    const QString folder = m_folder.isEmpty() ? QCoreApplication::applicationDirPath() : m_folder;
    return QDir(folder).absoluteFilePath(libraryFileName());
}

namespace {

// QLibrary's text reads "Cannot load library <file>: (<file>: <reason>)"; the message names the
// file itself, so only the reason is kept.
QString loadReason(const QString& errorText, const QString& path)
{
    QString reason = errorText;
    const QString prefix = QStringLiteral("Cannot load library %1: (").arg(path);
    if (reason.startsWith(prefix) && reason.endsWith(QLatin1Char(')')))
        reason = reason.mid(prefix.size(), reason.size() - prefix.size() - 1);
    const QString filePrefix = path + QStringLiteral(": ");
    if (reason.startsWith(filePrefix))
        reason = reason.mid(filePrefix.size());
    while (reason.endsWith(QLatin1Char('.')))
        reason.chop(1);
    return reason.isEmpty() ? errorText : reason;
}

} // namespace

void LibraryProbe::load()
{
    m_tried = true;
    const QString path = libraryPath();
    const QString shown = QDir::toNativeSeparators(path);
    if (!QFileInfo(path).isFile()) {
        m_error = QStringLiteral("The line probe \"%1\" could not be loaded: the file is missing. "
                                 "Tallicor cannot see calls until it is installed.")
                      .arg(shown);
        return;
    }
    m_library.setFileName(path);
    if (!m_library.load()) {
        m_error = QStringLiteral("The line probe \"%1\" could not be loaded: %2. "
                                 "Tallicor cannot see calls until it is installed.")
                      .arg(shown, loadReason(m_library.errorString(), path));
        return;
    }
    m_modem = reinterpret_cast<ModemFunction>(m_library.resolve("Modem"));
    if (!m_modem)
        m_error = QStringLiteral("The line probe \"%1\" has no function \"Modem\". "
                                 "Tallicor cannot see calls until a working line probe is installed.")
                      .arg(shown);
}

qint16 LibraryProbe::modem(qint16 port)
{
    if (!m_tried)
        load();
    return m_modem ? m_modem(port) : qint16(0);
}

QString LibraryProbe::takeLoadError()
{
    QString error;
    error.swap(m_error);
    return error;
}

} // namespace tallicor
