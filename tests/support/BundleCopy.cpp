#include "support/BundleCopy.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QtTest>
#include <unistd.h>

BundleCopy::BundleCopy(const TestDatabase& db)
    : m_db(db)
{
}

BundleCopy::~BundleCopy()
{
    stop();
}

QString BundleCopy::file(const QString& name) const
{
    return m_db.dir() + QLatin1Char('/') + name;
}

bool BundleCopy::lay(QString* error)
{
    const QString bundle = qEnvironmentVariable("TALLICOR_BUNDLE_DIR");
    if (bundle.isEmpty()) {
        *error = QStringLiteral("run through ctest, which names the bundle");
        return false;
    }
    for (const char* name : {"tallicor", "tallicor-line", "libPellwickMon.so", "PellwickMon.ini"}) {
        const QString n = QLatin1String(name);
        QFile::remove(file(n));
        if (!QFile::copy(bundle + QLatin1Char('/') + n, file(n))) {
            *error = QStringLiteral("cannot copy ") + n;
            return false;
        }
    }
    for (const char* name : {"tallicor", "tallicor-line"})
        QFile::setPermissions(file(QLatin1String(name)), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (!line({QStringLiteral("simulate")}) || !line({QStringLiteral("down")})) {
        *error = QStringLiteral("tallicor-line failed");
        return false;
    }
    return true;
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

bool BundleCopy::start(const QStringList& environment)
{
    stop();
    // A copy killed before leaves its lock behind; the next one takes it over.
    const QString lock = m_runtime.filePath(QStringLiteral("tallicor-%1.lock").arg(getuid()));
    QFile::remove(lock);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    for (const QString& e : environment)
        env.insert(e.section(QLatin1Char('='), 0, 0), e.section(QLatin1Char('='), 1));
    m_program = std::make_unique<QProcess>();
    m_program->setProcessEnvironment(env);
    m_program->setWorkingDirectory(QDir::tempPath());
    m_program->setProcessChannelMode(QProcess::MergedChannels);
    m_program->start(file(QStringLiteral("tallicor")), {});
    if (!m_program->waitForStarted())
        return false;
    QDeadlineTimer deadline(15000);
    while (!QFile::exists(lock)) {
        if (deadline.hasExpired() || m_program->state() == QProcess::NotRunning)
            return false;
        QThread::msleep(50);
    }
    return true;
}

void BundleCopy::stop()
{
    if (m_program && m_program->state() != QProcess::NotRunning) {
        m_program->kill();
        m_program->waitForFinished(5000);
    }
}
