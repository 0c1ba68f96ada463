// Serves an in-memory filesystem through libfuse in which a node holds its content twice: the
// current version, which reads and writes use, and the durable one, which only a successful fsync
// updates. cut() unmounts, puts the durable version back and mounts again, so unsynced changes are
// lost as in a power cut. File data and folder entries become durable separately, so a new file
// survives with its content only if both it and its folder were synced. The callbacks run on the
// loop thread and the public methods on the caller's, and State::lock guards the tree, handles and
// sync counters they share.
#define FUSE_USE_VERSION 31

#include "support/PowerCutFs.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fuse.h>
#include <linux/fs.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

namespace {

// A file uses data, a folder uses entries. Nodes are shared, so one removed from entries lives on
// while a durable entry or an open handle still refers to it. mode and mtime have no durable
// counterpart and keep their latest value across a cut.
struct Node
{
    bool folder = false;
    mode_t mode = 0644;
    std::string data, durableData;
    std::map<std::string, std::shared_ptr<Node>> entries, durableEntries;
    timespec mtime{};
};

using NodePtr = std::shared_ptr<Node>;

timespec now()
{
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return t;
}

// The durable members start empty: a cut after the folder's fsync but before the file's leaves the
// name with no content. Only permission bits are kept, as fsGetattr() adds the file type.
NodePtr makeNode(bool folder, mode_t mode)
{
    auto n = std::make_shared<Node>();
    n->folder = folder;
    n->mode = mode & 07777;
    n->mtime = now();
    return n;
}

// Puts back what was durable in a folder and, through its durable names, in all below it.
void revert(Node& node)
{
    if (!node.folder) {
        node.data = node.durableData;
        return;
    }
    // Follows durable names only. A node reachable just by a current name is dropped here, and a
    // file renamed without a folder fsync is back under its old name.
    node.entries = node.durableEntries;
    for (auto& [name, child] : node.entries)
        revert(*child);
}

// "/a/b" gives "/a" and "b"; "/a" gives "/" and "a". Expects the leading slash that FUSE paths
// have.
std::pair<std::string, std::string> split(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

} // namespace

// Lives as long as the PowerCutFs, so the tree outlasts an unmount. The callbacks reach it through
// FUSE's private_data. session, mountPoint and loop are used without the lock by mount(),
// unmount() and cut(), which therefore must not run at the same time.
struct PowerCutFs::State
{
    mutable std::mutex lock;
    NodePtr root = makeNode(true, 0755);
    std::map<uint64_t, NodePtr> handles;
    // Starts at 1 because node() takes a handle of 0 to mean that there is none.
    uint64_t nextHandle = 1;
    int passingSyncs = 0, failingSyncs = 0;
    int fileSyncs = 0, folderSyncs = 0, failedSyncs = 0;
    std::string mountPoint;
    fuse* session = nullptr;
    std::thread loop;

