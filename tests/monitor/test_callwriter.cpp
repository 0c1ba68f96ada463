/*
 * Checks that an ended call becomes exactly one row in the log, with the right length and cost,
 * and that a call which cannot be stored is kept until it can. A test sets the call state and the
 * fake clock, lets the writer end the call, then reads the tables back to see what was really
 * stored. Faults are staged with refusing triggers, a lock, a closed source or a file that cannot
 * be written. Calling writeCall with no call in progress stands for a later tick, on which kept
 * calls are tried again. Contacts and tariffs are put in place before the writer is opened.
 */
#include "db/DataSource.h"
#include "db/Database.h"
#include "db/Schema.h"
#include "db/TariffStore.h"
#include "db/Values.h"
#include "monitor/CallWriter.h"
#include "monitor/KeptCalls.h"
#include "monitor/MonitorFakes.h"
#include "support/KeptLines.h"
#include "support/TestDatabase.h"
#include "support/WriteLock.h"
#include "support/TestMain.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <memory>

using namespace tallicor;
using namespace tallicor::test;

namespace {

using Contacts = QList<QVariantList>; // Name, LocalCall, Timed?

// A time in March 2024, in local time as no zone is given; the tests name just the day and the
// time.
QDateTime on(int day, const char* time)
{
    return QDateTime(QDate(2024, 3, day), QTime::fromString(QLatin1String(time), QStringLiteral("HH:mm:ss")));
}

// The window's call state, its two sources used by WriteCall and the writer, over a fresh
// database.
struct Rig
{
    // Members are destroyed in reverse order, so the writer goes before the sources, clock and
    // state it was handed, and those go before the database.
    TestDatabase db;
    CallState state;
    FakeClock clock;
    DataSource callMaster, calldata;
    std::unique_ptr<CallWriter> writer;
    QStringList messages;
    int storedTold = 0; // times the writer said its kept calls are now stored

    QString keptFile() const { return KeptCalls::pathFor(db.path()); }

    // With withFile the writer also gets a kept-calls file beside this rig's database, and calls
    // left in it by an earlier run are read at that point. Without it, kept calls live in memory
    // alone. A test that wants such leftovers must put the file there before calling this.
    bool open(bool withFile = false)
    {
        if (!openWriterSources(callMaster, calldata))
            return false;
        writer = std::make_unique<CallWriter>(state, &callMaster, &calldata, clock);
        writer->setNotify([this](const QString& m) { messages.append(m); });
        writer->setStoredNotify([this] { ++storedTold; });
        QString error;
        if (withFile && !writer->useKeptFile(keptFile(), &error)) {
            qWarning() << error;
            return false;
        }
        return true;
    }

    // A call from start to finish, ended by WriteCall with the boxes holding name and type.
    CallWriter::Result call(const QDateTime& start, const QDateTime& finish, const QString& name,
                            const QString& type = QStringLiteral("Internet"))
    {
        // Sets up what a running call looks like, start and flag, and moves the clock to the
        // finish, since writeCall takes the finish from the clock. The state is set afresh here,
        // so one rig can make several calls in a row.
        state.CallStart = toDateDouble(start);
        state.InCall = VbTrue;
        clock.set(finish);
        return writer->writeCall([=] { return CallChoice{name, type}; });
    }

    // Ordered by ID, so the list shows the order in which rows were stored, which need not be the
    // order in which the calls were made.
    QList<QVariantMap> log() const { return db.rows(QStringLiteral("SELECT * FROM OutBoundData ORDER BY ID")); }
    int rows() const { return int(log().size()); }
};

// Makes SQLite refuse the insert with the same text a full disk gives, without filling one. The
// writer's message is worked out from that text, so the wording matters. Both triggers share the
// name "refuse", and dropping it ends the fault.
const char* kFull = "CREATE TRIGGER refuse BEFORE INSERT ON OutBoundData "
                    "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END";
const char* kMalformed = "CREATE TRIGGER refuse BEFORE INSERT ON OutBoundData "
                         "BEGIN SELECT RAISE(ABORT, 'database disk image is malformed'); END";

} // namespace

class TestCallWriter : public QObject
{
    Q_OBJECT
private slots:
    // Amounts and times are read and shown by the default locale, so it is fixed here and the
    // expected values do not follow the machine's settings.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom)); }

