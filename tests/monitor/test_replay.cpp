// The real program from a copy of the bundle starting with a long list of calls an earlier run
// kept: it watches the line from its first seconds while it stores them, logs a call made
// meanwhile, obeys SIGTERM at once, and stores each call once, leaving no file behind.

#include "db/Values.h"
#include "monitor/KeptCalls.h"
#include "support/BundleCopy.h"
#include "support/ProbeWatch.h"
#include "support/TestMain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QThread>
#include <signal.h>

using namespace tallicor;

namespace {

constexpr int kKept = 2000;

// A copy of the bundle whose kept-calls file holds kKept calls of a week ago, a minute apart.
bool prepare(BundleCopy& bundle)
{
    if (!bundle.isValid()
        || !bundle.db().exec(QStringLiteral("UPDATE System SET \"New Install\" = 0, \"Registered Name\" = 'Owner'"))
        || !bundle.db().addContact(QStringLiteral("Ann"), QStringLiteral("0.5"), -1))
        return false;
    const double first = toDateDouble(QDateTime::currentDateTime().addDays(-7));
    QByteArray lines;
    for (int i = 0; i < kKept; ++i) {
        FinishedCall call;
        call.start = first + i / 1440.0;
        call.finish = call.start + 20 / 86400.0;
        call.choice = CallChoice{QStringLiteral("Ann"), QStringLiteral("Fax")};
        lines += KeptCalls::lineFor(call).toUtf8() + '\n';
    }
    QFile f(KeptCalls::pathFor(bundle.db().path()));
    return f.open(QIODevice::WriteOnly) && f.write(lines) == lines.size();
}

QList<double> starts(BundleCopy& bundle)
{
    QList<double> out;
    for (const QVariantMap& r : bundle.db().rows(QStringLiteral("SELECT Start FROM OutBoundData ORDER BY ID")))
        out.append(r.value(QStringLiteral("Start")).toDouble());
    return out;
}

} // namespace

class TestReplay : public QObject
{
    Q_OBJECT
private slots:
    void aLongListIsStoredWhileTheLineIsWatched()
    {
        BundleCopy bundle;
        QVERIFY(prepare(bundle));
        ProbeWatch probes(bundle.db().dir());
        QProcess program;
        QVERIFY(bundle.start(program));
        QVERIFY2(bundle.waitRunning(program), program.readAll().constData());
        // A call of a few seconds while the list is stored.
        QVERIFY(QTest::qWaitFor([&] { return !probes.times().isEmpty(); }, 10000));
        const double up = toDateDouble(QDateTime::currentDateTime());
        QVERIFY(bundle.line({QStringLiteral("up")}));
        QVERIFY(QTest::qWaitFor([&] { return QFile::exists(bundle.file(QStringLiteral("Call in progress.txt"))); },
                                10000));
        QThread::msleep(1500);
        QVERIFY(bundle.line({QStringLiteral("down")}));
        const QString kept = KeptCalls::pathFor(bundle.db().path());
        QVERIFY(QTest::qWaitFor([&] { return !QFile::exists(kept); }, 120000));
        QVERIFY(QTest::qWaitFor([&] { return !QFile::exists(bundle.file(QStringLiteral("Call in progress.txt"))); },
                                10000));
        const QList<double> probed = probes.times();
        program.terminate();
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(program.exitCode(), 0);

        const QList<double> logged = starts(bundle);
        double gap = 0;
        for (qsizetype i = 1; i < probed.size(); ++i)
            gap = std::max(gap, probed[i] - probed[i - 1]);
        qInfo("%d calls kept, %d rows, %d probes, the longest gap between two probes %.1f s", kKept,
              int(logged.size()), int(probed.size()), gap);
        QCOMPARE(logged.size(), kKept + 1);
        QCOMPARE(QSet<double>(logged.begin(), logged.end()).size(), logged.size());
        QVERIFY2(secondsBetween(up, logged.last()) >= -1 && secondsBetween(up, logged.last()) <= 3,
                 "the call made during the replay is not the last row");
        // A tick that stored the whole list would leave a gap of many seconds.
        QVERIFY2(gap < 2.5, qPrintable(QString::number(gap)));
        QVERIFY(!QFile::exists(kept + QStringLiteral(".new")));
    }

    // SIGTERM during the replay ends the program at once; what it had not stored stays kept, and
    // the next run stores it, each call once.
    void aSignalIsObeyedDuringTheReplay()
    {
        BundleCopy bundle;
        QVERIFY(prepare(bundle));
        ProbeWatch probes(bundle.db().dir());
        QProcess program;
        QVERIFY(bundle.start(program));
        QVERIFY2(bundle.waitRunning(program), program.readAll().constData());
        QVERIFY(QTest::qWaitFor([&] { return !probes.times().isEmpty(); }, 10000));
        const QString kept = KeptCalls::pathFor(bundle.db().path());
        QVERIFY2(QFile::exists(kept), "the list was stored before the signal could come");
        ::kill(pid_t(program.processId()), SIGTERM);
        // Far less than the list takes to store a batch a tick.
        QVERIFY2(program.waitForFinished(5000), "SIGTERM was not obeyed");
        QCOMPARE(program.exitCode(), 0);
        QVERIFY(!QFile::exists(kept + QStringLiteral(".new")));
        QVERIFY(starts(bundle).size() < kKept);

        QProcess again;
        QVERIFY(bundle.start(again));
        QVERIFY(bundle.waitRunning(again));
        QVERIFY(QTest::qWaitFor([&] { return !QFile::exists(kept); }, 120000));
        again.terminate();
        QVERIFY(again.waitForFinished(10000));
        const QList<double> logged = starts(bundle);
        QCOMPARE(logged.size(), kKept);
        QCOMPARE(QSet<double>(logged.begin(), logged.end()).size(), kKept);
    }
};

TALLICOR_TEST_MAIN_CORE(TestReplay)
#include "test_replay.moc"
