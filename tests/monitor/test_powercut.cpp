// The real program with its folder, and so its call database and the files beside it, on a
// filesystem that loses at a power cut all that was not synced: cut at random instants (during a
// call, at a call's end, during the minute's refresh of the call in progress, at start-up, while
// idle), started again on what survived each time. No call is lost or logged twice, and the
// database stays whole.
//
// Seeded: TALLICOR_POWERCUT_SEED=N repeats a run, TALLICOR_POWERCUT_CUTS=N makes it longer
// (bench/powercut.sh runs it long) and TALLICOR_POWERCUT_REFRESHES=N cuts so many calls near
// their minute's refresh (each costs a minute).

#include "db/Values.h"
#include "support/PowerCutFs.h"
#include "support/TestDatabase.h"
#include "support/TestMain.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <fcntl.h>
#include <random>
#include <signal.h>
#include <unistd.h>

using namespace tallicor;
using testsupport::PowerCutFs;

namespace {

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

qint64 msOf(double dateDouble)
{
    return fromDateDouble(dateDouble).toMSecsSinceEpoch();
}

// One connection the test made on the simulated line.
struct Connection
{
    qint64 up = 0;
    qint64 down = -1;    // when the test dropped the line; -1 while it is up
    qint64 lastCut = -1; // the last cut while the line was up or in the second after its drop
    bool seen = false;   // its record of a call in progress was on the disk before a cut
    qint64 durableSeen = -1; // the last moment seen connected in the record a cut left behind
};

// The last moment seen connected in a record of a call in progress, in ms; -1 when there is none.
qint64 recordSeen(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        bool ok = false;
        const double seen = line.startsWith("seen=") ? line.mid(5).toDouble(&ok) : 0;
        if (ok)
            return msOf(seen);
    }
    return -1;
}

enum class Phase { StartUp, Idle, MidCall, AtTheEnd, FailedSync, Refresh };

const char* nameOf(Phase p)
{
    switch (p) {
    case Phase::StartUp: return "start-up";
    case Phase::Idle: return "idle";
    case Phase::MidCall: return "mid-call";
    case Phase::AtTheEnd: return "at a call's end";
    case Phase::FailedSync: return "after a failed sync at a call's end";
    case Phase::Refresh: return "the minute's refresh";
    }
    return "";
}

// Makes a file or folder the test put in place durable, as an installer's sync would.
bool sync(const QString& path, bool folder)
{
    const int fd = ::open(QFile::encodeName(path).constData(), folder ? O_RDONLY | O_DIRECTORY : O_RDONLY);
    const bool ok = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

int envNumber(const char* name, int fallback)
{
    return qEnvironmentVariableIsSet(name) ? qEnvironmentVariableIntValue(name) : fallback;
}

} // namespace

class TestPowerCut : public QObject
{
    Q_OBJECT

    QTemporaryDir m_scratch;
    PowerCutFs m_fs;
    QString m_disk;    // the program's folder, on the power-cut filesystem
    QString m_runtime; // its runtime folder, for the single-instance lock, off it
    QString m_lineFile;

    QString file(const QString& name) const { return m_disk + QLatin1Char('/') + name; }
    QString record() const { return file(QStringLiteral("Call in progress.txt")); }