    // The row written for one call, field by field.
    void row_data()
    {
        // Start and finish carry seconds, but the row keeps whole minutes, cut and not rounded:
        // 10:00:00 to 10:05:30 gives a length of 5, "00:05" and a finish time of "10:05".
        QTest::addColumn<Contacts>("contacts");
        QTest::addColumn<QDateTime>("start");
        QTest::addColumn<QDateTime>("finish");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QVariant>("name");
        QTest::addColumn<double>("length");
        QTest::addColumn<QString>("lastLength");
        QTest::addColumn<QString>("startTime");
        QTest::addColumn<QString>("finishTime");
        QTest::addColumn<QVariant>("cost");

        const QDateTime s = on(5, "10:00:00"), f = on(5, "10:05:30");
        const QVariant untimed(0), timed(-1), null;
        // Timed? is 0 here, so the charge is taken once whatever the length: 2 for five minutes is
        // 2.0, where a timed contact would pay 10.
        QTest::newRow("untimed: the cost per call, as an amount")
            << Contacts{{"Ann", "2", untimed}} << s << f << "Ann" << QVariant("Ann") << 5.0 << "00:05" << "10:00" << "10:05" << QVariant(2.0);
        QTest::newRow("untimed: a decimal comma and a currency sign")
            << Contacts{{"Ann", "0,40 \u20ac", untimed}} << s << f << "Ann" << QVariant("Ann") << 5.0 << "00:05" << "10:00" << "10:05" << QVariant(0.4);
        QTest::newRow("untimed: a cost that is no amount is logged as stored")
            << Contacts{{"Ann", "ask Ann", untimed}} << s << f << "Ann" << QVariant("Ann") << 5.0 << "00:05" << "10:00" << "10:05" << QVariant("ask Ann");
        // The "p" makes the 40 pence, that is 0.40, and five whole minutes cost 2.0; the odd 30
        // seconds are not charged.
        QTest::newRow("timed: pence per minute")
            << Contacts{{"Ann", "40p", timed}} << s << f << "Ann" << QVariant("Ann") << 5.0 << "00:05" << "10:00" << "10:05" << QVariant(2.0);
        // 21 minutes at 0.0125 make 0.2625, which needs all four decimals; rounding the cost to
        // pence would log 0.26.
        QTest::newRow("timed: exact to the ten-thousandth")
            << Contacts{{"Ann", "0.0125", timed}} << s << on(5, "10:21:00") << "Ann" << QVariant("Ann") << 21.0 << "00:21" << "10:00" << "10:21" << QVariant(0.2625);
        QTest::newRow("timed: the rate times the whole minutes")
            << Contacts{{"Ann", "0.25", timed}} << s << f << "Ann" << QVariant("Ann") << 5.0 << "00:05" << "10:00" << "10:05" << QVariant(1.25);
        // One second short of five minutes: the length is 4, the cost 4 times 0.25, and the finish
        // time is cut to "10:04" in the same way.
        QTest::newRow("4 minutes 59 seconds log 4 minutes")
            << Contacts{{"Ann", "0.25", timed}} << s << on(5, "10:04:59") << "Ann" << QVariant("Ann") << 4.0 << "00:04" << "10:00" << "10:04" << QVariant(1.0);
        QTest::newRow("under a minute")
            << Contacts{{"Ann", "0.25", timed}} << s << on(5, "10:00:59") << "Ann" << QVariant("Ann") << 0.0 << "00:00" << "10:00" << "10:00" << QVariant(0.0);
        QTest::newRow("an apostrophe is data")
            << Contacts{{"Ann", "9", untimed}, {"O'Brien", "3", untimed}} << s << f << "O'Brien" << QVariant("O'Brien") << 5.0 << "00:05" << "10:00" << "10:05" << QVariant(3.0);
        QTest::newRow("a name in another case logs the stored name")
            << Contacts{{"Ann Smith", "0.5", timed}} << s << f << "ann SMITH" << QVariant("Ann Smith") << 5.0 << "00:05" << "10:00" << "10:05" << QVariant(2.5);
        // SQLite's own case folding covers only ASCII letters, so this name would not be matched
        // by a plain NOCASE comparison.
        QTest::newRow("a name in another case beyond ASCII")
            << Contacts{{"Zo\u00eb", "1", timed}} << s << f << "ZO\u00cb" << QVariant("Zo\u00eb") << 5.0 << "00:05" << "10:00" << "10:05" << QVariant(5.0);
        QTest::newRow("two contacts of one name: the first")
            << Contacts{{"Ann", "2", untimed}, {"Ann", "7", untimed}} << s << f << "Ann" << QVariant("Ann") << 5.0 << "00:05" << "10:00" << "10:05" << QVariant(2.0);
        // Only a Timed? of 0 means a charge per call; null falls on the per-minute side, hence 5
        // times 0.25.
        QTest::newRow("null Timed? is per minute")
            << Contacts{{"Ann", "0.25", null}} << s << f << "Ann" << QVariant("Ann") << 5.0 << "00:05" << "10:00" << "10:05" << QVariant(1.25);
        QTest::newRow("a currency sign first is read as an amount")
            << Contacts{{"Ann", "\u00a30.25", timed}} << s << f << "Ann" << QVariant("Ann") << 5.0 << "00:05" << "10:00" << "10:05" << QVariant(1.25);
        // Text that cannot be read as money is not multiplied or tidied: it goes into the cost
        // column with its spaces, though the contact is timed.
        QTest::newRow("a rate that is no amount is logged as stored")
            << Contacts{{"Ann", " 0. 2 5 p", timed}} << s << f << "Ann" << QVariant("Ann") << 5.0 << "00:05" << "10:00" << "10:05" << QVariant(" 0. 2 5 p");
        // The length is the true time elapsed, not a difference of times of day.
        QTest::newRow("across midnight")
            << Contacts{{"Ann", "0.25", timed}} << on(5, "23:50:00") << on(6, "00:10:00") << "Ann" << QVariant("Ann") << 20.0 << "00:20" << "23:50" << "00:10" << QVariant(5.0);
        // 26 hours, 5 minutes and 59 seconds are 1565 whole minutes. The hours run past 24 in the
        // length, while the finish time shows only the time of day.
        QTest::newRow("longer than a day shows all its hours")
            << Contacts{{"Ann", "1", timed}} << on(5, "10:00:00") << on(6, "12:05:59") << "Ann" << QVariant("Ann") << 1565.0 << "26:05" << "10:00" << "12:05" << QVariant(1565.0);
        // No contact to charge: the name as it stands in the box, and no cost.
        QTest::newRow("a typed name that matches no contact")
            << Contacts{{"Ann", "2", untimed}} << s << f << "Bob Newman" << QVariant("Bob Newman") << 5.0 << "00:05" << "10:00" << "10:05" << QVariant(0.0);
        QTest::newRow("an empty contacts table")
            << Contacts{} << s << f << "Ann" << QVariant("Ann") << 5.0 << "00:05" << "10:00" << "10:05" << QVariant(0.0);
        QTest::newRow("an empty box logs the empty text")
            << Contacts{} << s << f << QString() << QVariant(QString(QLatin1String(""))) << 5.0 << "00:05" << "10:00" << "10:05" << QVariant(0.0);
        // A missing rate counts as nothing for a timed contact. For an untimed one the null itself
        // is copied, which untimedWithoutACostCopiesTheNull() checks.
        QTest::newRow("a timed contact without a rate costs 0")
            << Contacts{{"Ann", null, timed}} << s << f << "Ann" << QVariant("Ann") << 5.0 << "00:05" << "10:00" << "10:05" << QVariant(0.0);
    }
    void row()
    {
        QFETCH(Contacts, contacts);
        QFETCH(QDateTime, start);
        QFETCH(QDateTime, finish);
        QFETCH(QString, chosen);
        QFETCH(QVariant, name);
        QFETCH(double, length);
        QFETCH(QString, lastLength);
        QFETCH(QString, startTime);
        QFETCH(QString, finishTime);
        QFETCH(QVariant, cost);
        Rig rig;
        for (const QVariantList& c : contacts)
            QVERIFY(rig.db.addContact(c[0].toString(), c[1], c[2]));
        // Contacts go in first, so the lookup source already holds them when it opens.
        QVERIFY(rig.open());
        // Whatever row the lookup source stood on before must not matter.
        rig.callMaster.moveLast();

        QCOMPARE(rig.call(start, finish, chosen, QStringLiteral("Fax")), CallWriter::Result::Logged);
        QCOMPARE(rig.state.InCall, VbFalse);
        // The finish is kept in the state as well as in the row, and both must be the same clock
        // reading.
        QCOMPARE(rig.state.CallFinish, toDateDouble(finish));
        QCOMPARE(rig.state.LastLength.toString(), lastLength);

        const QList<QVariantMap> log = rig.log();
        QCOMPARE(log.size(), 1);
        const QVariantMap& r = log[0];
        // Null is compared on its own, because a null and an empty name both read as empty text in
        // the next check.
        QCOMPARE(r.value("Name").isNull(), name.isNull());
        QCOMPARE(r.value("Name").toString(), name.toString());
        QCOMPARE(r.value("Start").toDouble(), toDateDouble(start));
        QCOMPARE(r.value("Finish").toDouble(), toDateDouble(finish));
        QCOMPARE(r.value("Length").toDouble(), length);
        QCOMPARE(r.value("TypeOfCall").toString(), QStringLiteral("Fax"));
        QCOMPARE(r.value("StartTime").toString(), startTime);
        QCOMPARE(r.value("FinishTime").toString(), finishTime);
        // A copied cost keeps the stored text; a worked-out one is a number.
        const QVariant stored = r.value("LocalCall");
        // The type is checked before the value: a number logged as text would read back as the
        // same number and go unnoticed.
        QCOMPARE(stored.typeId() == QMetaType::QString, cost.typeId() == QMetaType::QString);
        if (cost.typeId() == QMetaType::QString)
            QCOMPARE(stored.toString(), cost.toString());
        else
            QCOMPARE(stored.toDouble(), cost.toDouble());
        QVERIFY(rig.messages.isEmpty());
    }

