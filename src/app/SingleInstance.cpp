#include "app/SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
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

void SingleInstance::listen()
{
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    m_server->setMaxPendingConnections(kMaxConnections);
    // Whoever holds the lock owns the socket: one left by a copy that crashed is removed.
    QLocalServer::removeServer(m_socketPath);
    if (!m_server->listen(m_socketPath)) {
        // Without it a later start only ends, as if no copy were told; the program runs on.
        qWarning("Tallicor cannot listen on %s: %s", qPrintable(m_socketPath), qPrintable(m_server->errorString()));
        return;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection())
            accept(socket);
    });
}

void SingleInstance::accept(QLocalSocket* socket)
{
    const auto drop = [socket] {
        socket->abort();
        socket->deleteLater();
    };
    if (m_connections >= kMaxConnections) {
        drop();
        return;
    }
    ++m_connections;
    connect(socket, &QObject::destroyed, this, [this] { --m_connections; });
    // Only a line of a few bytes is ever read from the system, whatever is sent.
    socket->setReadBufferSize(kMaxLine);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(m_connectionTimeMs, socket, drop);
    const auto read = [this, socket, drop] {
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() >= kMaxLine)
                drop();
            return;
        }
        const QByteArray line = socket->readLine(kMaxLine + 1);
        drop();
        if (line == kShow)
            emit showRequested();
        else if (line == kCentral)
            emit centralChanged();
    };
    connect(socket, &QLocalSocket::readyRead, this, read);
    // Bytes that came with the connection are there already.
    if (socket->bytesAvailable() > 0)
        read();
}

void SingleInstance::release()
{
    if (m_server) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
    if (m_lock)
        m_lock->unlock();
}

bool SingleInstance::askRunningToShow(int timeoutMs) const
{
    if (m_socketPath.isEmpty())
        return false;
    // The running copy may hold the lock a moment before it listens.
    const QDeadlineTimer deadline(timeoutMs);
    while (true) {
        QLocalSocket socket;
        socket.connectToServer(m_socketPath);
        if (socket.waitForConnected(int(deadline.remainingTime()))) {
            socket.write(kShow);
            return socket.waitForBytesWritten(int(deadline.remainingTime()));
        }
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
}

bool SingleInstance::tellRunningCentralChanged(int timeoutMs) const
{
    if (m_socketPath.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(kCentral);
    return socket.waitForBytesWritten(timeoutMs);
}

} // namespace tallicor
