#include "db/Database.h"
#include "db/Values.h"
#include "support/BundleCopy.h"
#include "support/ShellLock.h"
#include "support/TestMain.h"

#include <QFile>
#include <QProcess>
#include <QThread>
#include <signal.h>

using namespace tallicor;

// The real program from a copy of the bundle, on the probe library's simulated line: a call made
// on the watched port is logged once with its fields, and a call still up when the system ends
// the program is logged as it ends.
class TestEndToEnd : public QObject
{
    Q_OBJECT
private:
    BundleCopy m_bundle;

    bool line(const QStringList& args) const { return m_bundle.line(args); }
    int rows() const { return m_bundle.rows(); }

private slots:
    // Ctrl+C and a terminal hanging up end the program as "&Quit" does: the call is logged,
    // ending at that moment, and the file is closed with nothing left in its log.
    void aSignalDuringACallLogsIt_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void aSignalDuringACallLogsIt()
    {
        QFETCH(int, signalNumber);
        BundleCopy bundle;
        QVERIFY(bundle.isValid());
        QVERIFY(bundle.db().exec(QStringLiteral("UPDATE System SET \"New Install\" = 0, \"Registered Name\" = 'Owner'")));
        QProcess program;
        QVERIFY(bundle.start(program));
        QVERIFY(bundle.waitRunning(program));
        QVERIFY(bundle.line({QStringLiteral("up")}));
        QThread::msleep(2200);
        const double before = toDateDouble(QDateTime::currentDateTime());
        ::kill(pid_t(program.processId()), signalNumber);
        QVERIFY(program.waitForFinished(10000));
        const double after = toDateDouble(QDateTime::currentDateTime());
        QString why;
        QVERIFY2(bundle.endedLoggingTheCall(program, before, after, &why), qPrintable(why));
    }

    // Another program holding the write lock across the end of a call, longer than the busy
    // timeout: the program keeps the call and stores it once the lock goes, once, before the next.
    void aCallKeptThroughALockIsStoredOnce()
    {
        BundleCopy bundle;
        QVERIFY(bundle.isValid());
        QVERIFY(bundle.db().exec(QStringLiteral("UPDATE System SET \"New Install\" = 0, \"Registered Name\" = 'Owner'")));
        QProcess program;
        QVERIFY(bundle.start(program));
        auto stop = qScopeGuard([&] {
            if (program.state() != QProcess::NotRunning) {
                program.kill();
                program.waitForFinished(5000);
            }
        });
        QVERIFY(bundle.waitRunning(program));
        ShellLock holder;
        QString why;
        bool skip = false;
        if (!holder.start(bundle.db().path(), &why, &skip)) {
            if (skip)
                QSKIP(qPrintable(why));
            QFAIL(qPrintable(why));
        }
        QVERIFY(bundle.line({QStringLiteral("up")}));
        QThread::msleep(2200);
        QVERIFY(bundle.line({QStringLiteral("down")}));
        QThread::msleep(1500 + Database::kBusyTimeoutMs);
        // Still held: the row must not be there because the lock is.
        QVERIFY2(writeLockIsTaken(bundle.db().path(), &why), qPrintable(why));
        QCOMPARE(bundle.rows(), 0);
        QVERIFY(holder.release());
        QTRY_COMPARE_WITH_TIMEOUT(bundle.rows(), 1, 3 * Database::kBusyTimeoutMs);

        QVERIFY(bundle.line({QStringLiteral("up")}));
        QThread::msleep(2200);
        QVERIFY(bundle.line({QStringLiteral("down")}));
        QTRY_COMPARE_WITH_TIMEOUT(bundle.rows(), 2, 5000);
        QThread::msleep(1500);
        program.terminate();
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(program.exitCode(), 0);
        const QList<QVariantMap> rows = bundle.db().rows(QStringLiteral("SELECT Start, Finish FROM OutBoundData ORDER BY ID"));
        QCOMPARE(rows.size(), 2);
        QVERIFY(rows[0].value("Finish").toDouble() <= rows[1].value("Start").toDouble());
    }

    void aCallOnTheSimulatedLine()
    {
        QVERIFY(m_bundle.isValid());
        TestDatabase& db = m_bundle.db();
        QVERIFY(db.exec(QStringLiteral("UPDATE System SET \"New Install\" = 0, \"Registered Name\" = 'Owner', "
                                       "PortNumber = 2")));
        QVERIFY(db.addContact(QStringLiteral("Ann"), QStringLiteral("2"), 0));

        QProcess program;
        QVERIFY(m_bundle.start(program));
        auto stop = qScopeGuard([&] {
            if (program.state() != QProcess::NotRunning) {
                program.kill();
                program.waitForFinished(5000);
            }
        });
        // Running once it holds its lock; then let it tick on the line while it is down.
        QVERIFY(m_bundle.waitRunning(program));
        QThread::msleep(1500);
        // Another port coming up is not this program's call.
        QVERIFY(line({QStringLiteral("up"), QStringLiteral("1")}));
        QThread::msleep(1500);
        QCOMPARE(rows(), 0);

        const double before = toDateDouble(QDateTime::currentDateTime());
        QVERIFY(line({QStringLiteral("up"), QStringLiteral("2")}));
        QThread::msleep(3000);
        QVERIFY(line({QStringLiteral("down"), QStringLiteral("2")}));
        QTRY_COMPARE_WITH_TIMEOUT(rows(), 1, 5000);
        const double after = toDateDouble(QDateTime::currentDateTime());
        QThread::msleep(1500);
        QCOMPARE(rows(), 1);

        const QVariantMap r = db.rows(QStringLiteral("SELECT * FROM OutBoundData")).value(0);
        QCOMPARE(r.value("Name").toString(), QStringLiteral("Ann"));
        QCOMPARE(r.value("TypeOfCall").toString(), QStringLiteral("Internet"));
        QCOMPARE(r.value("Length").toDouble(), 0.0);
        QCOMPARE(r.value("LocalCall").toString(), QStringLiteral("2"));
        const double start = r.value("Start").toDouble(), finish = r.value("Finish").toDouble();
        QVERIFY(before <= start && finish <= after);
        const qint64 seconds = secondsBetween(start, finish);
        QVERIFY2(seconds >= 2 && seconds <= 5, qPrintable(QString::number(seconds)));
        QCOMPARE(r.value("StartTime").toString(), shortTimeText(start));
        QCOMPARE(r.value("FinishTime").toString(), shortTimeText(finish));

        // Ended by the system during a call: the call is logged as the program ends.
        QVERIFY(line({QStringLiteral("up"), QStringLiteral("2")}));
        QThread::msleep(2500);
        program.terminate();
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QCOMPARE(rows(), 2);
        const QVariantMap second = db.rows(QStringLiteral("SELECT * FROM OutBoundData ORDER BY ID DESC")).value(0);
        QVERIFY(second.value("Finish").toDouble() >= second.value("Start").toDouble());
        QVERIFY(second.value("Start").toDouble() > finish);
    }
};

TALLICOR_TEST_MAIN_CORE(TestEndToEnd)
#include "test_endtoend.moc"
