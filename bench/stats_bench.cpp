// The statistics window's figures for twelve months (per month, per contact, per call type)
// over a log of 1,000,000 calls, beside the bare SQLite GROUP BY query that gives the same
// numbers, in the same run. Target: under 300 ms, and at most 1.5 times the bare query (the
// "x_bare" counter). Memory: what the process holds after each run (held_MiB) and SQLite's
// high-water mark during it (sqlite_peak_MiB), for logs of 100,000 and 1,000,000 calls; they
// should not grow with the log. The statistics read a range in up to four parts side by side;
// the bare query runs on one thread.
//
// Two logs of each size: ten years of calls (the twelve months are a tenth of the log), and
// the whole log in the twelve months (every call is read).
#include "db/Schema.h"
#include "db/Values.h"
#include "stats/CallFigures.h"

#include "BenchMemory.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <map>
#include <memory>
#include <thread>

using namespace tallicor;

namespace {

const QDate kLastMonth(2026, 11, 1);

struct Log
{
    QTemporaryDir dir;
    QString path;

    Log(int calls, int years)
    {
        path = dir.filePath(QStringLiteral("Modem Calls.mdb"));
        QString error;
        if (!schema::createDatabase(path, &error))
            qFatal("%s", qPrintable(error));
        const QString name = QStringLiteral("bench-fill-%1-%2").arg(calls).arg(years);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(path);
            db.open();
            QSqlQuery q(db);
            // 250 contacts, six call types; a third of the costs copied as texts, the rest
            // per-minute costs stored as doubles.
            q.prepare(QStringLiteral(
                "INSERT INTO OutBoundData (Name, Start, Finish, Length, TypeOfCall, StartTime, FinishTime, LocalCall) "
                "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?) "
                "SELECT 'Contact ' || (i * 7919 % 250), ? + i * ?, ? + i * ? + (i % 90 + 1) / 1440.0, i % 90 + 1, "
                "'Type ' || (i % 6), '10:00', '10:05', "
                "CASE WHEN i % 3 = 0 THEN '0.10' ELSE (i % 90 + 1) * 0.035 END FROM n"));
            const double first = toDateDouble(kLastMonth.addMonths(1 - 12 * years), QTime(0, 0));
            const double last = toDateDouble(kLastMonth.addMonths(1), QTime(0, 0));
            const double step = (last - first) / calls;
            for (const QVariant& v : QVariantList { calls, first, step, first, step })
                q.addBindValue(v);
            if (!q.exec())
                qFatal("%s", qPrintable(q.lastError().text()));
        }
        QSqlDatabase::removeDatabase(name);
    }
};

Log& log(int calls, int years)
{
    static std::map<std::pair<int, int>, std::unique_ptr<Log>> logs;
    auto& l = logs[{ calls, years }];
    if (!l)
        l = std::make_unique<Log>(calls, years);
    return *l;
}

stats::MonthRange twelveMonths()
{
    return { kLastMonth.addMonths(-11), kLastMonth };
}

std::map<std::pair<int, int>, double> g_bareSeconds;
std::map<std::pair<int, int>, std::pair<qint64, qint64>> g_bareCallsAndMinutes;

// The bare query: one GROUP BY month, contact and call type, each month's rows found through
// the index on Start, summing the costs as SQLite does (in doubles); the per-month, per-contact
// and per-type figures are its rows added up.
void BM_BareGroupBy(benchmark::State& state)
{
    const int calls = int(state.range(0));
    const int years = int(state.range(1));
    Log& l = log(calls, years);
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(l.path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    QString months;
    for (int i = 0; i < 12; ++i)
        months += QStringLiteral("%1(?, ?, ?)").arg(i ? QStringLiteral(", ") : QString());
    const QByteArray sql = QStringLiteral("WITH months(m, a, b) AS (VALUES %1) "
                                          "SELECT m, Name, TypeOfCall, count(*), sum(Length), sum(LocalCall) "
                                          "FROM months JOIN OutBoundData ON Start >= a AND Start < b "
                                          "GROUP BY m, Name, TypeOfCall")
                               .arg(months)
                               .toUtf8();
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &stmt, nullptr) != SQLITE_OK) {
        state.SkipWithError(sqlite3_errmsg(db));
        return;
    }
    const QDate first = twelveMonths().firstDay();
    for (int i = 0; i < 12; ++i) {
        sqlite3_bind_int(stmt, 3 * i + 1, i);
        sqlite3_bind_double(stmt, 3 * i + 2, toDateDouble(first.addMonths(i), QTime(0, 0)));
        sqlite3_bind_double(stmt, 3 * i + 3, toDateDouble(first.addMonths(i + 1), QTime(0, 0)));
    }
    double total = 0;
    qint64 counted = 0;
    qint64 minutes = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        counted = 0;
        minutes = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            counted += sqlite3_column_int64(stmt, 3);
            minutes += sqlite3_column_int64(stmt, 4);
        }
        sqlite3_reset(stmt);
        const double s = timer.nsecsElapsed() / 1e9;
        total += s;
        state.SetIterationTime(s);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    g_bareSeconds[{ calls, years }] = total / double(state.iterations());
    g_bareCallsAndMinutes[{ calls, years }] = { counted, minutes };
    state.counters["calls_in_range"] = double(counted);
}

void BM_Statistics(benchmark::State& state)
{
    const int calls = int(state.range(0));
    const int years = int(state.range(1));
    Log& l = log(calls, years);
    stats::CallFigures figures;
    double total = 0;
    double held = 0;
    double peak = 0;
    for (auto _ : state) {
        const double before = residentMiB();
        sqlite3_memory_highwater(1);
        const sqlite3_int64 sqliteBefore = sqlite3_memory_used();
        QElapsedTimer timer;
        timer.start();
        QString error;
        if (!stats::readCallFigures(l.path, twelveMonths(), &figures, &error)) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        const double s = timer.nsecsElapsed() / 1e9;
        total += s;
        state.SetIterationTime(s);
        held = residentMiB() - before;
        peak = double(sqlite3_memory_highwater(0) - sqliteBefore) / (1024.0 * 1024.0);
    }
    state.counters["calls_in_range"] = double(figures.total.calls);
    const auto bareFigures = g_bareCallsAndMinutes[{ calls, years }];
    if (bareFigures.first != figures.total.calls || bareFigures.second != figures.total.minutes)
        state.SkipWithError("the statistics and the bare query disagree");
    state.counters["held_MiB"] = held;
    state.counters["sqlite_peak_MiB"] = peak;
    const double bare = g_bareSeconds[{ calls, years }];
    if (bare > 0)
        state.counters["x_bare"] = total / double(state.iterations()) / bare;
}

} // namespace

// Each log's bare query runs just before the statistics over it, so that the ratio compares
// runs of the same moment on a busy machine.
int registerAll()
{
    for (const auto& [calls, years] :
        { std::pair { 100000, 10 }, std::pair { 1000000, 10 }, std::pair { 1000000, 1 } }) {
        benchmark::RegisterBenchmark("BM_BareGroupBy", BM_BareGroupBy)
            ->Args({ calls, years })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(5);
        benchmark::RegisterBenchmark("BM_Statistics", BM_Statistics)
            ->Args({ calls, years })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(5);
    }
    return 0;
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
