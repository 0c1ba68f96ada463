// Tariffs: the cost of calls worked out by hand, the check that every minute has one rate, the
// text file, and the tables on a real SQLite file.

#include "db/Tariff.h"
#include "db/TariffStore.h"
#include "db/Values.h"
#include "support/TestMain.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

using namespace tallicor;

namespace {

// The days and times stay as the text they were given in, so a row can hand "Mon-Fry" or "24:00"
// to TariffPlan::make and have it refused there. The price is parsed here and dereferenced
// unchecked, so perUnit must be an amount Money::parse accepts in the C locale, such as "0.10" or
// "-0.10".
TariffRate rate(const char* days, const char* from, const char* to, int unit, const char* perUnit)
{
    return TariffRate{QLatin1String(days), QLatin1String(from), QLatin1String(to), unit,
                      *Money::parse(QLatin1String(perUnit), QLocale::c())};
}

// The C locale fixes the point as the decimal sign, so these amounts read alike on a machine set
// to write 0,10. The parsed value is dereferenced unchecked: pass literals that are valid amounts.
Money money(const char* text)
{
    return *Money::parse(QLatin1String(text), QLocale::c());
}

// The tariffs of the cost table.
QMap<QString, Tariff> fixtureTariffs()
{
    // Each tariff is written by position: name, connection fee, first unit in seconds, minimum
    // charge, price per MB, rates. An empty {} leaves an amount at its default, and a first unit
    // of 0 means there is none, so the call is billed in the rates' own units from its first
    // second.
    QMap<QString, Tariff> all;
    // The map's key is taken from the tariff's own name, so the two can't differ. Names must be
    // distinct: a second insert under the same name would replace the first tariff and shrink the
    // set the text and table tests go through.
    const auto add = [&](Tariff t) { all.insert(t.name, t); };
    // Peak on weekdays' working hours, off-peak their evenings and nights, cheaper weekends,
    // cheapest holidays; a unit a minute.
    add({QStringLiteral("peak"), {}, 0, {}, {},
         {rate("Mon-Fri", "08:00", "18:00", 60, "0.10"), rate("Mon-Fri", "18:00", "08:00", 60, "0.04"),
          rate("Sat-Sun", "00:00", "00:00", 60, "0.02"), rate("Holidays", "00:00", "00:00", 60, "0.01")}});
    // The same without holiday rates: a holiday is costed as its weekday.
    add({QStringLiteral("no holidays"), {}, 0, {}, {},
         {rate("Mon-Fri", "08:00", "18:00", 60, "0.10"), rate("Mon-Fri", "18:00", "08:00", 60, "0.04"),
          rate("Sat-Sun", "00:00", "00:00", 60, "0.02")}});
    // Dear between one and two in the night, so that the hour a clock change adds or takes is seen.
    add({QStringLiteral("night hour"), {}, 0, {}, {},
         {rate("All", "01:00", "02:00", 60, "0.30"), rate("All", "02:00", "01:00", 60, "0.01")}});
    // The old unit kind: one price per unit, the unit 60 s by day and 240 s at night.
    add({QStringLiteral("units"), {}, 0, {}, {},
         {rate("All", "08:00", "18:00", 60, "0.12"), rate("All", "18:00", "08:00", 240, "0.12")}});
    // 1.00 a minute billed 60/60, 60/30 and 30/6.
    add({QStringLiteral("60/60"), {}, 0, {}, {}, {rate("All", "00:00", "00:00", 60, "1.00")}});
    // A first unit of 60 s is priced from a rate of 0.50 per 30 s as 60/30 x 0.50 = 1.00, and the
    // units after it cost 0.50 each. The price in the rate is that of a 30 s unit, not of a
    // minute.
    add({QStringLiteral("60/30"), {}, 60, {}, {}, {rate("All", "00:00", "00:00", 30, "0.50")}});
    // The first 30 s cost 30/6 x 0.10 = 0.50, and each 6 s started after that adds 0.10.
    add({QStringLiteral("30/6"), {}, 30, {}, {}, {rate("All", "00:00", "00:00", 6, "0.10")}});
    // 60/30 with peak and off-peak: the first unit is priced at the rate in force when it starts.
    add({QStringLiteral("60/30 peak"), {}, 60, {}, {},
         {rate("Mon-Fri", "08:00", "18:00", 30, "0.50"), rate("Mon-Fri", "18:00", "08:00", 30, "0.20"),
          rate("Sat-Sun", "00:00", "00:00", 30, "0.10")}});
    // The minimum is applied to the fee and units together. One minute makes 0.25 + 0.05 = 0.30,
    // which is raised to 0.40; five make 0.25 + 0.25 = 0.50, which stands.
    add({QStringLiteral("fee and minimum"), money("0.25"), 0, money("0.40"), {},
         {rate("All", "00:00", "00:00", 60, "0.05")}});
    // Time costs nothing here, so the total shows the data's price alone. The rate must still be
    // there, since a tariff without rates is refused.
    add({QStringLiteral("data"), {}, 0, {}, money("0.02"), {rate("All", "00:00", "00:00", 60, "0.00")}});
    // Fee, time and data all count: for two minutes and 1.048576 MB that is 0.10 + 0.02 + 1.5729 =
    // 1.6929, the data part being 1.572864 rounded to four places.
    add({QStringLiteral("data and time"), money("0.10"), 0, {}, money("1.50"),
         {rate("All", "00:00", "00:00", 60, "0.01")}});
    // The README's worked example.
    add({QStringLiteral("Metro"), money("0.05"), 60, money("0.20"), money("0.01"),
         {rate("Mon-Fri", "08:00", "18:00", 30, "0.04"), rate("Mon-Fri", "18:00", "08:00", 30, "0.02"),
          rate("Sat-Sun", "00:00", "00:00", 30, "0.01"), rate("Holidays", "00:00", "00:00", 30, "0.01")}});
    return all;
}

// One holiday is enough for the cost table because of where it falls: 25 December 2026 is a
// Friday, so the day before is an off-peak Thursday night and the day after a Saturday. Moving it
// would change the totals of the rows that cross into it or out of it.
Holidays fixtureHolidays()
{
    return Holidays({{QDate(2026, 12, 25), QStringLiteral("Christmas Day")}});
}

// SQLite makes the file if it isn't there, so a new path gives an empty database. The result of
// open() isn't passed on; a caller that needs it asks isOpen(). The connection stays registered
// under its name until removeDatabase, which the caller must run after its last QSqlDatabase and
// QSqlQuery on it are gone.
QSqlDatabase openFile(const QString& path, const QString& connection)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
    db.setDatabaseName(path);
    db.open();
    return db;
}

} // namespace

