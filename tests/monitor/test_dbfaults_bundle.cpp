#include "db/Values.h"
#include "support/BundleCopy.h"
#include "support/ProbeWatch.h"
#include "support/TestDatabase.h"
#include "support/WriteLock.h"
#include "support/TestMain.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <poll.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

using namespace tallicor;

namespace {

void end(QProcess& program)
{
    if (program.state() != QProcess::NotRunning) {
        program.kill();
        program.waitForFinished(5000);
    }
}

// A copy of the bundle with one contact and the licence accepted, its program started by
// start() and killed at the end if it still runs.
struct Run
{
    BundleCopy bundle;
    QProcess program;

    ~Run() { end(program); }
    TestDatabase& db() { return bundle.db(); }
    bool start()
    {
        return bundle.isValid()
            && db().exec(QStringLiteral("UPDATE System SET \"New Install\" = 0, \"Registered Name\" = 'Owner'"))
            && db().addContact(QStringLiteral("Ann"), QStringLiteral("2"), 0) && bundle.start(program)
            && bundle.waitRunning(program);
    }
};

double now()
{
    return toDateDouble(QDateTime::currentDateTime());
}

} // namespace

// The real program, from a copy of the bundle on the simulated line, while the call database
// misbehaves: every call is logged once with its true times, whatever the database does.
class TestDbFaultsBundle : public QObject
{
    Q_OBJECT
private:
    int rows(const TestDatabase& db) const
    {
        return db.scalar(QStringLiteral("SELECT COUNT(*) FROM OutBoundData")).toInt();
    }

    // Sets every port up or down as tallicor-line does, by replacing the line's state file whole,
    // but without opening the state file itself, whose opens count the program's probes.
    static bool setLine(const TestDatabase& db, bool up)
    {
        QFile f(db.dir() + QStringLiteral("/PellwickMon.line.new"));
        if (!f.open(QIODevice::WriteOnly) || f.write(up ? "up\n" : "down\n") < 0)
            return false;
        f.close();
        return ::rename(QFile::encodeName(f.fileName()).constData(),
                        QFile::encodeName(db.dir() + QStringLiteral("/PellwickMon.line")).constData())
            == 0;
    }

private slots:
    // Another program keeps the database locked across several calls: the line is still probed
    // every second, so each call is seen, kept and, once the lock goes, stored once and in order
    // with the times at which the line really went up and down.
    void lockHeldAcrossSeveralCalls()
    {
        Run run;
        ProbeWatch probes(run.db().dir());
        QVERIFY(run.start());
        TestDatabase& db = run.db();
        QThread::msleep(1500);

        const int calls = 5;
        QList<double> ups, downs;
        {
            WriteLock lock(db.path());
            QVERIFY(lock.isHeld());
            for (int i = 0; i < calls; ++i) {
                ups.append(now());
                QVERIFY(setLine(db, true));
                QThread::msleep(2200);
                downs.append(now());
                QVERIFY(setLine(db, false));
                QThread::msleep(2200);
            }
            QCOMPARE(rows(db), 0);
        }
        const QList<double> probed = probes.times();
        [[maybe_unused]] const bool all = QTest::qWaitFor([&] { return rows(db) >= calls; }, 10000);
        QThread::msleep(1500);

        const QList<QVariantMap> stored = db.rows(QStringLiteral("SELECT * FROM OutBoundData ORDER BY ID"));
        int merged = 0, missed = 0;
        double lateness = 0; // the largest delay between the line's change and the time logged
        for (const QVariantMap& r : stored) {
            const double start = r.value("Start").toDouble(), finish = r.value("Finish").toDouble();
            int covered = 0;
            for (int i = 0; i < calls; ++i) {
                if (start <= downs[i] && finish >= ups[i])
                    ++covered;
            }
            if (covered > 1)
                ++merged;
        }
        for (int i = 0; i < calls; ++i) {
            missed += std::none_of(stored.begin(), stored.end(), [&](const QVariantMap& r) {
                return r.value("Start").toDouble() <= downs[i] && r.value("Finish").toDouble() >= ups[i];
            });
        }
        for (int i = 0; i < std::min(calls, int(stored.size())); ++i) {
            lateness = std::max(lateness, double(secondsBetween(ups[i], stored[i].value("Start").toDouble())));
            lateness = std::max(lateness, double(secondsBetween(downs[i], stored[i].value("Finish").toDouble())));
        }
        double gap = 0; // the longest time between two probes while the lock was held
        for (qsizetype i = 1; i < probed.size(); ++i)
            gap = std::max(gap, probed[i] - probed[i - 1]);
        qInfo("calls %d, stored %d, merged %d, missed %d, largest delay of a logged time %.0f s, largest gap "
              "between probes %.1f s (%d probes)",
              calls, int(stored.size()), merged, missed, lateness, gap, int(probed.size()));
        QCOMPARE(int(stored.size()), calls);
        QCOMPARE(merged, 0);
        // A probe library that no longer opens the state file at every probe shows no probes. A
        // tick held up by the lock would leave a gap of about 5 s; a busy machine, a little over 1.
        if (probed.size() > calls)
            QVERIFY2(gap < 2.5, qPrintable(QString::number(gap)));
        for (int i = 0; i < calls; ++i) {
            const double start = stored[i].value("Start").toDouble(), finish = stored[i].value("Finish").toDouble();
            // Times are kept to the second: up to a second before the change (dropped fraction)
            // and up to a tick and a bit after it.
            const qint64 lateStart = secondsBetween(ups[i], start), lateFinish = secondsBetween(downs[i], finish);
            QVERIFY2(lateStart >= -1 && lateStart <= 2, qPrintable(QString::number(lateStart)));
            QVERIFY2(lateFinish >= -1 && lateFinish <= 2, qPrintable(QString::number(lateFinish)));
            QCOMPARE(stored[i].value("Name").toString(), QStringLiteral("Ann"));
        }
        QVERIFY(!QFile::exists(db.path() + QStringLiteral(".kept.txt")));
    }

