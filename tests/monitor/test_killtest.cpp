#include "db/Values.h"
#include "support/BundleCopy.h"
#include "support/TestMain.h"

#include <QDateTime>
#include <QFile>
#include <QThread>
#include <algorithm>
#include <random>
#include <signal.h>

using namespace tallicor;

namespace {

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// A stored date-time as milliseconds since the epoch, to compare with the test's own clock.
qint64 msOf(double dateDouble)
{
    return fromDateDouble(dateDouble).toMSecsSinceEpoch();
}

// One connection the test made on the simulated line.
struct Connection
{
    qint64 up = 0;
    qint64 down = -1;        // when the test dropped the line; -1 while it is up
    qint64 lastKill = -1;    // the last kill while the line was up or in the second after its drop
};

enum class Phase { StartUp, Idle, MidCall, AfterDrop };

const char* nameOf(Phase p)
{
    switch (p) {
    case Phase::StartUp: return "start-up";
    case Phase::Idle: return "idle";
    case Phase::MidCall: return "mid-call";
    case Phase::AfterDrop: return "after the drop";
    }
    return "";
}

} // namespace

// The real program killed with SIGKILL at random instants, over and over, with a restart after
// each: no call is lost or logged twice, and the database stays whole.
class TestKillTest : public QObject
{
    Q_OBJECT
private slots:
    void killedAtRandomInstants()
    {
        BundleCopy bundle;
        QVERIFY(bundle.isValid());
        QVERIFY(bundle.db().exec(QStringLiteral("UPDATE System SET \"New Install\" = 0, \"Registered Name\" = 'Owner'")));
        QVERIFY(bundle.db().addContact(QStringLiteral("Ann"), QStringLiteral("0.5"), -1));

        const quint32 seed = qEnvironmentVariableIsSet("TALLICOR_KILL_SEED")
                                 ? quint32(qEnvironmentVariableIntValue("TALLICOR_KILL_SEED"))
                                 : quint32(std::random_device{}());
        qInfo("kill test seed: %u (set TALLICOR_KILL_SEED=%u to repeat this run)", seed, seed);
        std::mt19937 random(seed);
        auto between = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };

        std::vector<Phase> phases;
        for (int i = 0; i < 6; ++i)
            phases.insert(phases.end(), {Phase::StartUp, Phase::Idle, Phase::MidCall, Phase::AfterDrop});
        std::shuffle(phases.begin(), phases.end(), random);

        std::vector<Connection> calls;
        bool up = false;
        auto lineUp = [&] {
            QVERIFY(bundle.line({QStringLiteral("up")}));
            calls.push_back({nowMs()});
            up = true;
        };
        auto lineDown = [&] {
            QVERIFY(bundle.line({QStringLiteral("down")}));
            calls.back().down = nowMs();
            up = false;
        };

