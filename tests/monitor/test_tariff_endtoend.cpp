// The real program from a copy of the bundle, its clock set by libfaketime to a Friday in
// Europe/London: a call on the simulated line to a contact with a peak and off-peak tariff is
// charged the peak rate when it starts at 17:59:30 and the off-peak rate at 18:00:30.
#include "db/TariffStore.h"
#include "db/Values.h"
#include "support/BundleCopy.h"
#include "support/TestMain.h"

#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QThread>

using namespace tallicor;

namespace {

const QString kFakeTime = QStringLiteral("/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1");

TariffRate rate(const char* days, const char* from, const char* to, const char* price)
{
    return TariffRate{QLatin1String(days), QLatin1String(from), QLatin1String(to), 60,
                      *Money::parse(QLatin1String(price), QLocale::c())};
}

} // namespace

class TestTariffEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (!QFile::exists(kFakeTime))
            QSKIP("libfaketime is not installed (Debian package faketime); tools/build.sh test installs it");
    }

    void chargedByTheRateInForce_data()
    {
        QTest::addColumn<QString>("clock"); // the program's clock at its start
        QTest::addColumn<QTime>("before");  // the call starts before this
        QTest::addColumn<double>("cost");
        QTest::newRow("17:59:30 on a Friday: peak") << "2026-06-05 17:59:30" << QTime(18, 0) << 0.10;
        QTest::newRow("18:00:30 on a Friday: off-peak") << "2026-06-05 18:00:30" << QTime(18, 1) << 0.04;
    }
    void chargedByTheRateInForce()
    {
        QFETCH(QString, clock);
        QFETCH(QTime, before);
        QFETCH(double, cost);
        BundleCopy bundle;
        QVERIFY(bundle.isValid());
        TestDatabase& db = bundle.db();
        QVERIFY(db.exec(QStringLiteral("UPDATE System SET \"New Install\" = 0, \"Registered Name\" = 'Owner', "
                                       "PortNumber = 2")));
        // Ann's own charge (5 a call) would show if the tariff were not used.
        QVERIFY(db.addContact(QStringLiteral("Ann"), QStringLiteral("5"), 0));
        {
            QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("arrange"));
            c.setDatabaseName(db.path());
            QVERIFY(c.open());
            QString error;
            const Tariff peak{QStringLiteral("Peak"), {}, 0, {}, {},
                              {rate("Mon-Fri", "08:00", "18:00", "0.10"), rate("Mon-Fri", "18:00", "08:00", "0.04"),
                               rate("Sat-Sun", "00:00", "00:00", "0.02")}};
            QVERIFY2(tariffs::storeTariff(c, peak, &error), qPrintable(error));
            QVERIFY2(tariffs::setContactTariff(c, QStringLiteral("Ann"), QStringLiteral("Peak"), &error),
                     qPrintable(error));
            c.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("arrange"));

        QProcess program;
        QVERIFY(bundle.start(program, {QStringLiteral("LD_PRELOAD=") + kFakeTime, QStringLiteral("FAKETIME=@") + clock,
                                       QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC=1"),
                                       QStringLiteral("TZ=Europe/London")}));
        auto stop = qScopeGuard([&] {
            if (program.state() != QProcess::NotRunning) {
                program.kill();
                program.waitForFinished(5000);
            }
        });
        QVERIFY(bundle.waitRunning(program));
        QVERIFY(bundle.line({QStringLiteral("up"), QStringLiteral("2")}));
        QThread::msleep(2200);
        QVERIFY(bundle.line({QStringLiteral("down"), QStringLiteral("2")}));
        QTRY_COMPARE_WITH_TIMEOUT(bundle.rows(), 1, 5000);
        program.terminate();
        QVERIFY(program.waitForFinished(10000));

        const QVariantMap r = db.rows(QStringLiteral("SELECT * FROM OutBoundData")).value(0);
        QCOMPARE(r.value("Name").toString(), QStringLiteral("Ann"));
        // The program's clock really was the one given: the call started on that Friday, within
        // the minute whose rate is asked for.
        const QDateTime start = fromDateDouble(r.value("Start").toDouble());
        const QDateTime from = QDateTime::fromString(clock, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        QVERIFY2(start >= from && start.time() < before, qPrintable(start.toString(Qt::ISODate)));
        QCOMPARE(r.value("LocalCall").toDouble(), cost);
    }
};

TALLICOR_TEST_MAIN_CORE(TestTariffEndToEnd)
#include "test_tariff_endtoend.moc"
