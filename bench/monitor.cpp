// The call monitor runs on the program's one thread once a second: an idle tick, a connected
// tick (three refreshes and StartCall) and WriteCall must stay quick however long the call log
// grows. Each is measured over a log of 1,000, 1,000,000 and (the ticks) 10,000,000 calls with
// 10,000 contacts.
// The connected tick is set against its bare baseline in the same run: the same three first-row
// reads through SQLite's C API, each statement prepared once, plus the one probe call.
//
// WriteCall is measured against the bare statements it stands for, run through SQLite's C API
// at the same journal and synchronous settings in the same run (x_bare, target at most 1.5), and
// the record that keeps the call in progress durable against the tick it follows.

#include "db/DataSource.h"
#include "db/Database.h"
#include "db/Schema.h"
#include "db/Values.h"
#include "monitor/CallInProgress.h"
#include "monitor/CallMonitor.h"
#include "monitor/CallWriter.h"
#include "monitor/Clock.h"
#include "monitor/LineProbe.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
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

// What WriteCall does, as bare SQLite: the contact looked up by name, then BEGIN, the INSERT of
// the row and COMMIT, each statement prepared once, on a connection of its own with the program's
// journal and synchronous settings.
class BareWriter
{
public:
    BareWriter(const QString& path, const char* synchronous)
    {
        if (sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            qFatal("bare: %s", sqlite3_errmsg(m_db));
        sqlite3_busy_timeout(m_db, 5000);
        exec("PRAGMA journal_mode=WAL");
        exec(synchronous);
        m_find = prepare("SELECT Name, \"Timed?\", LocalCall FROM OutBound WHERE Name = ? COLLATE NOCASE ORDER BY ID LIMIT 1");
        m_begin = prepare("BEGIN");
        m_insert = prepare("INSERT INTO OutBoundData (Name, Start, Finish, Length, TypeOfCall, StartTime, FinishTime, "
                           "LocalCall) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
        m_commit = prepare("COMMIT");
    }
    ~BareWriter()
    {
        for (sqlite3_stmt* s : {m_find, m_begin, m_insert, m_commit})
            sqlite3_finalize(s);
        sqlite3_close(m_db);
    }
    int synchronous()
    {
        sqlite3_stmt* s = prepare("PRAGMA synchronous");
        sqlite3_step(s);
        const int value = sqlite3_column_int(s, 0);
        sqlite3_finalize(s);
        return value;
    }
    void write(const char* name, double start, double finish)
    {
        sqlite3_bind_text(m_find, 1, name, -1, SQLITE_STATIC);
        std::string found;
        double rate = 0;
        if (sqlite3_step(m_find) == SQLITE_ROW) {
            found = reinterpret_cast<const char*>(sqlite3_column_text(m_find, 0));
            rate = sqlite3_column_double(m_find, 2);
        }
        sqlite3_reset(m_find);
        step(m_begin);
        const double minutes = double(qint64((finish - start) * 1440.0 + 1e-7));
        sqlite3_bind_text(m_insert, 1, found.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(m_insert, 2, start);
        sqlite3_bind_double(m_insert, 3, finish);
        sqlite3_bind_double(m_insert, 4, minutes);
        sqlite3_bind_text(m_insert, 5, "Internet", -1, SQLITE_STATIC);
        sqlite3_bind_text(m_insert, 6, "10:00", -1, SQLITE_STATIC);
        sqlite3_bind_text(m_insert, 7, "10:01", -1, SQLITE_STATIC);
        sqlite3_bind_double(m_insert, 8, rate * minutes);
        step(m_insert);
        step(m_commit);
    }

private:
    void exec(const char* sql)
    {
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            qFatal("bare: %s", sqlite3_errmsg(m_db));
    }
    sqlite3_stmt* prepare(const char* sql)
    {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &s, nullptr) != SQLITE_OK)
            qFatal("bare: %s", sqlite3_errmsg(m_db));
        return s;
    }
    void step(sqlite3_stmt* s)
    {
        if (sqlite3_step(s) != SQLITE_DONE)
            qFatal("bare: %s", sqlite3_errmsg(m_db));
        sqlite3_reset(s);
    }

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_find = nullptr;
    sqlite3_stmt* m_begin = nullptr;
    sqlite3_stmt* m_insert = nullptr;
    sqlite3_stmt* m_commit = nullptr;
};

// Each iteration logs one call through WriteCall and one through the bare statements, one after
// the other, so that both see the same disk and the same log.
void BM_WriteCall(benchmark::State& state)
{
    Rig rig(int(state.range(0)));
    // Run 1 is as the program ships (FULL); run 0 sets both connections to NORMAL, where no
    // sync hides what the statements themselves cost.
    const bool full = state.range(1) != 0;
    const char* synchronous = full ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL";
    const QString path = QDir::current().absoluteFilePath(schema::kDatabaseFile);
    BareWriter bare(path, synchronous);
    {
        // The program's connection: the bare one must pay the same sync on every commit.
        QString error;
        QSqlQuery q(Database::acquire(path, &error));
        q.exec(QString::fromLatin1(synchronous));
        if (!q.exec(QStringLiteral("PRAGMA synchronous")) || !q.next() || q.value(0).toInt() != bare.synchronous())
            state.SkipWithError("the program's connection and the bare one sync differently");
        q = QSqlQuery();
        Database::release(path);
    }
    const long before = residentKiB();
    double ours = 0, baseline = 0;
    for (auto _ : state) {
        rig.state.CallStart = toDateDouble(rig.clock.now());
        rig.state.InCall = VbTrue;
        rig.clock.step();
        QElapsedTimer timer;
        timer.start();
        if (rig.writer->writeCall([] { return CallChoice{QStringLiteral("Contact 5000"), QStringLiteral("Internet")}; })
            != CallWriter::Result::Logged)
            state.SkipWithError("the call was not logged");
        const double s = timer.nsecsElapsed() / 1e9;
        ours += s;
        state.SetIterationTime(s);
        timer.restart();
        bare.write("Contact 5000", rig.state.CallStart, rig.state.CallFinish);
        baseline += timer.nsecsElapsed() / 1e9;
    }
    reportMemory(state, before);
    state.counters["bare_us"] = baseline / double(state.iterations()) * 1e6;
    state.counters["x_bare"] = ours / baseline;
}

// The tick with the call in progress kept durable: what follow() adds to each connected tick,
// and how many ticks write the record (once a minute, not every tick).
void BM_TickKeepingTheCall(benchmark::State& state)
{
    Rig rig(int(state.range(0)));
    QTemporaryDir dir;
    CallInProgress keep;
    keep.setPath(dir.filePath(CallInProgress::kFileName));
    const CallChoice choice{QStringLiteral("Contact 5000"), QStringLiteral("Internet")};
    rig.probe.answer = -1;
    rig.monitor->tick(); // the call starts
    keep.follow(rig.state, choice);
    const QByteArray path = QFile::encodeName(keep.path());
    auto inode = [&] {
        struct stat st = {};
        ::stat(path.constData(), &st);
        return st.st_ino;
    };
    double ticks = 0, follows = 0, writing = 0;
    qint64 writes = 0;
    for (auto _ : state) {
        rig.clock.step();
        QElapsedTimer timer;
        timer.start();
        rig.monitor->tick();
        const double tick = timer.nsecsElapsed() / 1e9;
        const auto was = inode();
        timer.restart();
        keep.follow(rig.state, choice);
        const double follow = timer.nsecsElapsed() / 1e9;
        if (inode() != was) {
            ++writes;
            writing += follow;
        }
        ticks += tick;
        follows += follow;
        state.SetIterationTime(tick + follow);
    }
    const double n = double(state.iterations());
    state.counters["tick_us"] = ticks / n * 1e6;
    state.counters["follow_us"] = follows / n * 1e6;
    // A tick that writes nothing, and one that writes the record (with its syncs).
    state.counters["quiet_follow_us"] = (follows - writing) / std::max(1.0, n - double(writes)) * 1e6;
    state.counters["write_us"] = writing / std::max<double>(1.0, double(writes)) * 1e6;
    state.counters["x_tick"] = (ticks + follows) / ticks;
    state.counters["writes_per_tick"] = double(writes) / n;
}

} // namespace

BENCHMARK(BM_TickIdle)->Arg(1000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_TickConnected)->Arg(1000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_TickConnectedBare)->Arg(1000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_WriteCall)->ArgsProduct({{1000, 1000000}, {1, 0}})->UseManualTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_TickKeepingTheCall)->Arg(1000000)->UseManualTime()->Iterations(600)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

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
