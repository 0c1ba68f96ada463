/*
 * Sets up a private PostgreSQL cluster by running initdb and pg_ctl as child processes, and
 * queries it through libpq. start() makes the cluster if there is none yet, picks a port, starts
 * the server and proves it up with a query; useTls() and setMaxConnections() therefore have to
 * come before the first start. What the object knows of the live server it reads back from files
 * under m_root: the pid file for signals, the log for error texts. pause(), resume() and kill()
 * bypass pg_ctl and signal the processes found in /proc. Admin SQL goes over the Unix socket,
 * logins under test over loopback TCP.
 */
#include "support/PgServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTextStream>
#include <QThread>
#include <arpa/inet.h>
#include <csignal>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// initdb creates this role as the superuser and adminConninfo() logs in as it, so both have to use
// the same name.
constexpr const char* kAdmin = "tallicor";

// Binds a socket to port 0 (sin_port stays zero), lets the kernel choose a free port and reads it
// back with getsockname. The port is not reserved once the socket is closed, which is why start()
// can try more than once. Returns 0 when the bind fails.
int freeLoopbackPort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0
        && ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

bool asRoot()
{
    return geteuid() == 0;
}

// Hands a path to "nobody", who runs the server when the test runs as root.
void giveToServer(const QString& path)
{
    // These numeric ids have to mean the same account as the nobody and nogroup that run() gives
    // to setpriv, or the server could not write to its own folders.
    if (asRoot() && ::chown(QFile::encodeName(path).constData(), 65534, 65534) != 0)
        qWarning("chown %s failed", qPrintable(path));
}

// Opens a connection of its own for one statement and closes it again, so settings, temporary
// tables or an open transaction do not carry over to the next call. Values travel as text and the
// server infers their types; a null QVariant becomes SQL NULL. Result rows are appended to rows,
// which is not cleared first; rows and error may both be null.
bool pqExec(
    const QString& conninfo, const QString& sql, const QVariantList& values, QList<QStringList>* rows, QString* error)
{
    PGconn* c = PQconnectdb(conninfo.toUtf8().constData());
    auto say = [&](const QString& text) {
        if (error)
            *error = text.trimmed();
    };
    if (PQstatus(c) != CONNECTION_OK) {
        say(QString::fromUtf8(PQerrorMessage(c)));
        PQfinish(c);
        return false;
    }
    // texts owns the bytes that params points into, so it has to live until PQexecParams returns.
    // Growing the list moves the QByteArray objects but not their heap buffers, so pointers taken
    // earlier stay valid.
    QList<QByteArray> texts;
    std::vector<const char*> params;
    for (const QVariant& v : values) {
        texts.append(v.toString().toUtf8());
        params.push_back(v.isNull() ? nullptr : texts.last().constData());
    }
    PGresult* r
        = PQexecParams(c, sql.toUtf8().constData(), int(params.size()), nullptr, params.data(), nullptr, nullptr, 0);
    const ExecStatusType st = PQresultStatus(r);
    // A statement without a result set ends in PGRES_COMMAND_OK, a query in PGRES_TUPLES_OK even
    // with no rows; other states count as failure here.
    const bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
    if (!ok)
        say(QString::fromUtf8(PQresultErrorMessage(r)));
    if (ok && rows) {
        for (int i = 0; i < PQntuples(r); ++i) {
            QStringList row;
            // SQL NULL becomes a null QString and empty text an empty one that is not null, so
            // isNull() can still tell them apart.
            for (int f = 0; f < PQnfields(r); ++f)
                row.append(PQgetisnull(r, i, f) ? QString() : QString::fromUtf8(PQgetvalue(r, i, f)));
            rows->append(row);
        }
    }
    PQclear(r);
    PQfinish(c);
    return ok;
}

} // namespace

PgServer::PgServer()
{
    // The folder must be passable by the server's user; what is inside belongs to it.
    QFile::setPermissions(m_dir.path(),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ExeGroup
            | QFileDevice::ExeOther);
    m_root = m_dir.path() + QStringLiteral("/pg");
    QDir().mkpath(m_root);
    // initdb runs as the server's user and creates the data folder in here, so the ownership has
    // to change before initCluster().
    giveToServer(m_root);
}

// An immediate stop skips the shutdown checkpoint, which does not matter because m_dir deletes the
// data right after this body. A server still paused does not react to pg_ctl, so that attempt
// fails and kill() ends it: SIGKILL also works on stopped processes.
PgServer::~PgServer()
{
    if (isRunning()) {
        QString ignored;
        if (!run({ binDir() + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), m_root + QStringLiteral("/data"),
                     QStringLiteral("-m"), QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop") },
                &ignored))
            kill(&ignored);
    }
}

