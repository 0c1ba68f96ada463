#pragma once

#include "support/TestDatabase.h"

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

// The real program run from a copy of the build's bundle in a test database's folder, on the
// probe library's simulated line, with a runtime folder of its own so that its single-instance
// lock never meets another test's.
class BundleCopy
{
public:
    explicit BundleCopy(const TestDatabase& db);
    ~BundleCopy();

    // Copies the program, the line tool and the probe, and sets the line to simulated and down.
    bool lay(QString* error);
    QString file(const QString& name) const;

    // Runs tallicor-line with args, e.g. {"up", "2"}.
    bool line(const QStringList& args) const;

    // Starts the program and waits until it holds its lock. Extra environment, e.g. a fake time.
    bool start(const QStringList& environment = {});
    QProcess& program() { return *m_program; }
    // Kills the program if it still runs.
    void stop();

private:
    const TestDatabase& m_db;
    QTemporaryDir m_runtime;
    std::unique_ptr<QProcess> m_program;
};
