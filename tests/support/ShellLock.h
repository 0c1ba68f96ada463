#pragma once

#include <QProcess>
#include <QString>

// Whether some connection holds the write lock on the database at path: a write transaction of
// our own that waits for nothing must be refused as busy. Says why not, where it cannot tell.
bool writeLockIsTaken(const QString& path, QString* why = nullptr);

// Another program holding the write lock on a call database: the sqlite3 shell in a
// transaction, as a user's own session would hold it. start() returns true only once the lock
// is really held, checked from this side; the shell stops at its first error, so it never
// goes on without the lock.
class ShellLock
{
public:
    ShellLock() = default;
    ~ShellLock();
    ShellLock(const ShellLock&) = delete;
    ShellLock& operator=(const ShellLock&) = delete;

    // begin is "BEGIN IMMEDIATE" or "BEGIN EXCLUSIVE". False with the reason in why; skip is
    // set when no sqlite3 shell can be run here.
    bool start(const QString& path, QString* why, bool* skip = nullptr, const char* begin = "BEGIN IMMEDIATE");
    // Ends the transaction and the shell.
    bool release();

private:
    QProcess m_shell;
};
