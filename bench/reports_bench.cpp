// The report engine over generated logs of 100,000 and 1,000,000 calls. The machine these run on
// is shared, so every figure with a target is set beside a bare baseline measured in the same
// run, and the ratio is what counts:
//   - tallicor-report running "Calls by Name" to "Comma Separated" and to "Text Format", beside
//     `sqlite3 -csv` writing the same rows in the same order (the engine's own query, its values
//     bound), each a process of its own: the counter x_sqlite3 is tallicor-report's time over
//     sqlite3's (targets: at most 1.1 and 1.3);
//   - the preview's first page on screen, from the run to the first page painted (target: under
//     300 ms at 1,000,000 calls), beside sqlite3 printing that page's rows; and the memory the
//     open preview holds once every page is counted, in bytes a page (target: at most 300);
//   - the longest wait of a 10 ms timer on the program's thread while a report runs to a file
//     (target: under 100 ms), beside the longest wait of the same timer with nothing running.
#include "db/Schema.h"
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

// A call database in a folder of its own with a log of `calls` calls spread over 1996 to 2002,
// made to 250 contacts, a third of them at a cost stored as text.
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

// The engine's query as sqlite3 can run it: the engine sorts texts by their ICU sort keys, a
// function of its own connection; the log's names are ASCII and alike in case, so sqlite3's
// NOCASE gives the same order.
QString baselineSql(const ReportData& data)
{
    QString sql = data.selectSql();
    static const QRegularExpression key(kSortKeyFunction + QStringLiteral("\\(([^()]*)\\)"));
    return sql.replace(key, QStringLiteral("\\1 COLLATE NOCASE"));
}

// sqlite3 -csv runs the engine's own query for "Calls by Name", its values set as parameters,
// writing the same columns as the engine's data files; `limit` keeps only the first rows.
// Returns the seconds it took, or a negative number with the reason.
double runSqlite3(const Log& log, const QString& out, int limit, QString* error)
{
    ReportTemplate t;
    if (!ReportTemplate::load(templatePath(kByName), &t, error))
        return -1;
    ReportData data;
    ReportFailure failure;
    if (!data.open(log.path, t, kFormula, &failure)) {
        *error = failure.text;
        return -1;
    }
    QString script;
    const QVariantList values = data.selectValues();
    for (int i = 0; i < values.size(); ++i)
        script += QStringLiteral(".parameter set ?%1 %2\n").arg(i + 1).arg(values.at(i).toString());
    script += QStringLiteral(".output '%1'\n").arg(out);
    script += QStringLiteral(
                  "SELECT Name, strftime('%Y-%m-%d %H:%M:%S', Start + 2415018.5) AS Started, "
                  "strftime('%Y-%m-%d %H:%M:%S', Finish + 2415018.5) AS Finished, TypeOfCall AS \"Call Type\", "
                  "printf('%d', Length) AS Minutes, printf('%.2f', LocalCall) AS Cost FROM (")
        + baselineSql(data) + (limit > 0 ? QStringLiteral(" LIMIT %1").arg(limit) : QString()) + QStringLiteral(");\n");
    QElapsedTimer timer;
    timer.start();
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {QStringLiteral("-csv"), QStringLiteral("-header"), log.path});
    p.write(script.toUtf8());
    p.closeWriteChannel();
    if (!p.waitForFinished(300000) || p.exitCode() != 0) {
        *error = QString::fromUtf8(p.readAllStandardError());
        return -1;
    }
    return timer.nsecsElapsed() / 1e9;
}

