/*
 * Checks what start, finish and length a call gets when the wall clock is stepped, the process is
 * held up or the system sleeps. A script moves a fake clock, and after a tick's second the timer
 * is either told that the line is up or asked to end the call; a finished call from either goes
 * into a list that is compared at the end. Wall time and steady time sit in one fake clock, so a
 * script can pull them apart. The zone is set for the whole process and has to be in place before
 * the timer is used.
 */
#include "db/Values.h"
#include "monitor/CallTimer.h"
#include "support/TestMain.h"

#include <QTimeZone>
#include <ctime>

using namespace tallicor;

namespace {

// A wall clock that can be stepped and clocks that never jump, moved by the test alone.
class SteppedClock : public Clock
{
public:
    QDateTime wall;
    // The two counts start equal and part only by time slept: after "up 10 sleep:90" awake has
    // gained 10 and sinceBoot 100, while "stop:90" adds 90 to both.
    double awake = 1000, sinceBoot = 1000;

    QDateTime now() const override { return wall; }
    std::optional<SteadyTime> steady() const override { return SteadyTime{awake, sinceBoot}; }
    void pass(int seconds)
    {
        wall = wall.addSecs(seconds);
        awake += seconds;
        sinceBoot += seconds;
    }
    void sleep(int seconds)
    {
        wall = wall.addSecs(seconds);
        sinceBoot += seconds;
    }
};

QString timesText(const CallTimer::Times& t)
{
    return QStringLiteral("%1-%2 %3")
        .arg(timeOf(t.start).toString(QStringLiteral("HH:mm:ss")), timeOf(t.finish).toString(QStringLiteral("HH:mm:ss")))
        .arg(t.seconds);
}

} // namespace

// A call's times on clocks that step, stop and sleep. A script, one word at a time: "up" and
// "down" set the line; a number is so many ticks of a second, each looking at the line;
// "wall+N" and "wall-N" step the wall clock; "stop:N" lets N seconds pass unseen (the process
// stopped); "sleep:N" suspends the system for N seconds; "end" ends the program.
class TestCallTimer : public QObject
{
    Q_OBJECT
private slots:
    void cleanup()
    {
        // Runs after each data row too, even a failed one, so a row's zone does not leak into the
        // next. The C library reads TZ again at tzset().
        qunsetenv("TZ");
        tzset();
    }

