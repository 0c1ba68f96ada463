#include "db/Values.h"
#include "support/TestDatabase.h"
#include "support/TestMain.h"

#include <QFile>
#include <QProcess>
#include <QThread>
#include <unistd.h>

using namespace tallicor;

// The real program from a copy of the bundle, on the probe library's simulated line: a call made
// on the watched port is logged once with its fields, and a call still up when the system ends
// the program is logged as it ends.
class TestEndToEnd : public QObject
{
    Q_OBJECT
private:
    TestDatabase m_db; // the copy's fresh database; the copy lives in its folder

    QString file(const char* name) const { return m_db.dir() + QLatin1Char('/') + QLatin1String(name); }

    bool line(const QStringList& args) const
    {
        QProcess p;
        p.start(file("tallicor-line"), args);
        if (!p.waitForFinished(10000) || p.exitCode() != 0) {
            qWarning() << "tallicor-line" << args << p.readAllStandardError();
            return false;
        }
        return true;
    }
    int rows() const { return m_db.scalar(QStringLiteral("SELECT COUNT(*) FROM OutBoundData")).toInt(); }

private slots:
    void aCallOnTheSimulatedLine()
    {
        const QString bundle = qEnvironmentVariable("TALLICOR_BUNDLE_DIR");
        QVERIFY2(!bundle.isEmpty(), "run through ctest, which names the bundle");
        QVERIFY(m_db.isValid());
        for (const char* name : {"tallicor", "tallicor-line", "libPellwickMon.so", "PellwickMon.ini"})
            QVERIFY2(QFile::copy(bundle + QLatin1Char('/') + QLatin1String(name), file(name)), name);
        for (const char* name : {"tallicor", "tallicor-line"})
            QVERIFY(QFile::setPermissions(file(name), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(m_db.exec(QStringLiteral("UPDATE System SET \"New Install\" = 0, \"Registered Name\" = 'Owner', "
                                         "PortNumber = 2")));
        QVERIFY(m_db.addContact(QStringLiteral("Ann"), QStringLiteral("2"), 0));
        QVERIFY(line({QStringLiteral("simulate")}));
        QVERIFY(line({QStringLiteral("down")}));

        QTemporaryDir runtime;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        QProcess program;
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(QDir::tempPath());
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(file("tallicor"), {});
        QVERIFY(program.waitForStarted());
        auto stop = qScopeGuard([&] {
            if (program.state() != QProcess::NotRunning) {
                program.kill();
                program.waitForFinished(5000);
            }
        });
        // Running once it holds its lock; then let it tick on the line while it is down.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(runtime.filePath(QStringLiteral("tallicor-%1.lock").arg(getuid()))), 10000);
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

        const QVariantMap r = m_db.rows(QStringLiteral("SELECT * FROM OutBoundData")).value(0);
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
        const QVariantMap second = m_db.rows(QStringLiteral("SELECT * FROM OutBoundData ORDER BY ID DESC")).value(0);
        QVERIFY(second.value("Finish").toDouble() >= second.value("Start").toDouble());
        QVERIFY(second.value("Start").toDouble() > finish);
    }
};

TALLICOR_TEST_MAIN_CORE(TestEndToEnd)
#include "test_endtoend.moc"
