// Start-up checks the call database before anything else runs, the engine's quick check
// included: on a log of 1,000,000 calls the whole check must take at most 300 ms, or it would
// have to move off the program's one thread.
//
// Measured against the bare quick check run through SQLite's C API on the same file in the same
// run (x_bare); within_300ms is 1 when the check's mean time meets the target.

#include "db/Schema.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <map>
#include <sqlite3.h>
#include <string>

using namespace tallicor;

namespace {

// A call database of calls rows, made once per size.
const QString& databaseOf(int calls)
{
    static QTemporaryDir dir;
    static std::map<int, QString> made;
    auto found = made.find(calls);
    if (found != made.end())
        return found->second;
    const QString path = dir.filePath(QStringLiteral("calls-%1.mdb").arg(calls));
    QString error;
    if (!schema::createDatabase(path, &error))
        qFatal("createDatabase: %s", qPrintable(error));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
        db.setDatabaseName(path);
        if (!db.open())
            qFatal("open: %s", qPrintable(path));
        QSqlQuery q(db);
        q.prepare(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                                 "INSERT INTO OutBoundData (Name, Start, Finish, Length, TypeOfCall, StartTime, "
                                 "FinishTime, LocalCall) SELECT 'Contact ' || (i % 10000), 40000 + i * 0.01, "
                                 "40000 + i * 0.01 + 0.003, 4, 'Internet', '10:00', '10:04', 2 FROM n"));
        q.addBindValue(calls);
        if (!q.exec())
            qFatal("fill: %s", qPrintable(q.lastError().text()));
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));
    return made.emplace(calls, path).first->second;
}

double bareQuickCheck(const QString& path)
{
    QElapsedTimer t;
    t.start();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        qFatal("bare: %s", sqlite3_errmsg(db));
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &s, nullptr);
    if (sqlite3_step(s) != SQLITE_ROW || std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))) != "ok")
        qFatal("bare: the quick check failed");
    sqlite3_finalize(s);
    sqlite3_close(db);
    return double(t.nsecsElapsed()) / 1e9;
}

// Each iteration runs the start-up check and, apart from its time, the bare quick check.
void BM_StartUpCheck(benchmark::State& state)
{
    const QString& path = databaseOf(int(state.range(0)));
    double checked = 0, bare = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const QString problem = schema::checkDatabase(path);
        const double s = double(t.nsecsElapsed()) / 1e9;
        if (!problem.isEmpty())
            state.SkipWithError(qPrintable(problem));
        state.SetIterationTime(s);
        checked += s;
        bare += bareQuickCheck(path);
    }
    const double n = double(state.iterations());
    state.counters["bare_ms"] = bare / n * 1e3;
    state.counters["x_bare"] = checked / bare;
    state.counters["within_300ms"] = checked / n <= 0.3 ? 1 : 0;
}

} // namespace

BENCHMARK(BM_StartUpCheck)
    ->Arg(1000)
    ->Arg(1000000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