    // The caller holds the lock. Gives the root for "/", and null when a name is missing or a file
    // stands where a folder is needed.
    NodePtr find(const std::string& path) const
    {
        NodePtr n = root;
        std::size_t at = 1;
        // For "/db/wal": at 1 the slash is found at 3, name is "db" and at becomes 4; then no
        // slash is left, name is "wal" and at becomes 7, the length, which ends the loop.
        while (n && at < path.size()) {
            const std::size_t end = path.find('/', at);
            const std::string name = path.substr(at, end == std::string::npos ? std::string::npos : end - at);
            at = end == std::string::npos ? path.size() : end + 1;
            if (name.empty())
                continue;
            if (!n->folder)
                return nullptr;
            const auto it = n->entries.find(name);
            n = it == n->entries.end() ? nullptr : it->second;
        }
        return n;
    }
    // The node an operation names: its open handle when it has one, else its path.
    NodePtr node(const char* path, const fuse_file_info* fi) const
    {
        // The handle comes first because an open file may have been renamed or removed, and with
        // nullpath_ok set the path may be null.
        if (fi && fi->fh) {
            const auto it = handles.find(fi->fh);
            return it == handles.end() ? nullptr : it->second;
        }
        return path ? find(path) : nullptr;
    }
    // The caller holds the lock. The stored pointer keeps the node alive until fsRelease(), even
    // if its name is removed meanwhile.
    uint64_t open(NodePtr n)
    {
        handles[nextHandle] = std::move(n);
        return nextHandle++;
    }
    // True when the fsync asked for is to fail.
    bool failSync()
    {
        if (failingSyncs == 0)
            return false;
        // Passing syncs are counted down only while failures are pending. After failNextFsyncs(2,
        // 1) the first fsync passes, the next two fail and the fourth passes; files and folders
        // draw on the same counts.
        if (passingSyncs > 0) {
            --passingSyncs;
            return false;
        }
        --failingSyncs;
        ++failedSyncs;
        return true;
    }
};

namespace {

// Works only inside a FUSE callback, where the context holds the pointer given to fuse_new().
PowerCutFs::State& state()
{
    return *static_cast<PowerCutFs::State*>(fuse_get_context()->private_data);
}

void* fsInit(fuse_conn_info*, fuse_config* config)
{
    // Nothing cached in the kernel outlives a change: every process sees the filesystem's own state.
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    // Without this libfuse renames an open file on unlink to a hidden name, which would show up in
    // the tree. Here the handle keeps the node alive instead.
    config->hard_remove = 1;
    config->nullpath_ok = 1;
    config->use_ino = 0;
    // What init returns becomes private_data for the later callbacks, so it has to be the same
    // State pointer.
    return fuse_get_context()->private_data;
}

int fsGetattr(const char* path, struct stat* st, fuse_file_info* fi)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    const NodePtr n = s.node(path, fi);
    if (!n)
        return -ENOENT;
    std::memset(st, 0, sizeof *st);
    st->st_mode = (n->folder ? S_IFDIR : S_IFREG) | n->mode;
    st->st_nlink = n->folder ? 2 : 1;
    st->st_uid = getuid();
    st->st_gid = getgid();
    st->st_size = n->folder ? 4096 : off_t(n->data.size());
    // Counted in units of 512 bytes, rounded up: 513 bytes give 2.
    st->st_blocks = (st->st_size + 511) / 512;
    st->st_blksize = 4096;
    st->st_mtim = st->st_ctim = st->st_atim = n->mtime;
    return 0;
}

// Makes files for fsCreate() and folders for fsMkdir(), which passes no fi as it opens nothing.
// The name enters the current entries only, so a cut removes it unless the parent folder is synced
// first.
int fsMknod(const char* path, mode_t mode, bool folder, fuse_file_info* fi)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    const auto [parentPath, name] = split(path);
    const NodePtr parent = s.find(parentPath);
    if (!parent || !parent->folder)
        return -ENOENT;
    if (parent->entries.count(name))
        return -EEXIST;
    NodePtr n = makeNode(folder, mode);
    parent->entries[name] = n;
    parent->mtime = now();
    if (fi)
        fi->fh = s.open(n);
    return 0;
}

int fsCreate(const char* path, mode_t mode, fuse_file_info* fi)
{
    return fsMknod(path, mode, false, fi);
}

int fsMkdir(const char* path, mode_t mode)
{
    return fsMknod(path, mode, true, nullptr);
}

int fsRemove(const char* path, bool folder)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    const auto [parentPath, name] = split(path);
    const NodePtr parent = s.find(parentPath);
    if (!parent)
        return -ENOENT;
    const auto it = parent->entries.find(name);
    if (it == parent->entries.end())
        return -ENOENT;
    if (it->second->folder != folder)
        return folder ? -ENOTDIR : -EISDIR;
    if (folder && !it->second->entries.empty())
        return -ENOTEMPTY;
    // The durable entry stays, so a cut brings the name back unless the folder was synced after
    // the removal.
    parent->entries.erase(it);
    parent->mtime = now();
    return 0;
}

int fsUnlink(const char* path)
{
    return fsRemove(path, false);
}

int fsRmdir(const char* path)
{
    return fsRemove(path, true);
}

