#include "app/SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace tallicor {

namespace {

const QByteArray kShow = QByteArrayLiteral("show\n");
const QByteArray kCentral = QByteArrayLiteral("central\n");

QString socketPathFor(const QString& lockPath)
{
    QString path = lockPath;
    if (path.endsWith(QLatin1String(".lock")))
        path.chop(5);
    return path + QStringLiteral(".socket");
}

} // namespace

namespace {

// Empty when the folder is this user's alone: theirs, entered by nobody else, no symlink
// (whose target could be anyone's); else why not.
QString whyNotPrivate(const QString& folder)
{
    struct stat st{};
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("it is a symbolic link");
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("it is not a folder");
    if (st.st_uid != ::geteuid())
        return QStringLiteral("it belongs to another user");
    if (st.st_mode & 077)
        return QStringLiteral("other users may use it (its mode is %1)").arg(st.st_mode & 0777, 3, 8, QLatin1Char('0'));
    return {};
}

struct PrivateFolder
{
    QString path;
    QString problem;
};

PrivateFolder findPrivateFolder()
{
    QStringList reasons;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) {
        reasons.append(QStringLiteral("XDG_RUNTIME_DIR is not set"));
    } else {
        const QString why = whyNotPrivate(runtime);
        if (why.isEmpty())
            return {runtime, {}};
        reasons.append(QStringLiteral("the runtime folder \"%1\" cannot be used: %2").arg(runtime, why));
    }
    // Else a folder of the program's own in the user's cache folder, made for it.
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (!QDir::isAbsolutePath(cache))
        cache = QDir::homePath() + QStringLiteral("/.cache");
    const QString folder = cache + QStringLiteral("/tallicor");
    QDir().mkpath(cache);
    const QByteArray name = QFile::encodeName(folder);
    ::mkdir(name.constData(), 0700);
    struct stat st{};
    // Ours already but left open (by an older version, or by a wide umask): closed again.
    if (::lstat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077))
        ::chmod(name.constData(), 0700);
    const QString why = whyNotPrivate(folder);
    if (why.isEmpty())
        return {folder, {}};
    reasons.append(QStringLiteral("the folder \"%1\" cannot be used: %2").arg(folder, why));
    return {{},
            QStringLiteral("Tallicor found no folder of your own for the lock that keeps a second copy from "
                           "starting (%1), so it cannot tell whether another copy is running. It runs anyway; "
                           "start it only once.")
                .arg(reasons.join(QStringLiteral("; ")))};
}

} // namespace

QString SingleInstance::defaultLockPath()
{
    const PrivateFolder folder = findPrivateFolder();
    if (folder.path.isEmpty())
        return {};
    return QDir(folder.path).filePath(QStringLiteral("tallicor-%1.lock").arg(getuid()));
}

QString SingleInstance::privateFolderProblem()
{
    return findPrivateFolder().problem;
}

SingleInstance::SingleInstance(const QString& lockPath, QObject* parent)
    : QObject(parent)
    , m_lock(lockPath.isEmpty() ? nullptr : std::make_unique<QLockFile>(lockPath))
    , m_socketPath(lockPath.isEmpty() ? QString() : socketPathFor(lockPath))
{
    // Only a dead owner makes a lock stale, never its age.
    if (m_lock)
        m_lock->setStaleLockTime(0);
    else
        m_problem = privateFolderProblem();
}

SingleInstance::~SingleInstance()
{
    release();
}

bool SingleInstance::acquire()
{
    if (!m_lock) {
        // Without a folder of the user's own: told, and run anyway.
        qWarning("%s", qPrintable(m_problem));
        return true;
    }
    if (m_lock->isLocked())
        return true;
    bool locked = m_lock->tryLock(0);
    // A lock whose owner is gone is removed and taken.
    if (!locked && m_lock->error() == QLockFile::LockFailedError && m_lock->removeStaleLockFile())
        locked = m_lock->tryLock(0);
    if (locked) {
        m_problem.clear();
        listen();
        return true;
    }
    if (m_lock->error() == QLockFile::LockFailedError)
        return false; // a running copy holds it
    // Not held by anyone, yet not to be had: ending here would log no call at all.
    m_problem = QStringLiteral("Tallicor could not make its lock file \"%1\" (%2), so it cannot tell whether "
                               "another copy is running. It runs anyway; start it only once.")
                    .arg(QDir::toNativeSeparators(m_lock->fileName()),
                         m_lock->error() == QLockFile::PermissionError ? QStringLiteral("permission denied")
                                                                       : QStringLiteral("an unknown error"));
    qWarning("%s", qPrintable(m_problem));
    return true;
}

