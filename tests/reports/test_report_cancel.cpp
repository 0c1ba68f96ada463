// A report's Cancel at the moments that matter: while SQLite sorts the calls, while the report's
// connection is still opening, and after the rows have all been read. SQLite's own files are
// watched through a file layer of the test's own under the default one, so that each moment is
// reached by what the engine really does, never by waiting and hoping. The connections SQLite
// has open are kept track of too: a cancel that reaches one already closed is a use of freed
// memory inside SQLite, where no sanitizer looks.
#include "ReportFixture.h"
#include "reports/ReportEngine.h"
#include "reports/ReportPages.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QScopeGuard>
#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <mutex>
#include <set>
#include <sqlite3.h>

using namespace tallicor;
using namespace reportfixture;
using tallicor::reports::ReportEngine;
using tallicor::reports::ReportError;

namespace {

// Enough calls that sorting them by name spills several times over SQLite's sorting memory
// (its cache, 2 MB by default) into files of its own.
constexpr int kCalls = 200000;
constexpr int kWaitMs = 120000; // a bound on every wait, never reached when all is well

// What the report's connections do with their files, counted as they do it. A step can be
// held: the reading thread then waits there until the test lets it go.
struct FileWatch
{
    std::mutex lock;
    std::condition_variable changed;
    bool holdSort = false; // hold the first write of a sorting run to disk
    bool holdOpen = false; // hold the next connection opened off the test's thread
    bool held = false;
    bool letGo = false;
    std::atomic<qint64> sortBytes{0}; // written to the sorter's own files
    std::atomic<qint64> sortBytesWhenHeld{0};
    std::atomic<int> openDatabases{0}; // reports' database files open now
    std::atomic<int> databasesOpened{0};

