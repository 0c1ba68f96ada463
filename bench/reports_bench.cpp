// The report engine over generated logs of 1,000,000 and 10,000,000 calls. The machine these run
// on is shared, so every figure with a target is set beside a bare baseline measured in the same
// run, and the ratio is what counts:
//   - tallicor-report running "Calls by Name" to "Comma Separated" and to "Text Format" on its
//     standard output, beside `sqlite3 -csv` writing the same rows in the same order with a plain
//     ORDER BY (no subquery, no printf), each a process of its own writing to a file: x_cpu and
//     x_wall are tallicor-report's CPU time (user and system, as the kernel counts them) and wall
//     time over sqlite3's (targets: at most 1.1 for Comma Separated and 1.3 for Text Format);
//   - every report's first page in the preview, from the run to the first page painted (target:
//     under 300 ms at 10,000,000 calls), beside sqlite3 printing that page's rows with a plain
//     ORDER BY; at 1,000,000 calls also the memory the open preview holds once every page is
//     counted, in bytes a page (target: at most 300);
//   - turning to a page far into the report once every page is counted (target: under 100 ms);
//   - the longest wait of a 10 ms timer on the program's thread while a report runs to a file
//     (target: under 100 ms), beside the longest wait of the same timer with nothing running;
//   - the one-time making of the report indexes (by contact and by call type, each then by
//     start) on a log that lacks them, as the running program makes them, beside `sqlite3`
//     running the same two CREATE INDEX statements.
// TALLICOR_BENCH_BUNDLE names another bundle's folder whose tallicor-report is run instead.
#include "db/Schema.h"
#include "db/SchemaUpgrade.h"
#include "db/Values.h"
#include "reports/ReportData.h"
#include "reports/ReportEngine.h"
#include "reports/ReportFiles.h"
#include "reports/ReportPages.h"
#include "gui/reports/ReportPreview.h"
#include "reports/ReportTemplate.h"
#include "reports/SortKey.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include "Spawn.h"

#include <cmath>
#include <malloc.h>
#include <map>
#include <memory>

using namespace tallicor::reports;

namespace {

QString templatePath(const QString& name)
{
    return QStringLiteral(TALLICOR_BENCH_SOURCE_DIR "/data/bundle/") + name;
}

const QString kFormula = QStringLiteral("{OutBoundData.Start} >= Date(1996,01,01) and {OutBoundData.Start} <= Date(2002,12,31)");
const QString kByName = QStringLiteral("All by Name.rpt");
// The templates by the argument that picks them.
const QString kTemplates[] = {QStringLiteral("All by Date.rpt"), QStringLiteral("All by Name.rpt"),
                              QStringLiteral("All by Call Type.rpt"), QStringLiteral("All by Month.rpt"),
                              QStringLiteral("ocxmdb.rpt")};

QString bundleDir()
{
    const QString other = qEnvironmentVariable("TALLICOR_BENCH_BUNDLE");
    return other.isEmpty() ? QStringLiteral(TALLICOR_BENCH_BUNDLE_DIR) : other;
}

const char* const kReportIndexes[] = {"OutBoundData by Name and Start", "OutBoundData by TypeOfCall and Start"};

bool dropReportIndexes(QSqlQuery& q)
{
    for (const char* index : kReportIndexes) {
        if (!q.exec(QStringLiteral("DROP INDEX IF EXISTS \"%1\"").arg(QLatin1String(index))))
            return false;
    }
    return true;
}

// A call database in a folder of its own with a log of `calls` calls spread over 1996 to 2002,
// made to 250 contacts, a third of them at a cost stored as text. The calls go in before the
// report indexes are made, as in a log an older version kept.
struct Log
{
    QTemporaryDir dir;
    QString path;