    void times_data()
    {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("begin");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("calls"); // each "start-finish seconds"
        const QString utc = QStringLiteral("UTC"), ten = QStringLiteral("2024-03-05T10:00:00");
        QTest::newRow("a plain call") << utc << ten << "up 10 down 1" << QStringList{"10:00:01-10:00:11 10"};
        QTest::newRow("the wall clock set back an hour") << utc << ten << "up 5 wall-3600 5 down 1"
                                                         << QStringList{"10:00:01-10:00:11 10"};
        QTest::newRow("the wall clock set on a day") << utc << ten << "up 5 wall+86400 5 down 1"
                                                     << QStringList{"10:00:01-10:00:11 10"};
        QTest::newRow("set back to before the start") << utc << ten << "up 2 wall-7200 2 down 1"
                                                      << QStringList{"10:00:01-10:00:05 4"};
        // The line was last seen up at 10:00:10 and the next look is at 10:01:41. Nobody knows
        // when it dropped in between, so the call ends at the last sight: 9 seconds.
        QTest::newRow("stopped 90 s while the line drops") << utc << ten << "up 10 stop:90 down 1"
                                                           << QStringList{"10:00:01-10:00:10 9"};
        QTest::newRow("asleep 90 s while the line drops") << utc << ten << "up 10 sleep:90 down 1"
                                                          << QStringList{"10:00:01-10:00:10 9"};
        // The line is up again at 10:01:41, but the gap has already split the call: that first
        // tick yields the old call and starts a new one, which ends at 10:01:44.
        QTest::newRow("stopped, and up again after") << utc << ten << "up 10 stop:90 3 down 1"
                                                     << QStringList{"10:00:01-10:00:10 9", "10:01:41-10:01:44 3"};
        QTest::newRow("asleep, and up again after") << utc << ten << "up 10 sleep:90 3 down 1"
                                                    << QStringList{"10:00:01-10:00:10 9", "10:01:41-10:01:44 3"};
        // A gap of 26 seconds, from 10:00:01 to 10:00:27, is bridged where one of 91 is not, so
        // the call stays whole.
        QTest::newRow("ticks late on a busy machine") << utc << ten << "up 1 stop:25 1 down 1"
                                                      << QStringList{"10:00:01-10:00:28 27"};
        // Sleep cuts a call off however short the gap: here only 3 seconds lie between two looks,
        // yet the finish is the last sight before it.
        QTest::newRow("asleep for two seconds") << utc << ten << "up 10 sleep:2 down 1"
                                                << QStringList{"10:00:01-10:00:10 9"};
        QTest::newRow("ended with the program") << utc << ten << "up 10 end" << QStringList{"10:00:01-10:00:11 10"};
        QTest::newRow("no call") << utc << ten << "down 5 end" << QStringList{};
        // London skips from 01:00 to 02:00 that night, so two hours of call span three on the
        // clock face; the row below spans one.
        QTest::newRow("the clocks go forward") << "Europe/London" << "2024-03-31T00:30:00" << "up 7200 down 1"
                                               << QStringList{"00:30:01-03:30:01 7200"};
        QTest::newRow("the clocks go back") << "Europe/London" << "2024-10-27T00:30:00" << "up 7200 down 1"
                                            << QStringList{"00:30:01-01:30:01 7200"};
    }
    void times()
    {
        QFETCH(QString, zone);
        QFETCH(QString, begin);
        QFETCH(QString, script);
        QFETCH(QStringList, calls);
        qputenv("TZ", zone.toUtf8());
        tzset();
        const QTimeZone tz(zone.toUtf8());
        QVERIFY(tz.isValid());
        SteppedClock clock;
        clock.wall = QDateTime::fromString(begin, Qt::ISODate);
        // Keeps the date and time as written and only changes the zone they are read in.
        clock.wall.setTimeZone(tz);
        QVERIFY(clock.wall.isValid());
        CallTimer timer(clock);
        bool up = false;
        QStringList logged;
        for (const QString& word : script.split(QLatin1Char(' '))) {
            if (word == QLatin1String("up") || word == QLatin1String("down")) {
                up = word == QLatin1String("up");
            } else if (word.startsWith(QLatin1String("wall"))) {
                clock.wall = clock.wall.addSecs(word.mid(4).toInt());
            } else if (word.startsWith(QLatin1String("stop:"))) {
                clock.pass(word.mid(5).toInt());
            } else if (word.startsWith(QLatin1String("sleep:"))) {
                clock.sleep(word.mid(6).toInt());
            } else if (word == QLatin1String("end")) {
                clock.pass(1);
                if (const auto t = timer.end())
                    logged.append(timesText(*t));
            } else {
                // A misspelt word fails the row here instead of passing as zero ticks.
                bool ok = false;
                const int ticks = word.toInt(&ok);
                QVERIFY2(ok, qPrintable(word));
                for (int i = 0; i < ticks; ++i) {
                    clock.pass(1);
                    // Both calls can yield a finished call: seenUp() does so when a gap has ended
                    // the one before.
                    if (const auto t = up ? timer.seenUp() : timer.end())
                        logged.append(timesText(*t));
                }
            }
        }
        QCOMPARE(logged, calls);
        // Once the script has left the line down, no call may still be running.
        QVERIFY(!timer.running() || up);
    }

    // A call an earlier run left going on is timed on from its stored start.
    void aResumedCallGoesOn()
    {
        qputenv("TZ", "UTC");
        tzset();
        SteppedClock clock;
        clock.wall = QDateTime(QDate(2024, 3, 5), QTime(10, 5, 0), QTimeZone::utc());
        CallTimer timer(clock);
        timer.resume(toDateDouble(QDate(2024, 3, 5), QTime(10, 0, 0)));
        for (int i = 0; i < 30; ++i) {
            clock.pass(1);
            QVERIFY(!timer.seenUp());
        }
        // The timer never saw the first five minutes, yet they count: 300 stored, 30 ticks and
        // this last second make 331.
        clock.pass(1);
        QCOMPARE(timesText(*timer.end()), QStringLiteral("10:00:00-10:05:31 331"));
    }
};

TALLICOR_TEST_MAIN_CORE(TestCallTimer)
#include "test_calltimer.moc"