int fsRename(const char* from, const char* to, unsigned int flags)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    if (flags & RENAME_EXCHANGE)
        return -EINVAL;
    const auto [fromParentPath, fromName] = split(from);
    const auto [toParentPath, toName] = split(to);
    const NodePtr fromParent = s.find(fromParentPath), toParent = s.find(toParentPath);
    if (!fromParent || !toParent || !toParent->folder)
        return -ENOENT;
    const auto it = fromParent->entries.find(fromName);
    if (it == fromParent->entries.end())
        return -ENOENT;
    // A copy of the pointer, since erasing the entry below may drop the last other reference to
    // the node.
    const NodePtr moving = it->second;
    const auto there = toParent->entries.find(toName);
    if (there != toParent->entries.end()) {
        if (flags & RENAME_NOREPLACE)
            return -EEXIST;
        if (there->second == moving)
            return 0;
        if (there->second->folder && !there->second->entries.empty())
            return -ENOTEMPTY;
    }
    // Both names change under one lock, so no other operation sees a state in between. The durable
    // entries are untouched: after renaming db.tmp over db without a folder sync, a cut gives back
    // whichever of the two names were durable, with their last synced contents.
    fromParent->entries.erase(it);
    toParent->entries[toName] = moving;
    fromParent->mtime = toParent->mtime = now();
    return 0;
}

int fsOpen(const char* path, fuse_file_info* fi)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    const NodePtr n = s.find(path);
    if (!n)
        return -ENOENT;
    if (n->folder)
        return -EISDIR;
    // Empties the current data only; a cut before the next fsync restores the last synced content.
    if (fi->flags & O_TRUNC) {
        n->data.clear();
        n->mtime = now();
    }
    fi->fh = s.open(n);
    return 0;
}

// Serves files and folders alike. For a removed file this may free the last reference to its node.
int fsRelease(const char*, fuse_file_info* fi)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    s.handles.erase(fi->fh);
    return 0;
}

int fsRead(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* fi)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    const NodePtr n = s.node(path, fi);
    if (!n)
        return -ENOENT;
    if (offset >= off_t(n->data.size()))
        return 0;
    // A read across the end is shortened: 4 bytes asked at offset 8 of a 10-byte file give 2.
    const size_t count = std::min(size, n->data.size() - size_t(offset));
    std::memcpy(buffer, n->data.data() + offset, count);
    return int(count);
}

int fsWrite(const char* path, const char* buffer, size_t size, off_t offset, fuse_file_info* fi)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    const NodePtr n = s.node(path, fi);
    if (!n)
        return -ENOENT;
    // A write past the end fills the gap with zeros: 4 bytes at offset 20 of a 10-byte file make
    // it 24 long, with bytes 10 to 19 zero.
    if (n->data.size() < size_t(offset) + size)
        n->data.resize(size_t(offset) + size, '\0');
    std::memcpy(n->data.data() + offset, buffer, size);
    n->mtime = now();
    return int(size);
}

int fsTruncate(const char* path, off_t size, fuse_file_info* fi)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    const NodePtr n = s.node(path, fi);
    if (!n)
        return -ENOENT;
    if (n->folder)
        return -EISDIR;
    n->data.resize(size_t(size), '\0');
    n->mtime = now();
    return 0;
}

int fsFallocate(const char* path, int mode, off_t offset, off_t length, fuse_file_info* fi)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    const NodePtr n = s.node(path, fi);
    if (!n)
        return -ENOENT;
    // Only plain allocation is supported, which may grow the file but does not shrink it; other
    // modes, such as punching holes, are refused.
    if (mode != 0)
        return -EOPNOTSUPP;
    if (n->data.size() < size_t(offset + length))
        n->data.resize(size_t(offset + length), '\0');
    return 0;
}

int fsFsync(const char* path, int, fuse_file_info* fi)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    const NodePtr n = s.node(path, fi);
    if (!n)
        return -ENOENT;
    // A failing fsync returns before the copy, so durableData keeps the state of the last
    // successful one.
    if (s.failSync())
        return -EIO;
    // Makes the whole content durable, but not the file's name: that takes an fsync of its folder.
    n->durableData = n->data;
    ++s.fileSyncs;
    return 0;
}