        const QString record = bundle.file(QStringLiteral("Call in progress.txt"));
        int kills = 0;
        for (Phase phase : phases) {
            // A new call needs the line down first; dropping it while the program is away is a
            // case of its own (the call is logged at the next start).
            if (phase == Phase::Idle && up)
                lineDown();
            QProcess program;
            QVERIFY(bundle.start(program));
            if (phase == Phase::StartUp) {
                QThread::msleep(between(0, 400));
            } else {
                QVERIFY2(bundle.waitRunning(program), program.readAll().constData());
                if (phase == Phase::Idle) {
                    QThread::msleep(between(0, 1000));
                } else {
                    // A line coming up before the program has looked at a call left from its
                    // last run would carry that call on: wait until it is logged.
                    if (!up)
                        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(record), 5000);
                    if (!up)
                        lineUp();
                    // Killed at a random moment once the program has seen the call, however slow
                    // a loaded machine makes its ticks.
                    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 10000);
                    QThread::msleep(between(0, 1500));
                    if (phase == Phase::AfterDrop) {
                        lineDown();
                        QThread::msleep(between(0, 1100));
                    }
                    QVERIFY(!QTest::currentTestFailed());
                }
            }
            ::kill(pid_t(program.processId()), SIGKILL);
            QVERIFY(program.waitForFinished(5000));
            QCOMPARE(program.exitStatus(), QProcess::CrashExit);
            ++kills;
            if (up || phase == Phase::AfterDrop)
                calls.back().lastKill = nowMs();
            if (phase == Phase::MidCall && between(0, 1) == 1)
                lineDown();
        }

        // One last run, ended in order, leaves every call logged and the file whole.
        if (up)
            lineDown();
        QProcess program;
        QVERIFY(bundle.start(program));
        QVERIFY(bundle.waitRunning(program));
        QThread::msleep(2500);
        program.terminate();
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(program.exitCode(), 0);

        QCOMPARE(bundle.db().scalar(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
        QVERIFY(!QFile::exists(record));

        // A row starts at the first tick that saw its connection up, to the second: within the
        // connection, the second it came up included. Calls are logged in the order they were
        // made, so each row is matched to the next connection it fits; one that fits only the
        // connection before is that call logged twice.
        const QList<QVariantMap> rows = bundle.db().rows(QStringLiteral("SELECT Start, Finish FROM OutBoundData ORDER BY ID"));
        std::vector<int> logged(calls.size(), 0);
        std::vector<qint64> finish(calls.size(), 0);
        auto fits = [&](int i, qint64 start) { return calls[i].up / 1000 * 1000 <= start && start <= calls[i].down; };
        int strays = 0, next = 0, last = -1;
        for (const QVariantMap& r : rows) {
            const qint64 start = msOf(r.value("Start").toDouble());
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
            finish[owner] = msOf(r.value("Finish").toDouble());
            next = owner + 1;
            last = owner;
        }
        int lost = 0, doubled = 0;
        qint64 mostLost = 0;
        for (int i = 0; i < int(calls.size()); ++i) {
            const Connection& c = calls[i];
            lost += logged[i] == 0;
            doubled += logged[i] > 1;
            if (logged[i] != 1)
                continue;
            // Never past the drop; a call the program saw end finishes at that tick, one it was
            // killed in loses less than a minute.
            QVERIFY2(finish[i] <= c.down + 1500, qPrintable(QStringLiteral("call %1 finishes %2 ms after its drop").arg(i).arg(finish[i] - c.down)));
            const qint64 end = c.lastKill >= 0 ? std::min(c.down, c.lastKill) : c.down;
            mostLost = std::max(mostLost, end - finish[i]);
            if (c.lastKill < 0)
                QVERIFY2(finish[i] >= c.down - 1000, qPrintable(QStringLiteral("call %1 lost its end").arg(i)));
        }
        qInfo("kill test: %d kills (%d of each: %s, %s, %s, %s), %d calls, %d rows, %d lost, %d doubled, %d stray, "
              "at most %.1f s of a call's length lost",
              kills, kills / 4, nameOf(Phase::StartUp), nameOf(Phase::Idle), nameOf(Phase::MidCall),
              nameOf(Phase::AfterDrop), int(calls.size()), int(rows.size()), lost, doubled, strays, mostLost / 1000.0);
        if (lost || doubled || strays) {
            for (const Connection& c : calls)
                qInfo("connection up %lld down %lld last kill %lld", c.up, c.down, c.lastKill);
            for (const QVariantMap& r : rows)
                qInfo("row start %lld finish %lld", msOf(r.value("Start").toDouble()), msOf(r.value("Finish").toDouble()));
        }
        QVERIFY(kills >= 20);
        QVERIFY(calls.size() >= 6);
        QCOMPARE(lost, 0);
        QCOMPARE(doubled, 0);
        QCOMPARE(strays, 0);
        QVERIFY(mostLost <= 60000);
    }
};

TALLICOR_TEST_MAIN_CORE(TestKillTest)
#include "test_killtest.moc"
