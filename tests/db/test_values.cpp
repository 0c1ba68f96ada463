/*
 * Checks the helpers that turn stored values into dates, truth values, numbers and display texts.
 * A date is stored as a double: whole days from 30 December 1899, with the time of day as the
 * fraction. Most tests come in pairs, where a slot ending in _data fills a table and its partner
 * runs once per row, feeding the row to the helpers and comparing the results. The length and
 * daylight-saving tests build both ends of a call with toDateDouble, then compare the elapsed time
 * with the row. The cases share no members; the process's TZ variable is the one state a test
 * changes, and that test puts it back.
 */
#include "db/Values.h"
#include "support/TestMain.h"

#include <QApplication>
#include <QTimeZone>
#include <cmath>
#include <ctime>
#include <limits>

using namespace tallicor;

// Qt Test runs the private slots and pairs name() with name_data() by name, so rename the two
// together. QFETCH likewise finds a column by its name and type, and a mismatch shows up at run
// time, not when compiling.
class TestValues : public QObject
{
    Q_OBJECT
private slots:
    void dateDouble_data()
    {
        QTest::addColumn<QDateTime>("local");
        QTest::addColumn<double>("expected");
        QTest::newRow("epoch") << QDateTime(QDate(1899, 12, 30), QTime(0, 0)) << 0.0;
        QTest::newRow("noon of day one") << QDateTime(QDate(1899, 12, 31), QTime(12, 0)) << 1.5;
        QTest::newRow("1 Jan 2000 06:00") << QDateTime(QDate(2000, 1, 1), QTime(6, 0)) << 36526.25;
        // The whole part picks the day and the size of the fraction picks the time: -1.75 is day
        // -1 (29 December) at 0.75 of a day, 18:00. Plain arithmetic would go back 1.75 days and
        // land on 28 December at 06:00.
        QTest::newRow("before the epoch keeps the fraction positive")
            << QDateTime(QDate(1899, 12, 29), QTime(18, 0)) << -1.75;
        // 10:05:30 is 36330 seconds, and the 900 ms must vanish rather than round up to 31
        // seconds.
        QTest::newRow("seconds dropped below one") << QDateTime(QDate(2026, 12, 20), QTime(10, 5, 30, 900))
                                                   << 46376.0 + (10 * 3600 + 5 * 60 + 30) / 86400.0;
    }
    void dateDouble()
    {
        QFETCH(QDateTime, local);
        QFETCH(double, expected);
        // QCOMPARE allows doubles a relative difference of about 1e-12. Near 46376 that is a few
        // milliseconds, so a wrongly kept 0.9 s still fails. Against 0.0 the match must be exact.
        QCOMPARE(toDateDouble(local), expected);
        // The way back is compared with a copy cut to whole seconds, since the milliseconds are
        // lost when storing.
        QDateTime back = local;
        back.setTime(QTime(local.time().hour(), local.time().minute(), local.time().second()));
        QCOMPARE(fromDateDouble(expected), back);
    }