    void reset()
    {
        const std::lock_guard<std::mutex> l(lock);
        holdSort = holdOpen = held = letGo = false;
        sortBytes = 0;
        sortBytesWhenHeld = 0;
        databasesOpened = 0;
    }
    // On the reading thread: tells the test it is here and waits until let go.
    void hold()
    {
        std::unique_lock<std::mutex> l(lock);
        held = true;
        changed.notify_all();
        changed.wait_for(l, std::chrono::milliseconds(kWaitMs), [this] { return letGo; });
    }
    bool waitUntilHeld()
    {
        std::unique_lock<std::mutex> l(lock);
        return changed.wait_for(l, std::chrono::milliseconds(kWaitMs), [this] { return held; });
    }
    void release()
    {
        const std::lock_guard<std::mutex> l(lock);
        letGo = true;
        changed.notify_all();
    }
};

FileWatch g_watch;
sqlite3_vfs* g_real = nullptr;
sqlite3_vfs g_vfs;

struct WatchedFile
{
    sqlite3_file base;
    sqlite3_file* real;
    int flags;
    bool counted; // a report's database, opened off the test's own thread
};

bool offTestThread()
{
    return QThread::currentThread() != QCoreApplication::instance()->thread();
}

sqlite3_file* real(sqlite3_file* f)
{
    return reinterpret_cast<WatchedFile*>(f)->real;
}

int wClose(sqlite3_file* f)
{
    auto* w = reinterpret_cast<WatchedFile*>(f);
    if (w->counted)
        --g_watch.openDatabases;
    const int rc = w->real->pMethods ? w->real->pMethods->xClose(w->real) : SQLITE_OK;
    return rc;
}
int wRead(sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return real(f)->pMethods->xRead(real(f), b, n, o); }
int wWrite(sqlite3_file* f, const void* b, int n, sqlite3_int64 o)
{
    auto* w = reinterpret_cast<WatchedFile*>(f);
    // SQLite's sorter writes each run of sorted keys that outgrows its memory to a temporary
    // file of this kind; a temporary table goes to a file of another.
    if (w->flags & SQLITE_OPEN_TEMP_JOURNAL) {
        bool hold = false;
        {
            const std::lock_guard<std::mutex> l(g_watch.lock);
            if (g_watch.holdSort && !g_watch.held) {
                hold = true;
                g_watch.sortBytesWhenHeld = g_watch.sortBytes.load();
            }
        }
        if (hold)
            g_watch.hold();
        g_watch.sortBytes += n;
    }
    return w->real->pMethods->xWrite(w->real, b, n, o);
}
int wTruncate(sqlite3_file* f, sqlite3_int64 s) { return real(f)->pMethods->xTruncate(real(f), s); }
int wSync(sqlite3_file* f, int fl) { return real(f)->pMethods->xSync(real(f), fl); }
int wFileSize(sqlite3_file* f, sqlite3_int64* s) { return real(f)->pMethods->xFileSize(real(f), s); }
int wLock(sqlite3_file* f, int l) { return real(f)->pMethods->xLock(real(f), l); }
int wUnlock(sqlite3_file* f, int l) { return real(f)->pMethods->xUnlock(real(f), l); }
int wCheckReserved(sqlite3_file* f, int* r) { return real(f)->pMethods->xCheckReservedLock(real(f), r); }
int wFileControl(sqlite3_file* f, int op, void* a) { return real(f)->pMethods->xFileControl(real(f), op, a); }
int wSectorSize(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
int wDeviceChar(sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }
int wShmMap(sqlite3_file* f, int i, int sz, int e, void volatile** p)
{
    return real(f)->pMethods->xShmMap(real(f), i, sz, e, p);
}
int wShmLock(sqlite3_file* f, int o, int n, int fl) { return real(f)->pMethods->xShmLock(real(f), o, n, fl); }
void wShmBarrier(sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); }
int wShmUnmap(sqlite3_file* f, int d) { return real(f)->pMethods->xShmUnmap(real(f), d); }
int wFetch(sqlite3_file* f, sqlite3_int64 o, int n, void** p) { return real(f)->pMethods->xFetch(real(f), o, n, p); }
int wUnfetch(sqlite3_file* f, sqlite3_int64 o, void* p) { return real(f)->pMethods->xUnfetch(real(f), o, p); }

const sqlite3_io_methods kWatchedIo = {3,           wClose,         wRead,        wWrite,       wTruncate,   wSync,
                                       wFileSize,   wLock,          wUnlock,      wCheckReserved, wFileControl, wSectorSize,
                                       wDeviceChar, wShmMap,        wShmLock,     wShmBarrier,  wShmUnmap,   wFetch,
                                       wUnfetch};

int wOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags)
{
    auto* w = reinterpret_cast<WatchedFile*>(f);
    w->real = reinterpret_cast<sqlite3_file*>(w + 1);
    w->flags = flags;
    const int rc = g_real->xOpen(g_real, name, w->real, flags, outFlags);
    // SQLite closes a file whose open failed only where it has methods.
    w->base.pMethods = w->real->pMethods ? &kWatchedIo : nullptr;
    w->counted = rc == SQLITE_OK && (flags & SQLITE_OPEN_MAIN_DB) && offTestThread();
    if (w->counted) {
        ++g_watch.openDatabases;
        ++g_watch.databasesOpened;
    }
    return rc;
}
int wDelete(sqlite3_vfs*, const char* n, int s) { return g_real->xDelete(g_real, n, s); }
int wAccess(sqlite3_vfs*, const char* n, int fl, int* r) { return g_real->xAccess(g_real, n, fl, r); }
int wFullPathname(sqlite3_vfs*, const char* n, int sz, char* out) { return g_real->xFullPathname(g_real, n, sz, out); }

// The connections open now, and the calls that reached one that was not.
std::mutex g_liveLock;
std::set<const sqlite3*> g_live;
std::atomic<int> g_callsOnClosed{0};

bool isLive(const sqlite3* db)
{
    const std::lock_guard<std::mutex> l(g_liveLock);
    return g_live.count(db) > 0;
}

template<typename F>
F next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Runs inside the opening of every connection, before the open returns.
int onOpen(sqlite3* db, const char**, const sqlite3_api_routines*)
{
    {
        const std::lock_guard<std::mutex> l(g_liveLock);
        g_live.insert(db);
    }
    if (!offTestThread())
        return SQLITE_OK;
    bool hold = false;
    {
        const std::lock_guard<std::mutex> l(g_watch.lock);
        hold = g_watch.holdOpen && !g_watch.held;
    }
    if (hold)
        g_watch.hold();
    return SQLITE_OK;
}