// tallicor-report runs "Calls by Name" to a file of the given type, as a script would.
double runTallicorReport(const Log& log, int fileType, const QString& out, QString* error)
{
    QElapsedTimer timer;
    timer.start();
    QProcess p;
    p.start(QStringLiteral(TALLICOR_BENCH_BUNDLE_DIR "/tallicor-report"),
            {QStringLiteral("--from"), QStringLiteral("1996-01-01"), QStringLiteral("--to"),
             QStringLiteral("2002-12-31"), QStringLiteral("--type"), fileTypeName(fileType), QStringLiteral("--output"),
             out, QStringLiteral("--database"), log.path, QStringLiteral("Calls by Name")});
    if (!p.waitForFinished(300000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = QStringLiteral("tallicor-report: ") + QString::fromUtf8(p.readAllStandardError()) + p.errorString();
        return -1;
    }
    return timer.nsecsElapsed() / 1e9;
}

// range(0): calls; range(1): the file type. Each iteration runs sqlite3 and the engine in turn,
// so that both see the same moment of the machine.
void BM_ReportFile(benchmark::State& state)
{
    Log& log = logOf(int(state.range(0)));
    const int type = int(state.range(1));
    const QString out = log.dir.filePath(QStringLiteral("engine.out"));
    double engine = 0;
    double sqlite = 0;
    for (auto _ : state) {
        QString error;
        const double s = runSqlite3(log, log.dir.filePath(QStringLiteral("sqlite3.csv")), 0, &error);
        const double e = s < 0 ? -1 : runTallicorReport(log, type, out, &error);
        if (e < 0) {
            state.SkipWithError(qPrintable(error));
            break;
        }
        sqlite += s;
        engine += e;
        state.SetIterationTime(e);
    }
    state.SetLabel(type == 4 ? "Comma Separated" : "Text Format");
    state.counters["sqlite3_ms"] = sqlite * 1000 / double(state.iterations());
    state.counters["x_sqlite3"] = sqlite > 0 ? engine / sqlite : 0;
    state.counters["MB"] = double(QFileInfo(out).size()) / 1e6;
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
ReportPreview* previewFirstPage(ReportEngine& e, const Log& log, int ms, QString* error)
{
    e.setReportFileName(templatePath(kByName));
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

void BM_PreviewFirstPage(benchmark::State& state)
{
    Log& log = logOf(int(state.range(0)));
    ReportTemplate t;
    QString error;
    if (!ReportTemplate::load(templatePath(kByName), &t, &error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    double bare = 0;
    double heldPerPage = 0;
    int pages = 0;
    for (auto _ : state) {
        const double s = runSqlite3(log, log.dir.filePath(QStringLiteral("page1.csv")), t.bodyLines(), &error);
        if (s < 0) {
            state.SkipWithError(qPrintable(error));
            break;
        }
        bare += s;
        ReportEngine e;
        const double before = heapInUse();
        QElapsedTimer timer;
        timer.start();
        ReportPreview* preview = previewFirstPage(e, log, 60000, &error);
        if (!preview) {
            state.SkipWithError(qPrintable(error));
            break;
        }
        preview->findChild<QWidget*>(QStringLiteral("pageView"))->repaint();
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        if (!waitForAllPages(preview, 120000)) {
            state.SkipWithError("the pages were not counted in time");
            break;
        }
        pages = preview->pageCount();
        heldPerPage = qMax(heldPerPage, (heapInUse() - before) / qMax(1, pages));
        delete preview;
        QCoreApplication::processEvents();
    }
    state.counters["sqlite3_page_ms"] = bare * 1000 / double(state.iterations());
    state.counters["pages"] = pages;
    state.counters["held_B_per_page"] = heldPerPage;
}

// Turning to a page far into a long report, once every page is counted.
void BM_PreviewTurnToPage(benchmark::State& state)
{
    Log& log = logOf(int(state.range(0)));
    ReportEngine e;
    QString error;
    ReportPreview* preview = previewFirstPage(e, log, 60000, &error);
    if (!preview || !waitForAllPages(preview, 120000)) {
        state.SkipWithError(error.isEmpty() ? "the pages were not counted in time" : qPrintable(error));
        return;
    }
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

} // namespace

BENCHMARK(BM_ReportFile)
    ->ArgsProduct({{100000, 1000000}, {4, 2}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_PreviewFirstPage)
    ->Arg(100000)
    ->Arg(1000000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_PreviewTurnToPage)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);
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
