#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

// A PostgreSQL server of the test's own, in a temporary folder, on a private socket folder and
// a free loopback port. As root, initdb and postgres (which refuse root) run as "nobody". Local
// socket logins are trusted (the administrator "tallicor"); loopback TCP logins need a password
// (scram-sha-256). Stopped and removed with the object.
class PgServer
{
public:
    PgServer();
    ~PgServer();
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    // Where the server's programs are; empty when PostgreSQL is not installed (skip, saying so).
    static QString binDir();

    // With TLS: the server's certificate and key (PEM) are taken from these files.
    void useTls(const QString& certFile, const QString& keyFile);
    // More connections than the default 100, for load runs.
    void setMaxConnections(int n) { m_maxConnections = n; }

    // Makes the cluster on the first start; later starts reuse its data. Returns once a
    // connection has really been made and answered. False with error.
    bool start(QString* error);
    // A fast, orderly stop (pg_ctl -m fast). False with error.
    bool stop(QString* error);
    // SIGKILL to the server and every process of it, waiting until all are gone.
    bool kill(QString* error);
    bool isRunning() const;
    // SIGSTOP to the server and every process of it, returning once each is really stopped
    // (state T): connections are taken by the kernel and never answered. resume() sends SIGCONT.
    bool pause(QString* error);
    bool resume(QString* error);

    int port() const { return m_port; }
    QString socketDir() const;
    // The administrator over the private socket.
    QString adminConninfo() const;
    // A login over loopback TCP (needs a password: see passFile).
    QString tcpConninfo(const QString& user, const QString& extra = QString()) const;

    // Admin SQL with bound values, through libpq itself; rows as texts. False with error.
    bool exec(const QString& sql, const QVariantList& values = {}, QList<QStringList>* rows = nullptr,
        QString* error = nullptr) const;
    QString scalar(const QString& sql, const QVariantList& values = {}) const;
    // Runs sql as another login over TCP with its password; false with the server's text.
    bool execAs(const QString& user, const QString& password, const QString& sql, const QVariantList& values,
        QString* error) const;
    // Gives a login this password.
    bool setPassword(const QString& role, const QString& password, QString* error = nullptr) const;
    // Writes a libpq password file (mode 0600) for these logins on this server into dir.
    static QString writePassFile(const QString& dir, const QList<QPair<QString, QString>>& logins, int port);

    QString serverLog() const;
    // The server's main process; 0 when it is not running.
    qint64 postmasterPid() const;

private:
    bool run(const QStringList& command, QString* error, int timeoutMs = 60000) const;
    bool initCluster(QString* error);

    QTemporaryDir m_dir;
    QString m_root;
    int m_port = 0;
    int m_maxConnections = 100;
    QString m_cert;
    QString m_key;
    bool m_made = false;
};
