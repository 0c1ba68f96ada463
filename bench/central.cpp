// The central log on a PostgreSQL server the benchmark starts itself (as "nobody" when root).
//
// One call's delivery (the sender's round: read the queue, INSERT ... ON CONFLICT DO NOTHING on
// the server, cross the call off the local queue) against its bare baseline in the same run:
// the same INSERT ... ON CONFLICT DO NOTHING of one row through libpq on an open connection.
// The sender's round also commits to the call database with synchronous=FULL, so the ratio
// says what the local half costs.
//
// A central CSV report of 1,000,000 calls (tallicor-report --central "Calls by Date": the calls
// fetched from the server into a private call database, then the report engine) against psql's
// \copy of the same rows, in the same order, to CSV, with the same login in the same run, wall
// and CPU (target: at most 1.5 times); also the same over one month of those calls.
//
// The load run: 200 machines (the real sender, one thread each, each its own login and call
// database) deliver 500 calls each to one server at once. It reports calls per second, the
// calls lost and doubled (both must be 0), and the CPU seconds of the senders and of the server.
#include "central/CentralCopy.h"
#include "central/CentralLog.h"
#include "central/LocalQueue.h"
#include "central/PgLink.h"
#include "central/Sender.h"
#include "db/Schema.h"
#include "support/PgServer.h"
#include "Spawn.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <memory>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using namespace tallicor;
using namespace tallicor::central;

namespace {

struct Server
{
    QTemporaryDir dir;
    PgServer pg;
    QString passFile;
    QString error;
    bool ok = false;
    int machines = 0;

    Server()
    {
        pg.setMaxConnections(260);
        PgLink admin;
        QStringList done;
        ok = pg.start(&error) && admin.open(pg.adminConninfo()) && initialize(admin, &done, &error);
        if (!ok)
            qWarning("no server: %s %s", qPrintable(error), qPrintable(admin.error()));
    }

    // Logins m0 .. m(n-1), all with the password "pw", in one password file.
    bool makeMachines(int n)
    {
        PgLink admin;
        if (!admin.open(pg.adminConninfo()))
            return false;
        QList<QPair<QString, QString>> logins;
        for (int i = machines; i < n; ++i) {
            const QString name = QStringLiteral("m%1").arg(i);
            if (!addMachine(admin, name, &error) || !pg.setPassword(name, QStringLiteral("pw"), &error))
                return false;
        }
        machines = std::max(machines, n);
        for (int i = 0; i < machines; ++i)
            logins.append({ QStringLiteral("m%1").arg(i), QStringLiteral("pw") });
        passFile = PgServer::writePassFile(dir.path(), logins, pg.port());
        return !passFile.isEmpty();
    }

    QString conninfo(int machine) const
    {
        return QStringLiteral("host=127.0.0.1 port=%1 dbname=postgres user=m%2 passfile='%3'")
            .arg(pg.port())
            .arg(machine)
            .arg(passFile);
    }