    // A call the database refused is in the kept-calls file at once: killed, or ended by a
    // signal (which no longer waits for a last message to be read), the program loses nothing,
    // and the next run stores the call once.
    void keptCallsSurviveTheEnd_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGKILL") << int(SIGKILL);
        QTest::newRow("SIGTERM") << int(SIGTERM);
    }
    void keptCallsSurviveTheEnd()
    {
        QFETCH(int, signal);
        Run run;
        QVERIFY(run.start());
        TestDatabase& db = run.db();
        BundleCopy& bundle = run.bundle;
        QProcess& program = run.program;
        const QString kept = db.path() + QStringLiteral(".kept.txt");
        double up = 0, down = 0;
        {
            WriteLock lock(db.path());
            QVERIFY(lock.isHeld());
            QThread::msleep(1200);
            up = now();
            QVERIFY(bundle.line({QStringLiteral("up")}));
            QThread::msleep(2200);
            down = now();
            QVERIFY(bundle.line({QStringLiteral("down")}));
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(kept), 3000);
            ::kill(pid_t(program.processId()), signal);
            QVERIFY(program.waitForFinished(5000));
            if (signal == SIGTERM) {
                QCOMPARE(program.exitStatus(), QProcess::NormalExit);
                QCOMPARE(program.exitCode(), 0);
            }
        }
        QCOMPARE(rows(db), 0);
        QVERIFY(QFile::exists(kept));

        QProcess next;
        auto stopNext = qScopeGuard([&] { end(next); });
        QVERIFY(bundle.start(next) && bundle.waitRunning(next));
        QTRY_COMPARE_WITH_TIMEOUT(rows(db), 1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(kept), 3000);
        const QVariantMap r = db.rows(QStringLiteral("SELECT * FROM OutBoundData")).value(0);
        const qint64 lateStart = secondsBetween(up, r.value("Start").toDouble());
        const qint64 lateFinish = secondsBetween(down, r.value("Finish").toDouble());
        QVERIFY2(lateStart >= -1 && lateStart <= 2, qPrintable(QString::number(lateStart)));
        QVERIFY2(lateFinish >= -1 && lateFinish <= 2, qPrintable(QString::number(lateFinish)));
        QCOMPARE(r.value("Name").toString(), QStringLiteral("Ann"));
        QThread::msleep(1500);
        QCOMPARE(rows(db), 1);
    }

    // The engine's shared-memory file made unchangeable during a call: the program goes on (a
    // write into it would have killed it), keeps both calls and stores them once it can.
    void anUnwritableSharedMemoryFile()
    {
        Run run;
        QVERIFY(run.start());
        TestDatabase& db = run.db();
        BundleCopy& bundle = run.bundle;
        QProcess& program = run.program;
        QThread::msleep(1200);
        const QString shm = db.path() + QStringLiteral("-shm");
        QVERIFY(bundle.line({QStringLiteral("up")}));
        QThread::msleep(1500);
        if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), shm}) != 0)
            QSKIP("chattr +i needs root and a file system that keeps the attribute");
        auto undo = qScopeGuard([&] { QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), shm}); });
        QThread::msleep(1500);
        for (int call = 0; call < 2; ++call) {
            QVERIFY(bundle.line({QStringLiteral("down")}));
            QThread::msleep(2200);
            QVERIFY(bundle.line({QStringLiteral("up")}));
            QThread::msleep(2200);
        }
        QVERIFY(bundle.line({QStringLiteral("down")}));
        QThread::msleep(2200);
        QCOMPARE(program.state(), QProcess::Running);
        QCOMPARE(rows(db), 0);
        QVERIFY(QFile::exists(db.path() + QStringLiteral(".kept.txt")));

        undo.dismiss();
        QCOMPARE(QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), shm}), 0);
        QTRY_COMPARE_WITH_TIMEOUT(rows(db), 3, 5000);
        QCOMPARE(program.state(), QProcess::Running);
    }
};

TALLICOR_TEST_MAIN_CORE(TestDbFaultsBundle)
#include "test_dbfaults_bundle.moc"
