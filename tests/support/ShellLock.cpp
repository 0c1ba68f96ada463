#include "support/ShellLock.h"

#include <QElapsedTimer>
#include <QFile>
#include <sqlite3.h>

bool writeLockIsTaken(const QString& path, QString* why)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        if (why)
            *why = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_close_v2(db);
        return false;
    }
    sqlite3_busy_timeout(db, 0);
    const int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (why)
        *why = rc == SQLITE_OK ? QStringLiteral("no one holds the write lock") : QString::fromUtf8(sqlite3_errmsg(db));
    if (rc == SQLITE_OK)
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
    return rc == SQLITE_BUSY;
}

ShellLock::~ShellLock()
{
    if (m_shell.state() != QProcess::NotRunning) {
        m_shell.kill();
        m_shell.waitForFinished(5000);
    }
}

bool ShellLock::start(const QString& path, QString* why, bool* skip, const char* begin)
{
    if (skip)
        *skip = false;
    m_shell.setProcessChannelMode(QProcess::MergedChannels);
    m_shell.start(QStringLiteral("sqlite3"), {path});
    if (!m_shell.waitForStarted()) {
        *why = QStringLiteral("sqlite3 cannot be run: ") + m_shell.errorString();
        if (skip)
            *skip = true;
        return false;
    }
    // The shell waits up to 10 s for a writer it meets (the program logging a call); with
    // .bail it ends at a refused BEGIN instead of going on without the lock.
    m_shell.write(QByteArray(".bail on\n.timeout 10000\n") + begin + ";\n.print holding\n");
    QByteArray said;
    QElapsedTimer waited;
    waited.start();
    while (!said.contains("holding") && m_shell.state() == QProcess::Running && waited.elapsed() < 15000) {
        m_shell.waitForReadyRead(1000);
        said += m_shell.readAll();
    }
    if (!said.contains("holding")) {
        *why = QStringLiteral("the sqlite3 shell did not take the lock: ") + QString::fromLocal8Bit(said).trimmed();
        return false;
    }
    // "holding" says the shell got past its BEGIN; the database says whether the lock is held.
    QString state;
    if (!writeLockIsTaken(path, &state)) {
        *why = QStringLiteral("the sqlite3 shell said it held the lock, but the database is not locked (%1)").arg(state);
        return false;
    }
    return true;
}

bool ShellLock::release()
{
    if (m_shell.state() != QProcess::Running)
        return false;
    m_shell.write("ROLLBACK;\n.quit\n");
    return m_shell.waitForFinished(10000) && m_shell.exitCode() == 0;
}
