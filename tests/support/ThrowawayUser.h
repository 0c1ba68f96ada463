#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>
#include <pwd.h>
#include <unistd.h>

namespace testsupport {

// A local user made for one test and removed after it (useradd and userdel, so root only): the
// second user on the machine, who must not read the call log nor plant names for it. No home
// folder is made. Another test making its own at the same moment holds the system's lock on
// the user database a moment, so each step is tried a few times.
class ThrowawayUser
{
public:
    explicit ThrowawayUser(const QString& stem)
        : m_name(QStringLiteral("%1%2").arg(stem).arg(QCoreApplication::applicationPid()))
    {
        if (::geteuid() != 0)
            return;
        if (!retry(QStringLiteral("useradd"), {QStringLiteral("-M"), QStringLiteral("-s"), QStringLiteral("/usr/sbin/nologin"), m_name}))
            return;
        if (const passwd* pw = ::getpwnam(m_name.toLocal8Bit().constData())) {
            m_uid = pw->pw_uid;
            m_gid = pw->pw_gid;
            m_ok = true;
        }
    }
    ~ThrowawayUser()
    {
        if (m_ok)
            retry(QStringLiteral("userdel"), {m_name});
    }
    ThrowawayUser(const ThrowawayUser&) = delete;
    ThrowawayUser& operator=(const ThrowawayUser&) = delete;

    // Why there is no such user; empty when there is one.
    QString problem() const
    {
        if (m_ok)
            return {};
        return ::geteuid() != 0 ? QStringLiteral("only root can make a second user for the test")
                                : QStringLiteral("useradd could not make the user %1").arg(m_name);
    }
    QString name() const { return m_name; }
    uid_t uid() const { return m_uid; }
    gid_t gid() const { return m_gid; }

    // The command line that runs a program as this user, with no other group.
    QStringList as(const QString& program, const QStringList& args = {}) const
    {
        return QStringList{QStringLiteral("--reuid=%1").arg(m_uid), QStringLiteral("--regid=%1").arg(m_gid),
                           QStringLiteral("--clear-groups"), program}
            + args;
    }
    // Runs a program as this user; its exit code (-1 when it did not end within 30 s), its
    // output and errors in output.
    int run(const QString& program, const QStringList& args, QByteArray* output = nullptr) const
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("setpriv"), as(program, args));
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished();
            return -1;
        }
        if (output)
            *output = p.readAll();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

private:
    static bool retry(const QString& program, const QStringList& args)
    {
        for (int i = 0; i < 50; ++i) {
            QProcess p;
            p.setProcessChannelMode(QProcess::MergedChannels);
            p.start(program, args);
            if (!p.waitForFinished(30000))
                return false;
            if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
                return true;
            // Exit code 10 (userdel) and 1 (useradd) are a lock held by another useradd.
            if (!p.readAll().contains("lock"))
                return false;
            QThread::msleep(100);
        }
        return false;
    }

    QString m_name;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    bool m_ok = false;
};

} // namespace testsupport