    explicit Log(int calls)
    {
        path = dir.filePath(QStringLiteral("Modem Calls.mdb"));
        QString error;
        if (!tallicor::schema::createDatabase(path, &error))
            qFatal("%s", qPrintable(error));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-fill"));
            db.setDatabaseName(path);
            db.open();
            QSqlQuery q(db);
            q.exec(QStringLiteral("UPDATE System SET \"Registered Name\" = 'Benchmark Owner'"));
            if (!dropReportIndexes(q))
                qFatal("%s", qPrintable(q.lastError().text()));
            q.prepare(QStringLiteral(
                "INSERT INTO OutBoundData (Name, Start, Finish, Length, TypeOfCall, StartTime, FinishTime, LocalCall) "
                "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?) "
                "SELECT 'Contact ' || (i * 7919 % 250), ? + i * ?, ? + i * ? + (i % 90 + 1) / 1440.0, i % 90 + 1, "
                "'Type ' || (i % 6), strftime('%H:%M', ? + i * ? + 2415018.5), "
                "strftime('%H:%M', ? + i * ? + (i % 90 + 1) / 1440.0 + 2415018.5), "
                "CASE WHEN i % 3 = 0 THEN '0.10' ELSE (i % 90 + 1) * 0.035 END FROM n"));
            const double first = tallicor::toDateDouble(QDate(1996, 1, 1), QTime(8, 0));
            const double step = 2555.0 / calls;
            for (const QVariant& v : QVariantList{calls, first, step, first, step, first, step, first, step})
                q.addBindValue(v);
            if (!q.exec())
                qFatal("%s", qPrintable(q.lastError().text()));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("bench-fill"));
        if (tallicor::schema::buildReportIndexes(path, {}, &error) != tallicor::schema::IndexBuild::Built)
            qFatal("the report indexes were not made: %s", qPrintable(error));
    }
};

Log& logOf(int calls)
{
    static std::map<int, std::unique_ptr<Log>> logs;
    auto& log = logs[calls];
    if (!log)
        log = std::make_unique<Log>(calls);
    return *log;
}

// The report's rows as plain SQL: the calls from 1 January 1996 to the end of 31 December 2002,
// the template's sort as a plain ORDER BY (names and call types are ASCII and alike in case here,
// so NOCASE orders them as the engine's collation does), the columns the data files hold.
QString plainSql(const QString& templateName, int limit)
{
    QString order = QStringLiteral("Start");
    QString first;
    if (templateName == QLatin1String("All by Name.rpt")) {
        order = QStringLiteral("Name COLLATE NOCASE, Start");
        first = QStringLiteral("Name, ");
    } else if (templateName == QLatin1String("All by Call Type.rpt")) {
        order = QStringLiteral("TypeOfCall COLLATE NOCASE, Start");
    }
    const double from = tallicor::toDateDouble(QDate(1996, 1, 1), QTime(0, 0));
    const double to = tallicor::toDateDouble(QDate(2003, 1, 1), QTime(0, 0));
    return QStringLiteral("SELECT %1strftime('%Y-%m-%d %H:%M:%S', Start + 2415018.5) AS Started, "
                          "strftime('%Y-%m-%d %H:%M:%S', Finish + 2415018.5) AS Finished, TypeOfCall AS \"Call Type\", "
                          "Length AS Minutes, LocalCall AS Cost FROM OutBoundData WHERE Start >= %2 AND Start < %3 "
                          "ORDER BY %4%5;")
        .arg(first)
        .arg(from, 0, 'f', 1)
        .arg(to, 0, 'f', 1)
        .arg(order, limit > 0 ? QStringLiteral(" LIMIT %1").arg(limit) : QString());
}

// sqlite3 -csv -header runs the plain query with its output into out.
bench::Cost runSqlite3(const Log& log, const QString& templateName, const QString& out, int limit, QString* error)
{
    const bench::Cost c = bench::run({"/usr/bin/sqlite3", "-csv", "-header", "-cmd", ".timeout 5000",
                                      log.path.toStdString(), plainSql(templateName, limit).toStdString()},
                                     out.toStdString(), (out + QStringLiteral(".err")).toStdString());
    if (!c.ok)
        *error = QStringLiteral("sqlite3 failed (status %1)").arg(c.status);
    return c;
}

