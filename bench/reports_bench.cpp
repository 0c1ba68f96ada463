// The report engine over a log of 100,000 calls:
//   - "Calls by Name" to "Comma Separated" beside sqlite3's own CSV output of the same rows in
//     the same order (the same query, its values bound, dates and numbers written alike);
//     the engine's time over sqlite3's is the "x_sqlite3" counter (target: at most 2);
//   - the preview's first page on screen, from the run to the first page painted (target:
//     under 1 s), with the memory the open preview holds, for a log of 10,000 and of 100,000
//     calls (it should not grow with the log), and turning to a page far into the report.
#include "db/Database.h"
#include "db/Schema.h"
#include "db/Values.h"
#include "reports/ReportData.h"
#include "reports/ReportEngine.h"
#include "reports/ReportPreview.h"
#include "reports/ReportTemplate.h"

#include "BenchMemory.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

using namespace tallicor::reports;

namespace {

QString templatePath(const QString& name)
{
    return QStringLiteral(TALLICOR_BENCH_SOURCE_DIR "/data/bundle/") + name;
}

const QString kFormula = QStringLiteral("{OutBoundData.Start} >= Date(1996,01,01) and {OutBoundData.Start} <= Date(2002,12,31)");

// A call database in a folder of its own with a log of `calls` calls spread over 1996 to 2002.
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

Log& bigLog()
{
    static Log log(100000);
    return log;
}

double g_sqliteSeconds = 0;

// sqlite3's CLI runs the engine's own query for "Calls by Name", its values set as parameters,
// writing the same columns formatted as the engine writes them.
void BM_Sqlite3Csv(benchmark::State& state)
{
    Log& log = bigLog();
    ReportTemplate t;
    QString error;
    if (!ReportTemplate::load(templatePath(QStringLiteral("All by Name.rpt")), &t, &error))
        qFatal("%s", qPrintable(error));
    ReportData data;
    ReportFailure failure;
    if (!data.open(log.path, t, kFormula, &failure))
        qFatal("%s", qPrintable(failure.text));
    QString script = QStringLiteral(".headers on\n.mode csv\n");
    const QVariantList values = data.selectValues();
    for (int i = 0; i < values.size(); ++i)
        script += QStringLiteral(".parameter set ?%1 %2\n").arg(i + 1).arg(values.at(i).toString());
    const QString out = log.dir.filePath(QStringLiteral("sqlite3.csv"));
    script += QStringLiteral(".output '%1'\n").arg(out);
    script += QStringLiteral(
                  "SELECT Name, strftime('%Y-%m-%d %H:%M:%S', Start + 2415018.5) AS Started, "
                  "strftime('%Y-%m-%d %H:%M:%S', Finish + 2415018.5) AS Finished, TypeOfCall AS \"Call Type\", "
                  "printf('%d', Length) AS Minutes, printf('%.2f', LocalCall) AS Cost FROM (")
        + data.selectSql() + QStringLiteral(");\n");
    double total = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        QProcess p;
        p.start(QStringLiteral("sqlite3"), {log.path});
        p.write(script.toUtf8());
        p.closeWriteChannel();
        if (!p.waitForFinished(120000) || p.exitCode() != 0)
            state.SkipWithError(qPrintable(QString::fromUtf8(p.readAllStandardError())));
        const double s = timer.nsecsElapsed() / 1e9;
        total += s;
        state.SetIterationTime(s);
    }
    g_sqliteSeconds = total / double(state.iterations());
    state.counters["bytes"] = double(QFileInfo(out).size());
}

void BM_EngineCallsByNameCsv(benchmark::State& state)
{
    Log& log = bigLog();
    const QString out = log.dir.filePath(QStringLiteral("engine.csv"));
    ReportEngine e;
    e.setReportFileName(templatePath(QStringLiteral("All by Name.rpt")));
    e.setDataFiles(0, log.path);
    e.setSelectionFormula(kFormula);
    e.setDestination(ReportEngine::ToFile);
    e.setPrintFileType(4);
    e.setPrintFileName(out);
    double total = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        if (!e.run())
            state.SkipWithError(qPrintable(e.lastErrorText()));
        const double s = timer.nsecsElapsed() / 1e9;
        total += s;
        state.SetIterationTime(s);
    }
    state.counters["bytes"] = double(QFileInfo(out).size());
    if (g_sqliteSeconds > 0)
        state.counters["x_sqlite3"] = total / double(state.iterations()) / g_sqliteSeconds;
}

void BM_PreviewFirstPage(benchmark::State& state)
{
    static std::map<int, std::unique_ptr<Log>> logs;
    const int calls = int(state.range(0));
    if (!logs.count(calls))
        logs[calls] = calls == 100000 ? nullptr : std::make_unique<Log>(calls);
    Log& log = calls == 100000 ? bigLog() : *logs[calls];
    ReportEngine e;
    e.setReportFileName(templatePath(QStringLiteral("All by Name.rpt")));
    e.setDataFiles(0, log.path);
    e.setSelectionFormula(kFormula);
    e.setDestination(ReportEngine::ToWindow);
    double heldMiB = 0;
    int pages = 0;
    for (auto _ : state) {
        const double before = residentMiB();
        QElapsedTimer timer;
        timer.start();
        if (!e.run())
            state.SkipWithError(qPrintable(e.lastErrorText()));
        ReportPreview* preview = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* p = qobject_cast<ReportPreview*>(w))
                preview = p;
        }
        if (!preview) {
            state.SkipWithError("no preview window");
            break;
        }
        preview->findChild<QWidget*>(QStringLiteral("pageView"))->repaint();
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        heldMiB = residentMiB() - before;
        pages = preview->pageCount();
        delete preview;
        QCoreApplication::processEvents();
    }
    state.counters["pages"] = pages;
    state.counters["held_MiB"] = heldMiB;
}

// Turning to a page far into a long report: the page is laid out again from where it starts.
void BM_PreviewTurnToPage(benchmark::State& state)
{
    Log& log = bigLog();
    ReportEngine e;
    e.setReportFileName(templatePath(QStringLiteral("All by Name.rpt")));
    e.setDataFiles(0, log.path);
    e.setSelectionFormula(kFormula);
    e.setDestination(ReportEngine::ToWindow);
    if (!e.run()) {
        state.SkipWithError(qPrintable(e.lastErrorText()));
        return;
    }
    ReportPreview* preview = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* p = qobject_cast<ReportPreview*>(w))
            preview = p;
    }
    if (!preview) {
        state.SkipWithError("no preview window");
        return;
    }
    QWidget* view = preview->findChild<QWidget*>(QStringLiteral("pageView"));
    int page = preview->pageCount() / 2;
    for (auto _ : state) {
        page = page == preview->pageCount() - 1 ? preview->pageCount() / 2 : preview->pageCount() - 1;
        QElapsedTimer timer;
        timer.start();
        preview->showPage(page);
        view->repaint();
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
    }
    delete preview;
}

} // namespace

BENCHMARK(BM_Sqlite3Csv)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_EngineCallsByNameCsv)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PreviewFirstPage)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PreviewTurnToPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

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
