#pragma once

#include "support/TestDatabase.h"

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

// A private copy of the real bundle with a fresh call database, run on the probe library's
// simulated line. Each copy has its own folder and its own runtime folder, so that tests running
// at the same time share neither a database nor the single-instance lock.
class BundleCopy
{
public:
    BundleCopy();

    bool isValid() const { return m_ok; }
    TestDatabase& db() { return m_db; }
    QString file(const QString& name) const { return m_db.dir() + QLatin1Char('/') + name; }

    // tallicor-line with these arguments; false (with a warning) when it fails.
    bool line(const QStringList& args) const;
    // Starts the program in program; the environment is the test's, offscreen, with extra added.
    bool start(QProcess& program, const QStringList& extra = {}) const;
    // Waits until the program started as program holds its single-instance lock: it has its
    // database open and its timer running.
    bool waitRunning(const QProcess& program, int timeoutMs = 10000) const;
    // After a run with one call that was going on when the program was told to end between
    // before and after: it ended in order, logged that call once ending then, and left nothing
    // beside the database (no log, no record of a call in progress). False with the reason.
    bool endedLoggingTheCall(const QProcess& program, double before, double after, QString* why) const;
    // The program's runtime folder, where its single-instance lock and socket are.
    QString runtimeDir() const { return m_runtime.path(); }
    int rows() const { return m_db.scalar(QStringLiteral("SELECT COUNT(*) FROM OutBoundData")).toInt(); }

private:
    TestDatabase m_db;
    QTemporaryDir m_runtime;
    bool m_ok = false;
};