bool installWatch()
{
    g_real = sqlite3_vfs_find(nullptr);
    if (!g_real)
        return false;
    g_vfs = *g_real;
    g_vfs.zName = "tallicor-test-watch";
    g_vfs.szOsFile = int(sizeof(WatchedFile)) + g_real->szOsFile;
    g_vfs.pNext = nullptr;
    g_vfs.xOpen = wOpen;
    g_vfs.xDelete = wDelete;
    g_vfs.xAccess = wAccess;
    g_vfs.xFullPathname = wFullPathname;
    return sqlite3_vfs_register(&g_vfs, 1) == SQLITE_OK
        && sqlite3_auto_extension(reinterpret_cast<void (*)()>(&onOpen)) == SQLITE_OK;
}

// The calls in a Text Format report of the test's log: each row names its call type.
qint64 rowsIn(const QByteArray& report)
{
    return report.count("Type 0") + report.count("Type 1") + report.count("Type 2");
}

} // namespace

// SQLite's own entry points, seen first here: a connection leaves the live ones as it is closed,
// and an interrupt or a progress handler meant for one already closed is counted rather than let
// through to freed memory.
extern "C" {

int sqlite3_close(sqlite3* db)
{
    static const auto real = next<int (*)(sqlite3*)>("sqlite3_close");
    const int rc = real(db);
    if (rc == SQLITE_OK) {
        const std::lock_guard<std::mutex> l(g_liveLock);
        g_live.erase(db);
    }
    return rc;
}

int sqlite3_close_v2(sqlite3* db)
{
    static const auto real = next<int (*)(sqlite3*)>("sqlite3_close_v2");
    {
        // Closed for its user at once, whatever statements it still has to free.
        const std::lock_guard<std::mutex> l(g_liveLock);
        g_live.erase(db);
    }
    return real(db);
}

void sqlite3_interrupt(sqlite3* db)
{
    static const auto real = next<void (*)(sqlite3*)>("sqlite3_interrupt");
    if (!isLive(db)) {
        ++g_callsOnClosed;
        return;
    }
    real(db);
}

void sqlite3_progress_handler(sqlite3* db, int steps, int (*handler)(void*), void* arg)
{
    static const auto real = next<void (*)(sqlite3*, int, int (*)(void*), void*)>("sqlite3_progress_handler");
    if (!isLive(db)) {
        ++g_callsOnClosed;
        return;
    }
    real(db, steps, handler, arg);
}

} // extern "C"

namespace {

QStringList filesIn(const QString& dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(QDir(dir).relativeFilePath(it.next()));
    out.sort();
    return out;
}

} // namespace

class TestReportCancel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void cancelDuringTheSort();
    void rowsCountedOnlyForAWatcher_data();
    void rowsCountedOnlyForAWatcher();
    void cancelWhileTheConnectionOpens_data();
    void cancelWhileTheConnectionOpens();
    void cancelAfterTheRowsAreRead_data();
    void cancelAfterTheRowsAreRead();
    void cancelWhileTheRowsAreWritten();

private:
    // A run of "Calls by Name" to the destination (a Text Format file at m_path), started off
    // this thread.
    void startRun(ReportEngine& e, int destination, bool* finished, bool* ok);
    // Lets the run's end be heard; false when it never came.
    static bool waitForEnd(const bool& finished);

    std::unique_ptr<TestDatabase> m_db;
    QTemporaryDir m_out;
    QString m_path;
    QByteArray m_already = QByteArrayLiteral("the last report\n");
    size_t m_liveBefore = 0;
};

void TestReportCancel::initTestCase()
{
    QVERIFY(installWatch());
    m_db = std::make_unique<TestDatabase>();
    QVERIFY(m_db->exec(QStringLiteral("UPDATE System SET \"Registered Name\" = ?"), {QString::fromLatin1(kOwner)}));
    QVERIFY(addManyCalls(*m_db, kCalls, at(1998, 1, 1), 0.005, 250));
    m_path = m_out.filePath(QStringLiteral("calls.txt"));
}