    void booleans_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("isTrue");
        QTest::addColumn<bool>("isFalse");
        QTest::addColumn<bool>("isEmptyText");
        QTest::newRow("-1") << QVariant(-1) << true << false << false;
        QTest::newRow("0") << QVariant(0) << false << true << false;
        // Truth is stored as -1, so equalsTrue is a comparison with that value, not a test for
        // non-zero: 1 is neither true nor false.
        QTest::newRow("1 is not true") << QVariant(1) << false << false << false;
        QTest::newRow("null") << QVariant() << false << false << false;
        // This variant has the string type but holds no value, so it counts as null and matches
        // nothing. The next row holds a string that happens to be empty, and that one is empty
        // text, though not false.
        QTest::newRow("typed null text") << QVariant(QMetaType(QMetaType::QString)) << false << false << false;
        QTest::newRow("empty text") << QVariant(QString()) << false << false << true;
        QTest::newRow("text -1") << QVariant(QStringLiteral("-1")) << true << false << false;
        QTest::newRow("double -1") << QVariant(-1.0) << true << false << false;
        QTest::newRow("name") << QVariant(QStringLiteral("Ann")) << false << false << false;
    }
    void booleans()
    {
        QFETCH(QVariant, value);
        QFETCH(bool, isTrue);
        QFETCH(bool, isFalse);
        QFETCH(bool, isEmptyText);
        QCOMPARE(equalsTrue(value), isTrue);
        QCOMPARE(equalsFalse(value), isFalse);
        QCOMPARE(equalsEmptyText(value), isEmptyText);
    }

    void numberOf_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("isNumber");
        QTest::addColumn<double>("number");
        QTest::newRow("integer") << QVariant(4) << true << 4.0;
        QTest::newRow("double") << QVariant(2.5) << true << 2.5;
        // Text counts as a number when the whole of it is one, blanks at the ends aside. "3 ports"
        // therefore gives nothing here, while readNumber takes the leading digits of such a text.
        QTest::newRow("text of a number") << QVariant(QStringLiteral(" 3 ")) << true << 3.0;
        QTest::newRow("text with more") << QVariant(QStringLiteral("3 ports")) << false << 0.0;
        QTest::newRow("empty text") << QVariant(QString()) << false << 0.0;
        QTest::newRow("null") << QVariant() << false << 0.0;
        QTest::newRow("infinite text") << QVariant(QStringLiteral("inf")) << false << 0.0;
    }
    void numberOf()
    {
        QFETCH(QVariant, value);
        QFETCH(bool, isNumber);
        QFETCH(double, number);
        // The qualifier is needed: inside the class the plain name finds this test slot, not the
        // helper. The same holds in readNumber().
        const std::optional<double> n = tallicor::numberOf(value);
        // A failed QCOMPARE returns from the slot, so the optional is not read below when it is
        // unexpectedly empty.
        QCOMPARE(n.has_value(), isNumber);
        if (isNumber)
            QCOMPARE(*n, number);
    }

    void generalDate_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("expected");
        const QLocale gb(QLocale::English, QLocale::UnitedKingdom);
        // The long time format carries the zone as 't'. Taking it out and trimming the blank left
        // behind gives the expected time with seconds but no zone name.
        const QString t = gb.timeFormat(QLocale::LongFormat).remove(QLatin1Char('t')).trimmed();
        // Day 0 leaves out the date and a midnight leaves out the time. For 0.0 both would apply,
        // and the time wins, so the text is not empty.
        QTest::newRow("zero is the midnight time alone") << 0.0 << gb.toString(QTime(0, 0), t);
        QTest::newRow("time alone on the epoch") << 0.5 << gb.toString(QTime(12, 0), t);
        const QDate d(2026, 12, 20);
        const double day = toDateDouble(d, QTime(0, 0));
        QTest::newRow("date alone at midnight") << day << gb.toString(d, QLocale::ShortFormat);
        // Stored times are rounded to the second: within half a second of midnight is midnight,
        // of the next day when it comes from before.
        QTest::newRow("0.4 s before midnight") << day + (86400 - 0.4) / 86400 << gb.toString(d.addDays(1), QLocale::ShortFormat);
        // Reading rounds to the nearest second, because a fraction such as 36330/86400 has no
        // exact binary form. Here 0.4 s rounds to 0, which is midnight, so the date stands alone.
        QTest::newRow("0.4 s after midnight") << day + 0.4 / 86400 << gb.toString(d, QLocale::ShortFormat);
        // 86399.4 s rounds down to 86399, so the day stays the same and 23:59:59 is shown.
        QTest::newRow("0.6 s before midnight") << day + (86400 - 0.6) / 86400
                                               << gb.toString(d, QLocale::ShortFormat) + QLatin1Char(' ')
                + gb.toString(QTime(23, 59, 59), t);
        QTest::newRow("date and time") << toDateDouble(d, QTime(10, 5, 30))
                                       << gb.toString(d, QLocale::ShortFormat) + QLatin1Char(' ')
                + gb.toString(QTime(10, 5, 30), t);
    }
    void generalDate()
    {
        QFETCH(double, value);
        QFETCH(QString, expected);
        const QLocale gb(QLocale::English, QLocale::UnitedKingdom);
        QCOMPARE(generalDateText(value, gb), expected);
        // Guards against the zone name of the long format slipping into the text.
        QVERIFY(!generalDateText(value, gb).contains(QStringLiteral("UTC")));
    }

    void generalDateHasSeconds()
    {
        const QLocale gb(QLocale::English, QLocale::UnitedKingdom);
        // The expected text is spelled out instead of being built from the locale, which pins the
        // order of day and month (4 March) and the two-digit fields.
        QCOMPARE(generalDateText(toDateDouble(QDate(2026, 3, 4), QTime(9, 5, 7)), gb), QStringLiteral("04/03/2026 09:05:07"));
    }

    void shortTime_data()
    {
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QString>("expected");
        // The seconds are cut off, not rounded: 09:05:59 stays 09:05.
        QTest::newRow("morning") << QTime(9, 5, 59) << QStringLiteral("09:05");
        QTest::newRow("evening") << QTime(23, 50, 0) << QStringLiteral("23:50");
        QTest::newRow("midnight") << QTime(0, 0) << QStringLiteral("00:00");
    }
    void shortTime()
    {
        QFETCH(QTime, time);
        QFETCH(QString, expected);
        QCOMPARE(shortTimeText(toDateDouble(QDate(2026, 1, 2), time)), expected);
    }

    void length_data()
    {
        QTest::addColumn<QDateTime>("start");
        QTest::addColumn<QDateTime>("finish");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("minutes");
        // These rows run in whatever zone the process has, and lengths count time truly passed, so
        // the day must be one without a clock change.
        const QDate d(2026, 12, 20);
        // 4:59 is 299 seconds, and 299 / 60 leaves 4 whole minutes. The qint64 casts matter too:
        // Qt Test rejects a value whose type differs from its column's.
        QTest::newRow("4:59 drops its seconds") << QDateTime(d, QTime(10, 0)) << QDateTime(d, QTime(10, 4, 59))
                                                << QStringLiteral("00:04") << qint64(4);
        QTest::newRow("10:00:00 to 10:05:30") << QDateTime(d, QTime(10, 0)) << QDateTime(d, QTime(10, 5, 30))
                                              << QStringLiteral("00:05") << qint64(5);
        QTest::newRow("over midnight") << QDateTime(d, QTime(23, 50)) << QDateTime(d.addDays(1), QTime(0, 10))
                                       << QStringLiteral("00:20") << qint64(20);
        // Hours run on past 24 instead of wrapping: 26 * 60 + 5 = 1565 minutes.
        QTest::newRow("longer than a day") << QDateTime(d, QTime(8, 0)) << QDateTime(d.addDays(1), QTime(10, 5))
                                           << QStringLiteral("26:05") << qint64(1565);
        // A finish before its start gives zero, not a negative length.
        QTest::newRow("finish before start") << QDateTime(d, QTime(10, 0)) << QDateTime(d, QTime(9, 0))
                                             << QStringLiteral("00:00") << qint64(0);
        QTest::newRow("zero and zero") << QDateTime(QDate(1899, 12, 30), QTime(0, 0))
                                       << QDateTime(QDate(1899, 12, 30), QTime(0, 0)) << QStringLiteral("00:00")
                                       << qint64(0);
    }
    void length()
    {
        QFETCH(QDateTime, start);
        QFETCH(QDateTime, finish);
        QFETCH(QString, text);
        QFETCH(qint64, minutes);
        QCOMPARE(lengthText(toDateDouble(start), toDateDouble(finish)), text);
        QCOMPARE(lengthMinutes(toDateDouble(start), toDateDouble(finish)), minutes);
    }

    // A stored value no clock gives (a damaged or hand-edited log) is read as the epoch's
    // midnight by every helper, in range and without undefined behaviour.
    void dateDoubleOutOfRange_data()
    {
        QTest::addColumn<double>("value");
        QTest::newRow("1e300") << 1e300;
        QTest::newRow("-1e300") << -1e300;
        // NaN is neither above nor below any limit, so a range check made of simple "too large"
        // and "too small" tests lets it through.
        QTest::newRow("NaN") << std::nan("");
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity();
        QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity();
        // The limit itself is still in range, as the end of dateDoubleOutOfRange() checks; one day
        // more is not.
        QTest::newRow("just past the limit") << kDateDoubleLimit + 1;
        // A signed 64-bit integer ends near 9.22e18, so converting 1e19 to one is undefined and
        // the range must be checked first.
        QTest::newRow("past the 64-bit days") << 1e19;
    }
    void dateDoubleOutOfRange()
    {
        QFETCH(double, value);
        const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0));
        QCOMPARE(fromDateDouble(value), epoch);
        QCOMPARE(shortTimeText(value), QStringLiteral("00:00"));
        const QLocale gb(QLocale::English, QLocale::UnitedKingdom);
        QCOMPARE(generalDateText(value, gb), generalDateText(0.0, gb));
        // The start lies after the epoch on purpose. An unreadable finish becomes 30 December
        // 1899, which is earlier, so the two length checks must come out as zero.
        const double start = toDateDouble(QDate(2000, 1, 1), QTime(10, 0));
        // Both ends must be read as the epoch before subtracting; NaN minus NaN or infinity minus
        // infinity would not give 0.
        QCOMPARE(secondsBetween(value, value), qint64(0));
        QCOMPARE(lengthMinutes(start, value), qint64(0));
        QCOMPARE(lengthText(start, value), QStringLiteral("00:00"));
        // The last day within reach still reads as a real date.
        QVERIFY(fromDateDouble(kDateDoubleLimit).date().isValid());
        // Dates with four-digit years thus fit below the limit.
        QVERIFY(fromDateDouble(kDateDoubleLimit).date().year() > 9999);
    }

    void readNumber_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("expected");
        QTest::newRow("plain") << "0.25" << 0.25;
        // Blanks, tabs and line feeds are skipped even between digits, so this reads as 12.5. A
        // carriage return ends the number instead, as the last row shows.
        QTest::newRow("blanks inside") << " 1 2 . 5 " << 12.5;
        QTest::newRow("tabs and line feeds") << "\t3\n4" << 34.0;
        QTest::newRow("stops at a letter") << "2.5 per minute" << 2.5;
        // The point is the decimal sign whatever the locale, so reading ends at the comma.
        QTest::newRow("comma does not separate decimals") << "2,50" << 2.0;
        QTest::newRow("second point stops") << "1.2.3" << 1.2;
        QTest::newRow("currency sign first") << QStringLiteral("\u00a3") + "2" << 0.0;
        QTest::newRow("dollar first") << "$2" << 0.0;
        QTest::newRow("empty") << "" << 0.0;
        QTest::newRow("no digits") << "." << 0.0;
        QTest::newRow("negative") << "-3" << -3.0;
        QTest::newRow("leading point") << ".5" << 0.5;
        QTest::newRow("exponent") << "1e3" << 1000.0;
        // An 'e' without digits after it is not an exponent; the 2 before it still counts.
        QTest::newRow("lone e") << "2e" << 2.0;
        QTest::newRow("hex") << "&H1F" << 31.0;
        QTest::newRow("hex lower case") << "&hff" << 255.0;
        // Hex values that fit in 16 bits are read as signed: FFFF is 65535 - 65536 = -1. 10000
        // needs a 17th bit and stays 65536.
        QTest::newRow("hex 16-bit is signed") << "&HFFFF" << -1.0;
        QTest::newRow("hex past 16 bits") << "&H10000" << 65536.0;
        QTest::newRow("octal") << "&O17" << 15.0;
        // 8 is no octal digit, so reading stops after the 7.
        QTest::newRow("octal stops at 8") << "&O78" << 7.0;
        QTest::newRow("ampersand alone") << "&" << 0.0;
        QTest::newRow("carriage return stops") << "1\r2" << 1.0;
    }
    void readNumber()
    {
        QFETCH(QString, text);
        QFETCH(double, expected);
        QCOMPARE(tallicor::readNumber(text), expected);
    }

    // Daylight-saving days, with the zone set in TZ for each case: a stored time reads as the
    // wall-clock time it is, before and after the change, and a call's length is the time that
    // truly passed.
    void daylightSaving_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDate>("day");
        QTest::addColumn<QTime>("start");
        QTest::addColumn<QTime>("finish");
        // The seconds are written with the ll suffix because the column is qint64, and Qt Test
        // does not convert a plain int.
        QTest::addColumn<qint64>("seconds");
        const QByteArray london("Europe/London"), newYork("America/New_York"), lordHowe("Australia/Lord_Howe");
        // London: forward 01:00 -> 02:00 on 31 March 2024, back 02:00 -> 01:00 on 27 October.
        QTest::newRow("London, spring, over the change")
            << london << QDate(2024, 3, 31) << QTime(0, 30) << QTime(3, 30) << 7200ll;
        QTest::newRow("London, spring, morning")
            << london << QDate(2024, 3, 31) << QTime(10, 0) << QTime(10, 5, 30) << 330ll;
        // 01:30 does not exist on this day. It is read as an hour later, 02:30 summer time, which
        // is the finish itself, so nothing has passed.
        QTest::newRow("London, spring, from a skipped time")
            << london << QDate(2024, 3, 31) << QTime(1, 30) << QTime(2, 30) << 0ll;
        // Three hours on the clock plus the repeated one make four: 14400 seconds.
        QTest::newRow("London, autumn, over the change")
            << london << QDate(2024, 10, 27) << QTime(0, 30) << QTime(3, 30) << 14400ll;
        QTest::newRow("London, autumn, morning")
            << london << QDate(2024, 10, 27) << QTime(10, 0) << QTime(10, 1) << 60ll;
        // The finish reads earlier than the start, yet both times occur twice. Taking 01:10 from
        // the first pass and 01:05 from the second gives 55 minutes, or 3300 seconds, instead of
        // zero.
        QTest::newRow("London, autumn, into the hour that came twice")
            << london << QDate(2024, 10, 27) << QTime(1, 10) << QTime(1, 5) << 3300ll;
        // With the finish later on the clock, both times are taken from the same pass, so the
        // extra hour is not added.
        QTest::newRow("London, autumn, within the hour that came twice")
            << london << QDate(2024, 10, 27) << QTime(1, 10) << QTime(1, 20) << 600ll;
        QTest::newRow("London, summer day")
            << london << QDate(2024, 6, 1) << QTime(23, 50) << QTime(23, 59, 59) << 599ll;
        // New York: forward 02:00 -> 03:00 on 10 March 2024, back 02:00 -> 01:00 on 3 November.
        QTest::newRow("New York, spring") << newYork << QDate(2024, 3, 10) << QTime(1, 30) << QTime(3, 30) << 3600ll;
        QTest::newRow("New York, autumn") << newYork << QDate(2024, 11, 3) << QTime(0, 30) << QTime(2, 30) << 10800ll;
        QTest::newRow("New York, evening") << newYork << QDate(2024, 11, 3) << QTime(22, 0) << QTime(23, 0) << 3600ll;
        // Lord Howe Island moves its clocks by half an hour: forward 02:00 -> 02:30 on 6 October
        // 2024, back 02:00 -> 01:30 on 7 April.
        QTest::newRow("Lord Howe, spring") << lordHowe << QDate(2024, 10, 6) << QTime(1, 45) << QTime(2, 45) << 1800ll;
        // One hour on the clock plus the repeated half hour gives 5400 seconds, which an assumed
        // shift of a full hour would get wrong.
        QTest::newRow("Lord Howe, autumn") << lordHowe << QDate(2024, 4, 7) << QTime(1, 0) << QTime(2, 0) << 5400ll;
        QTest::newRow("Lord Howe, autumn, noon")
            << lordHowe << QDate(2024, 4, 7) << QTime(12, 0) << QTime(12, 10) << 600ll;
        QTest::newRow("UTC has no change")
            << QByteArray("UTC") << QDate(2024, 3, 31) << QTime(0, 30) << QTime(3, 30) << 10800ll;
    }
    void daylightSaving()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QDate, day);
        QFETCH(QTime, start);
        QFETCH(QTime, finish);
        QFETCH(qint64, seconds);
        const QByteArray previous = qgetenv("TZ");
        // qgetenv gives an empty array both for an unset variable and for an empty one, so whether
        // TZ was set is remembered separately.
        const bool hadZone = qEnvironmentVariableIsSet("TZ");
        // A failed check leaves the slot early, so the zone is restored by a guard; otherwise
        // later rows and tests would run in this row's zone. tzset makes the C library read TZ
        // again.
        auto restore = qScopeGuard([&] {
            if (hadZone)
                qputenv("TZ", previous);
            else
                qunsetenv("TZ");
            ::tzset();
        });
        qputenv("TZ", zone);
        ::tzset();
        // Confirms that the switch took effect before any length is judged by it.
        QCOMPARE(localTimeZone().id(), zone);

        // Day and time go in without a zone, so even the skipped 01:30 can be stored and must come
        // back as 01:30 in the text below.
        const double from = toDateDouble(day, start);
        const double to = toDateDouble(day, finish);
        // The texts are the stored wall-clock times.
        const QString hhmm = QStringLiteral("hh:mm");
        QCOMPARE(shortTimeText(from), start.toString(hhmm));
        QCOMPARE(shortTimeText(to), finish.toString(hhmm));
        const QLocale gb(QLocale::English, QLocale::UnitedKingdom);
        // Needs a finish other than 00:00, for which generalDateText would show the date alone.
        QVERIFY2(generalDateText(to, gb).endsWith(finish.toString(QStringLiteral("hh:mm:ss"))),
            qPrintable(generalDateText(to, gb)));
        QCOMPARE(dateOf(to), day);
        QCOMPARE(timeOf(to), finish);

        // The true length, and the length text and minutes built on it.
        QCOMPARE(secondsBetween(from, to), seconds);
        // Whole minutes, cut as in length(): 599 seconds give 9, shown as 00:09.
        const qint64 minutes = seconds / 60;
        QCOMPARE(lengthMinutes(from, to), minutes);
        QCOMPARE(lengthText(from, to),
            QStringLiteral("%1:%2")
                .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                .arg(minutes % 60, 2, 10, QLatin1Char('0')));

        // A moment of the zone is stored as its wall clock, and a stored time that exists is
        // that moment again.
        const QTimeZone here(zone);
        const QDateTime moment(day, finish, here);
        // Skips the comparison for a finish the zone has no valid moment for.
        if (moment.isValid()) {
            QCOMPARE(toDateDouble(moment), to);
            // The same moment given in UTC must be turned into local time before storing: 23:59:59
            // in a London summer is 22:59:59 UTC, but 23:59:59 is what gets stored.
            QCOMPARE(toDateDouble(moment.toUTC()), to);
            QCOMPARE(fromDateDouble(to).time(), finish);
            // Comparing seconds since the epoch also settles repeated times: for 01:05 in the
            // London autumn, fromDateDouble must pick the same pass as QDateTime does.
            QCOMPARE(fromDateDouble(to).toSecsSinceEpoch(), moment.toSecsSinceEpoch());
        }
    }

};

// The class with Q_OBJECT lives in a .cpp file, so its generated .moc file has to be included
// after the class is complete; without it the meta-object code is missing when linking.
TALLICOR_TEST_MAIN(TestValues)
#include "test_values.moc"
