#pragma once

#include <QSqlDatabase>
#include <QString>

// Another program's write lock on a call database (BEGIN IMMEDIATE on a connection of its own),
// held from construction until release or destruction.
class WriteLock
{
public:
    explicit WriteLock(const QString& path);
    ~WriteLock();
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

    bool isHeld() const { return m_held; }
    void release();

private:
    QString m_connection;
    bool m_held = false;
};
