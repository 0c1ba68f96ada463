// The call monitor runs on the program's one thread once a second: an idle tick, a connected
// tick (three refreshes and StartCall) and WriteCall must stay quick however long the call log
// grows. Each is measured over a log of 1,000 and of 1,000,000 calls with 10,000 contacts.
// The connected tick is set against its bare baseline in the same run: the same three first-row
// reads through SQLite's C API, each statement prepared once, plus the one probe call.

#include "db/DataSource.h"
#include "db/Schema.h"
#include "db/Values.h"
#include "monitor/CallMonitor.h"
#include "monitor/CallWriter.h"
#include "monitor/Clock.h"
#include "monitor/LineProbe.h"

#include <QCoreApplication>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <sqlite3.h>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

using namespace tallicor;

namespace {

constexpr int kContacts = 10000;

class StepClock : public Clock
{
public:
    QDateTime now() const override { return m_now; }
    void step() { m_now = m_now.addSecs(1); }

private:
    // In the cached local zone, as the program's own clock gives it.
    QDateTime m_now{QDate(2024, 3, 5), QTime(10, 0, 0), localTimeZone()};
};

class ConstantProbe : public LineProbe
{
public:
    qint16 answer = 0;
    qint16 modem(qint16) override { return answer; }
};

// Keeps what the window would show, so that nothing is optimised away.
class Host : public MonitorHost
{
public:
    CallMonitor* monitor = nullptr;
    CallWriter* writer = nullptr;
    QString texts[4];
    QString tip;
    void setStatusText(int box, const QString& text) override { texts[box - 1] = text; }
    void setTip(const QString& t) override { tip = t; }
    void StartCall() override { monitor->startCall(); }
    void WriteCall() override
    {
        writer->writeCall([] { return CallChoice{QStringLiteral("Contact 5000"), QStringLiteral("Internet")}; });
    }
};

long residentKiB()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * 4;
}

// A call database with the given number of logged calls and 10,000 contacts, made once per size
// in one transaction.
QString database(int calls)
{
    static std::map<int, std::unique_ptr<QTemporaryDir>> made;
    auto& dir = made[calls];
    if (!dir) {
        dir = std::make_unique<QTemporaryDir>();
        const QString path = dir->filePath(schema::kDatabaseFile);
        QString error;
        if (!schema::createDatabase(path, &error))
            qFatal("%s", qPrintable(error));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
            db.setDatabaseName(path);
            db.open();
            QSqlQuery q(db);
            db.transaction();
            q.prepare(QStringLiteral(
                "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?) "
                "INSERT INTO OutBound (Name, \"Telepone Number\", LocalCall, \"Timed?\") "
                "SELECT 'Contact ' || i, '0161 496 ' || i, '0.05', CASE i % 2 WHEN 0 THEN -1 ELSE 0 END FROM n"));
            q.addBindValue(kContacts);
            q.exec();
            q.prepare(QStringLiteral(
                "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?) "
                "INSERT INTO OutBoundData (Name, Start, Finish, Length, TypeOfCall, StartTime, FinishTime, LocalCall) "
                "SELECT 'Contact ' || (i % ?), 40000 + i / 100.0, 40000 + i / 100.0 + 0.004, 5, 'Internet', "
                "'10:00', '10:05', 0.25 FROM n"));
            q.addBindValue(calls);
            q.addBindValue(kContacts);
            q.exec();
            db.commit();
            q.exec(QStringLiteral("SELECT (SELECT COUNT(*) FROM OutBoundData), (SELECT COUNT(*) FROM OutBound)"));
            if (!q.next() || q.value(0).toInt() != calls || q.value(1).toInt() != kContacts)
                qFatal("the benchmark database was not filled");
            q.finish();
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("fill"));
    }
    return dir->path();
}

// The main window's state, sources and monitor over a database of the given size.
struct Rig
{
    CallState state;
    StepClock clock;
    ConstantProbe probe;
    Host host;
    DataSource calldata, callMaster, systemDat;
    std::unique_ptr<CallWriter> writer;
    std::unique_ptr<CallMonitor> monitor;

    explicit Rig(int calls)
    {
        QDir::setCurrent(database(calls));
        const std::pair<DataSource*, const char*> sources[] = {
            {&calldata, "OutBoundData"}, {&callMaster, "OutBound"}, {&systemDat, "System"}};
        for (const auto& [s, table] : sources) {
            s->setDatabaseName(schema::kDatabaseFile);
            s->setRecordSource(QString::fromLatin1(table));
            if (!s->open())
                qFatal("%s", qPrintable(s->lastError()));
        }
        writer = std::make_unique<CallWriter>(state, &callMaster, &calldata, clock);
        monitor = std::make_unique<CallMonitor>(state, MonitorSources{&calldata, &callMaster, &systemDat}, probe, clock,
                                                host, writer.get());
        host.monitor = monitor.get();
        host.writer = writer.get();
    }
};

