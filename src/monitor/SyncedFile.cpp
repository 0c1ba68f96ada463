#include "monitor/SyncedFile.h"

#include "db/Database.h"

#include <QFile>
#include <QFileInfo>
#include <qplatformdefs.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tallicor::synced {

namespace {

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Writes to an open file and syncs it, then closes it.
bool writeAndClose(int fd, const QByteArray& bytes, QString* error)
{
    bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
    if (!ok)
        *error = systemError();
    if (::close(fd) != 0 && ok) {
        *error = systemError();
        ok = false;
    }
    return ok;
}

// Makes a new name, a rename or a removal in the folder survive a power cut.
bool syncFolder(const QString& path, QString* error)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || ::fsync(dir) != 0) {
        *error = systemError();
        if (dir >= 0)
            ::close(dir);
        return false;
    }
    ::close(dir);
    return true;
}

constexpr mode_t kMode = Database::kPrivateFileMode;

// Opens the file with the mode it is to have: set on the open file, so that neither the umask
// nor the mode an older file had decides it. Only a file of this user's is set.
int openPrivate(const QByteArray& name, int flags, mode_t mode, QString* error)
{
    const int fd = ::open(name.constData(), flags | O_CLOEXEC, mode);
    if (fd < 0) {
        *error = systemError();
        return -1;
    }
    struct stat st{};
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 0777) != mode && S_ISREG(st.st_mode)
        && ::fchmod(fd, mode) != 0) {
        *error = systemError();
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

bool replace(const QString& path, const QByteArray& bytes, QString* error)
{
    const QByteArray temporary = QFile::encodeName(path + QStringLiteral(".new"));
    const int fd = openPrivate(temporary, O_WRONLY | O_CREAT | O_TRUNC, kMode, error);
    if (fd < 0)
        return false;
    bool ok = writeAndClose(fd, bytes, error);
    if (ok && ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        *error = systemError();
        ok = false;
    }
    if (!ok) {
        ::unlink(temporary.constData());
        return false;
    }
    return syncFolder(path, error);
}

bool append(const QString& path, const QByteArray& bytes, QString* error)
{
    const QByteArray name = QFile::encodeName(path);
    const bool existed = ::access(name.constData(), F_OK) == 0;
    const int fd = openPrivate(name, O_WRONLY | O_APPEND | O_CREAT, kMode, error);
    if (fd < 0)
        return false;
    struct stat before {};
    const off_t size = ::fstat(fd, &before) == 0 ? before.st_size : -1;
    bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
    if (!ok) {
        *error = systemError();
        // Nothing of a failed write stays for the next line to be joined to: a file made for it
        // goes, an older one is cut back to where it ended.
        if (!existed)
            ::unlink(name.constData());
        else if (size >= 0 && ::ftruncate(fd, size) == 0)
            ::fsync(fd);
    }
    if (::close(fd) != 0 && ok) {
        *error = systemError();
        ok = false;
    }
    if (ok && !existed && !syncFolder(path, error)) {
        ::unlink(name.constData());
        ok = false;
    }
    return ok;
}

bool remove(const QString& path, QString* error)
{
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
        *error = systemError();
        return false;
    }
    return syncFolder(path, error);
}

bool makeReserve(const QString& reservePath, qint64 size)
{
    QT_STATBUF info;
    if (QT_STAT(QFile::encodeName(reservePath).constData(), &info) == 0 && info.st_size == size)
        return true;
    QString ignored;
    return replace(reservePath, QByteArray(size, '\n'), &ignored);
}

bool replaceFromReserve(const QString& path, const QString& reservePath, const QByteArray& bytes, QString* error)
{
    const QByteArray name = QFile::encodeName(reservePath);
    const int fd = ::open(name.constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = systemError();
        return false;
    }
    const off_t size = ::lseek(fd, 0, SEEK_END);
    bool ok = size >= bytes.size();
    if (!ok)
        *error = QStringLiteral("its reserve is too small");
    for (qsizetype done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::pwrite(fd, bytes.constData() + done, size_t(bytes.size() - done), off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = systemError();
            ok = false;
            break;
        }
        done += n;
    }
    if (ok && ::fsync(fd) != 0) {
        *error = systemError();
        ok = false;
    }
    ::close(fd);
    if (!ok)
        return false;
    if (::rename(name.constData(), QFile::encodeName(path).constData()) != 0) {
        *error = systemError();
        // Part of it is no longer blank: it is made anew when the disk allows.
        ::unlink(name.constData());
        return false;
    }
    return syncFolder(path, error);
}

} // namespace tallicor::synced
