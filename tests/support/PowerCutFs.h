#pragma once

#include <QString>
#include <memory>

namespace testsupport {

// A filesystem for tests that forgets, at a "cut", everything not yet made durable, as a disk does
// when its power goes: a file's contents are durable once the file is fsynced, a folder's names
// (made, removed, renamed) once the folder is fsynced, and nothing else is. It lives in this
// process's memory and is served through FUSE on a thread of its own, so other processes (a copy
// of the program) can use it while the test drives it.
//
// A cut unmounts the filesystem, puts back what was durable and mounts it again at the same
// place: whatever was cached in the kernel goes with the mount, as it goes with a reboot. Every
// process using it must have ended first.
class PowerCutFs
{
public:
    PowerCutFs();
    ~PowerCutFs();
    PowerCutFs(const PowerCutFs&) = delete;
    PowerCutFs& operator=(const PowerCutFs&) = delete;

    // Mounts an empty filesystem on the folder mountPoint; false with the reason when FUSE cannot
    // be used here (no /dev/fuse, no right to mount).
    bool mount(const QString& mountPoint, QString* error);
    void unmount();
    bool isMounted() const;

    // The power goes and comes back: all that was not durable is gone.
    bool cut(QString* error);

    // After passing more fsyncs, of files or folders, the next count fail with EIO and make
    // nothing durable.
    void failNextFsyncs(int count, int passing = 0);
    // How many fsyncs of files and of folders succeeded, and how many failed, since this was made.
    int fileSyncs() const;
    int folderSyncs() const;
    int failedSyncs() const;

    // Whether path (relative to the mount point) would survive a cut as it is now, with the
    // same contents; for checks that do not need a cut.
    bool isDurable(const QString& relativePath) const;

    struct State;

private:
    std::unique_ptr<State> m_state;
};

} // namespace testsupport