int fsOpendir(const char* path, fuse_file_info* fi)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    const NodePtr n = s.find(path);
    if (!n)
        return -ENOENT;
    if (!n->folder)
        return -ENOTDIR;
    fi->fh = s.open(n);
    return 0;
}

int fsFsyncdir(const char* path, int, fuse_file_info* fi)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    const NodePtr n = s.node(path, fi);
    if (!n || !n->folder)
        return -ENOENT;
    if (s.failSync())
        return -EIO;
    // Copies names and node pointers, not what the children hold, so each file still needs its own
    // fsync.
    n->durableEntries = n->entries;
    ++s.folderSyncs;
    return 0;
}

int fsReaddir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info* fi, fuse_readdir_flags)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    const NodePtr n = s.node(path, fi);
    if (!n || !n->folder)
        return -ENOENT;
    // An offset of 0 tells libfuse that the whole list comes in one call, so the offset parameter
    // can be ignored. Names come out sorted, as the map keeps them.
    fill(buffer, ".", nullptr, 0, fuse_fill_dir_flags(0));
    fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags(0));
    for (const auto& [name, child] : n->entries)
        fill(buffer, name.c_str(), nullptr, 0, fuse_fill_dir_flags(0));
    return 0;
}

int fsChmod(const char* path, mode_t mode, fuse_file_info* fi)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    const NodePtr n = s.node(path, fi);
    if (!n)
        return -ENOENT;
    n->mode = mode & 07777;
    return 0;
}

// Accepted without effect, so programs that set an owner carry on; fsGetattr() reports this
// process's own user and group.
int fsChown(const char*, uid_t, gid_t, fuse_file_info*)
{
    return 0;
}

int fsUtimens(const char* path, const timespec times[2], fuse_file_info* fi)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    const NodePtr n = s.node(path, fi);
    if (!n)
        return -ENOENT;
    n->mtime = times && times[1].tv_nsec != UTIME_NOW && times[1].tv_nsec != UTIME_OMIT ? times[1] : now();
    return 0;
}

int fsStatfs(const char*, struct statvfs* st)
{
    std::memset(st, 0, sizeof *st);
    st->f_bsize = st->f_frsize = 4096;
    // Fixed figures: 2^20 blocks of 4096 bytes, or 4 GiB, reported as free however much is stored.
    st->f_blocks = st->f_bfree = st->f_bavail = 1 << 20;
    st->f_files = st->f_ffree = 1 << 20;
    st->f_namemax = 255;
    return 0;
}

fuse_operations operations()
{
    fuse_operations ops{};
    ops.init = fsInit;
    ops.getattr = fsGetattr;
    ops.create = fsCreate;
    ops.mkdir = fsMkdir;
    ops.unlink = fsUnlink;
    ops.rmdir = fsRmdir;
    ops.rename = fsRename;
    ops.open = fsOpen;
    ops.release = fsRelease;
    ops.read = fsRead;
    ops.write = fsWrite;
    ops.truncate = fsTruncate;
    ops.fallocate = fsFallocate;
    ops.fsync = fsFsync;
    ops.fsyncdir = fsFsyncdir;
    ops.opendir = fsOpendir;
    // Folder handles live in the same map as file handles, so one release function serves both.
    ops.releasedir = fsRelease;
    ops.readdir = fsReaddir;
    ops.chmod = fsChmod;
    ops.chown = fsChown;
    ops.utimens = fsUtimens;
    ops.statfs = fsStatfs;
    return ops;
}

} // namespace

PowerCutFs::PowerCutFs()
    : m_state(std::make_unique<State>())
{
}

PowerCutFs::~PowerCutFs()
{
    unmount();
}