QString PgServer::binDir()
{
    const QDir lib(QStringLiteral("/usr/lib/postgresql"));
    QStringList versions = lib.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    // Compares versions as numbers, newest first: 9, 15 and 16 give 16, 15, 9, where a sort by
    // name would put 9 ahead. A name that is not a whole number counts as 0 and goes last. The
    // first folder with both initdb and pg_ctl wins.
    std::sort(
        versions.begin(), versions.end(), [](const QString& a, const QString& b) { return a.toInt() > b.toInt(); });
    for (const QString& v : versions) {
        const QString bin = lib.filePath(v + QStringLiteral("/bin"));
        if (QFile::exists(bin + QStringLiteral("/initdb")) && QFile::exists(bin + QStringLiteral("/pg_ctl")))
            return bin;
    }
    return {};
}

// Only remembers the paths. initCluster() copies the files, so a call after the first start
// changes nothing.
void PgServer::useTls(const QString& certFile, const QString& keyFile)
{
    m_cert = certFile;
    m_key = keyFile;
}

QString PgServer::socketDir() const
{
    return m_root + QStringLiteral("/sock");
}

QString PgServer::adminConninfo() const
{
    // A host that is a folder path makes libpq use the Unix socket in it, and the port is part of
    // that socket's file name. The timeout makes connecting to a paused server fail after about
    // ten seconds instead of hanging.
    return QStringLiteral("host='%1' port=%2 dbname=postgres user=%3 connect_timeout=10")
        .arg(socketDir())
        .arg(m_port)
        .arg(QString::fromLatin1(kAdmin));
}

QString PgServer::tcpConninfo(const QString& user, const QString& extra) const
{
    QString s = QStringLiteral("host=127.0.0.1 port=%1 dbname=postgres user='%2'").arg(m_port).arg(user);
    // In a conninfo string the later of two equal keywords wins, so extra can also override what
    // is set above, such as dbname.
    if (!extra.isEmpty())
        s += QLatin1Char(' ') + extra;
    return s;
}

// Runs one command to its end and counts a failed start, a timeout, a crash or a nonzero exit code
// as failure. error must not be null, as it is written on failure with the command line and its
// output; on success it is left alone.
bool PgServer::run(const QStringList& command, QString* error, int timeoutMs) const
{
    QStringList full = command;
    if (asRoot())
        full = QStringList { QStringLiteral("setpriv"), QStringLiteral("--reuid=nobody"),
            QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups") }
            + command;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // The child may run as nobody, who need not have access to the test's own working folder;
    // m_root belongs to that user.
    p.setWorkingDirectory(m_root);
    p.start(full.first(), full.mid(1));
    if (!p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        // Still running here means the timeout passed. The second wait reaps the killed process
        // before its output is read.
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished();
        }
        *error = full.join(QLatin1Char(' ')) + QStringLiteral(": ") + QString::fromLocal8Bit(p.readAll());
        return false;
    }
    return true;
}