    bool line(const QStringList& args) const
    {
        QProcess p;
        p.start(file(QStringLiteral("tallicor-line")), args);
        if (!p.waitForFinished(10000) || p.exitCode() != 0) {
            qWarning() << "tallicor-line" << args << p.readAllStandardError();
            return false;
        }
        return true;
    }
    bool start(QProcess& program) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(QDir::tempPath());
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(file(QStringLiteral("tallicor")), {});
        return program.waitForStarted();
    }
    // The program holds its single-instance lock: its database is open and its timer runs.
    bool waitRunning(const QProcess& program) const
    {
        QFile lock(m_runtime + QStringLiteral("/tallicor-%1.lock").arg(getuid()));
        const QByteArray pid = QByteArray::number(program.processId());
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 20000 && program.state() != QProcess::NotRunning) {
            if (lock.open(QIODevice::ReadOnly)) {
                const QByteArray first = lock.readLine().trimmed();
                lock.close();
                if (first == pid)
                    return true;
            }
            QThread::msleep(10);
        }
        return false;
    }
    // Waits until the record of the call in progress is on the disk for good.
    bool waitRecordDurable() const
    {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 20000) {
            if (QFile::exists(record()) && m_fs.isDurable(QStringLiteral("Call in progress.txt")))
                return true;
            QThread::msleep(5);
        }
        return false;
    }
    bool waitRecordGone() const
    {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 20000) {
            if (!QFile::exists(record()))
                return true;
            QThread::msleep(10);
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        const QString bundle = qEnvironmentVariable("TALLICOR_BUNDLE_DIR");
        QVERIFY2(!bundle.isEmpty(), "run through ctest, which names the bundle");
        QVERIFY(m_scratch.isValid());
        m_disk = m_scratch.filePath(QStringLiteral("disk"));
        m_runtime = m_scratch.filePath(QStringLiteral("runtime"));
        m_lineFile = m_scratch.filePath(QStringLiteral("line state"));
        QVERIFY(QDir().mkpath(m_disk) && QDir().mkpath(m_runtime));
        QFile::setPermissions(m_runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QString error;
        if (!m_fs.mount(m_disk, &error))
            QSKIP(qPrintable(QStringLiteral("the power-cut filesystem cannot run here: ") + error));

        for (const char* name : {"tallicor", "tallicor-line", "libPellwickMon.so"})
            QVERIFY2(QFile::copy(bundle + QLatin1Char('/') + QLatin1String(name), file(QLatin1String(name))), name);
        for (const char* name : {"tallicor", "tallicor-line"})
            QFile::setPermissions(file(QLatin1String(name)), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The line's state is kept off the disk that loses power: the line does not go down
        // with the computer.
        QFile ini(file(QStringLiteral("PellwickMon.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("line=simulated\nstatefile=" + QFile::encodeName(m_lineFile) + "\n");
        ini.close();
        {
            // A fresh database, made elsewhere (the fixture makes its folder the current one).
            TestDatabase made;
            QVERIFY(made.isValid());
            QVERIFY(made.exec(QStringLiteral("UPDATE System SET \"New Install\" = 0, \"Registered Name\" = 'Owner'")));
            QVERIFY(made.addContact(QStringLiteral("Ann"), QStringLiteral("0.5"), -1));
            QVERIFY(QFile::copy(made.path(), file(QStringLiteral("Modem Calls.mdb"))));
        }
        for (const QString& name : QDir(m_disk).entryList(QDir::Files))
            QVERIFY2(sync(file(name), false), qPrintable(name));
        QVERIFY(sync(m_disk, true));
        QVERIFY(line({QStringLiteral("down")}));
    }

    void cutAtRandomInstants()
    {
        const quint32 seed = qEnvironmentVariableIsSet("TALLICOR_POWERCUT_SEED")
                                 ? quint32(qEnvironmentVariableIntValue("TALLICOR_POWERCUT_SEED"))
                                 : quint32(std::random_device{}());
        const int cuts = envNumber("TALLICOR_POWERCUT_CUTS", 32);
        const int refreshes = envNumber("TALLICOR_POWERCUT_REFRESHES", 1);
        qInfo("power-cut test seed: %u, %d cuts (set TALLICOR_POWERCUT_SEED=%u to repeat this run)", seed, cuts, seed);
        std::mt19937 random(seed);
        auto between = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };

        std::vector<Phase> phases;
        for (int i = 0; int(phases.size()) < cuts - refreshes; ++i) {
            const Phase p[] = {Phase::StartUp, Phase::Idle,     Phase::MidCall,   Phase::AtTheEnd,
                               Phase::MidCall, Phase::AtTheEnd, Phase::FailedSync};
            phases.push_back(p[i % 7]);
        }
        phases.insert(phases.end(), std::size_t(std::max(0, refreshes)), Phase::Refresh);
        std::shuffle(phases.begin(), phases.end(), random);

        std::vector<Connection> calls;
        bool up = false;
        auto lineUp = [&] {
            QVERIFY(line({QStringLiteral("up")}));
            calls.push_back({nowMs()});
            up = true;
        };
        auto lineDown = [&] {
            QVERIFY(line({QStringLiteral("down")}));
            calls.back().down = nowMs();
            up = false;
        };

        int done = 0;
        std::map<Phase, int> counts;
        for (const Phase phase : phases) {
            if (phase == Phase::Idle && up)
                lineDown();
            QProcess program;
            QVERIFY(start(program));
            if (phase == Phase::StartUp) {
                QThread::msleep(between(0, 600));
            } else {
                QVERIFY2(waitRunning(program), program.readAll().constData());
                if (phase == Phase::Idle) {
                    QThread::msleep(between(0, 1200));
                } else {
                    // A line coming up before the program has logged a call left from its last
                    // run would carry that call on.
                    if (!up)
                        QVERIFY2(waitRecordGone(), "the call left by the last run was not logged");
                    if (!up)
                        lineUp();
                    QVERIFY2(waitRecordDurable(), "the call was not seen");
                    calls.back().seen = true;
                    if (phase == Phase::Refresh) {
                        // Within two seconds either side of the first minute's refresh.
                        const qint64 since = nowMs() - calls.back().up;
                        QThread::msleep(ulong(std::max<qint64>(0, 58000 + between(0, 4000) - since)));
                    } else {
                        QThread::msleep(between(0, 1500));
                    }
                    if (phase == Phase::AtTheEnd) {
                        lineDown();
                        QThread::msleep(between(0, 1100));
                    }
                    if (phase == Phase::FailedSync) {
                        // The next sync the program asks for as the call ends fails, and the
                        // program goes on for a while believing what it was told.
                        m_fs.failNextFsyncs(1);
                        lineDown();
                        QElapsedTimer waited;
                        waited.start();
                        while (m_fs.failedSyncs() == 0 && waited.elapsed() < 10000)
                            QThread::msleep(5);
                        QVERIFY2(m_fs.failedSyncs() == 1, "the program made no sync as the call ended");
                        QThread::msleep(between(0, 2500));
                    }
                }
            }
            ::kill(pid_t(program.processId()), SIGKILL);
            QVERIFY(program.waitForFinished(10000));
            QString error;
            QVERIFY2(m_fs.cut(&error), qPrintable(error));
            ++done;
            ++counts[phase];
            if (!calls.empty() && (up || phase == Phase::AtTheEnd || phase == Phase::FailedSync)) {
                calls.back().lastCut = nowMs();
                // What survived the cut is what the next start logs the call from.
                calls.back().durableSeen = std::max(calls.back().durableSeen, recordSeen(record()));
            }
            if (phase == Phase::MidCall && between(0, 1) == 1)
                lineDown();
            QVERIFY(!QTest::currentTestFailed());
        }

        // One last run, ended in order.
        if (up)
            lineDown();
        {
            QProcess program;
            QVERIFY(start(program));
            QVERIFY(waitRunning(program));
            QVERIFY2(waitRecordGone(), "the last call was not logged");
            QThread::msleep(2500);
            program.terminate();
            QVERIFY(program.waitForFinished(10000));
            QCOMPARE(program.exitCode(), 0);
        }

        QList<QPair<qint64, qint64>> rows;
        QString integrity;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("powercut"));
            db.setDatabaseName(file(QStringLiteral("Modem Calls.mdb")));
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("PRAGMA integrity_check")) && q.next());
            integrity = q.value(0).toString();
            QVERIFY(q.exec(QStringLiteral("SELECT Start, Finish FROM OutBoundData ORDER BY ID")));
            while (q.next())
                rows.append({msOf(q.value(0).toDouble()), msOf(q.value(1).toDouble())});
            q.finish();
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("powercut"));
        QCOMPARE(integrity, QStringLiteral("ok"));

        // Rows in the order the calls were made; each to the first connection it fits from the
        // one after the last matched; fitting only the one before, it is that call twice.
        std::vector<int> logged(calls.size(), 0);
        std::vector<qint64> finish(calls.size(), 0);
        auto fits = [&](int i, qint64 start) { return calls[i].up / 1000 * 1000 <= start && start <= calls[i].down; };
        int strays = 0, next = 0, last = -1;
        for (const auto& [start, end] : rows) {
            int owner = -1;
            for (int i = next; i < int(calls.size()) && owner < 0; ++i) {
                if (fits(i, start))
                    owner = i;
            }
            if (owner < 0 && last >= 0 && fits(last, start))
                owner = last;
            if (owner < 0) {
                ++strays;
                continue;
            }
            ++logged[owner];
            finish[owner] = end;
            next = owner + 1;
            last = owner;
        }
        int lost = 0, doubled = 0, unseen = 0, fromRecord = 0;
        qint64 mostLost = 0;
        for (int i = 0; i < int(calls.size()); ++i) {
            const Connection& c = calls[i];
            // A call whose record never reached the disk before a cut may be gone with it.
            if (logged[i] == 0 && !c.seen && c.lastCut >= 0) {
                ++unseen;
                continue;
            }
            lost += logged[i] == 0;
            doubled += logged[i] > 1;
            if (logged[i] != 1)
                continue;
            QVERIFY2(finish[i] <= c.down + 1500,
                     qPrintable(QStringLiteral("call %1 finishes %2 ms after its drop").arg(i).arg(finish[i] - c.down)));
            const qint64 end = c.lastCut >= 0 ? std::min(c.down, c.lastCut) : c.down;
            mostLost = std::max(mostLost, end - finish[i]);
            if (c.lastCut < 0)
                QVERIFY2(finish[i] >= c.down - 1500, qPrintable(QStringLiteral("call %1 lost its end").arg(i)));
            // A cut takes at most what came after the record on the disk: the refresh is the
            // floor, however late the program wrote it.
            fromRecord += c.durableSeen >= 0;
            QVERIFY2(finish[i] >= c.durableSeen,
                     qPrintable(QStringLiteral("call %1 finishes %2 ms before its durable record")
                                    .arg(i)
                                    .arg(c.durableSeen - finish[i])));
        }
        QStringList perPhase;
        for (const auto& [phase, n] : counts)
            perPhase.append(QStringLiteral("%1 %2").arg(n).arg(QLatin1String(nameOf(phase))));
        qInfo("power-cut test: %d cuts (%s), %d calls, %d rows, %d lost, %d doubled, %d stray, %d cut before they "
              "were seen, %d held to the record a cut left, at most %.1f s of a call's length lost",
              done, qPrintable(perPhase.join(QStringLiteral(", "))), int(calls.size()), int(rows.size()), lost,
              doubled, strays, unseen, fromRecord, mostLost / 1000.0);
        if (lost || doubled || strays) {
            for (const Connection& c : calls)
                qInfo("connection up %lld down %lld last cut %lld seen %d", c.up, c.down, c.lastCut, int(c.seen));
            for (const auto& [start, end] : rows)
                qInfo("row start %lld finish %lld", start, end);
        }
        QCOMPARE(done, cuts);
        QCOMPARE(lost, 0);
        QCOMPARE(doubled, 0);
        QCOMPARE(strays, 0);
    }

    void cleanupTestCase() { m_fs.unmount(); }
};

TALLICOR_TEST_MAIN_CORE(TestPowerCut)
#include "test_powercut.moc"