// Qt Test runs each private slot as a test. Where a slot has a partner ending in _data, that one
// fills a table first, and the test then runs once per row with QFETCH reading the row's columns.
// The tests share nothing but the fixture functions above: each one that needs a database works in
// its own temporary directory, under its own connection name, and closes and unregisters it at the
// end.
class TestTariff : public QObject
{
    Q_OBJECT
private slots:
    // The cost table: each call costed by hand, unit by unit, in the zone's wall-clock time.
    void costs_data()
    {
        // The values streamed into a row must match these types exactly, or Qt Test stops the run,
        // which is why the numbers are wrapped as qint64(60) or quint64(0). The total is text, so
        // that the digits shown are checked along with the amount: "0.24" with two places,
        // "0.0247" with four.
        QTest::addColumn<QString>("tariff");
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("start"); // wall-clock time in the zone
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<quint64>("bytes");
        QTest::addColumn<QString>("total");
        QTest::addColumn<qint64>("units");

        const QString london = QStringLiteral("Europe/London");
        // 2026-06-05 is a Friday.
        QTest::newRow("Fri 17:59:30, a minute: peak") << "peak" << london << "2026-06-05 17:59:30" << qint64(60)
                                                      << quint64(0) << "0.10" << qint64(1);
        // A rate's end is exclusive: 18:00 is the first minute of the evening rate, not the last
        // of the day's. Together with the row before, this pins the change of price to the stroke
        // of 18:00.
        QTest::newRow("Fri 18:00:30, a minute: off-peak") << "peak" << london << "2026-06-05 18:00:30" << qint64(60)
                                                          << quint64(0) << "0.04" << qint64(1);
        // Units at 17:58:30 and 17:59:30 are peak, the one at 18:00:30 off-peak.
        QTest::newRow("over 18:00") << "peak" << london << "2026-06-05 17:58:30" << qint64(180) << quint64(0)
                                    << "0.24" << qint64(3);
        // A unit started at 17:59:59 is peak, whole, though all but a second of it is after 18:00.
        QTest::newRow("unit started a second before 18:00")
            << "peak" << london << "2026-06-05 17:59:59" << qint64(61) << quint64(0) << "0.14" << qint64(2);
        // A rate's start is inclusive. The unit at 07:59 is still off-peak at 0.04 and the one at
        // 08:00 is peak at 0.10, which makes 0.14.
        QTest::newRow("into 08:00 on a weekday") << "peak" << london << "2026-06-05 07:59:00" << qint64(120)
                                                 << quint64(0) << "0.14" << qint64(2);
        // Friday night into Saturday: 23:58 and 23:59 off-peak, 00:00 and 00:01 weekend.
        QTest::newRow("over midnight into the weekend")
            << "peak" << london << "2026-06-05 23:58:00" << qint64(240) << quint64(0) << "0.12" << qint64(4);
        // Sunday night into Monday's off-peak, then peak from 08:00.
        QTest::newRow("Sunday into Monday") << "peak" << london << "2026-06-07 23:59:00" << qint64(120) << quint64(0)
                                            << "0.06" << qint64(2);
        // Thursday 24 December off-peak, then Christmas Day (a Friday) at the holiday rate.
        QTest::newRow("into a holiday") << "peak" << london << "2026-12-24 23:59:00" << qint64(120) << quint64(0)
                                        << "0.05" << qint64(2);
        // Christmas Day is a Friday, so five minutes at noon would cost 5 x 0.10 = 0.50 if the
        // weekday's rate won. The holiday rate takes its place: 5 x 0.01 = 0.05.
        QTest::newRow("holiday at noon, not peak") << "peak" << london << "2026-12-25 12:00:00" << qint64(300)
                                                   << quint64(0) << "0.05" << qint64(5);
        // The holiday ends at midnight even in the middle of a call: 0.01 for the unit at 23:59,
        // then 0.02 for the one at 00:00 on Saturday.
        QTest::newRow("holiday over, back to Saturday")
            << "peak" << london << "2026-12-25 23:59:00" << qint64(120) << quint64(0) << "0.03" << qint64(2);
        // Holidays are handed to the plan here too, but this tariff has no rate for them, so the
        // day falls back to Friday's peak: 5 x 0.10 = 0.50.
        QTest::newRow("holiday without holiday rates: its weekday's")
            << "no holidays" << london << "2026-12-25 12:00:00" << qint64(300) << quint64(0) << "0.50" << qint64(5);
        // The holiday is the zone's date: 23:30 UTC on the 24th is 00:30 on the 25th in Berlin.
        QTest::newRow("holiday by the zone's date") << "peak" << "Europe/Berlin" << "2026-12-25 00:30:00"
                                                    << qint64(60) << quint64(0) << "0.01" << qint64(1);
        QTest::newRow("same moment in London: Thursday night")
            << "peak" << london << "2026-12-24 23:30:00" << qint64(60) << quint64(0) << "0.04" << qint64(1);
        // 25 October 2026: at 02:00 BST the clocks go back to 01:00 GMT, so 01:00-02:00 comes
        // twice. Two hours from 00:59 BST: one unit at 00:59, sixty in the first 01:00-02:00,
        // fifty-nine in the second (the call ends at 01:59 GMT). 0.01 + 119 x 0.30.
        QTest::newRow("clocks go back: the night hour twice")
            << "night hour" << london << "2026-10-25 00:59:00" << qint64(7200) << quint64(0) << "35.71" << qint64(120);
        // 29 March 2026: at 01:00 GMT the clocks go forward to 02:00 BST; 01:00-02:00 never comes.
        QTest::newRow("clocks go forward: no night hour")
            << "night hour" << london << "2026-03-29 00:59:00" << qint64(180) << quint64(0) << "0.03" << qint64(3);
        // The unit tariff on Wednesday 3 June: 17:58 and 17:59 are 60 s units, 18:00 and 18:04
        // 240 s ones; the call ends at 18:05.
        QTest::newRow("unit length changes at 18:00")
            << "units" << london << "2026-06-03 17:58:00" << qint64(420) << quint64(0) << "0.48" << qint64(4);
        // A night unit started at 07:59 runs to 08:03; then day units at 08:03 and 08:04.
        QTest::newRow("unit length changes at 08:00")
            << "units" << london << "2026-06-03 07:55:00" << qint64(600) << quint64(0) << "0.48" << qint64(4);
        // A unit is paid in full once it has started. These three rows stand on both sides of the
        // edge: 1 s and 60 s are one unit, and the 61st second starts a second one.
        QTest::newRow("60/60, 1 s") << "60/60" << london << "2026-06-03 12:00:00" << qint64(1) << quint64(0) << "1.00"
                                    << qint64(1);
        QTest::newRow("60/60, 60 s") << "60/60" << london << "2026-06-03 12:00:00" << qint64(60) << quint64(0)
                                     << "1.00" << qint64(1);
        QTest::newRow("60/60, 61 s") << "60/60" << london << "2026-06-03 12:00:00" << qint64(61) << quint64(0)
                                     << "2.00" << qint64(2);
        // The first unit is charged whole even for 10 s, and it counts as one unit although its
        // price is that of two 30 s ones.
        QTest::newRow("60/30, 10 s: the first unit") << "60/30" << london << "2026-06-03 12:00:00" << qint64(10)
                                                     << quint64(0) << "1.00" << qint64(1);
        // One second is left after the first 60, and it starts a 30 s unit: 1.00 + 0.50, two
        // units.
        QTest::newRow("60/30, 61 s") << "60/30" << london << "2026-06-03 12:00:00" << qint64(61) << quint64(0)
                                     << "1.50" << qint64(2);
        QTest::newRow("60/30, 90 s") << "60/30" << london << "2026-06-03 12:00:00" << qint64(90) << quint64(0)
                                     << "1.50" << qint64(2);
        // 90 s fill the first unit and one more exactly; the 91st second starts a third, so the
        // total goes from 1.50 to 2.00.
        QTest::newRow("60/30, 91 s") << "60/30" << london << "2026-06-03 12:00:00" << qint64(91) << quint64(0)
                                     << "2.00" << qint64(3);
        // 5 s would fit in one 6 s unit, but the first unit of 30 s comes first and is charged
        // whole, at 0.50 and not 0.10.
        QTest::newRow("30/6, 5 s") << "30/6" << london << "2026-06-03 12:00:00" << qint64(5) << quint64(0) << "0.50"
                                   << qint64(1);
        QTest::newRow("30/6, 31 s") << "30/6" << london << "2026-06-03 12:00:00" << qint64(31) << quint64(0) << "0.60"
                                    << qint64(2);
        // 30 s, then 35 s in six units of 6 s.
        QTest::newRow("30/6, 65 s") << "30/6" << london << "2026-06-03 12:00:00" << qint64(65) << quint64(0) << "1.10"
                                    << qint64(7);
        // The first unit from 17:59:30 is peak (60/30 x 0.50); then 18:00:30 and 18:01:00 off-peak.
        QTest::newRow("60/30 first unit at peak, then off-peak")
            << "60/30 peak" << london << "2026-06-05 17:59:30" << qint64(120) << quint64(0) << "1.40" << qint64(3);
        QTest::newRow("fee plus a unit, below the minimum")
            << "fee and minimum" << london << "2026-06-03 12:00:00" << qint64(60) << quint64(0) << "0.40" << qint64(1);
        QTest::newRow("fee plus five units, above the minimum")
            << "fee and minimum" << london << "2026-06-03 12:00:00" << qint64(300) << quint64(0) << "0.50" << qint64(5);
        // 2.5 MB x 0.02 = 0.05. The minute's unit is counted, at a price of nothing, so the units
        // column is 1 and not 0.
        QTest::newRow("2.5 MB") << "data" << london << "2026-06-03 12:00:00" << qint64(60) << quint64(2500000) << "0.05"
                                << qint64(1);
        // 1,234,567 bytes x 0.02 per MB = 0.02469134, to the money's 1/10,000: 0.0247.
        QTest::newRow("MB to the money's precision")
            << "data" << london << "2026-06-03 12:00:00" << qint64(60) << quint64(1234567) << "0.0247" << qint64(1);
        // Decimal megabytes: 1 MiB is 1.048576 MB.
        QTest::newRow("decimal megabytes") << "data and time" << london << "2026-06-03 12:00:00" << qint64(120)
                                           << quint64(1048576) << "1.6929" << qint64(2);
        // 0.05 + 0.08 (the first unit at peak) + 0.04 + 0.04 + 0.02 + 0.02 + 0.02 + 4.2 x 0.01.
        QTest::newRow("worked example") << "Metro" << london << "2026-06-05 17:58:10" << qint64(185)
                                        << quint64(4200000) << "0.3120" << qint64(6);
    }
    // Each row builds its plan anew from the fixture by name, places the start in the row's zone
    // and compares both the total and the number of units. The count catches a wrong split that
    // happens to cost the same, such as one 240 s unit in place of one 60 s unit in the "units"
    // tariff, where both are 0.12.
    void costs()
    {
        QFETCH(QString, tariff);
        QFETCH(QString, zone);
        QFETCH(QString, start);
        QFETCH(qint64, seconds);
        QFETCH(quint64, bytes);
        QFETCH(QString, total);
        QFETCH(qint64, units);

        // QTimeZone looks the name up in the time zone data at hand and is invalid if the name
        // isn't there. The check after it makes such a machine fail with the zone's name, instead
        // of with a wrong price.
        const QTimeZone tz(zone.toLatin1());
        QVERIFY2(tz.isValid(), qPrintable(zone));
        const QDateTime at = QDateTime::fromString(start, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        QVERIFY(at.isValid());
        // The parsed value carries no zone of its own from the text, so its date and time are put
        // into the row's zone here. On the two days the clocks change, the rows start at 00:59, a
        // time that comes once on either day, so the start stands for one moment.
        const QDateTime inZone(at.date(), at.time(), tz);
        QCOMPARE(inZone.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), start); // a time the zone has

        QString error;
        // A name that isn't in the fixture gives an empty Tariff, with no name and no rates, which
        // make refuses. A mistyped row therefore fails here with a message and isn't costed as
        // something else.
        const std::optional<TariffPlan> plan = TariffPlan::make(fixtureTariffs().value(tariff), &error);
        QVERIFY2(plan, qPrintable(error));
        const CallCost cost = plan->cost(inZone, seconds, bytes, fixtureHolidays(), tz);
        QCOMPARE(cost.total.toPlainText(), total);
        QCOMPARE(cost.unitCount, units);
        // The parts must add up to the total in the money's own precision, so each part is already
        // rounded before the sum. For "data and time" that is 0.10 + 0.02 + 1.5729. The minimum
        // charge is the floor of the whole sum, fee and data included.
        QCOMPARE(cost.total, std::max(cost.connection + cost.units + cost.data, plan->tariff().minimumCharge));
    }

