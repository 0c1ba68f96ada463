/*
 * Loads a shared library with a "Modem" function on the first call of modem() and passes each port
 * on to it. Before each such pass, checkSettings() looks whether the settings file beside the
 * library changed and reads it again if so. Nothing is reported from modem() itself: load and
 * settings problems wait as texts in the object until takeLoadError() and takeSettingsProblem()
 * fetch them, so a caller should ask for both after calling modem().
 */
#include "monitor/LibraryProbe.h"

#include "probe/FileWatch.h"

#include "probe/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <sys/stat.h>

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
    // With path /opt/a.so, "Cannot load library /opt/a.so: (/opt/a.so: file too short.)" becomes
    // "/opt/a.so: file too short.", then "file too short." and last "file too short". A text of
    // another form passes through, losing at most a leading path and its final dots.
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
    // Set before anything can fail, so a failed load is not tried again by later calls and its
    // error is made only once.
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

QString LibraryProbe::settingsPath() const
{
    return QDir(QFileInfo(libraryPath()).path()).absoluteFilePath(QString::fromLatin1(pellwick::kSettingsFile));
}

void LibraryProbe::checkSettings()
{
    // Found once: the program's folder does not move while it runs.
    if (m_settingsFile.isEmpty()) {
        m_settingsFile = QFile::encodeName(settingsPath());
        m_settingsWatch = std::make_unique<pellwick::FileWatch>(m_settingsFile.toStdString());
    }
    const QByteArray& path = m_settingsFile;
    // Watched, the file is looked at only once it changed, and then read whatever its times say.
    const bool watched = m_settingsWatch->isWatching();
    if (!m_settingsWatch->mayHaveChanged())
        return;
    struct stat info
    {
    };
    // Stays all zeros when the file cannot be read by stat, so its removal or return also shows as
    // a change. Taken before the file is read: an edit made during the reading gives another stamp
    // next time.
    std::array<qint64, 6> stamp {};
    if (::stat(path.constData(), &info) == 0)
        stamp = { qint64(info.st_size), qint64(info.st_mtim.tv_sec), qint64(info.st_mtim.tv_nsec),
            qint64(info.st_ctim.tv_sec), qint64(info.st_ctim.tv_nsec), qint64(info.st_ino) };
    if (stamp == m_settingsStamp && !watched)
        return;
    m_settingsStamp = stamp;
    std::vector<std::string> problems;
    pellwick::readSettings(path.toStdString(), &problems);
    QString told;
    for (const std::string& problem : problems)
        told += QStringLiteral("\n\n") + QString::fromStdString(problem);
    // The same problems are told once, however often the file is saved with them. A corrected file
    // empties the remembered text, so the same mistake made later is told anew.
    if (told == m_settingsTold)
        return;
    m_settingsTold = told;
    // A problem not yet fetched is dropped here, since it describes the file's former contents.
    m_settingsProblem.clear();
    if (!told.isEmpty())
        m_settingsProblem = QStringLiteral("The line probe's settings file \"%1\" holds what the probe cannot follow:%2"
                                           "\n\nCorrect the file; the probe reads it again at the next second.")
                                .arg(QDir::toNativeSeparators(QString::fromLocal8Bit(path)), told);
}

qint16 LibraryProbe::modem(qint16 port)
{
    if (!m_tried)
        load();
    // Without the function the answer is 0 for every port, and the settings are not looked at.
    if (!m_modem)
        return qint16(0);
    checkSettings();
    return m_modem(port);
}

QString LibraryProbe::takeSettingsProblem()
{
    // The swap leaves the member empty, so each text is handed out once and an empty one means
    // nothing new.
    QString problem;
    problem.swap(m_settingsProblem);
    return problem;
}

QString LibraryProbe::takeLoadError()
{
    QString error;
    error.swap(m_error);
    return error;
}

} // namespace tallicor
