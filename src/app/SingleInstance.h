#pragma once

#include <QLockFile>
#include <QString>
#include <memory>

namespace tallicor {

// One running copy per user: a lock file in the user's runtime folder. A lock left by a copy
// that crashed names a process that no longer runs, so it does not block the next start.
class SingleInstance
{
public:
    // The lock file used when none is given: per user, in the runtime (else temporary) folder.
    static QString defaultLockPath();

    explicit SingleInstance(const QString& lockPath = defaultLockPath());
    // True when this copy now holds the lock; false when another running copy holds it.
    bool acquire();
    void release();

private:
    std::unique_ptr<QLockFile> m_lock;
};

} // namespace tallicor