    // The zone's wall clock decides, whatever zone the start is given in.
    void startInAnySpec()
    {
        // One moment is costed by two zones' clocks. London is an hour ahead of UTC in June, so an
        // hour's shift puts 18:00 between the two readings.
        QString error;
        const std::optional<TariffPlan> plan = TariffPlan::make(fixtureTariffs().value(QStringLiteral("peak")), &error);
        QVERIFY(plan);
        const QTimeZone london("Europe/London");
        const QDateTime local(QDate(2026, 6, 5), QTime(17, 59, 30), london);
        const QDateTime utc = local.toUTC(); // 16:59:30 UTC
        QCOMPARE(plan->cost(utc, 60, 0, {}, london).total, money("0.10"));
        QCOMPARE(plan->cost(utc, 60, 0, {}, QTimeZone::utc()).total, money("0.10")); // 16:59 UTC is peak too
        // An hour on, the moment is 17:59:30 in UTC, still peak, and 18:59:30 in London, off-peak.
        // The same QDateTime thus costs 0.10 or 0.04 by the zone passed last, and the zone held in
        // the QDateTime has no say.
        QCOMPARE(plan->cost(utc.addSecs(3600), 60, 0, {}, QTimeZone::utc()).total, money("0.10"));
        QCOMPARE(plan->cost(utc.addSecs(3600), 60, 0, {}, london).total, money("0.04"));
    }

