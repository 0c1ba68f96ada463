#include "reports/ReportOutput.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tallicor {

ReportOutput& reportOutput()
{
    static ReportOutput output;
    return output;
}

namespace {

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

OutputFile::OutputFile(const QString& path)
    : m_path(QFileInfo(path).absoluteFilePath())
{
}

OutputFile::~OutputFile()
{
    cancel();
}

bool OutputFile::open(QString* error)
{
    const QByteArray name = QFile::encodeName(m_path);
    struct stat link{};
    if (::lstat(name.constData(), &link) == 0 && S_ISLNK(link.st_mode)) {
        const QString folder = QFileInfo(m_path).absolutePath();
        struct stat dir{};
        if (::stat(QFile::encodeName(folder).constData(), &dir) == 0 && (dir.st_mode & S_ISVTX)
            && (dir.st_mode & S_IWOTH) && link.st_uid != dir.st_uid && link.st_uid != ::geteuid()) {
            *error = QStringLiteral("it is a symbolic link that another user made in the shared folder \"%1\", so it "
                                    "is not followed; choose a file in a folder of your own")
                         .arg(QDir::toNativeSeparators(folder));
            return false;
        }
    }
    struct stat target{};
    if (::stat(name.constData(), &target) == 0 && !S_ISREG(target.st_mode) && !S_ISDIR(target.st_mode)) {
        // Not waiting for a reader: a FIFO nobody reads is told at once.
        const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            *error = errno == ENXIO ? QStringLiteral("no program is reading from it") : systemError();
            return false;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        m_direct = std::make_unique<QFile>();
        if (!m_direct->open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
            *error = m_direct->errorString();
            ::close(fd);
            m_direct.reset();
            return false;
        }
        return true;
    }
    m_save = std::make_unique<QSaveFile>(m_path);
    if (!m_save->open(QIODevice::WriteOnly)) {
        *error = m_save->errorString();
        m_save.reset();
        return false;
    }
    return true;
}

QIODevice* OutputFile::device() const
{
    if (m_direct)
        return m_direct.get();
    return m_save.get();
}

bool OutputFile::commit(QString* error)
{
    bool ok = true;
    if (m_direct) {
        ok = m_direct->flush();
        if (!ok)
            *error = m_direct->errorString();
        m_direct->close();
        m_direct.reset();
    } else if (m_save) {
        ok = m_save->commit();
        if (!ok)
            *error = m_save->errorString();
        m_save.reset();
    }
    if (!ok && error->isEmpty())
        *error = QStringLiteral("the file could not be completed");
    return ok;
}

void OutputFile::cancel()
{
    if (m_save)
        m_save->cancelWriting();
    m_save.reset();
    m_direct.reset();
}

} // namespace tallicor