// tallicor-report runs "Calls by Name" to its standard output in the given type, as a script
// would, into out.
bench::Cost runTallicorReport(const Log& log, int fileType, const QString& out, QString* error)
{
    const bench::Cost c = bench::run({(bundleDir() + QStringLiteral("/tallicor-report")).toStdString(), "--from",
                                      "1996-01-01", "--to", "2002-12-31", "--type", fileTypeName(fileType).toStdString(),
                                      "--database", log.path.toStdString(), "Calls by Name"},
                                     out.toStdString(), (out + QStringLiteral(".err")).toStdString());
    if (!c.ok) {
        QFile err(out + QStringLiteral(".err"));
        err.open(QIODevice::ReadOnly);
        *error = QStringLiteral("tallicor-report: ") + QString::fromUtf8(err.readAll());
    }
    return c;
}

// range(0): calls; range(1): the file type. Each iteration runs sqlite3 and the engine in turn,
// so that both see the same moment of the machine.
void BM_ReportFile(benchmark::State& state)
{
    Log& log = logOf(int(state.range(0)));
    const int type = int(state.range(1));
    const QString out = log.dir.filePath(QStringLiteral("engine.out"));
    double engineWall = 0, engineCpu = 0, bareWall = 0, bareCpu = 0;
    for (auto _ : state) {
        QString error;
        const bench::Cost s = runSqlite3(log, kByName, log.dir.filePath(QStringLiteral("sqlite3.csv")), 0, &error);
        const bench::Cost e = s.ok ? runTallicorReport(log, type, out, &error) : bench::Cost{};
        if (!e.ok) {
            state.SkipWithError(qPrintable(error));
            break;
        }
        bareWall += s.wallSeconds;
        bareCpu += s.cpuSeconds;
        engineWall += e.wallSeconds;
        engineCpu += e.cpuSeconds;
        state.SetIterationTime(e.wallSeconds);
    }
    const double n = double(state.iterations());
    state.SetLabel(type == 4 ? "Comma Separated" : "Text Format");
    state.counters["cpu_ms"] = engineCpu * 1000 / n;
    state.counters["sqlite3_ms"] = bareWall * 1000 / n;
    state.counters["sqlite3_cpu_ms"] = bareCpu * 1000 / n;
    state.counters["x_wall"] = bareWall > 0 ? engineWall / bareWall : 0;
    state.counters["x_cpu"] = bareCpu > 0 ? engineCpu / bareCpu : 0;
    state.counters["MB"] = double(QFileInfo(out).size()) / 1e6;
    QFile::remove(out);
    QFile::remove(log.dir.filePath(QStringLiteral("sqlite3.csv")));
}

// The heap this process has in use, in bytes (resident memory would count what the allocator
// keeps for later as well).
double heapInUse()
{
    return double(mallinfo2().uordblks);
}

ReportPreview* openPreview()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* p = qobject_cast<ReportPreview*>(w))
            return p;
    }
    return nullptr;
}

// Runs the event loop until the preview has counted every page, or the time runs out.
bool waitForAllPages(ReportPreview* preview, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!preview->pages().isComplete() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return preview->pages().isComplete();
}

// Starts "Calls by Name" to the window as the report window does, and runs the event loop until
// the preview shows its first page; null when it does not within the time.
ReportPreview* previewFirstPage(ReportEngine& e, const Log& log, const QString& templateName, int ms, QString* error)
{
    e.setReportFileName(templatePath(templateName));
    e.setDataFiles(0, log.path);
    e.setSelectionFormula(kFormula);
    e.setDestination(ReportEngine::ToWindow);
    bool failed = false;
    e.start([&](bool ok) { failed = !ok; });
    QElapsedTimer timer;
    timer.start();
    ReportPreview* preview = nullptr;
    while (!failed && timer.elapsed() < ms && !(preview && preview->shownPage() == 0)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        preview = openPreview();
    }
    if (failed)
        *error = e.lastErrorText();
    else if (!preview || preview->shownPage() != 0)
        *error = QStringLiteral("no first page in time");
    return error->isEmpty() ? preview : nullptr;
}