    // Every minute of every kind of day has exactly one rate, or the tariff is refused,
    // naming the day and the time.
    void coverage_data()
    {
        // The refusals are compared word for word, so the rows also fix which fault is named: the
        // first one met, going from Monday on and from 00:00 on, even when there are more.
        QTest::addColumn<QList<TariffRate>>("rates");
        QTest::addColumn<QString>("refusal"); // empty: accepted

        // Equal times mean the whole day, not an empty span, so 00:00 to 00:00 covers all 1440
        // minutes.
        QTest::newRow("whole week, one rate") << QList<TariffRate>{rate("All", "00:00", "00:00", 60, "0.01")}
                                              << QString();
        // A rate that runs past midnight covers both ends of each day it names, not the morning of
        // the next day. Mon-Fri 18:00-08:00 takes Monday from 00:00 to 08:00 and leaves Saturday
        // morning alone. That is why the weekend rate beside it neither overlaps Friday's night
        // nor leaves a gap before Monday's 08:00.
        QTest::newRow("weekdays past midnight, weekend whole")
            << QList<TariffRate>{rate("Mon-Fri", "08:00", "18:00", 60, "0.10"),
                                 rate("Mon-Fri", "18:00", "08:00", 60, "0.04"), rate("Sat-Sun", "00:00", "00:00", 60, "0.02")}
            << QString();
        // An end of 00:00 after a later start means midnight at the end of the day, so 00:00-12:00
        // and 12:00-00:00 meet at noon and fill the day.
        QTest::newRow("a list of days and a range over the week's end")
            << QList<TariffRate>{rate("Mon,Wed,Fri", "00:00", "00:00", 60, "0.10"),
                                 rate("Tue,Thu", "00:00", "00:00", 60, "0.04"), rate("Sat-Sun", "00:00", "12:00", 60, "0.02"),
                                 rate("Sat-Sun", "12:00", "00:00", 60, "0.03")}
            << QString();
        // Every day is bare here, and Monday is the one named, being the first looked at.
        QTest::newRow("no rates") << QList<TariffRate>{}
                                  << "The tariff \"t\" cannot be used: no rate covers Monday from 00:00 to midnight; "
                                     "every minute of every day must have one.";
        QTest::newRow("weekend missing")
            << QList<TariffRate>{rate("Mon-Fri", "00:00", "00:00", 60, "0.10")}
            << "The tariff \"t\" cannot be used: no rate covers Saturday from 00:00 to midnight; every minute of every "
               "day must have one.";
        // Wednesday's own night rate starts at 19:00 and the shared day rate ends at 18:00, which
        // leaves one hour open on one day. The night rate still gives Wednesday its hours from
        // 00:00 to 08:00, so no earlier gap is reported.
        QTest::newRow("an hour missing on Wednesday")
            << QList<TariffRate>{rate("All", "08:00", "18:00", 60, "0.10"), rate("Mon,Tue,Thu-Sun", "18:00", "08:00", 60, "0.04"),
                                 rate("Wed", "19:00", "08:00", 60, "0.04")}
            << "The tariff \"t\" cannot be used: no rate covers Wednesday from 18:00 to 19:00; every minute of every "
               "day must have one.";
        // Ends are exclusive, so a rate to 12:00 and one from 12:01 leave the minute 12:00 without
        // a price. The next rate must start at the very time the last one ends.
        QTest::newRow("a minute missing") << QList<TariffRate>{rate("All", "00:00", "12:00", 60, "0.10"),
                                                               rate("All", "12:01", "00:00", 60, "0.04")}
                                          << "The tariff \"t\" cannot be used: no rate covers Monday from 12:00 to "
                                             "12:01; every minute of every day must have one.";
        // The extra Friday rate runs into the day rate until 18:00 and into the evening rate until
        // 19:00. The message names the first of the two clashes, with the rates in the order they
        // were listed.
        QTest::newRow("overlap on Friday evening")
            << QList<TariffRate>{rate("Mon-Fri", "08:00", "18:00", 60, "0.10"), rate("Mon-Fri", "18:00", "08:00", 60, "0.04"),
                                 rate("Sat-Sun", "00:00", "00:00", 60, "0.02"), rate("Fri", "17:00", "19:00", 60, "0.05")}
            << "The tariff \"t\" cannot be used: Friday from 17:00 to 18:00 has two rates, Mon-Fri 08:00-18:00 and Fri "
               "17:00-19:00; every minute must have exactly one.";
        // On any one day 22:00-02:00 covers 00:00 to 02:00 as well as the late evening, so it
        // meets 01:00-22:00 between 01:00 and 02:00.
        QTest::newRow("overlap past midnight")
            << QList<TariffRate>{rate("All", "22:00", "02:00", 60, "0.10"), rate("All", "01:00", "22:00", 60, "0.04")}
            << "The tariff \"t\" cannot be used: Monday from 01:00 to 02:00 has two rates, All 22:00-02:00 and All "
               "01:00-22:00; every minute must have exactly one.";
        // A tariff may do without holiday rates, but once it has one, holidays are held to the
        // same rule as the other days. The minutes outside 08:00-18:00 don't fall back to the
        // weekday's rate.
        QTest::newRow("holiday rates must cover the whole day")
            << QList<TariffRate>{rate("All", "00:00", "00:00", 60, "0.10"), rate("Holidays", "08:00", "18:00", 60, "0.01")}
            << "The tariff \"t\" cannot be used: no rate covers holidays from 00:00 to 08:00; every minute of every day "
               "must have one.";
        // Rates are numbered from 1 in messages, and the days and times are quoted as they were
        // written, so that the user can find the line.
        QTest::newRow("unknown days") << QList<TariffRate>{rate("Mon-Fry", "00:00", "00:00", 60, "0.10")}
                                      << "The tariff \"t\" cannot be used: in the rate 1 (Mon-Fry 00:00-00:00) "
                                         "\"Mon-Fry\" is not a choice of days. Write the days as Mon-Fri, Sat-Sun, "
                                         "Mon,Wed,Fri, Holidays or All, naming each day once.";
        // Wednesday is already inside Mon-Fri. Naming it again is refused as a bad choice of days,
        // before the search for overlapping rates.
        QTest::newRow("a day named twice") << QList<TariffRate>{rate("Mon-Fri,Wed", "00:00", "00:00", 60, "0.10")}
                                           << "The tariff \"t\" cannot be used: in the rate 1 (Mon-Fri,Wed 00:00-00:00) "
                                              "\"Mon-Fri,Wed\" is not a choice of days. Write the days as Mon-Fri, "
                                              "Sat-Sun, Mon,Wed,Fri, Holidays or All, naming each day once.";
        // The end of a day is written 00:00; 24:00 is refused although the meaning would be plain.
        QTest::newRow("24:00 is no time") << QList<TariffRate>{rate("All", "00:00", "24:00", 60, "0.10")}
                                          << "The tariff \"t\" cannot be used: in the rate 1 (All 00:00-24:00) \"24:00\" "
                                             "is not a time of day. Write times as HH:MM, from 00:00 to 23:59.";
        // Units of 0 seconds could never fill a call of any length, so the shortest allowed is 1.
        QTest::newRow("a unit of no length") << QList<TariffRate>{rate("All", "00:00", "00:00", 0, "0.10")}
                                             << "The tariff \"t\" cannot be used: in the rate 1 (All 00:00-00:00) a unit "
                                                "lasts 0 seconds; it must last at least 1.";
        // A price of exactly 0 is allowed, as the "data" tariff shows; the refusal starts below
        // it.
        QTest::newRow("a negative price") << QList<TariffRate>{rate("All", "00:00", "00:00", 60, "-0.10")}
                                          << "The tariff \"t\" cannot be used: in the rate 1 (All 00:00-00:00) the "
                                             "price of a unit is below 0.";
    }
    void coverage()
    {
        QFETCH(QList<TariffRate>, rates);
        QFETCH(QString, refusal);
        Tariff t;
        t.name = QStringLiteral("t");
        t.rates = rates;
        QString error;
        const std::optional<TariffPlan> plan = TariffPlan::make(t, &error);
        // The error is compared even when the tariff is accepted: it must then still be empty. The
        // next line checks that a plan comes back exactly when there is no refusal.
        QCOMPARE(error, refusal);
        QCOMPARE(plan.has_value(), refusal.isEmpty());
        if (!plan)
            return;
        // Each minute's rate is one that names that day and spans that minute.
        for (int kind = 0; kind < 7; ++kind) {
            // Every seventh minute is tried, from 0 to 1435, on the kinds 0 to 6, Monday to
            // Sunday. Kind 7, holidays, isn't asked about, since the accepted rows have no holiday
            // rates.
            for (int m = 0; m < 24 * 60; m += 7) {
                // rateAt gives an index into the rates in the order they were passed in, which is
                // what lets the row's own list be used to check it.
                const int i = plan->rateAt(kind, m);
                QVERIFY(i >= 0 && i < rates.size());
                QVERIFY(dayKindsOf(rates.at(i).days)->contains(kind));
                const int from = *minuteOfDay(rates.at(i).from);
                const int to = *minuteOfDay(rates.at(i).to);
                // This works out the span apart from the plan. When the end isn't after the start,
                // the span wraps: 18:00-08:00 is 1080 to 480, so a minute belongs if it is at
                // least 1080 or below 480. For 00:00-00:00 both are 0 and the first half holds for
                // every minute.
                QVERIFY(to > from ? (m >= from && m < to) : (m >= from || m < to));
            }
        }
    }