void TestReportCancel::init()
{
    g_watch.reset();
    g_callsOnClosed = 0;
    {
        const std::lock_guard<std::mutex> l(g_liveLock);
        m_liveBefore = g_live.size();
    }
    // A report that a run replaces, left as it is by a run that is cancelled.
    QFile f(m_path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(m_already) == m_already.size());
}

void TestReportCancel::cleanup()
{
    QCOMPARE(g_callsOnClosed.load(), 0);
    // Every connection a run opened was closed again, and seen to be (Qt's driver closes them).
    const std::lock_guard<std::mutex> l(g_liveLock);
    QCOMPARE(g_live.size(), m_liveBefore);
}

void TestReportCancel::cleanupTestCase()
{
    m_db.reset();
}

void TestReportCancel::startRun(ReportEngine& e, int destination, bool* finished, bool* ok)
{
    e.setReportFileName(bundledTemplate(QStringLiteral("All by Name.rpt")));
    e.setDataFiles(0, m_db->path());
    e.setSelectionFormula(QString());
    e.setDestination(destination);
    e.setPrintFileType(2); // Text Format
    e.setPrintFileName(m_path);
    *finished = false;
    QVERIFY(e.start([finished, ok](bool result) {
        *finished = true;
        *ok = result;
    }));
}

bool TestReportCancel::waitForEnd(const bool& finished)
{
    return QTest::qWaitFor([&] { return finished; }, kWaitMs);
}

// The sort has outgrown its memory and writes its first run of keys to disk: a Cancel then
// stops it there. The run ends as cancelled, having sorted a small part of what the whole
// report sorts, the file it would replace untouched, nothing else left in its folder, and its
// connection closed.
void TestReportCancel::cancelDuringTheSort()
{
    // The whole sort first, for what it writes to disk.
    ReportEngine e;
    bool finished = false;
    bool ok = false;
    startRun(e, ReportEngine::ToFile, &finished, &ok);
    QVERIFY(waitForEnd(finished));
    QVERIFY2(ok, qPrintable(e.lastErrorText()));
    const qint64 wholeSort = g_watch.sortBytes;
    // Several runs of keys, so that one run is a small part of the whole.
    QVERIFY2(wholeSort > 4 * 2048000, qPrintable(QStringLiteral("the sort wrote %1 bytes to disk: more calls are needed")
                                                       .arg(wholeSort)));
    QCOMPARE(rowsIn(readAll(m_path)), qint64(kCalls));
    QCOMPARE(g_watch.openDatabases.load(), 0);

    init();
    const QStringList before = filesIn(m_out.path());
    {
        const std::lock_guard<std::mutex> l(g_watch.lock);
        g_watch.holdSort = true;
    }
    startRun(e, ReportEngine::ToFile, &finished, &ok);
    QVERIFY2(g_watch.waitUntilHeld(), "the sort never went to disk");
    QCOMPARE(g_watch.openDatabases.load(), 1);
    e.cancel();
    g_watch.release();
    QVERIFY(waitForEnd(finished));
    QVERIFY(!ok);
    QCOMPARE(e.lastError(), ReportError::Cancelled);
    QVERIFY2(e.lastErrorText().contains(QStringLiteral("cancelled")), qPrintable(e.lastErrorText()));
    // What the sort wrote after the Cancel is at most the run of keys it was writing then.
    const qint64 written = g_watch.sortBytes;
    const qint64 atCancel = g_watch.sortBytesWhenHeld;
    QVERIFY2(written - atCancel < wholeSort / 3,
             qPrintable(QStringLiteral("%1 of %2 bytes sorted after the cancel").arg(written - atCancel).arg(wholeSort)));
    QCOMPARE(readAll(m_path), m_already);
    QCOMPARE(filesIn(m_out.path()), before);
    QCOMPARE(g_watch.openDatabases.load(), 0);
}

void TestReportCancel::rowsCountedOnlyForAWatcher_data()
{
    QTest::addColumn<bool>("watched");
    QTest::newRow("a window watches") << true;
    QTest::newRow("a command, none watching") << false;
}