void reportMemory(benchmark::State& state, long before)
{
    state.counters["rss_MiB"] = double(residentKiB()) / 1024.0;
    state.counters["rss_growth_KiB"] = double(residentKiB() - before);
}

void BM_TickIdle(benchmark::State& state)
{
    Rig rig(int(state.range(0)));
    rig.probe.answer = 0;
    rig.monitor->tick();
    const long before = residentKiB();
    for (auto _ : state) {
        rig.clock.step();
        rig.monitor->tick();
        benchmark::DoNotOptimize(rig.host.tip);
    }
    reportMemory(state, before);
}

// The bare connected tick: what the three refreshes read (each table's first row, every column)
// through SQLite statements prepared once, and the probe call.
class BareTick
{
public:
    explicit BareTick(const QString& path)
    {
        if (sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            return;
        for (const char* table : {"OutBoundData", "OutBound", "System"}) {
            const QByteArray sql = QByteArray("SELECT rowid, * FROM \"") + table + "\" ORDER BY rowid ASC LIMIT 1";
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(m_db, sql.constData(), -1, &statement, nullptr) == SQLITE_OK)
                m_reads.push_back(statement);
        }
        m_probe.answer = -1;
    }
    ~BareTick()
    {
        for (sqlite3_stmt* statement : m_reads)
            sqlite3_finalize(statement);
        sqlite3_close(m_db);
    }
    bool isValid() const { return m_reads.size() == 3; }

    void run()
    {
        benchmark::DoNotOptimize(static_cast<LineProbe&>(m_probe).modem(1));
        for (sqlite3_stmt* statement : m_reads) {
            if (sqlite3_step(statement) == SQLITE_ROW) {
                for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                    if (sqlite3_column_type(statement, i) == SQLITE_TEXT)
                        benchmark::DoNotOptimize(sqlite3_column_text(statement, i));
                    else
                        benchmark::DoNotOptimize(sqlite3_column_double(statement, i));
                }
            }
            sqlite3_reset(statement);
        }
    }

private:
    sqlite3* m_db = nullptr;
    std::vector<sqlite3_stmt*> m_reads;
    ConstantProbe m_probe;
};

QString databaseFile(int calls)
{
    return database(calls) + QLatin1Char('/') + schema::kDatabaseFile;
}

// Microseconds per run of a step, over a fixed number of runs.
template<typename Step>
double microsecondsPer(int runs, Step step)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i)
        step();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / runs;
}

void BM_TickConnected(benchmark::State& state)
{
    Rig rig(int(state.range(0)));
    rig.probe.answer = -1;
    rig.monitor->tick(); // the call starts
    const long before = residentKiB();
    for (auto _ : state) {
        rig.clock.step();
        rig.monitor->tick();
        benchmark::DoNotOptimize(rig.state.CallFinish);
    }
    reportMemory(state, before);
    // The ratio to the bare baseline, each measured here in turn over the same database.
    BareTick bare(databaseFile(int(state.range(0))));
    if (!bare.isValid()) {
        state.SkipWithError("the bare baseline did not prepare");
        return;
    }
    constexpr int kRuns = 2000;
    const double bareUs = microsecondsPer(kRuns, [&bare] { bare.run(); });
    const double tickUs = microsecondsPer(kRuns, [&rig] {
        rig.clock.step();
        rig.monitor->tick();
    });
    state.counters["bare_us"] = bareUs;
    state.counters["ratio_to_bare"] = tickUs / bareUs;
    if (rig.state.InCall != VbTrue)
        state.SkipWithError("the call did not go on");
}

void BM_TickConnectedBare(benchmark::State& state)
{
    BareTick bare(databaseFile(int(state.range(0))));
    if (!bare.isValid()) {
        state.SkipWithError("a statement did not prepare");
        return;
    }
    for (auto _ : state)
        bare.run();
}

void BM_WriteCall(benchmark::State& state)
{
    Rig rig(int(state.range(0)));
    const long before = residentKiB();
    for (auto _ : state) {
        state.PauseTiming();
        rig.state.CallStart = toDateDouble(rig.clock.now());
        rig.state.InCall = VbTrue;
        rig.clock.step();
        state.ResumeTiming();
        if (rig.writer->writeCall([] { return CallChoice{QStringLiteral("Contact 5000"), QStringLiteral("Internet")}; })
            != CallWriter::Result::Logged)
            state.SkipWithError("the call was not logged");
    }
    reportMemory(state, before);
}

} // namespace

BENCHMARK(BM_TickIdle)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_TickConnected)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_TickConnectedBare)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_WriteCall)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

int main(int argc, char** argv)
{
    // The SQL driver is a plugin, found through the application object.
    QCoreApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
