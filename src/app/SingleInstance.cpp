#include "app/SingleInstance.h"

#include <QDir>
#include <QStandardPaths>
#include <unistd.h>

namespace tallicor {

QString SingleInstance::defaultLockPath()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return QDir(dir).filePath(QStringLiteral("tallicor-%1.lock").arg(getuid()));
}

SingleInstance::SingleInstance(const QString& lockPath)
    : m_lock(std::make_unique<QLockFile>(lockPath))
{
    // Only a dead owner makes a lock stale, never its age.
    m_lock->setStaleLockTime(0);
}

bool SingleInstance::acquire()
{
    if (m_lock->isLocked())
        return true;
    if (m_lock->tryLock(0))
        return true;
    if (m_lock->error() == QLockFile::LockFailedError) {
        // A lock whose owner is gone is removed and taken.
        if (m_lock->removeStaleLockFile())
            return m_lock->tryLock(0);
    }
    return false;
}

void SingleInstance::release()
{
    m_lock->unlock();
}

} // namespace tallicor