// range(0): calls; range(1): the template, as in kTemplates.
void BM_PreviewFirstPage(benchmark::State& state)
{
    Log& log = logOf(int(state.range(0)));
    const QString name = kTemplates[state.range(1)];
    ReportTemplate t;
    QString error;
    if (!ReportTemplate::load(templatePath(name), &t, &error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    // Memory is counted at 1,000,000 calls, where counting every page takes no minutes.
    const bool countPages = state.range(0) <= 1000000;
    double bare = 0;
    double shown = 0;
    double heldPerPage = 0;
    int pages = 0;
    for (auto _ : state) {
        const bench::Cost s = runSqlite3(log, name, log.dir.filePath(QStringLiteral("page1.csv")), t.bodyLines(), &error);
        if (!s.ok) {
            state.SkipWithError(qPrintable(error));
            break;
        }
        bare += s.wallSeconds;
        ReportEngine e;
        const double before = heapInUse();
        QElapsedTimer timer;
        timer.start();
        ReportPreview* preview = previewFirstPage(e, log, name, 600000, &error);
        if (!preview) {
            state.SkipWithError(qPrintable(error));
            break;
        }
        preview->findChild<QWidget*>(QStringLiteral("pageView"))->repaint();
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        shown += timer.nsecsElapsed() / 1e9;
        if (countPages) {
            if (!waitForAllPages(preview, 600000)) {
                state.SkipWithError("the pages were not counted in time");
                break;
            }
            pages = preview->pageCount();
            heldPerPage = qMax(heldPerPage, (heapInUse() - before) / qMax(1, pages));
        }
        delete preview;
        QCoreApplication::processEvents();
    }
    state.SetLabel(name.toStdString());
    state.counters["sqlite3_page_ms"] = bare * 1000 / double(state.iterations());
    state.counters["x_sqlite3"] = bare > 0 ? shown / bare : 0;
    if (countPages) {
        state.counters["pages"] = pages;
        state.counters["held_B_per_page"] = heldPerPage;
    }
}

// Turning to a page far into a long report, once every page is counted. range(0): calls;
// range(1): the template.
void BM_PreviewTurnToPage(benchmark::State& state)
{
    Log& log = logOf(int(state.range(0)));
    const QString name = kTemplates[state.range(1)];
    ReportEngine e;
    QString error;
    QElapsedTimer counting;
    counting.start();
    ReportPreview* preview = previewFirstPage(e, log, name, 600000, &error);
    if (!preview || !waitForAllPages(preview, 1200000)) {
        state.SkipWithError(error.isEmpty() ? "the pages were not counted in time" : qPrintable(error));
        return;
    }
    const double countedMs = double(counting.elapsed());
    QWidget* view = preview->findChild<QWidget*>(QStringLiteral("pageView"));
    int page = preview->pageCount() / 2;
    for (auto _ : state) {
        page = page == preview->pageCount() - 1 ? preview->pageCount() / 2 : preview->pageCount() - 1;
        QElapsedTimer timer;
        timer.start();
        preview->showPage(page);
        while (preview->shownPage() != page && timer.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        view->repaint();
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
    }
    state.SetLabel(name.toStdString());
    state.counters["pages"] = preview->pageCount();
    state.counters["all_counted_ms"] = countedMs;
    delete preview;
}

// The longest gap between two timeouts of a 10 ms timer on this thread while `work` runs from
// the event loop until `done` says it is over.
double longestStallMs(const std::function<void()>& work, const std::function<bool()>& done, int minMs)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    QTimer tick;
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, &tick, [&] {
        const qint64 now = clock.elapsed();
        longest = qMax(longest, now - last);
        last = now;
    });
    tick.start();
    QTimer::singleShot(20, &tick, work);
    while (clock.elapsed() < 40 || !done() || clock.elapsed() < minMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const qint64 now = clock.elapsed();
    return double(qMax(longest, now - last));
}

// range(0): calls; range(1): the destination, 2 a Text Format file, 0 the window (until the
// preview has counted every page).
void BM_UiStallDuringRun(benchmark::State& state)
{
    Log& log = logOf(int(state.range(0)));
    const bool toWindow = state.range(1) == ReportEngine::ToWindow;
    const QString out = log.dir.filePath(QStringLiteral("stall.txt"));
    double idle = 0;
    double busy = 0;
    for (auto _ : state) {
        ReportEngine e;
        e.setReportFileName(templatePath(kByName));
        e.setDataFiles(0, log.path);
        e.setSelectionFormula(kFormula);
        e.setDestination(int(state.range(1)));
        e.setPrintFileType(2);
        e.setPrintFileName(out);
        bool finished = false;
        QString error;
        QElapsedTimer timer;
        timer.start();
        const double stall = longestStallMs(
            [&] {
                e.start([&](bool ok) {
                    finished = true;
                    if (!ok)
                        error = e.lastErrorText();
                });
            },
            [&] {
                if (!finished || !toWindow || !error.isEmpty())
                    return finished;
                ReportPreview* p = openPreview();
                return p && p->pages().isComplete();
            },
            0);
        const qint64 ran = timer.elapsed();
        delete openPreview();
        if (!error.isEmpty()) {
            state.SkipWithError(qPrintable(error));
            break;
        }
        busy = qMax(busy, stall);
        idle = qMax(idle, longestStallMs([] {}, [] { return true; }, int(ran)));
        state.SetIterationTime(stall / 1000.0);
    }
    state.SetLabel(toWindow ? "window, every page counted" : "Text Format");
    state.counters["idle_stall_ms"] = idle;
    state.counters["stall_ms"] = busy;
    state.counters["x_idle"] = idle > 0 ? busy / idle : 0;
}

// range(0): calls. The report indexes are dropped and made again by the program's own build,
// then dropped and made by sqlite3; the log keeps them after.
void BM_ReportIndexBuild(benchmark::State& state)
{
    Log& log = logOf(int(state.range(0)));
    double ours = 0;
    double bare = 0;
    const auto drop = [&log] {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-drop"));
        db.setDatabaseName(log.path);
        bool ok = db.open();
        {
            QSqlQuery q(db);
            ok = ok && dropReportIndexes(q) && q.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        }
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("bench-drop"));
        return ok;
    };
    for (auto _ : state) {
        QString error;
        if (!drop()) {
            state.SkipWithError("the report indexes could not be dropped");
            break;
        }
        QElapsedTimer timer;
        timer.start();
        if (tallicor::schema::buildReportIndexes(log.path, {}, &error) != tallicor::schema::IndexBuild::Built) {
            state.SkipWithError(qPrintable(error));
            break;
        }
        const double seconds = timer.nsecsElapsed() / 1e9;
        ours += seconds;
        state.SetIterationTime(seconds);
        if (!drop()) {
            state.SkipWithError("the report indexes could not be dropped");
            break;
        }
        const bench::Cost c = bench::run({"/usr/bin/sqlite3", log.path.toStdString(),
                                          tallicor::schema::reportIndexStatements().join(QStringLiteral("; ")).toStdString()},
                                         log.dir.filePath(QStringLiteral("index.out")).toStdString(),
                                         log.dir.filePath(QStringLiteral("index.err")).toStdString());
        if (!c.ok) {
            state.SkipWithError("sqlite3 could not make the indexes");
            break;
        }
        bare += c.wallSeconds;
    }
    const double n = double(state.iterations());
    state.counters["sqlite3_ms"] = bare * 1000 / n;
    state.counters["x_sqlite3"] = bare > 0 ? ours / bare : 0;
}

} // namespace

BENCHMARK(BM_ReportFile)
    ->ArgsProduct({{1000000, 10000000}, {4, 2}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_PreviewFirstPage)
    ->ArgsProduct({{1000000, 10000000}, {0, 1, 2, 3, 4}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_PreviewTurnToPage)
    ->ArgsProduct({{1000000, 10000000}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4);
BENCHMARK(BM_ReportIndexBuild)
    ->Arg(1000000)
    ->Arg(10000000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_UiStallDuringRun)
    ->ArgsProduct({{100000, 1000000}, {2, 0}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    QApplication app(argc, argv);
    installReportPreview();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