// Held in its sort, a run to a file has counted its rows beforehand only where someone reads
// its progress; either way the whole report is written.
void TestReportCancel::rowsCountedOnlyForAWatcher()
{
    QFETCH(bool, watched);
    ReportEngine e;
    e.setProgressWatched(watched);
    {
        const std::lock_guard<std::mutex> l(g_watch.lock);
        g_watch.holdSort = true;
    }
    bool finished = false;
    bool ok = false;
    startRun(e, ReportEngine::ToFile, &finished, &ok);
    QVERIFY2(g_watch.waitUntilHeld(), "the sort never went to disk");
    QCOMPARE(e.progressTotal(), watched ? qint64(kCalls) : qint64(0));
    g_watch.release();
    QVERIFY(waitForEnd(finished));
    QVERIFY2(ok, qPrintable(e.lastErrorText()));
    QCOMPARE(rowsIn(readAll(m_path)), qint64(kCalls));
    QCOMPARE(g_watch.openDatabases.load(), 0);
}

void TestReportCancel::cancelWhileTheConnectionOpens_data()
{
    QTest::addColumn<int>("destination");
    QTest::newRow("to a file") << int(ReportEngine::ToFile);
    QTest::newRow("to the window") << int(ReportEngine::ToWindow);
}

// A Cancel that comes before the report's connection has opened stops the run before it sorts
// or reads a single call: no sort, no file, no window, the connection closed again.
void TestReportCancel::cancelWhileTheConnectionOpens()
{
    QFETCH(int, destination);
    const QStringList before = filesIn(m_out.path());
    ReportEngine e;
    int previews = 0;
    e.setPreviewHandler([&](std::shared_ptr<reports::ReportPages>, QString*) {
        ++previews;
        return true;
    });
    {
        const std::lock_guard<std::mutex> l(g_watch.lock);
        g_watch.holdOpen = true;
    }
    bool finished = false;
    bool ok = false;
    startRun(e, destination, &finished, &ok);
    QVERIFY2(g_watch.waitUntilHeld(), "the report's connection never opened");
    QCOMPARE(g_watch.databasesOpened.load(), 1);
    e.cancel();
    g_watch.release();
    QVERIFY(waitForEnd(finished));
    QVERIFY(!ok);
    QCOMPARE(e.lastError(), ReportError::Cancelled);
    QCOMPARE(previews, 0);
    QCOMPARE(g_watch.sortBytes.load(), qint64(0));
    QCOMPARE(readAll(m_path), m_already);
    QCOMPARE(filesIn(m_out.path()), before);
    QCOMPARE(g_watch.openDatabases.load(), 0);
}

void TestReportCancel::cancelAfterTheRowsAreRead_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("file written, its end not yet heard") << "pending";
    QTest::newRow("file written, the engine gone before its end is heard") << "engine gone";
    QTest::newRow("every page counted, the preview closed") << "preview";
    QTest::newRow("first page read, the engine gone before the preview is shown") << "window, engine gone";
}