    void tariffFields_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("firstUnit");
        QTest::addColumn<QString>("fee");
        QTest::addColumn<QString>("refusal");
        // A name of nothing but blanks counts as no name. The message leaves out the usual
        // opening, as there is no name to quote.
        QTest::newRow("no name") << "  " << 0 << "0" << "A tariff needs a name.";
        QTest::newRow("negative first unit") << "t" << -1 << "0"
                                             << "The tariff \"t\" cannot be used: its first unit is -1 seconds; it "
                                                "must be 0 (none) or more.";
        // The fee, minimum charge and price per MB share one message, so it doesn't tell which of
        // them is below 0.
        QTest::newRow("negative fee") << "t" << 0 << "-0.01"
                                      << "The tariff \"t\" cannot be used: its connection fee, minimum charge and "
                                         "price per MB must not be below 0.";
    }
    void tariffFields()
    {
        QFETCH(QString, name);
        QFETCH(int, firstUnit);
        QFETCH(QString, fee);
        QFETCH(QString, refusal);
        // The rate covers the whole week without a fault, so the field set by the row is the one
        // thing make can refuse.
        Tariff t{name, *Money::parse(fee, QLocale::c()), firstUnit, {}, {}, {rate("All", "00:00", "00:00", 60, "0.1")}};
        QString error;
        QVERIFY(!TariffPlan::make(t, &error));
        QCOMPARE(error, refusal);
    }

    void days_data()
    {
        // The kinds are numbered from 0 for Monday to 6 for Sunday, with 7 for holidays.
        QTest::addColumn<QString>("days");
        QTest::addColumn<QList<int>>("kinds"); // empty: refused
        QTest::newRow("Mon-Fri") << "Mon-Fri" << QList<int>{0, 1, 2, 3, 4};
        QTest::newRow("Sat-Sun") << "Sat-Sun" << QList<int>{5, 6};
        QTest::newRow("list") << "Mon,Wed,Fri" << QList<int>{0, 2, 4};
        // A range may run over Sunday, and its days come in the order of the range, not sorted: 4,
        // 5, 6, 0. The comparison of the lists depends on that order.
        QTest::newRow("over the week's end") << "Fri-Mon" << QList<int>{4, 5, 6, 0};
        QTest::newRow("holidays") << "Holidays" << QList<int>{7};
        // All doesn't take in kind 7. A tariff of All rates therefore has no holiday rates, and a
        // holiday costs what its weekday does.
        QTest::newRow("All is the week") << "All" << QList<int>{0, 1, 2, 3, 4, 5, 6};
        // Blanks around names, dashes and commas are ignored, as is case, and a day may be written
        // in full.
        QTest::newRow("case and blanks") << " mon - wed , sunday" << QList<int>{0, 1, 2, 6};
        QTest::newRow("empty") << "" << QList<int>{};
        // Repeats are found after case is ignored. The next row is the same fault in another form,
        // as All already holds Saturday.
        QTest::newRow("twice") << "Mon,mon" << QList<int>{};
        QTest::newRow("All and a day") << "All,Sat" << QList<int>{};
        QTest::newRow("half a range") << "Mon-" << QList<int>{};
        QTest::newRow("nonsense") << "weekdays" << QList<int>{};
    }
    void days()
    {
        QFETCH(QString, days);
        QFETCH(QList<int>, kinds);
        const std::optional<QList<int>> read = dayKindsOf(days);
        // An empty list in the row stands for a refusal, so an accepted text must give at least
        // one day.
        QCOMPARE(read.has_value(), !kinds.isEmpty());
        if (read)
            QCOMPARE(*read, kinds);
    }

    void times_data()
    {
        // The form is strict: two digits, a colon, two digits. 18:00 is 18 x 60 = 1080, and 1439
        // is the highest minute there is.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("minute"); // -1: refused
        QTest::newRow("midnight") << "00:00" << 0;
        QTest::newRow("18:00") << "18:00" << 1080;
        QTest::newRow("last minute") << "23:59" << 1439;
        QTest::newRow("24:00") << "24:00" << -1;
        QTest::newRow("no leading zero") << "8:00" << -1;
        QTest::newRow("minutes 60") << "12:60" << -1;
        QTest::newRow("seconds") << "12:00:00" << -1;
        QTest::newRow("dot") << "12.00" << -1;
    }
    void times()
    {
        QFETCH(QString, text);
        QFETCH(int, minute);
        // Minutes start at 0, so -1 can't be mistaken for a time and can stand for the refused
        // ones.
        QCOMPARE(minuteOfDay(text).value_or(-1), minute);
    }

    // A price per minute as the price of a unit, and back.
    void perMinute_data()
    {
        QTest::addColumn<QString>("perMinute");
        QTest::addColumn<int>("unitSeconds");
        QTest::addColumn<QString>("perUnit");
        QTest::newRow("1.00/min in 60 s") << "1.00" << 60 << "1.00";
        QTest::newRow("1.00/min in 30 s") << "1.00" << 30 << "0.50";
        QTest::newRow("1.00/min in 6 s") << "1.00" << 6 << "0.10";
        // The price scales with the unit's length, also past a minute: 0.12 x 240 / 60 = 0.48.
        QTest::newRow("0.12/min in 240 s") << "0.12" << 240 << "0.48";
        // 0.10 x 7 / 60 = 0.011666..., to the money's precision.
        QTest::newRow("rounded") << "0.10" << 7 << "0.0117";
    }
    void perMinute()
    {
        QFETCH(QString, perMinute);
        QFETCH(int, unitSeconds);
        QFETCH(QString, perUnit);
        const Money m = *Money::parse(perMinute, QLocale::c());
        const Money unit = perUnitFromPerMinute(m, unitSeconds);
        QCOMPARE(unit.toPlainText(), perUnit);
        // The way back is checked where the unit divides a minute or is a number of whole minutes.
        // For 7 s the rounding has lost something: 0.0117 x 60 / 7 is 0.1003 to four places, not
        // the 0.10 that was entered.
        if (60 % unitSeconds == 0 || unitSeconds % 60 == 0)
            QCOMPARE(perMinuteFromPerUnit(unit, unitSeconds), m);
    }

    // 1.00 a minute billed 60/30, entered as a price per minute, costs what the hand table says.
    void perMinuteEntryCostsAsTable()
    {
        // Here 1.00 a minute becomes 0.50 per 30 s. A call of 91 s is then 1.00 for the first 60 s
        // and 0.50 for each of two more units, 2.00, as in the row "60/30, 91 s".
        Tariff t{QStringLiteral("typed per minute"), {}, 60, {}, {},
                 {TariffRate{QStringLiteral("All"), QStringLiteral("00:00"), QStringLiteral("00:00"), 30,
                             perUnitFromPerMinute(money("1.00"), 30)}}};
        QString error;
        const std::optional<TariffPlan> plan = TariffPlan::make(t, &error);
        QVERIFY2(plan, qPrintable(error));
        const QDateTime noon(QDate(2026, 6, 3), QTime(12, 0), QTimeZone::utc());
        QCOMPARE(plan->cost(noon, 91, 0, {}, QTimeZone::utc()).total, money("2.00"));
    }

    void textRoundTrip()
    {
        // The second holiday has no name, so a line with just a date must be written and read back
        // too.
        const QList<Holiday> holidays = {{QDate(2026, 12, 25), QStringLiteral("Christmas Day")},
                                         {QDate(2027, 1, 1), QString()}};
        // Each fixture tariff is written and read into fresh objects and compared whole, so a
        // field that the text leaves out or rounds shows up in at least the tariffs that use it.
        // On failure the text itself is added to the message.
        for (const Tariff& t : fixtureTariffs()) {
            const QString text = tariffToText(t, holidays);
            Tariff read;
            QList<Holiday> readHolidays;
            QString error;
            QVERIFY2(tariffFromText(text, &read, &readHolidays, &error), qPrintable(error + QLatin1Char('\n') + text));
            QCOMPARE(read, t);
            QCOMPARE(readHolidays, holidays);
        }
    }

    void textRefused_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("refusal");
        const QString head = QStringLiteral("Tallicor tariff\nName: t\n");
        const QString all = QStringLiteral("Rate: All 00:00 00:00 60 0.01\n");
        QTest::newRow("empty") << "" << "This is not a tariff Tallicor can read: line 1 should say \"Tallicor tariff\"; "
                                        "the file is empty.";
        QTest::newRow("other file") << "Name,Cost\n" << "This is not a tariff Tallicor can read: line 1 should say "
                                                        "\"Tallicor tariff\".";
        // A missing name belongs to no one line, so this refusal has no line number.
        QTest::newRow("no name") << "Tallicor tariff\n" + all << "This is not a tariff Tallicor can read: it has no "
                                                                 "\"Name:\" line.";
        QTest::newRow("unknown key") << head + "Colour: red\n" + all
                                     << "This is not a tariff Tallicor can read: line 3 has \"Colour\", which a tariff "
                                        "does not have.";
        // Name may be given once. Rate and Holiday lines may repeat, as the round trip above needs
        // them to.
        QTest::newRow("twice") << head + "Name: u\n" + all << "This is not a tariff Tallicor can read: line 3 gives "
                                                              "\"Name\" a second time.";
        QTest::newRow("bad amount") << head + "Per MB: lots\n" + all
                                    << "This is not a tariff Tallicor can read: line 3 \"lots\" is not an amount of "
                                       "money.";
        // Seconds are whole numbers; a fraction is refused and not cut down to 1.
        QTest::newRow("bad first unit") << head + "First Unit: 1.5\n" + all
                                        << "This is not a tariff Tallicor can read: line 3 \"1.5\" is not a number of "
                                           "seconds.";
        QTest::newRow("short rate") << head + "Rate: All 00:00 00:00 60\n"
                                    << "This is not a tariff Tallicor can read: line 3 \"All 00:00 00:00 60\" is not a "
                                       "rate: write its days, from, to, unit seconds and price per unit, as in "
                                       "\"Mon-Fri 08:00 18:00 60 0.05\".";
        QTest::newRow("bad holiday") << head + all + "Holiday: 25/12/2026 Christmas\n"
                                     << "This is not a tariff Tallicor can read: line 4 \"25/12/2026 Christmas\" is not "
                                        "a holiday: write its date as YYYY-MM-DD, then its name.";
        // Every line reads well here, but the tariff as a whole has a gap. The text reader holds
        // it to the same rule as TariffPlan::make and passes on the same message, without the
        // opening used for unreadable lines.
        QTest::newRow("incomplete") << head + "Rate: Mon-Fri 00:00 00:00 60 0.01\n"
                                    << "The tariff \"t\" cannot be used: no rate covers Saturday from 00:00 to "
                                       "midnight; every minute of every day must have one.";
    }
    void textRefused()
    {
        QFETCH(QString, text);
        QFETCH(QString, refusal);
        // Both outputs are filled beforehand, so that a reader which wrote to them before finding
        // the fault would be seen.
        Tariff t{QStringLiteral("kept"), {}, 0, {}, {}, {}};
        QList<Holiday> holidays = {{QDate(2026, 1, 1), QStringLiteral("kept")}};
        QString error;
        QVERIFY(!tariffFromText(text, &t, &holidays, &error));
        QCOMPARE(error, refusal);
        QCOMPARE(t.name, QStringLiteral("kept")); // nothing read in part
        QCOMPARE(holidays.size(), 1);
    }

    // Comments, blank lines and Windows line ends are read past.
    void textWithComments()
    {
        // The comment and the blank line stand before the heading, so "Tallicor tariff" must be
        // the first line that counts, not the first in the file.
        const QString text = QStringLiteral("# shared by a friend\r\n\r\nTallicor tariff\r\nName: Evening\r\n"
                                            "Rate: All 00:00 00:00 60 0.05\r\n# done\r\n");
        Tariff t;
        QList<Holiday> h;
        QString error;
        QVERIFY2(tariffFromText(text, &t, &h, &error), qPrintable(error));
        QCOMPARE(t.name, QStringLiteral("Evening"));
        QCOMPARE(t.rates.size(), 1);
        QCOMPARE(t.rates.at(0).perUnit, money("0.05"));
    }

    // The tables on a real file: made once, stored and read back, a refused tariff changes
    // nothing, and names are bound, never written into the SQL.
    void tables()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        {
            // The inner block makes the handle and its queries go away before removeDatabase
            // below; Qt warns that the connection is still in use if any are left. The file is
            // SQLite whatever its ending, and the blank in its name is part of the test.
            QSqlDatabase db = openFile(dir.filePath(QStringLiteral("Modem Calls.mdb")), QStringLiteral("tables"));
            QVERIFY(db.isOpen());
            // On a new file all five tables are missing, and they are listed in a fixed order.
            QCOMPARE(tariffs::missingTables(db), (QStringList{"Tariff", "Tariff Rate", "Holiday", "Contact Tariff",
                                                               "Call Traffic"}));
            QString error;
            QVERIFY2(tariffs::createTables(db, &error), qPrintable(error));
            QVERIFY2(tariffs::createTables(db, &error), qPrintable(error)); // twice changes nothing
            QCOMPARE(tariffs::missingTables(db), QStringList());
            // The names scripts rely on.
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("SELECT \"Name\", \"Connection Fee\", \"First Unit\", \"Minimum Charge\", "
                                          "\"Per MB\" FROM \"Tariff\"")));
            QVERIFY(q.exec(QStringLiteral("SELECT \"Tariff\", \"Days\", \"From\", \"To\", \"Unit Seconds\", \"Per "
                                          "Unit\" FROM \"Tariff Rate\"")));
            QVERIFY(q.exec(QStringLiteral("SELECT \"Date\", \"Name\" FROM \"Holiday\"")));
            QVERIFY(q.exec(QStringLiteral("SELECT \"Name\", \"Tariff\" FROM \"Contact Tariff\"")));
            QVERIFY(q.exec(QStringLiteral("SELECT \"Start\", \"Sent\", \"Received\" FROM \"Call Traffic\"")));

            const QMap<QString, Tariff> all = fixtureTariffs();
            for (const Tariff& t : all)
                QVERIFY2(tariffs::storeTariff(db, t, &error), qPrintable(error));
            // A name that would break SQL written as text.
            Tariff odd = all.value(QStringLiteral("peak"));
            // The name holds a single quote, double quotes, a semicolon and a comment mark. It
            // must come back unchanged, and the count of tariffs after it shows that the table is
            // still there with the others in it.
            odd.name = QStringLiteral("O'Brien \"night\"; DROP TABLE \"Tariff\"; --");
            QVERIFY2(tariffs::storeTariff(db, odd, &error), qPrintable(error));

            QList<Tariff> read;
            QVERIFY2(tariffs::loadTariffs(db, &read, &error), qPrintable(error));
            QCOMPARE(read.size(), all.size() + 1);
            for (const Tariff& t : read)
                QCOMPARE(t, t.name == odd.name ? odd : all.value(t.name));

            // Replaced whole: fewer rates leave none of the old ones behind.
            Tariff shorter = all.value(QStringLiteral("peak"));
            shorter.rates = {rate("All", "00:00", "00:00", 60, "0.07")};
            shorter.connectionFee = money("0.0125");
            QVERIFY2(tariffs::storeTariff(db, shorter, &error), qPrintable(error));
            Tariff back;
            bool found = false;
            // The lookup ignores case, but the name comes back as it was stored: the comparison
            // below is with "peak", not "PEAK".
            QVERIFY2(tariffs::loadTariff(db, QStringLiteral("PEAK"), &back, &found, &error), qPrintable(error));
            QVERIFY(found);
            QCOMPARE(back, shorter);

            // Refused: the stored one stays as it was.
            Tariff broken = shorter;
            broken.rates = {rate("Mon-Fri", "00:00", "00:00", 60, "0.07")};
            // storeTariff refuses a tariff with a gap itself. The load that follows shows that the
            // old rates weren't cleared on the way to the refusal.
            QVERIFY(!tariffs::storeTariff(db, broken, &error));
            QVERIFY(error.contains(QStringLiteral("no rate covers Saturday")));
            QVERIFY2(tariffs::loadTariff(db, QStringLiteral("peak"), &back, &found, &error), qPrintable(error));
            QCOMPARE(back, shorter);

            QVERIFY2(tariffs::removeTariff(db, QStringLiteral("Peak"), &error), qPrintable(error));
            QVERIFY2(tariffs::loadTariff(db, QStringLiteral("peak"), &back, &found, &error), qPrintable(error));
            // A tariff that isn't there is no error: loadTariff still returns true and says so
            // through found.
            QVERIFY(!found);
            // Removing a tariff must take its rates with it, or they would come back to life under
            // a new tariff of the same name.
            QSqlQuery left(QStringLiteral("SELECT COUNT(*) FROM \"Tariff Rate\" WHERE \"Tariff\" = 'peak'"), db);
            QVERIFY(left.next());
            QCOMPARE(left.value(0).toInt(), 0);

            // Holidays.
            QVERIFY2(tariffs::storeHoliday(db, {QDate(2026, 12, 25), QStringLiteral("Xmas")}, &error), qPrintable(error));
            // The date is what tells holidays apart, so storing the same date again renames the
            // day: the list below has "Christmas Day" once and no "Xmas".
            QVERIFY2(tariffs::storeHoliday(db, {QDate(2026, 12, 25), QStringLiteral("Christmas Day")}, &error),
                     qPrintable(error));
            QVERIFY2(tariffs::storeHoliday(db, {QDate(2026, 1, 1), QStringLiteral("New Year's Day")}, &error),
                     qPrintable(error));
            QVERIFY(!tariffs::storeHoliday(db, {QDate(), QStringLiteral("never")}, &error));
            QList<Holiday> holidays;
            QVERIFY2(tariffs::loadHolidays(db, &holidays, &error), qPrintable(error));
            // Holidays come back by date, not in the order they were stored: 1 January was stored
            // last.
            QCOMPARE(holidays, (QList<Holiday>{{QDate(2026, 1, 1), QStringLiteral("New Year's Day")},
                                               {QDate(2026, 12, 25), QStringLiteral("Christmas Day")}}));
            QVERIFY2(tariffs::removeHoliday(db, QDate(2026, 1, 1), &error), qPrintable(error));
            QVERIFY2(tariffs::loadHolidays(db, &holidays, &error), qPrintable(error));
            QCOMPARE(holidays.size(), 1);

            // Contacts' tariffs, found whatever the case of the contact's name.
            QVERIFY2(tariffs::setContactTariff(db, QStringLiteral("Demon Internet"), QStringLiteral("60/30"), &error),
                     qPrintable(error));
            QVERIFY2(tariffs::setContactTariff(db, QStringLiteral("O'Hara"), QStringLiteral("60/30"), &error),
                     qPrintable(error));
            QVERIFY2(tariffs::setContactTariff(db, QStringLiteral("BBS"), QStringLiteral("units"), &error),
                     qPrintable(error));
            QString which;
            QVERIFY2(tariffs::contactTariff(db, QStringLiteral("demon internet"), &which, &error), qPrintable(error));
            QCOMPARE(which, QStringLiteral("60/30"));
            QStringList users;
            QVERIFY2(tariffs::contactsUsing(db, QStringLiteral("60/30"), &users, &error), qPrintable(error));
            QCOMPARE(users, (QStringList{"Demon Internet", "O'Hara"}));
            // The other case finds the same contact and changes its tariff. "units" then has two
            // users, BBS and this one; a second entry for the contact would leave the old one on
            // "60/30".
            QVERIFY2(tariffs::setContactTariff(db, QStringLiteral("DEMON INTERNET"), QStringLiteral("units"), &error),
                     qPrintable(error));
            QVERIFY2(tariffs::contactsUsing(db, QStringLiteral("units"), &users, &error), qPrintable(error));
            QCOMPARE(users.size(), 2);
            // An empty tariff name takes the contact's choice away. Asking for it afterwards
            // succeeds and gives an empty name.
            QVERIFY2(tariffs::setContactTariff(db, QStringLiteral("bbs"), QString(), &error), qPrintable(error));
            QVERIFY2(tariffs::contactTariff(db, QStringLiteral("BBS"), &which, &error), qPrintable(error));
            QCOMPARE(which, QString());

            // The data a call moved, by the call's Start.
            const double start = 46176.75;
            // The received count is above 4,294,967,295, the most 32 bits can hold, so a narrower
            // column or binding would be seen.
            QVERIFY2(tariffs::storeCallTraffic(db, {start, 1234, 5678901234LL}, &error), qPrintable(error));
            QSqlQuery traffic(db);
            traffic.prepare(QStringLiteral("SELECT \"Sent\", \"Received\" FROM \"Call Traffic\" WHERE \"Start\" = ?"));
            traffic.addBindValue(start);
            QVERIFY(traffic.exec() && traffic.next());
            QCOMPARE(traffic.value(0).toLongLong(), 1234);
            QCOMPARE(traffic.value(1).toLongLong(), 5678901234LL);
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("tables"));
    }

    // Which tariff a contact's calls are costed by, and when the contact's own cost applies.
    void planForContact()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        {
            QSqlDatabase db = openFile(dir.filePath(QStringLiteral("calls.mdb")), QStringLiteral("plan"));
            QString error;
            tariffs::ContactPlan p;
            // Having no plan is an answer, not a failure: the call returns true, leaves plan empty
            // and puts the reason in why. False is left for the database itself going wrong. The
            // steps below take the reasons one after another, each mended before the next.
            QVERIFY2(tariffs::planForContact(db, QStringLiteral("Ann"), &p, &error), qPrintable(error));
            QVERIFY(!p.plan);
            QCOMPARE(p.why, QStringLiteral("This call database keeps no tariffs."));

            QVERIFY2(tariffs::createTables(db, &error), qPrintable(error));
            QVERIFY2(tariffs::planForContact(db, QStringLiteral("Ann"), &p, &error), qPrintable(error));
            QVERIFY(!p.plan);
            QCOMPARE(p.why, QStringLiteral("\"Ann\" has no tariff."));

            // The tariff may be set for a contact before it exists, as nothing checks the name at
            // this point. The gap shows when a plan is asked for, and the message quotes the
            // contact as asked ("ann") and the tariff as stored ("Peak").
            QVERIFY2(tariffs::setContactTariff(db, QStringLiteral("Ann"), QStringLiteral("Peak"), &error),
                     qPrintable(error));
            QVERIFY2(tariffs::planForContact(db, QStringLiteral("ann"), &p, &error), qPrintable(error));
            QVERIFY(!p.plan);
            QCOMPARE(p.why, QStringLiteral("\"ann\" uses the tariff \"Peak\", which is no longer there."));

            QVERIFY2(tariffs::storeTariff(db, fixtureTariffs().value(QStringLiteral("peak")), &error),
                     qPrintable(error));
            QVERIFY2(tariffs::storeHoliday(db, {QDate(2026, 12, 25), QStringLiteral("Christmas Day")}, &error),
                     qPrintable(error));
            QVERIFY2(tariffs::planForContact(db, QStringLiteral("ANN"), &p, &error), qPrintable(error));
            QVERIFY2(p.plan, qPrintable(p.why));
            QCOMPARE(p.plan->tariff().name, QStringLiteral("peak"));
            // The holidays come along with the plan, so the caller can hand both to cost. Noon on
            // that Friday is then 0.01, not the peak 0.10.
            QVERIFY(p.holidays.contains(QDate(2026, 12, 25)));
            const QTimeZone london("Europe/London");
            QCOMPARE(p.plan->cost(QDateTime(QDate(2026, 12, 25), QTime(12, 0), london), 60, 0, p.holidays, london).total,
                     money("0.01"));

            // A tariff mended by hand into one with a gap is not used.
            QSqlQuery edit(db);
            // Deleting the rows by SQL goes round the check in storeTariff. The tariff is checked
            // again when it is loaded for use, so it is refused with make's message and no call is
            // costed by half a week.
            QVERIFY(edit.exec(QStringLiteral("DELETE FROM \"Tariff Rate\" WHERE \"Days\" = 'Sat-Sun'")));
            QVERIFY2(tariffs::planForContact(db, QStringLiteral("Ann"), &p, &error), qPrintable(error));
            QVERIFY(!p.plan);
            QCOMPARE(p.why, QStringLiteral("The tariff \"peak\" cannot be used: no rate covers Saturday from 00:00 to "
                                           "midnight; every minute of every day must have one."));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("plan"));
    }

    // Each month's traffic, by the month the call started, every month of the range listed.
    void trafficByMonth()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        {
            QSqlDatabase db = openFile(dir.filePath(QStringLiteral("calls.mdb")), QStringLiteral("traffic"));
            QString error;
            QVERIFY2(tariffs::createTables(db, &error), qPrintable(error));
            // The start is stored as one number for date and time, so calls a minute apart at the
            // end of a month, 23:59 and 00:00, must fall into different months.
            const auto at = [](int y, int m, int d, int h, int min) { return toDateDouble(QDate(y, m, d), QTime(h, min)); };
            const QList<tariffs::CallTraffic> calls = {
                {at(2026, 1, 31, 23, 59), 1000000, 500000},   // January, though it ran into February
                {at(2026, 2, 1, 0, 0), 2000000, 3000000},
                {at(2026, 2, 14, 12, 0), 1, 2},
                {at(2026, 4, 1, 9, 0), 7000000, 0},
                {at(2025, 12, 31, 23, 0), 9, 9},              // before the range
                {at(2026, 5, 1, 0, 0), 9, 9},                 // after it
            };
            for (const tariffs::CallTraffic& c : calls)
                QVERIFY2(tariffs::storeCallTraffic(db, c, &error), qPrintable(error));
            QList<tariffs::MonthTraffic> months;
            // The ends of the range are days inside their months, and each result carries the
            // first of its month. March had no calls and is still listed, with zeros; the last
            // number in each is how many calls were added up.
            QVERIFY2(tariffs::trafficByMonth(db, QDate(2026, 1, 15), QDate(2026, 4, 2), &months, &error),
                     qPrintable(error));
            QCOMPARE(months, (QList<tariffs::MonthTraffic>{{QDate(2026, 1, 1), 1000000, 500000, 1},
                                                            {QDate(2026, 2, 1), 2000001, 3000002, 2},
                                                            {QDate(2026, 3, 1), 0, 0, 0},
                                                            {QDate(2026, 4, 1), 7000000, 0, 1}}));
            // Sent and received count together in decimal megabytes: 2,000,001 + 3,000,002 bytes
            // are 5.000003 MB.
            QCOMPARE(months.at(1).megabytes(), 5.000003);
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("traffic"));
    }

    // A database that refuses (read-only file) says why and stores nothing.
    void refusedByTheDatabase()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("calls.mdb"));
        {
            // The tables are made over an ordinary connection first, because one opened read-only
            // can neither create the file nor add tables to it.
            QSqlDatabase db = openFile(path, QStringLiteral("make"));
            QString error;
            QVERIFY2(tariffs::createTables(db, &error), qPrintable(error));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("make"));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("readonly"));
            db.setDatabaseName(path);
            // Connection options count only if set before open(), which is why openFile isn't used
            // here.
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
            QVERIFY(db.open());
            QString error;
            // The tariff is a good one that the other tests store, so the refusal must come from
            // SQLite, and its own words must reach the message.
            QVERIFY(!tariffs::storeTariff(db, fixtureTariffs().value(QStringLiteral("peak")), &error));
            QVERIFY2(error.contains(QStringLiteral("readonly"), Qt::CaseInsensitive), qPrintable(error));
            QList<Tariff> read;
            // Reading still works over this connection, and the empty list shows that no part of
            // the tariff was stored.
            QVERIFY2(tariffs::loadTariffs(db, &read, &error), qPrintable(error));
            QVERIFY(read.isEmpty());
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("readonly"));
    }
};

// The .moc include after this is needed because the class with Q_OBJECT is defined in a .cpp file
// and not in a header; without it the class's meta-object code would be missing when linking.
TALLICOR_TEST_MAIN_CORE(TestTariff)
#include "test_tariff.moc"
