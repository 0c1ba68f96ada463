#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

class QSocketNotifier;

namespace tallicor {

// One running copy per user: a lock file in a folder of the user's own. A lock left by a copy
// that crashed names a process that no longer runs, so it does not block the next start.
// The copy holding the lock listens on a local socket beside it, through which a later start
// asks it to show its main window before that later copy ends. The socket is a plain Unix
// socket watched by the event loop, so that the program maps no network library for it.
//
// The folder is never one where another user could make the names first (a shared /tmp):
// another user's lock would end every start, and their socket would hear its requests. It is
// the runtime folder when that is the user's (owned by the user, mode 0700, not a symlink),
// else a folder of the program's own in the user's cache folder, checked the same way.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    // What the socket accepts of anyone: a line of a few bytes, a few connections at once, each
    // for a moment. Nothing more is read or kept, so a flood neither grows the program nor uses
    // up its descriptors.
    static constexpr int kMaxLine = 16;
    static constexpr int kMaxConnections = 8;
    static constexpr int kConnectionTimeMs = 2000;

    // The lock file used when none is given; empty when the user has no folder of their own
    // for it (privateFolderProblem() then says why).
    static QString defaultLockPath();
    // Why no folder of the user's own could be had for the lock; empty when one could.
    static QString privateFolderProblem();

    explicit SingleInstance(const QString& lockPath = defaultLockPath(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this copy is to run: it now holds the lock (and listens), or no lock could be
    // had at all, which problem() then tells. False when another running copy holds it.
    bool acquire();
    void release();
    // Why this copy runs without the lock, for the user; empty while it holds it.
    QString problem() const { return m_problem; }

    // Asks the copy that holds the lock to show its main window; false when none answered
    // within the time given.
    bool askRunningToShow(int timeoutMs = 2000) const;

    // Tells the copy that holds the lock that its call database's central log setting may have
    // changed (tallicor-central join or leave), so that it takes the change up without a
    // restart. One try, no retry: false at once when no copy listens.
    bool tellRunningCentralChanged(int timeoutMs = 2000) const;

    QString socketPath() const { return m_socketPath; }
    QString lockPath() const { return m_lock ? m_lock->fileName() : QString(); }
    // The connections to the socket open now.
    int connectionCount() const { return m_connections; }
    // How long a connection may stay (kConnectionTimeMs unless set).
    void setConnectionTimeMs(int ms) { m_connectionTimeMs = ms; }

signals:
    // A later start asked for the main window.
    void showRequested();
    // tallicor-central changed the central log setting of a call database.
    void centralChanged();

private:
    class Connection;
    void listen();
    void acceptPending();
    // What a connection sent, once a line came.
    void heard(const QByteArray& line);
    // One try at sending a line to the socket within the time given; false when nobody took it.
    bool send(const QByteArray& line, int timeoutMs) const;

    std::unique_ptr<QLockFile> m_lock;
    QString m_socketPath;
    QString m_problem;
    int m_listener = -1;
    QSocketNotifier* m_listening = nullptr;
    int m_connections = 0;
    int m_connectionTimeMs = kConnectionTimeMs;
};

} // namespace tallicor