// Once the rows are read, the connection they were read through may already be closed: a
// Cancel then changes nothing and touches nothing that has gone.
void TestReportCancel::cancelAfterTheRowsAreRead()
{
    QFETCH(QString, when);
    auto e = std::make_unique<ReportEngine>();
    std::shared_ptr<reports::ReportPages> shown;
    e->setPreviewHandler([&](std::shared_ptr<reports::ReportPages> pages, QString*) {
        shown = std::move(pages);
        return true;
    });
    bool finished = false;
    bool ok = false;
    const bool preview = when == QLatin1String("preview");
    const bool toWindow = preview || when.startsWith(QLatin1String("window"));
    startRun(*e, toWindow ? ReportEngine::ToWindow : ReportEngine::ToFile, &finished, &ok);
    if (preview) {
        QVERIFY(waitForEnd(finished));
        QVERIFY2(ok, qPrintable(e->lastErrorText()));
        QVERIFY(shown);
        QVERIFY(QTest::qWaitFor([&] { return shown->isComplete(); }, kWaitMs));
        QVERIFY(shown->pageCount() > 100);
        QCOMPARE(g_watch.openDatabases.load(), 1); // the preview keeps its connection
        // Closing the preview cancels what its thread still does and lets the connection go;
        // a Cancel of the engine after that reaches nothing.
        shown.reset();
        QCOMPARE(g_watch.openDatabases.load(), 0);
        e->cancel();
        e->cancel();
        QVERIFY(!e->isRunning());
        QCOMPARE(e->lastError(), ReportError::None);
        return;
    }

    // The end is posted to this thread, which has not yet looked at its events: the report's
    // work is over, and its connection closed (a file) or kept for the preview to come.
    const QDeadlineTimer deadline(kWaitMs);
    while (!e->isEndPending() && !deadline.hasExpired())
        QThread::yieldCurrentThread();
    QVERIFY(e->isEndPending());
    QVERIFY(!finished);
    if (!toWindow)
        QCOMPARE(g_watch.openDatabases.load(), 0);
    e->cancel();
    e->cancel();
    if (when.endsWith(QLatin1String("engine gone"))) {
        e.reset();
        QCoreApplication::processEvents();
        QVERIFY(!finished); // an engine that is gone hears nothing
        QVERIFY(!shown);
        QCOMPARE(g_watch.openDatabases.load(), 0);
    } else {
        QVERIFY(waitForEnd(finished));
        // Too late to stop anything: the report was written whole.
        QVERIFY2(ok, qPrintable(e->lastErrorText()));
        QCOMPARE(e->lastError(), ReportError::None);
    }
    if (toWindow) {
        QCOMPARE(readAll(m_path), m_already);
        return;
    }
    const QByteArray written = readAll(m_path);
    QCOMPARE(rowsIn(written), qint64(kCalls));
    QVERIFY(written != m_already);
    QCOMPARE(filesIn(m_out.path()), QStringList{QStringLiteral("calls.txt")});
}

TALLICOR_TEST_MAIN_CORE(TestReportCancel)
// A comma separated file is written on a thread of its own while the rows are read. Held up in
// its writing (a FIFO no one reads yet, full), a run cancelled then ends as cancelled once the
// writing may go on, well short of every call, with its connection closed.
void TestReportCancel::cancelWhileTheRowsAreWritten()
{
    const QString fifo = m_out.filePath(QStringLiteral("calls.fifo"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    const auto closeFifo = qScopeGuard([&] { ::close(fd); });
    const int capacity = ::fcntl(fd, F_GETPIPE_SZ);
    QVERIFY(capacity > 0);

    ReportEngine e;
    e.setReportFileName(bundledTemplate(QStringLiteral("All by Name.rpt")));
    e.setDataFiles(0, m_db->path());
    e.setSelectionFormula(QString());
    e.setDestination(ReportEngine::ToFile);
    e.setPrintFileType(4); // Comma Separated
    e.setPrintFileName(fifo);
    bool finished = false;
    bool ok = false;
    QVERIFY(e.start([&](bool result) {
        finished = true;
        ok = result;
    }));
    // Held: the FIFO holds all it can, and the run goes on no further.
    const QDeadlineTimer deadline(kWaitMs);
    int waiting = 0;
    while (!deadline.hasExpired() && (::ioctl(fd, FIONREAD, &waiting) != 0 || waiting < capacity))
        QThread::msleep(10);
    QCOMPARE(waiting, capacity);
    QVERIFY(!finished);
    e.cancel();

    QByteArray read;
    char buf[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        QVERIFY2(::poll(&p, 1, kWaitMs) == 1, "the run wrote no more and never closed its file");
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0)
            break;
        if (n > 0)
            read.append(buf, qsizetype(n));
    }
    QVERIFY(waitForEnd(finished));
    QVERIFY(!ok);
    QCOMPARE(e.lastError(), ReportError::Cancelled);
    QVERIFY2(read.count('\n') < kCalls / 2, qPrintable(QString::number(read.count('\n'))));
    QVERIFY(read.startsWith("\xEF\xBB\xBF"));
    QCOMPARE(g_watch.openDatabases.load(), 0);
}

#include "test_report_cancel.moc"