bool PgServer::initCluster(QString* error)
{
    const QString bin = binDir();
    if (bin.isEmpty()) {
        *error = QStringLiteral("PostgreSQL is not installed (no /usr/lib/postgresql/*/bin/initdb)");
        return false;
    }
    // --no-sync skips flushing the files initdb writes and has no effect on the fsync setting of
    // the server that runs later.
    if (!run({ bin + QStringLiteral("/initdb"), QStringLiteral("-D"), m_root + QStringLiteral("/data"),
                 QStringLiteral("-U"), QString::fromLatin1(kAdmin), QStringLiteral("--auth-local=trust"),
                 QStringLiteral("--auth-host=scram-sha-256"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                 QStringLiteral("--locale=C"), QStringLiteral("--no-sync") },
            error))
        return false;
    // These are made by the test's own user, beside the data folder rather than in it, and then
    // handed over so that the server can create its socket and log there.
    for (const char* sub : { "sock", "log" }) {
        QDir().mkpath(m_root + QLatin1Char('/') + QLatin1String(sub));
        giveToServer(m_root + QLatin1Char('/') + QLatin1String(sub));
    }
    QFile conf(m_root + QStringLiteral("/data/postgresql.conf"));
    if (!conf.open(QIODevice::Append | QIODevice::Text)) {
        *error = conf.errorString();
        return false;
    }
    QTextStream t(&conf);
    // When a setting occurs twice in postgresql.conf the last one counts, so these lines override
    // what initdb wrote. The port is left out because start() passes it with -p and may change it
    // between attempts.
    t << "\nlisten_addresses = '127.0.0.1'\n"
      << "unix_socket_directories = '" << socketDir() << "'\n"
      << "max_connections = " << m_maxConnections << "\n"
      << "password_encryption = 'scram-sha-256'\n";
    if (!m_cert.isEmpty()) {
        const QString cert = m_root + QStringLiteral("/data/server.crt");
        const QString key = m_root + QStringLiteral("/data/server.key");
        if (!QFile::copy(m_cert, cert) || !QFile::copy(m_key, key)) {
            *error = QStringLiteral("the server's certificate could not be copied");
            return false;
        }
        // PostgreSQL refuses a private key that its group or others can access. The relative names
        // written below are resolved against the data folder, where the copies lie.
        QFile::setPermissions(key, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        giveToServer(cert);
        giveToServer(key);
        t << "ssl = on\nssl_cert_file = 'server.crt'\nssl_key_file = 'server.key'\n";
    }
    m_made = true;
    return true;
}

// Chooses a port on the first start and keeps it for later ones, so connection strings and
// password files stay valid across stop() or kill(). Only a failed bind leads to a new port, up to
// five attempts in all; callers should read port() after this returns.
bool PgServer::start(QString* error)
{
    if (!m_made && !initCluster(error))
        return false;
    // Another program may take the port chosen between the choice and the start: try again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (m_port == 0 || attempt > 0)
            m_port = freeLoopbackPort();
        QString why;
        if (run({ binDir() + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), m_root + QStringLiteral("/data"),
                    QStringLiteral("-l"), m_root + QStringLiteral("/log/server.log"), QStringLiteral("-o"),
                    QStringLiteral("-p %1").arg(m_port), QStringLiteral("-w"), QStringLiteral("-t"),
                    QStringLiteral("60"), QStringLiteral("start") },
                &why)) {
            // Up means answering a query, not just a process that has started.
            QList<QStringList> rows;
            if (exec(QStringLiteral("SELECT 1"), {}, &rows, &why) && rows.value(0).value(0) == QLatin1String("1"))
                return true;
        }
        *error = why + QStringLiteral("\n") + serverLog();
        // Another cause would fail again on a new port, so the loop ends at once. The cluster's C
        // locale keeps the server's messages in English, which this match relies on.
        if (!serverLog().contains(QLatin1String("could not bind")))
            return false;
    }
    return false;
}

// Fast mode disconnects clients, rolls back their transactions and writes a checkpoint. Data and
// port are kept for the next start().
bool PgServer::stop(QString* error)
{
    return run({ binDir() + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), m_root + QStringLiteral("/data"),
                   QStringLiteral("-m"), QStringLiteral("fast"), QStringLiteral("-w"), QStringLiteral("stop") },
        error);
}

// The first line of postmaster.pid is the main process's id. A server ended by SIGKILL leaves the
// file behind, so callers also probe the id with signal 0 before relying on it.
qint64 PgServer::postmasterPid() const
{
    QFile f(m_root + QStringLiteral("/data/postmaster.pid"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return f.readLine().trimmed().toLongLong();
}

bool PgServer::isRunning() const
{
    const qint64 pid = postmasterPid();
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

namespace {

    // The postmaster and its children.
    QList<pid_t> serverProcesses(qint64 postmaster)
    {
        // The postmaster goes first, followed by the processes that name it as their parent at
        // this moment.
        QList<pid_t> all { pid_t(postmaster) };
        const QStringList procs = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
        for (const QString& p : procs) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(p));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray s = stat.readAll();
            // The program name in parentheses may itself hold spaces or brackets, so fields are
            // counted from the last ')'. "42 (postgres) S 40 1" leaves "S 40 1": fields[0] is the
            // state and fields[1] the parent, 40.
            const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 1 && fields[1].toLongLong() == postmaster)
                all.append(pid_t(p.toLongLong()));
        }
        return all;
    }

    // The one-letter state from /proc, or 0 when the process is gone.
    char processState(pid_t pid)
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return 0;
        const QByteArray s = stat.readAll();
        const int at = s.lastIndexOf(')') + 2;
        // Without a ')' lastIndexOf gives -1 and at is 1, which the first test rejects.
        return at > 1 && at < s.size() ? s.at(at) : 0;
    }

} // namespace

