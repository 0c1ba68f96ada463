#include "reports/ReportOutput.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <climits>
#include <fcntl.h>
#include <poll.h>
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

// An open descriptor written as it is. A regular file (or block device) never keeps a write
// waiting for long, so it is written in large pieces. A pipe, terminal or socket can wait for as
// long as its reader likes: a pipe is opened a second time without blocking (its own open file
// stays as the caller left it), anything else is written a pipe buffer at a time once poll says
// there is room, and either way the wait also watches the stop descriptor.
class StreamDevice : public QIODevice
{
public:
    StreamDevice(int fd, int stopFd)
        : m_fd(fd)
        , m_stopFd(stopFd)
    {
        struct stat st{};
        if (::fstat(fd, &st) != 0 || S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))
            return;
        m_waits = true;
        if (S_ISFIFO(st.st_mode)) {
            const QByteArray again = "/proc/self/fd/" + QByteArray::number(fd);
            const int nb = ::open(again.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (nb >= 0)
                m_own = nb;
        }
    }
    ~StreamDevice() override
    {
        if (m_own >= 0)
            ::close(m_own);
    }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 len) override
    {
        const int fd = m_own >= 0 ? m_own : m_fd;
        qint64 done = 0;
        while (done < len) {
            if (m_waits && m_own < 0 && !waitForRoom(fd))
                return -1;
            if (!m_waits && stopAsked())
                return stopped();
            size_t piece = size_t(len - done);
            if (m_waits && m_own < 0)
                piece = std::min<size_t>(piece, PIPE_BUF);
            const ssize_t n = ::write(fd, data + done, piece);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN && m_own >= 0) {
                if (!waitForRoom(fd))
                    return -1;
                continue;
            }
            if (n <= 0) {
                if (n == 0)
                    errno = EIO;
                const int code = errno;
                setErrorString(code == EPIPE ? QStringLiteral("the program reading it stopped reading (%1)").arg(systemError())
                                             : systemError());
                errno = code;
                return -1;
            }
            done += n;
        }
        return done;
    }

private:
    bool stopAsked() const
    {
        if (m_stopFd < 0)
            return false;
        pollfd stop{m_stopFd, POLLIN, 0};
        return ::poll(&stop, 1, 0) > 0;
    }
    qint64 stopped()
    {
        setErrorString(QStringLiteral("the report was stopped"));
        errno = EINTR;
        return -1;
    }
    // Waits until fd takes more or the stop comes; false (the error set) on the stop.
    bool waitForRoom(int fd)
    {
        for (;;) {
            pollfd fds[2] = {{fd, POLLOUT, 0}, {m_stopFd, POLLIN, 0}};
            const int n = ::poll(fds, m_stopFd >= 0 ? 2 : 1, -1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                setErrorString(systemError());
                return false;
            }
            if (m_stopFd >= 0 && (fds[1].revents & POLLIN)) {
                stopped();
                return false;
            }
            // Room, or a reader gone (POLLERR): the write says which.
            return true;
        }
    }

    int m_fd;
    int m_stopFd;
    int m_own = -1; // the pipe opened again without blocking
    bool m_waits = false;
};

} // namespace

OutputFile::OutputFile(const QString& path)
    : m_path(QFileInfo(path).absoluteFilePath())
{
}

OutputFile::OutputFile(int fd, int stopFd)
    : m_fd(fd)
    , m_stopFd(stopFd)
{
}

OutputFile::~OutputFile()
{
    cancel();
}

bool OutputFile::open(QString* error)
{
    if (m_fd >= 0) {
        auto stream = std::make_unique<StreamDevice>(m_fd, m_stopFd);
        if (!stream->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            *error = stream->errorString();
            return false;
        }
        m_stream = std::move(stream);
        return true;
    }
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
    if (m_stream)
        return m_stream.get();
    if (m_direct)
        return m_direct.get();
    return m_save.get();
}

bool OutputFile::commit(QString* error)
{
    bool ok = true;
    if (m_stream) {
        // Written as it came; nothing is held back.
        m_stream->close();
        m_stream.reset();
    } else if (m_direct) {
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
    m_stream.reset();
}

} // namespace tallicor