    // A contact with a tariff is costed by it, unit by unit in local time; one whose tariff has
    // gone, or a file without the tariff tables, by the contact's own charge.
    void tariffCosts_data()
    {
        // The tariff charges by units of 60 seconds. A unit that has begun is charged in full, at
        // the price in force when it begins.
        QTest::addColumn<QString>("contactTariff"); // the tariff the contact is given
        QTest::addColumn<bool>("tables"); // the file keeps tariffs
        QTest::addColumn<QDateTime>("start");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<double>("cost");
        const QDateTime friday(QDate(2026, 6, 5), QTime(17, 59, 30));
        QTest::newRow("17:59:30 on a Friday: peak") << "Peak" << true << friday << 60 << 0.10;
        QTest::newRow("18:00:30 on a Friday: off-peak") << "Peak" << true << friday.addSecs(60) << 60 << 0.04;
        // 61 seconds take two units: the first begins at 17:59:30 and costs 0.10, the second at
        // 18:00:30 and costs 0.04, together 0.14.
        QTest::newRow("over 18:00: a peak unit, then off-peak") << "Peak" << true << friday << 61 << 0.14;
        // This day is a Friday, yet the holiday rate goes before the weekday one: two units at
        // 0.01 make 0.02, where the peak rate would give 0.20.
        QTest::newRow("Christmas Day") << "Peak" << true << QDateTime(QDate(2026, 12, 25), QTime(12, 0)) << 120 << 0.02;
        // The contact's own charge: 2 a call.
        QTest::newRow("no tariff") << "" << true << friday << 60 << 2.0;
        QTest::newRow("a tariff that has gone") << "Gone" << true << friday << 60 << 2.0;
        QTest::newRow("a file without tariffs") << "" << false << friday << 60 << 2.0;
    }
    void tariffCosts()
    {
        QFETCH(QString, contactTariff);
        QFETCH(bool, tables);
        QFETCH(QDateTime, start);
        QFETCH(int, seconds);
        QFETCH(double, cost);
        Rig rig;
        QVERIFY(rig.db.addContact(QStringLiteral("Ann"), QStringLiteral("2"), 0));
        {
            // A connection of the test's own, under its own name. The inner block makes sure that
            // the handle is gone before removeDatabase() below, since Qt warns about a connection
            // that is still in use.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("arrange"));
            db.setDatabaseName(rig.db.path());
            QVERIFY(db.open());
            QString error;
            // Prices are parsed with the C locale, so the point in "0.10" is a decimal point
            // whatever the default locale is.
            const auto r = [](const char* days, const char* from, const char* to, const char* price) {
                return TariffRate{QLatin1String(days), QLatin1String(from), QLatin1String(to), 60,
                                  *Money::parse(QLatin1String(price), QLocale::c())};
            };
            const Tariff peak{QStringLiteral("Peak"), {}, 0, {}, {},
                              {r("Mon-Fri", "08:00", "18:00", "0.10"), r("Mon-Fri", "18:00", "08:00", "0.04"),
                               r("Sat-Sun", "00:00", "00:00", "0.02"), r("Holidays", "00:00", "00:00", "0.01")}};
            QVERIFY2(tariffs::storeTariff(db, peak, &error), qPrintable(error));
            QVERIFY2(tariffs::storeHoliday(db, {QDate(2026, 12, 25), QStringLiteral("Christmas Day")}, &error),
                     qPrintable(error));
            // The contact is stored as "Ann" and named "ann" here, so the tariff must be found
            // without regard to case. "Gone" is given to the contact but never stored as a tariff,
            // which leaves a name that leads nowhere.
            if (!contactTariff.isEmpty())
                QVERIFY2(tariffs::setContactTariff(db, QStringLiteral("ann"), contactTariff, &error), qPrintable(error));
            // Done last, so that the steps above can run the same way for every row. The names
            // hold spaces, hence the quotes. A call must still be logged without these tables, and
            // without any message to the user.
            if (!tables) {
                for (const char* t : {"Tariff", "Tariff Rate", "Holiday", "Contact Tariff", "Call Traffic"}) {
                    QSqlQuery drop(db);
                    QVERIFY(drop.exec(QStringLiteral("DROP TABLE \"%1\"").arg(QLatin1String(t))));
                }
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("arrange"));
        QVERIFY(rig.open());
        QCOMPARE(rig.call(start, start.addSecs(seconds), QStringLiteral("Ann")), CallWriter::Result::Logged);
        QCOMPARE(rig.log().value(0).value("LocalCall").toDouble(), cost);
        QVERIFY(rig.messages.isEmpty());
    }

    // A call's row and what it moved are stored together or not at all; a call kept meanwhile
    // keeps its traffic, in the kept-calls file too.
    void aCallAndItsTrafficAreStoredTogether()
    {
        // The trigger refuses only the traffic row. The call's own row could be inserted, so
        // finding no rows afterwards shows that it was rolled back along with the traffic.
        Rig rig;
        QVERIFY(rig.db.addContact(QStringLiteral("Ann"), QStringLiteral("2"), 0));
        QVERIFY(rig.open(true));
        QVERIFY(rig.db.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON \"Call Traffic\" "
                                           "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END")));
        // The traffic of a call is the difference between the counters last seen and those at its
        // start: 1100 less 1000 sent, 2200 less 2000 received.
        rig.state.TrafficStart = LineTraffic{1000, 2000};
        rig.state.TrafficSeen = LineTraffic{1100, 2200};
        QCOMPARE(rig.call(on(5, "10:00:00"), on(5, "10:05:00"), QStringLiteral("Ann")), CallWriter::Result::Kept);
        QCOMPARE(rig.rows(), 0);
        // The file holds a line per call with tabs between the fields; the seventh and eighth are
        // the bytes sent and received.
        QCOMPARE(keptLines(rig.keptFile()).value(0).section(QLatin1Char('\t'), 6), QStringLiteral("100\t200"));
        QCOMPARE(rig.messages.size(), 1);
        QVERIFY(rig.db.exec(QStringLiteral("DROP TRIGGER refuse")));
        QVERIFY(rig.writer->retryKept());
        QCOMPARE(rig.rows(), 1);
        const QList<QVariantMap> traffic = rig.db.rows(QStringLiteral("SELECT * FROM \"Call Traffic\""));
        QCOMPARE(traffic.size(), 1);
        // The traffic row carries the call's start, which ties it to the row in the log.
        QCOMPARE(traffic[0].value("Start").toDouble(), toDateDouble(on(5, "10:00:00")));
        QCOMPARE(traffic[0].value("Sent").toLongLong(), 100);
        QCOMPARE(traffic[0].value("Received").toLongLong(), 200);
    }

    void untimedWithoutACostCopiesTheNull()
    {
        Rig rig;
        QVERIFY(rig.db.addContact(QStringLiteral("Ann"), QVariant(), 0));
        QVERIFY(rig.open());
        QCOMPARE(rig.call(on(5, "10:00:00"), on(5, "10:05:00"), QStringLiteral("Ann")), CallWriter::Result::Logged);
        QVERIFY(rig.log().value(0).value("LocalCall").isNull());
    }

    void noCallInProgressWritesNothing()
    {
        Rig rig;
        QVERIFY(rig.open());
        // An arbitrary value that no call would leave behind, to show that the finish is not
        // touched when there is nothing to end.
        rig.state.CallFinish = 123.5;
        bool asked = false;
        QCOMPARE(rig.writer->writeCall([&] {
            asked = true;
            return CallChoice();
        }),
                 CallWriter::Result::NoCall);
        QVERIFY(!asked); // the dialog is not even read
        QCOMPARE(rig.state.CallFinish, 123.5);
        QCOMPARE(rig.rows(), 0);
    }

    // A write that fails keeps the call; the user is told once; later ticks store the calls in
    // order once the database takes them, each exactly once.
    void aFailedWriteIsKeptAndStoredLater()
    {
        Rig rig;
        QVERIFY(rig.db.addContact(QStringLiteral("Ann"), QStringLiteral("2"), 0));
        QVERIFY(rig.open());
        // Set only after the sources are open, so that the insert is the one thing that fails.
        QVERIFY(rig.db.exec(QString::fromLatin1(kFull)));

        QCOMPARE(rig.call(on(5, "10:00:00"), on(5, "10:05:00"), QStringLiteral("Ann")), CallWriter::Result::Kept);
        QCOMPARE(rig.state.InCall, VbFalse); // ended all the same: never logged twice
        QCOMPARE(rig.messages.size(), 1);
        QVERIFY2(rig.messages[0].contains(QStringLiteral("disk")) && rig.messages[0].contains(QStringLiteral("full")),
                 qPrintable(rig.messages[0]));
        QVERIFY(rig.messages[0].contains(QDir::toNativeSeparators(rig.db.path())));
        QVERIFY(rig.messages[0].contains(QStringLiteral("Ann")));

        // Further ticks and a second call while it fails: kept, in order, and no more messages.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(rig.writer->writeCall({}), CallWriter::Result::NoCall);
        // The second call joins the first and raises no message, since the user has been told of
        // this fault already and it has not cleared in between.
        QCOMPARE(rig.call(on(5, "11:00:00"), on(5, "11:01:00"), QStringLiteral("Bob")), CallWriter::Result::Kept);
        QCOMPARE(rig.messages.size(), 1);
        QCOMPARE(rig.writer->kept().size(), 2);
        QCOMPARE(rig.rows(), 0);

        // The source's own moves must not store a failed row behind the writer's back.
        QVERIFY(rig.db.exec(QStringLiteral("DROP TRIGGER refuse")));
        QVERIFY(rig.calldata.refresh());
        QVERIFY(rig.calldata.moveLast());
        QCOMPARE(rig.rows(), 0);

        // The result speaks only of a call ending on this tick, so it is NoCall even though two
        // kept calls are stored during it.
        QCOMPARE(rig.writer->writeCall({}), CallWriter::Result::NoCall);
        QVERIFY(!rig.writer->hasKept());
        const QList<QVariantMap> log = rig.log();
        QCOMPARE(log.size(), 2);
        QCOMPARE(log[0].value("Name").toString(), QStringLiteral("Ann"));
        // The cost is there although the call was kept first: a kept call ends up with the same
        // row it would have had at once.
        QCOMPARE(log[0].value("LocalCall").toDouble(), 2.0);
        QCOMPARE(log[1].value("Name").toString(), QStringLiteral("Bob"));
        QCOMPARE(log[1].value("Start").toDouble(), toDateDouble(on(5, "11:00:00")));
        // One more tick with nothing kept, to show that no call is stored a second time.
        QCOMPARE(rig.writer->writeCall({}), CallWriter::Result::NoCall);
        QCOMPARE(rig.rows(), 2);

        // A new failure later is a new episode, told again.
        QVERIFY(rig.db.exec(QString::fromLatin1(kFull)));
        QCOMPARE(rig.call(on(5, "12:00:00"), on(5, "12:01:00"), QStringLiteral("Ann")), CallWriter::Result::Kept);
        // Storing the kept calls closed the first episode, so this failure counts as new and the
        // user hears of it again.
        QCOMPARE(rig.messages.size(), 2);
    }

    // A contact lookup that fails is kept like a failed write; the call is costed once it can be.
    void aFailedLookupIsKeptToo()
    {
        Rig rig;
        QVERIFY(rig.db.addContact(QStringLiteral("Ann"), QStringLiteral("0.5"), -1));
        QVERIFY(rig.open());
        // With the contacts closed the charge cannot be looked up. Logging the call now would give
        // it a wrong cost, so it waits; after the source is opened again, two minutes at 0.5 make
        // 1.0.
        rig.callMaster.close();
        QCOMPARE(rig.call(on(5, "10:00:00"), on(5, "10:02:00"), QStringLiteral("Ann")), CallWriter::Result::Kept);
        QCOMPARE(rig.messages.size(), 1);
        QVERIFY(rig.callMaster.open());
        QCOMPARE(rig.writer->writeCall({}), CallWriter::Result::NoCall);
        QCOMPARE(rig.rows(), 1);
        QCOMPARE(rig.log()[0].value("LocalCall").toDouble(), 1.0);
    }

    // Another program's lock: every try fails at once instead of waiting out the old timeout,
    // so the tick is never held up; the user is told once; calls ended meanwhile are stored in
    // order once it goes, and the writer then says so.
    void aLockNeverHoldsTheTickUp()
    {
        Rig rig;
        QVERIFY(rig.db.addContact(QStringLiteral("Ann"), QStringLiteral("2"), 0));
        QVERIFY(rig.open(true));
        // As the running program waits for a lock.
        Database::setBusyTimeout(Database::kRunningBusyTimeoutMs);
        // The timeout is shared by the whole process, so it is put back even when a check fails
        // and leaves the function early; later tests rely on the usual one.
        auto restore = qScopeGuard([] { Database::setBusyTimeout(Database::kBusyTimeoutMs); });
        WriteLock lock(rig.db.path());
        QVERIFY(lock.isHeld());

        QElapsedTimer timer;
        timer.start();
        QCOMPARE(rig.call(on(5, "10:00:00"), on(5, "10:00:30"), QStringLiteral("Ann")), CallWriter::Result::Kept);
        for (int second = 1; second <= 4; ++second) {
            // Only the fake clock moves here. No real time is spent waiting, so what the timer
            // measures below is the time the writer takes.
            rig.clock.advance(1);
            QCOMPARE(rig.writer->writeCall({}), CallWriter::Result::NoCall);
        }
        QCOMPARE(rig.call(on(5, "10:00:40"), on(5, "10:00:45"), QStringLiteral("Bob")), CallWriter::Result::Kept);
        // Six writes under the lock: far less than one wait of the old 5 s timeout.
        QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(rig.messages.size(), 1);
        QVERIFY2(rig.messages[0].contains(QStringLiteral("locked")), qPrintable(rig.messages[0]));
        QVERIFY2(rig.messages[0].contains(QDir::toNativeSeparators(rig.keptFile())), qPrintable(rig.messages[0]));
        // Both calls are in the file while the lock lasts, so they would survive the program being
        // stopped now.
        QCOMPARE(keptLines(rig.keptFile()).size(), 2);
        QCOMPARE(rig.storedTold, 0);

        lock.release();
        // A single tick clears the whole backlog: both calls are stored, the user is told once
        // that they are, and the emptied file is removed.
        QCOMPARE(rig.writer->writeCall({}), CallWriter::Result::NoCall);
        const QList<QVariantMap> log = rig.log();
        QCOMPARE(log.size(), 2);
        QCOMPARE(log[0].value("Start").toDouble(), toDateDouble(on(5, "10:00:00")));
        QCOMPARE(log[0].value("Finish").toDouble(), toDateDouble(on(5, "10:00:30")));
        QCOMPARE(log[1].value("Name").toString(), QStringLiteral("Bob"));
        QCOMPARE(log[1].value("Finish").toDouble(), toDateDouble(on(5, "10:00:45")));
        QCOMPARE(rig.messages.size(), 1);
        QCOMPARE(rig.storedTold, 1);
        QVERIFY(!QFile::exists(rig.keptFile()));
    }

    // Kept calls outlive the program: the next run reads them from the file and stores them
    // first; one whose row was committed just before the program stopped is not stored again.
    void keptCallsAreStoredByTheNextRun()
    {
        TestDatabase db;
        QVERIFY(db.addContact(QStringLiteral("Ann"), QStringLiteral("2"), 0));
        const QString keptFile = KeptCalls::pathFor(db.path());
        {
            Rig rig;
            QVERIFY(rig.db.exec(QString::fromLatin1(kFull)));
            QVERIFY(QFile::remove(rig.db.path()) && QFile::copy(db.path(), rig.db.path()));
        }
        // A run that keeps two calls, the first with a name no line or field could hold as it is.
        const QString hostile = QStringLiteral("Ann\t%09 O'Brien\n\"x\"");
        {
            CallState state;
            FakeClock clock;
            DataSource callMaster, calldata;
            // The sources are set up by hand, as this run works on the test's own database, which
            // has to outlast the block.
            callMaster.setRecordSource(QStringLiteral("OutBound"));
            calldata.setRecordSource(QStringLiteral("OutBoundData"));
            callMaster.setDatabaseName(db.path());
            calldata.setDatabaseName(db.path());
            QVERIFY(callMaster.open() && calldata.open());
            CallWriter writer(state, &callMaster, &calldata, clock);
            QVERIFY(db.exec(QString::fromLatin1(kFull)));
            QString error;
            QVERIFY(writer.useKeptFile(keptFile, &error));
            const std::pair<const char*, QString> calls[] = {{"10:00:00", hostile}, {"11:00:00", QStringLiteral("Ann")}};
            for (const auto& [start, name] : calls) {
                state.CallStart = toDateDouble(on(5, start));
                state.InCall = VbTrue;
                // Ninety seconds after the start, so the calls finish at 10:01:30 and 11:01:30;
                // the row inserted below must have the very same times.
                clock.set(on(5, start).addSecs(90));
                // The name is copied into the lambda under a new name, because a structured
                // binding cannot be captured directly before C++20.
                QCOMPARE(writer.writeCall([n = name] { return CallChoice{n, QStringLiteral("Fax")}; }),
                         CallWriter::Result::Kept);
            }
            QCOMPARE(keptLines(keptFile).size(), 2);
            // The second call's row is committed, and the program stops before crossing it off.
            QVERIFY(db.exec(QStringLiteral("DROP TRIGGER refuse")));
            // Only name, start and finish are filled in, so nothing beyond these can tell the next
            // run that this call is stored already.
            QVERIFY(db.exec(QStringLiteral("INSERT INTO OutBoundData (Name, Start, Finish) VALUES ('Ann', ?, ?)"),
                            {toDateDouble(on(5, "11:00:00")), toDateDouble(on(5, "11:01:30"))}));
        }
        // The first writer is destroyed by now, and going away has not cleared its file.
        QCOMPARE(keptLines(keptFile).size(), 2);

        Rig next;
        QVERIFY(QFile::remove(next.db.path()) && QFile::copy(db.path(), next.db.path()));
        // The next run looks for the file beside its own database, so it is copied there before
        // open() reads it.
        QVERIFY(QFile::copy(keptFile, next.keptFile()));
        QVERIFY(next.open(true));
        // Reading the file keeps both calls, the one already stored included; it is only found out
        // and crossed off when the calls are written.
        QCOMPARE(next.writer->kept().size(), 2);
        QVERIFY(next.writer->retryKept());
        const QList<QVariantMap> log = next.log();
        QCOMPARE(log.size(), 2);
        // The later call comes first in the log because its row was there already; the 10:00 call
        // was added after it.
        QCOMPARE(log[0].value("Start").toDouble(), toDateDouble(on(5, "11:00:00")));
        // Tabs and line breaks separate fields and lines in the file, and "%09" looks like an
        // escaped tab without being one. The name has to come back with none of them changed.
        QCOMPARE(log[1].value("Name").toString(), hostile);
        QCOMPARE(log[1].value("TypeOfCall").toString(), QStringLiteral("Fax"));
        QCOMPARE(log[1].value("Start").toDouble(), toDateDouble(on(5, "10:00:00")));
        QCOMPARE(log[1].value("Finish").toDouble(), toDateDouble(on(5, "10:01:30")));
        QVERIFY(!QFile::exists(next.keptFile()));
    }

    // A damaged file is told as damaged, and not as something that trying again will mend.
    void aMalformedWriteIsToldAsDamage()
    {
        Rig rig;
        QVERIFY(rig.open(true));
        QVERIFY(rig.db.exec(QString::fromLatin1(kMalformed)));
        // Damage does not lose the call: it is kept like any other, and the message names the file
        // that holds it.
        QCOMPARE(rig.call(on(5, "10:00:00"), on(5, "10:02:00"), QStringLiteral("Ann")), CallWriter::Result::Kept);
        QCOMPARE(rig.messages.size(), 1);
        QVERIFY2(rig.messages[0].contains(QStringLiteral("is damaged")), qPrintable(rig.messages[0]));
        QVERIFY(!rig.messages[0].contains(QStringLiteral("tries again every second")));
        QVERIFY(rig.messages[0].contains(QDir::toNativeSeparators(rig.keptFile())));
    }

    // The engine's files that the system no longer lets anyone write: told in their own words
    // before the write (which would end the program), and the call kept until they can be.
    void aFileBesideTheDatabaseThatCannotBeWritten()
    {
        Rig rig;
        QVERIFY(rig.open(true));
        // SQLite keeps this shared-memory file beside a database in write-ahead mode while it is
        // open, so it must exist once the rig has opened its sources.
        const QString shm = rig.db.path() + QStringLiteral("-shm");
        QVERIFY(QFile::exists(shm));
        if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), shm}) != 0)
            QSKIP("chattr +i needs root and a file system that keeps the attribute");
        // A check that fails returns from the function at once. Without this guard the file would
        // stay immutable and could not be deleted with the rest of the test's files.
        auto undo = qScopeGuard([&] { QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), shm}); });
        QCOMPARE(rig.call(on(5, "10:00:00"), on(5, "10:02:00"), QStringLiteral("Ann")), CallWriter::Result::Kept);
        QCOMPARE(rig.messages.size(), 1);
        QVERIFY2(rig.messages[0].contains(QDir::toNativeSeparators(shm) + QStringLiteral("\", which the database")),
                 qPrintable(rig.messages[0]));
        // The database file itself can still be written, so calling it read-only would send the
        // user to the wrong file.
        QVERIFY(!rig.messages[0].contains(QStringLiteral("read-only")));
        QCOMPARE(keptLines(rig.keptFile()).size(), 1);
        // From here the attribute is taken off by hand, so that the exit code can be checked
        // before the next tick relies on it.
        undo.dismiss();
        QCOMPARE(QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), shm}), 0);
        QCOMPARE(rig.writer->writeCall({}), CallWriter::Result::NoCall);
        QCOMPARE(rig.rows(), 1);
    }

    // Where the kept-calls file cannot be written, the message says the call is only in memory.
    void aKeptCallsFileThatCannotBeWritten()
    {
        Rig rig;
        QVERIFY(rig.open(true));
        // Made after open(), because the kept-calls file has to be accepted first and fail only
        // when a call is to be saved in it.
        QVERIFY(QDir().mkdir(rig.keptFile())); // a folder where the file would go
        QVERIFY(rig.db.exec(QString::fromLatin1(kFull)));
        QCOMPARE(rig.call(on(5, "10:00:00"), on(5, "10:02:00"), QStringLiteral("Ann")), CallWriter::Result::Kept);
        QCOMPARE(rig.messages.size(), 1);
        QVERIFY2(rig.messages[0].contains(QStringLiteral("kept in memory only")), qPrintable(rig.messages[0]));
        QVERIFY(rig.db.exec(QStringLiteral("DROP TRIGGER refuse")));
        // The copy in memory is enough to store the call once the database takes it, even though
        // nothing reached the file.
        QCOMPARE(rig.writer->writeCall({}), CallWriter::Result::NoCall);
        QCOMPARE(rig.rows(), 1);
    }

    // The user's words for the engine's: each fault in its own, an I/O error never as read-only.
    void reasons_data()
    {
        // The fault is recognised from the engine's text alone. The damage column marks faults
        // that trying again will not mend.
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("says");
        QTest::addColumn<bool>("damage");
        // Carries the database driver's own words after the engine's, so the fault must be found
        // inside a longer text.
        QTest::newRow("I/O error") << "disk I/O error Unable to fetch row" << "the disk reported an error" << false;
        QTest::newRow("read-only") << "attempt to write a readonly database" << "the file is read-only" << false;
        QTest::newRow("full") << "database or disk is full" << "is full" << false;
        QTest::newRow("locked") << "database is locked" << "another program keeps the call database locked" << false;
        QTest::newRow("malformed") << "database disk image is malformed" << "malformed" << true;
        QTest::newRow("header gone") << "file is not a database" << "not a database" << true;
    }
    void reasons()
    {
        QFETCH(QString, engine);
        QFETCH(QString, says);
        QFETCH(bool, damage);
        const QString reason = CallWriter::reasonFor(engine);
        QVERIFY2(reason.contains(says), qPrintable(reason));
        // The engine writes "readonly" and the user's text "read-only"; the latter may appear only
        // for that one fault.
        if (!engine.contains(QStringLiteral("readonly")))
            QVERIFY(!reason.contains(QStringLiteral("read-only")));
        QCOMPARE(CallWriter::isDamage(engine), damage);
    }

    void droppedCallsAreNeverWritten()
    {
        Rig rig;
        QVERIFY(rig.open());
        QVERIFY(rig.db.exec(QString::fromLatin1(kFull)));
        QCOMPARE(rig.call(on(5, "10:00:00"), on(5, "10:02:00"), QStringLiteral("Ann")), CallWriter::Result::Kept);
        rig.writer->dropKept();
        // With the trigger gone a write would succeed, so an empty log on the next tick shows that
        // the call was really forgotten and did not merely fail again.
        QVERIFY(rig.db.exec(QStringLiteral("DROP TRIGGER refuse")));
        QCOMPARE(rig.writer->writeCall({}), CallWriter::Result::NoCall);
        QCOMPARE(rig.rows(), 0);
    }
};

TALLICOR_TEST_MAIN_CORE(TestCallWriter)
#include "test_callwriter.moc"