bool PgServer::pause(QString* error)
{
    const qint64 pid = postmasterPid();
    if (pid <= 0 || ::kill(pid_t(pid), 0) != 0) {
        *error = QStringLiteral("the server is not running");
        return false;
    }
    // The main process first, so that it forks no new process while the others are stopped;
    // a process that has just ended stays a zombie its stopped parent cannot reap, and runs
    // nothing either.
    const auto still = [](pid_t p) {
        const char state = processState(p);
        return state == 'T' || state == 'Z' || state == 'X' || state == 0;
    };
    // One limit of 30 seconds for the whole server, not for each process. If it passes, processes
    // already stopped stay so until resume() or kill().
    QDeadlineTimer deadline(30000);
    ::kill(pid_t(pid), SIGSTOP);
    // SIGSTOP takes effect some time after kill() returns. Listing the children before the state
    // is really T could miss one forked in between.
    while (processState(pid_t(pid)) != 'T') {
        if (deadline.hasExpired()) {
            *error = QStringLiteral("the server's main process is not stopped");
            return false;
        }
        QThread::msleep(5);
    }
    for (pid_t p : serverProcesses(pid)) {
        ::kill(p, SIGSTOP);
        while (!still(p)) {
            if (deadline.hasExpired()) {
                *error = QStringLiteral("the server's process %1 did not stop (state %2)")
                             .arg(p)
                             .arg(QLatin1Char(processState(p)));
                return false;
            }
            QThread::msleep(5);
        }
    }
    return true;
}

bool PgServer::resume(QString* error)
{
    const qint64 pid = postmasterPid();
    if (pid <= 0 || ::kill(pid_t(pid), 0) != 0) {
        *error = QStringLiteral("the server is not running");
        return false;
    }
    // Does not wait for the processes to run again. The postmaster is in the list as well, so it
    // goes on forking for new connections.
    for (pid_t p : serverProcesses(pid))
        ::kill(p, SIGCONT);
    return true;
}

bool PgServer::kill(QString* error)
{
    const qint64 pid = postmasterPid();
    if (pid <= 0 || ::kill(pid_t(pid), 0) != 0) {
        *error = QStringLiteral("the server is not running");
        return false;
    }
    // The list has to be made before the first SIGKILL: once the postmaster is dead its children
    // get another parent and could no longer be found through it.
    const QList<pid_t> all = serverProcesses(pid);
    for (pid_t p : all)
        ::kill(p, SIGKILL);
    // Gone means reaped: a zombie still holds the server's shared memory for the next start.
    QDeadlineTimer deadline(30000);
    for (pid_t p : all) {
        while (QFile::exists(QStringLiteral("/proc/%1").arg(p))) {
            if (deadline.hasExpired()) {
                *error = QStringLiteral("the server's process %1 did not go").arg(p);
                return false;
            }
            QThread::msleep(20);
        }
    }
    return true;
}

bool PgServer::exec(const QString& sql, const QVariantList& values, QList<QStringList>* rows, QString* error) const
{
    return pqExec(adminConninfo(), sql, values, rows, error);
}

// The first field of the first row. No row and SQL NULL both give a null string, while a failed
// query gives "<error>", so the two cases do not look alike in a comparison.
QString PgServer::scalar(const QString& sql, const QVariantList& values) const
{
    QList<QStringList> rows;
    QString error;
    if (!exec(sql, values, &rows, &error)) {
        qWarning("%s: %s", qPrintable(sql), qPrintable(error));
        return QStringLiteral("<error>");
    }
    return rows.value(0).value(0);
}

bool PgServer::execAs(
    const QString& user, const QString& password, const QString& sql, const QVariantList& values, QString* error) const
{
    // TCP rather than the socket, because socket logins are trusted and would not check the
    // password.
    const QString conn = tcpConninfo(user) + QStringLiteral(" password='%1'").arg(password);
    return pqExec(conn, sql, values, nullptr, error);
}

bool PgServer::setPassword(const QString& role, const QString& password, QString* error) const
{
    QList<QStringList> rows;
    if (!exec(QStringLiteral("SELECT format('ALTER ROLE %I PASSWORD %L', $1::text, $2::text)"), { role, password },
            &rows, error))
        return false;
    return exec(rows.value(0).value(0), {}, nullptr, error);
}

// The entries hold for this port, so write the file after start() has settled it. Returns an empty
// path when the file cannot be opened.
QString PgServer::writePassFile(const QString& dir, const QList<QPair<QString, QString>>& logins, int port)
{
    const QString path = dir + QStringLiteral("/pgpass");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return {};
    // libpq ignores a password file that group or others can access; the mode is set before a
    // password is written.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QTextStream t(&f);
    for (const auto& [user, password] : logins) {
        // libpq looks up the host as the connection string spells it, so both spellings need an
        // entry.
        t << "127.0.0.1:" << port << ":*:" << user << ":" << password << "\n";
        t << "localhost:" << port << ":*:" << user << ":" << password << "\n";
    }
    return path;
}

QString PgServer::serverLog() const
{
    QFile f(m_root + QStringLiteral("/log/server.log"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Only the last 4000 bytes, enough for an error message; empty when there is no log yet.
    return QString::fromLocal8Bit(f.readAll().right(4000));
}