// One connection to the socket: read a line of a few bytes within its time, then closed.
class SingleInstance::Connection : public QObject
{
public:
    Connection(int fd, int timeMs, SingleInstance* owner)
        : QObject(owner)
        , m_fd(fd)
        , m_owner(owner)
        , m_readable(new QSocketNotifier(fd, QSocketNotifier::Read, this))
    {
        connect(m_readable, &QSocketNotifier::activated, this, [this] { read(); });
        QTimer::singleShot(timeMs, this, [this] { drop(); });
    }
    ~Connection() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

private:
    void read()
    {
        // Only a line of a few bytes is ever read from the system, whatever is sent.
        char buffer[kMaxLine];
        const ssize_t n = ::recv(m_fd, buffer, size_t(kMaxLine - m_line.size()), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        if (n <= 0) {
            drop();
            return;
        }
        m_line.append(buffer, n);
        const qsizetype end = m_line.indexOf('\n');
        if (end < 0) {
            if (m_line.size() >= kMaxLine)
                drop();
            return;
        }
        const QByteArray line = m_line.left(end + 1);
        drop();
        m_owner->heard(line);
    }
    void drop()
    {
        if (m_fd < 0)
            return;
        m_readable->setEnabled(false);
        ::close(m_fd);
        m_fd = -1;
        deleteLater();
    }

    int m_fd;
    SingleInstance* m_owner;
    QSocketNotifier* m_readable;
    QByteArray m_line;
};

namespace {

bool addressFor(const QString& path, sockaddr_un* address)
{
    const QByteArray name = QFile::encodeName(path);
    if (name.isEmpty() || size_t(name.size()) >= sizeof(address->sun_path))
        return false;
    *address = {};
    address->sun_family = AF_UNIX;
    std::memcpy(address->sun_path, name.constData(), size_t(name.size()));
    return true;
}

} // namespace

void SingleInstance::listen()
{
    const QByteArray name = QFile::encodeName(m_socketPath);
    sockaddr_un address{};
    if (!addressFor(m_socketPath, &address)) {
        // Without it a later start only ends, as if no copy were told; the program runs on.
        qWarning("Tallicor cannot listen on %s: the path is too long for a socket", name.constData());
        return;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        qWarning("Tallicor cannot listen on %s: %s", name.constData(), std::strerror(errno));
        return;
    }
    // Whoever holds the lock owns the socket: one left by a copy that crashed is removed.
    ::unlink(name.constData());
    // The file is made with the socket's own mode (less the umask): the user's alone from the
    // start, not only once changed after.
    ::fchmod(fd, 0600);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0
        || ::chmod(name.constData(), 0600) != 0 || ::listen(fd, kMaxConnections) != 0) {
        qWarning("Tallicor cannot listen on %s: %s", name.constData(), std::strerror(errno));
        ::close(fd);
        return;
    }
    m_listener = fd;
    m_listening = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_listening, &QSocketNotifier::activated, this, [this] { acceptPending(); });
}

void SingleInstance::acceptPending()
{
    while (true) {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return; // EAGAIN: none waits; anything else is tried again at the next wake
        }
        // Beyond the few it keeps, a connection is closed at once.
        if (m_connections >= kMaxConnections) {
            ::close(fd);
            continue;
        }
        ++m_connections;
        auto* connection = new Connection(fd, m_connectionTimeMs, this);
        connect(connection, &QObject::destroyed, this, [this] { --m_connections; });
    }
}

void SingleInstance::heard(const QByteArray& line)
{
    if (line == kShow)
        emit showRequested();
    else if (line == kCentral)
        emit centralChanged();
}

void SingleInstance::release()
{
    if (m_listener >= 0) {
        delete m_listening;
        m_listening = nullptr;
        ::close(m_listener);
        m_listener = -1;
        ::unlink(QFile::encodeName(m_socketPath).constData());
    }
    if (m_lock)
        m_lock->unlock();
}

bool SingleInstance::send(const QByteArray& line, int timeoutMs) const
{
    sockaddr_un address{};
    if (!addressFor(m_socketPath, &address))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Both the connection (when the running copy's queue is full) and the writing wait at most
    // the time given.
    const int ms = qMax(timeoutMs, 1);
    const timeval limit{ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    const bool sent = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0
                      && ::send(fd, line.constData(), size_t(line.size()), MSG_NOSIGNAL) == line.size();
    ::close(fd);
    return sent;
}

bool SingleInstance::askRunningToShow(int timeoutMs) const
{
    if (m_socketPath.isEmpty())
        return false;
    // The running copy may hold the lock a moment before it listens.
    const QDeadlineTimer deadline(timeoutMs);
    while (true) {
        if (send(kShow, int(deadline.remainingTime())))
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
}

bool SingleInstance::tellRunningCentralChanged(int timeoutMs) const
{
    if (m_socketPath.isEmpty())
        return false;
    return send(kCentral, timeoutMs);
}

} // namespace tallicor