bool PowerCutFs::mount(const QString& mountPoint, QString* error)
{
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        *error = QStringLiteral("/dev/fuse cannot be opened here (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    m_state->mountPoint = QFile::encodeName(mountPoint).toStdString();
    static const fuse_operations ops = operations();
    char name[] = "tallicor-powercut";
    char* argv[] = {name, nullptr};
    fuse_args args = FUSE_ARGS_INIT(1, argv);
    // FUSE keeps this raw pointer, so the session has to end before m_state is destroyed; the
    // destructor sees to that by unmounting.
    m_state->session = fuse_new(&args, &ops, sizeof ops, m_state.get());
    fuse_opt_free_args(&args);
    if (!m_state->session) {
        *error = QStringLiteral("FUSE could not start a filesystem");
        return false;
    }
    if (fuse_mount(m_state->session, m_state->mountPoint.c_str()) != 0) {
        // Clearing the session keeps isMounted() false and lets mount() be tried again.
        fuse_destroy(m_state->session);
        m_state->session = nullptr;
        *error = QStringLiteral("a FUSE filesystem cannot be mounted on %1 here (it needs root or fusermount3)")
                     .arg(mountPoint);
        return false;
    }
    fuse* session = m_state->session;
    // fuse_loop() handles one request at a time on this thread. The process using the mount can
    // thus be the test itself, as its calls are answered from here.
    m_state->loop = std::thread([session] { fuse_loop(session); });
    return true;
}

// Does nothing when not mounted, so the destructor can call it in either state. The tree stays in
// memory, and a later mount() shows it again.
void PowerCutFs::unmount()
{
    if (!m_state->session)
        return;
    fuse_exit(m_state->session);
    // Unmounting ends the connection, which ends the loop's wait for a request.
    fuse_unmount(m_state->session);
    // The loop still uses the session until it returns, so the join has to come before
    // fuse_destroy().
    m_state->loop.join();
    fuse_destroy(m_state->session);
    m_state->session = nullptr;
    std::lock_guard guard(m_state->lock);
    m_state->handles.clear();
}

bool PowerCutFs::isMounted() const
{
    return m_state->session != nullptr;
}

bool PowerCutFs::cut(QString* error)
{
    if (!isMounted()) {
        *error = QStringLiteral("the filesystem is not mounted");
        return false;
    }
    const QString mountPoint = QFile::decodeName(QByteArray::fromStdString(m_state->mountPoint));
    // Done before the revert so that no callback changes the tree meanwhile, and outside the lock,
    // because unmount() takes that lock itself and it is not recursive.
    unmount();
    {
        std::lock_guard guard(m_state->lock);
        revert(*m_state->root);
        // Failures still pending end with the cut, while failedSyncs keeps its count until the
        // next failNextFsyncs().
        m_state->failingSyncs = m_state->passingSyncs = 0;
    }
    // If this fails the filesystem stays unmounted, with its tree already reverted.
    return mount(mountPoint, error);
}

// Lets passing fsyncs succeed and then makes count of them fail. Replaces whatever was still
// pending from an earlier call.
void PowerCutFs::failNextFsyncs(int count, int passing)
{
    std::lock_guard guard(m_state->lock);
    m_state->failingSyncs = count;
    m_state->passingSyncs = passing;
    m_state->failedSyncs = 0;
}

int PowerCutFs::failedSyncs() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->failedSyncs;
}

int PowerCutFs::fileSyncs() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->fileSyncs;
}

int PowerCutFs::folderSyncs() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->folderSyncs;
}

// Tells whether a cut right now would leave this path as it is. For a folder that covers its own
// list of names, not the contents of the files in it.
bool PowerCutFs::isDurable(const QString& relativePath) const
{
    std::lock_guard guard(m_state->lock);
    NodePtr n = m_state->root;
    for (const QString& part : relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (!n->folder)
            return false;
        const auto it = n->durableEntries.find(QFile::encodeName(part).toStdString());
        // The durable name must also exist now and lead to the same node. After an unsynced rename
        // over db the durable entry still points to the old file, so the answer is false.
        if (it == n->durableEntries.end() || n->entries.find(it->first) == n->entries.end()
            || n->entries.at(it->first) != it->second)
            return false;
        n = it->second;
    }
    return n->folder ? n->entries == n->durableEntries : n->data == n->durableData;
}

} // namespace testsupport
