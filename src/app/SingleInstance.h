#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;

namespace tallicor {

// One running copy per user: a lock file in the user's runtime folder. A lock left by a copy
// that crashed names a process that no longer runs, so it does not block the next start.
// The copy holding the lock listens on a local socket beside it, through which a later start
// asks it to show its main window before that later copy ends.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    // The lock file used when none is given: per user, in the runtime (else temporary) folder.
    static QString defaultLockPath();

    explicit SingleInstance(const QString& lockPath = defaultLockPath(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this copy now holds the lock (and listens); false when another running copy
    // holds it.
    bool acquire();
    void release();

    // Asks the copy that holds the lock to show its main window; false when none answered
    // within the time given.
    bool askRunningToShow(int timeoutMs = 2000) const;

    QString socketPath() const { return m_socketPath; }

signals:
    // A later start asked for the main window.
    void showRequested();

private:
    void listen();

    std::unique_ptr<QLockFile> m_lock;
    QString m_socketPath;
    QLocalServer* m_server = nullptr;
};

} // namespace tallicor
