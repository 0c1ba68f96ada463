/*
 * Runs a copy of the built program for the tests and judges how it ended. The constructor copies
 * the bundle and prepares the line with tallicor-line; m_ok is set only if every step succeeds. A
 * test then calls start, waits with waitRunning, and once the process has ended asks
 * endedLoggingTheCall, which looks at the exit, the database and the files left over.
 */
#include "support/BundleCopy.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtTest>
#include <unistd.h>

BundleCopy::BundleCopy()
{
    const QString bundle = qEnvironmentVariable("TALLICOR_BUNDLE_DIR");
    if (bundle.isEmpty() || !m_db.isValid() || !m_runtime.isValid()) {
        qWarning("BundleCopy: run through ctest, which names the bundle");
        return;
    }
    for (const char* name : {"tallicor", "tallicor-line", "libPellwickMon.so", "PellwickMon.ini"}) {
        if (!QFile::copy(bundle + QLatin1Char('/') + QLatin1String(name), file(QLatin1String(name)))) {
            qWarning("BundleCopy: %s could not be copied", name);
            return;
        }
    }
    for (const char* name : {"tallicor", "tallicor-line"})
        QFile::setPermissions(file(QLatin1String(name)), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The second command runs only if the first one exits with 0.
    m_ok = line({QStringLiteral("simulate")}) && line({QStringLiteral("down")});
}

bool BundleCopy::line(const QStringList& args) const
{
    QProcess p;
    p.start(file(QStringLiteral("tallicor-line")), args);
    if (!p.waitForFinished(10000) || p.exitCode() != 0) {
        qWarning() << "tallicor-line" << args << p.readAllStandardError();
        return false;
    }
    return true;
}

bool BundleCopy::start(QProcess& program, const QStringList& extra) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    // Split at the first equals sign only, so A=b=c sets A to b=c. These come last and can replace
    // the two values set above.
    for (const QString& e : extra)
        env.insert(e.section(QLatin1Char('='), 0, 0), e.section(QLatin1Char('='), 1));
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(QDir::tempPath());
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(file(QStringLiteral("tallicor")), {});
    return program.waitForStarted();
}

// Comparing the process id keeps a lock file left by an earlier run from counting. Gives false at
// once if the program ends, otherwise when the time is up.
bool BundleCopy::waitRunning(const QProcess& program, int timeoutMs) const
{
    // The lock file holds its owner's process id on its first line.
    QFile lock(m_runtime.filePath(QStringLiteral("tallicor-%1.lock").arg(getuid())));
    const QByteArray pid = QByteArray::number(program.processId());
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < timeoutMs) {
        if (lock.open(QIODevice::ReadOnly)) {
            const QByteArray first = lock.readLine().trimmed();
            lock.close();
            if (first == pid)
                return true;
        }
        if (program.state() == QProcess::NotRunning)
            return false;
        QTest::qWait(10); // events go on: a test may serve the program meanwhile
    }
    return false;
}

// Call it only after the process has ended. The reason goes to why, which must not be null, and is
// written only on failure.
bool BundleCopy::endedLoggingTheCall(const QProcess& program, double before, double after, QString* why) const
{
    if (program.exitStatus() != QProcess::NormalExit || program.exitCode() != 0) {
        *why = QStringLiteral("the program did not end in order (exit code %1)").arg(program.exitCode());
        return false;
    }
    const QList<QVariantMap> rows = m_db.rows(QStringLiteral("SELECT * FROM OutBoundData"));
    if (rows.size() != 1) {
        *why = QStringLiteral("%1 rows logged").arg(rows.size());
        return false;
    }
    const double start = rows[0].value(QStringLiteral("Start")).toDouble();
    const double finish = rows[0].value(QStringLiteral("Finish")).toDouble();
    if (finish < before || finish > after || start >= finish) {
        *why = QStringLiteral("the call's finish is not when the program was told to end");
        return false;
    }
    // SQLite normally removes its -wal and -shm files when the last connection closes, so one
    // still there means the database was not closed in order.
    for (const QString& left : {m_db.path() + QStringLiteral("-wal"), m_db.path() + QStringLiteral("-shm"),
                                file(QStringLiteral("Call in progress.txt"))}) {
        if (QFile::exists(left)) {
            *why = left + QStringLiteral(" was left behind");
            return false;
        }
    }
    return true;
}