    // CPU seconds the server has used so far: the postmaster and the backends it has reaped.
    double cpuSeconds() const
    {
        const qint64 postmaster = pg.postmasterPid();
        QFile stat(QStringLiteral("/proc/%1/stat").arg(postmaster));
        if (!stat.open(QIODevice::ReadOnly))
            return 0;
        const QByteArray t = stat.readAll();
        const QList<QByteArray> f = t.mid(t.lastIndexOf(')') + 2).split(' ');
        // utime, stime, cutime, cstime are fields 14-17 of the line, 11-14 after the name.
        double ticks = 0;
        for (int i = 11; i <= 14; ++i)
            ticks += f.value(i).toDouble();
        return ticks / double(sysconf(_SC_CLK_TCK));
    }
};

// Mean wall time of one delivery and of its bare baseline, for the ratio told at the end.
double g_deliveryUs = 0;
double g_bareUs = 0;

Server& server()
{
    static Server s;
    return s;
}

// A fresh call database joined to the central log as machine m<machine>, holding calls.
bool makeCallDatabase(const QString& path, int machine, int calls, QString* error)
{
    if (!schema::createDatabase(path, error))
        return false;
    qint64 queuedCalls = 0;
    if (!join(path, server().conninfo(machine), QStringLiteral("m%1").arg(machine), &queuedCalls, error))
        return false;
    LocalFile file(path);
    QSqlDatabase& db = file.db();
    db.transaction();
    QSqlQuery q(db);
    q.prepare(
        QStringLiteral("INSERT INTO OutBoundData (Name, Start, Finish, Length, TypeOfCall, StartTime, FinishTime, "
                       "LocalCall) VALUES (?, ?, ?, 1, 'Internet', '10:00', '10:01', 0.25)"));
    for (int i = 0; i < calls; ++i) {
        const double start = 45292.0 + i / 1440.0;
        q.addBindValue(QStringLiteral("Contact %1").arg(i % 50));
        q.addBindValue(start);
        q.addBindValue(start + 0.001);
        if (!q.exec()) {
            *error = q.lastError().text();
            return false;
        }
    }
    q.finish();
    return db.commit();
}

void BM_DeliverOneCall(benchmark::State& state)
{
    if (!server().ok || !server().makeMachines(1)) {
        state.SkipWithError("no PostgreSQL server could be started");
        return;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Modem Calls.mdb"));
    QString error;
    if (!makeCallDatabase(path, 0, 0, &error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    Sender sender(path);
    LocalFile file(path);
    QElapsedTimer timed;
    qint64 spent = 0;
    QSqlQuery add(file.db());
    add.prepare(QStringLiteral(
        "INSERT INTO OutBoundData (Name, Start, Finish, Length, LocalCall) VALUES ('x', ?, ?, 1, 0.25)"));
    double start = 50000.0 + state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        start += 1.0 / 86400.0;
        add.addBindValue(start);
        add.addBindValue(start + 0.001);
        add.exec();
        state.ResumeTiming();
        timed.start();
        const Sender::Outcome o = sender.deliver();
        spent += timed.nsecsElapsed();
        if (!o.ok || o.sent != 1) {
            state.SkipWithError(qPrintable(o.error));
            break;
        }
    }
    add.finish();
    if (state.iterations() > 0)
        g_deliveryUs = spent / 1e3 / double(state.iterations());
}

void BM_DeliverOneCall_bare(benchmark::State& state)
{
    if (!server().ok || !server().makeMachines(1)) {
        state.SkipWithError("no PostgreSQL server could be started");
        return;
    }
    PGconn* c = PQconnectdb(server().conninfo(0).toUtf8().constData());
    if (PQstatus(c) != CONNECTION_OK) {
        state.SkipWithError(PQerrorMessage(c));
        PQfinish(c);
        return;
    }
    const char* sql = "INSERT INTO tallicor.calls (\"Name\", \"Start\", \"Finish\", \"Length\", \"TypeOfCall\", "
                      "\"StartTime\", \"FinishTime\", \"LocalCall\", machine, \"LocalCallText\") VALUES "
                      "($1, $2, $3, $4, $5, $6, $7, $8, $9, $10) ON CONFLICT (machine, \"Start\") DO NOTHING";
    double start = 60000.0;
    QElapsedTimer timed;
    timed.start();
    for (auto _ : state) {
        start += 1.0 / 86400.0;
        const std::string s = std::to_string(start);
        const std::string f = std::to_string(start + 0.001);
        const char* values[] = { "x", s.c_str(), f.c_str(), "1", nullptr, "10:00", "10:01", "0.25", "m0", nullptr };
        PGresult* r = PQexecParams(c, sql, 10, nullptr, values, nullptr, nullptr, 0);
        if (PQresultStatus(r) != PGRES_COMMAND_OK) {
            state.SkipWithError(PQresultErrorMessage(r));
            PQclear(r);
            break;
        }
        PQclear(r);
    }
    if (state.iterations() > 0)
        g_bareUs = timed.nsecsElapsed() / 1e3 / double(state.iterations());
    PQfinish(c);
}

// range(0): calls on the server, one a minute from 15 March 2023 on; range(1): the days
// reported, 0 for all of them, else that many from 1 January 2024. Each iteration runs the
// command a user would, tallicor-report --central to a file, and psql \copy of the same rows in
// the same order to a file, each a process of its own, so that both see the same moment of the
// machine; x_wall and x_cpu are ours over psql's (the server's own CPU is in neither). The
// command writes its comma separated file as the server sends the rows; what the windows do
// instead, the copy into a private database, is also timed alone, in this process, and so is
// SQLite reading the same rows back from that copy in the same order.
void BM_CentralReport(benchmark::State& state)
{
    const qint64 calls = state.range(0);
    const int days = int(state.range(1));
    if (!server().ok || !server().makeMachines(1)) {
        state.SkipWithError("no PostgreSQL server could be started");
        return;
    }
    QString error;
    if (server().pg.scalar(QStringLiteral("SELECT count(*) FROM tallicor.calls")).toLongLong() != calls) {
        server().pg.exec(QStringLiteral("TRUNCATE tallicor.calls"));
        if (!server().pg.exec(QStringLiteral("INSERT INTO tallicor.calls SELECT 'Contact ' || (i % 500), 45000 + i / 1440.0, "
                                             "45000 + i / 1440.0 + 5 / 1440.0, 5, 'Type ' || (i % 3), '10:00', '10:05', 0.2, "
                                             "'m0', NULL FROM generate_series(0, $1::int - 1) i"),
                              {calls}, nullptr, &error)) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        server().pg.exec(QStringLiteral("VACUUM ANALYZE tallicor.calls"));
    }
    QTemporaryDir dir;
    const QString local = dir.filePath(QStringLiteral("Modem Calls.mdb"));
    if (!makeCallDatabase(local, 0, 0, &error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    const QDate first = days > 0 ? QDate(2024, 1, 1) : QDate(1990, 1, 1);
    const QDate last = days > 0 ? first.addDays(days - 1) : QDate(2099, 12, 31);
    const double from = double(QDate(1899, 12, 30).daysTo(first));
    const double until = double(QDate(1899, 12, 30).daysTo(last)) + 1;
    const std::string copySql = QStringLiteral("\\copy (SELECT \"Start\", \"Finish\", \"Name\", \"TypeOfCall\", \"Length\", "
                                               "\"LocalCall\" FROM tallicor.calls WHERE \"Start\" >= %1 AND \"Start\" < %2 "
                                               "ORDER BY \"Start\") to stdout csv header")
                                    .arg(from, 0, 'f', 1)
                                    .arg(until, 0, 'f', 1)
                                    .toStdString();
    const std::string psql = (PgServer::binDir() + QStringLiteral("/psql")).toStdString();
    const std::string tool = QStringLiteral(TALLICOR_BENCH_BUNDLE_DIR "/tallicor-report").toStdString();
    const std::string out = dir.filePath(QStringLiteral("report.csv")).toStdString();
    const std::string bareOut = dir.filePath(QStringLiteral("copy.csv")).toStdString();
    const std::string errOut = dir.filePath(QStringLiteral("err.txt")).toStdString();
    const std::string plainSql = QStringLiteral("SELECT Start, Finish, Name, TypeOfCall, Length, LocalCall FROM "
                                                "OutBoundData WHERE Start >= %1 AND Start < %2 ORDER BY Start")
                                     .arg(from, 0, 'f', 1)
                                     .arg(until, 0, 'f', 1)
                                     .toStdString();
    double wall = 0, cpu = 0, bareWall = 0, bareCpu = 0, copyWall = 0, sqliteWall = 0;
    qint64 rows = 0;
    for (auto _ : state) {
        const bench::Cost bare = bench::run({ psql, "-X", "-q", "-d", server().conninfo(0).toStdString(), "-c", copySql },
            bareOut, errOut);
        if (!bare.ok) {
            state.SkipWithError("psql \\copy failed");
            return;
        }
        const bench::Cost ours = bench::run({ tool, "--database", local.toStdString(), "--central", "--from",
                                                first.toString(Qt::ISODate).toStdString(), "--to",
                                                last.toString(Qt::ISODate).toStdString(), "--output", out, "Calls by Date" },
            std::string(), errOut);
        if (!ours.ok) {
            QFile err(QString::fromStdString(errOut));
            err.open(QIODevice::ReadOnly);
            state.SkipWithError(err.readAll().constData());
            return;
        }
        bareWall += bare.wallSeconds;
        bareCpu += bare.cpuSeconds;
        wall += ours.wallSeconds;
        cpu += ours.cpuSeconds;
        state.SetIterationTime(ours.wallSeconds);

        QElapsedTimer t;
        t.start();
        const QString copy = dir.filePath(QStringLiteral("central.mdb"));
        QFile::remove(copy);
        CentralSelection selection;
        selection.from = from;
        selection.until = until;
        if (!copyCentralCalls(local, copy, selection, &rows, &error)) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        copyWall += t.nsecsElapsed() / 1e9;
        // SQLite reading those rows from the copy in the report's order, every value taken and
        // none formatted: what is left is the engine's turning them into the file.
        t.start();
        sqlite3* handle = nullptr;
        sqlite3_stmt* read = nullptr;
        qint64 readRows = 0;
        double sum = 0;
        if (sqlite3_open_v2(copy.toUtf8().constData(), &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK
            || sqlite3_prepare_v2(handle, plainSql.c_str(), -1, &read, nullptr) != SQLITE_OK) {
            state.SkipWithError(sqlite3_errmsg(handle));
            sqlite3_close(handle);
            return;
        }
        while (sqlite3_step(read) == SQLITE_ROW) {
            sum += sqlite3_column_double(read, 0) + sqlite3_column_double(read, 1) + sqlite3_column_bytes(read, 2)
                + sqlite3_column_bytes(read, 3) + sqlite3_column_double(read, 4) + sqlite3_column_double(read, 5);
            ++readRows;
        }
        sqlite3_finalize(read);
        sqlite3_close(handle);
        benchmark::DoNotOptimize(sum);
        if (readRows != rows) {
            state.SkipWithError("SQLite read another number of calls from the copy");
            return;
        }
        sqliteWall += t.nsecsElapsed() / 1e9;
    }
    // Both wrote a heading and then one line a call.
    const auto lines = [](const std::string& path) {
        QFile f(QString::fromStdString(path));
        f.open(QIODevice::ReadOnly);
        return f.readAll().count('\n');
    };
    if (lines(out) != lines(bareOut) || lines(out) != rows + 1)
        state.SkipWithError("the report and psql wrote different numbers of calls");
    const double n = double(state.iterations());
    state.counters["calls"] = double(rows);
    state.counters["report_s"] = wall / n;
    state.counters["report_cpu_s"] = cpu / n;
    state.counters["of_it_copy_s"] = copyWall / n;
    state.counters["of_it_sqlite_read_s"] = sqliteWall / n;
    state.counters["psql_s"] = bareWall / n;
    state.counters["psql_cpu_s"] = bareCpu / n;
    state.counters["x_wall"] = bareWall > 0 ? wall / bareWall : 0;
    state.counters["x_cpu"] = bareCpu > 0 ? cpu / bareCpu : 0;
}

void BM_LoadRun(benchmark::State& state)
{
    const int machines = int(state.range(0));
    const int calls = int(state.range(1));
    if (!server().ok || !server().makeMachines(machines)) {
        state.SkipWithError("no PostgreSQL server could be started");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        server().pg.exec(QStringLiteral("TRUNCATE tallicor.calls"));
        QTemporaryDir dir;
        QString error;
        for (int m = 0; m < machines; ++m)
            if (!makeCallDatabase(dir.filePath(QStringLiteral("m%1.mdb").arg(m)), m, calls, &error)) {
                state.SkipWithError(qPrintable(error));
                return;
            }
        const double serverBefore = server().cpuSeconds();
        rusage before {};
        getrusage(RUSAGE_SELF, &before);
        QElapsedTimer wall;
        wall.start();
        state.ResumeTiming();

        std::vector<std::thread> threads;
        std::atomic<int> failed { 0 };
        for (int m = 0; m < machines; ++m)
            threads.emplace_back([&, m] {
                Sender sender(dir.filePath(QStringLiteral("m%1.mdb").arg(m)));
                const Sender::Outcome o = sender.deliver();
                if (!o.ok) {
                    ++failed;
                    qWarning("m%d: %s", m, qPrintable(o.error));
                }
                sender.disconnect();
            });
        for (std::thread& t : threads)
            t.join();

        state.PauseTiming();
        const double seconds = wall.nsecsElapsed() / 1e9;
        rusage after {};
        getrusage(RUSAGE_SELF, &after);
        auto cpu = [](const rusage& r) {
            return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
        };
        const qint64 rows = server().pg.scalar(QStringLiteral("SELECT count(*) FROM tallicor.calls")).toLongLong();
        const qint64 distinct
            = server()
                  .pg.scalar(QStringLiteral("SELECT count(DISTINCT (machine, \"Start\")) FROM tallicor.calls"))
                  .toLongLong();
        const qint64 expected = qint64(machines) * calls;
        state.counters["calls_per_s"] = double(expected) / seconds;
        state.counters["lost"] = double(expected - distinct);
        state.counters["doubled"] = double(rows - distinct);
        state.counters["failed_senders"] = failed.load();
        state.counters["sender_cpu_s"] = cpu(after) - cpu(before);
        // Backends are reaped a moment after their connections close.
        QThread::msleep(500);
        state.counters["server_cpu_s"] = server().cpuSeconds() - serverBefore;
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(BM_DeliverOneCall)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeliverOneCall_bare)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CentralReport)
    ->Args({ 1000000, 0 })
    ->Args({ 1000000, 31 })
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_LoadRun)->Args({ 200, 500 })->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (g_deliveryUs > 0 && g_bareUs > 0)
        std::printf("one delivery %.0f us, bare libpq INSERT ... ON CONFLICT DO NOTHING %.0f us: x_bare %.2f\n",
            g_deliveryUs, g_bareUs, g_deliveryUs / g_bareUs);
    benchmark::Shutdown();
    return 0;
}
