/*
 * Drives the call monitor one tick at a time over a fresh database, with a clock the test moves
 * and a probe whose answer the test sets. Rig::open joins the three data sources, the writer, the
 * monitor and a recording host, and has to succeed before the first tick. During a tick the
 * monitor calls back into the host, which hands StartCall and WriteCall on to the real monitor and
 * writer and logs each step. The tests then compare the host's texts and log, the shared
 * CallState, the table rows and the collected messages with what they expect.
 */
#include "db/DataSource.h"
#include "db/Schema.h"
#include "db/Values.h"
#include "monitor/CallMonitor.h"
#include "monitor/CallWriter.h"
#include "monitor/MonitorFakes.h"
#include "support/TestDatabase.h"
#include "support/TestMain.h"

#include <memory>

using namespace tallicor;
using namespace tallicor::test;

namespace {

// The two spaces at the end belong to the tip and are compared exactly.
const QString kConnectedFor = QStringLiteral("Connected For:  ");

// The main window as the tick sees it: four boxes, a tip, StartCall and WriteCall, with every
// step written down in the order it happened.
class RecordingHost : public MonitorHost
{
public:
    // Both pointers are borrowed from Rig, which owns the objects and sets them at the end of
    // open(). StartCall and WriteCall use them unchecked, so no tick may run before that.
    CallMonitor* monitor = nullptr;
    CallWriter* writer = nullptr;
    CallChoice choice{QStringLiteral("Ann"), QStringLiteral("Internet")};
    QStringList log;
    QString texts[4];
    QString tip;
    QString action;
    // True while StartCall or WriteCall runs. Rig's currentChanged handler reads it to keep moves
    // made inside those two calls out of the log, where they would look like refreshes by the tick
    // itself.
    bool inAction = false;

    void setStatusText(int box, const QString& text) override
    {
        // Boxes are numbered from 1 and the array from 0, so box must be 1 to 4.
        texts[box - 1] = text;
        log.append(QStringLiteral("Text%1").arg(box));
    }
    void setTip(const QString& t) override
    {
        tip = t;
        log.append(QStringLiteral("tip"));
    }
    void StartCall() override
    {
        log.append(QStringLiteral("StartCall"));
        inAction = true;
        // startCall() returns true when it begins a new call and false when a call was already
        // running and just its finish moved on. The action text keeps the two apart for the state
        // table.
        action = monitor->startCall() ? QStringLiteral("start") : QStringLiteral("finish");
        inAction = false;
    }
    void WriteCall() override
    {
        log.append(QStringLiteral("WriteCall"));
        inAction = true;
        // The writer gets the choice through a callback, so it is read when the writer asks for it
        // and a test could change it up to then.
        const CallWriter::Result r = writer->writeCall([this] { return choice; });
        inAction = false;
        action = r == CallWriter::Result::NoCall ? QStringLiteral("-")
                 : r == CallWriter::Result::Logged ? QStringLiteral("log")
                                                   : QStringLiteral("kept");
    }
};

// Writes each probe into the host's log as well.
class LoggingProbe : public FakeProbe
{
public:
    // Points at RecordingHost::log, set in Rig's constructor, so that probes and host steps share
    // one list and their order can be compared.
    QStringList* log = nullptr;
    qint16 modem(qint16 port) override
    {
        log->append(QStringLiteral("probe %1").arg(port));
        return FakeProbe::modem(port);
    }
};

// The main window's state and sources over a fresh database, a clock, a probe and the monitor.
struct Rig
{
    // Declared first and so destroyed last, after the sources opened over it. In the same way
    // state, clock, probe, host and sources outlive the writer and monitor built on them, and the
    // monitor goes before the writer it points to.
    TestDatabase db;
    CallState state;
    FakeClock clock;
    LoggingProbe probe;
    RecordingHost host;
    DataSource calldata, callMaster, systemDat;
    std::unique_ptr<CallWriter> writer;
    std::unique_ptr<CallMonitor> monitor;
    QStringList messages;

    Rig()
    {
        // The same name as in RecordingHost::choice, so the calls logged here belong to a contact
        // that exists.
        db.addContact(QStringLiteral("Ann"), QStringLiteral("2"), 0);
        probe.log = &host.log;
    }

    // Kept apart from the constructor so that a test can change the database first, as the port
    // tests do with System, and have the sources read the changed values. On false the writer and
    // monitor are still null, so callers must stop there.
    bool open()
    {
        const QList<QPair<DataSource*, QString>> sources = {
            {&calldata, QStringLiteral("OutBoundData")}, {&callMaster, QStringLiteral("OutBound")},
            {&systemDat, QStringLiteral("System")}};
        for (const auto& [s, table] : sources) {
            // These names end up in the "refresh ..." log entries that tickOrder compares, and
            // they differ from the table names.
            s->setObjectName(table == QLatin1String("OutBoundData") ? QStringLiteral("calldata")
                             : table == QLatin1String("OutBound")   ? QStringLiteral("CallMaster")
                                                                    : QStringLiteral("SystemDat"));
            s->setDatabaseName(schema::kDatabaseFile);
            s->setRecordSource(table);
            if (!s->open()) {
                qWarning() << s->lastError();
                return false;
            }
            // A move outside StartCall and WriteCall is one of the tick's refreshes.
            QObject::connect(s, &DataSource::currentChanged, [this, s] {
                // Connected after open(), so the source's own opening is not logged.
                if (!host.inAction)
                    host.log.append(QStringLiteral("refresh ") + s->objectName());
            });
        }
        // The writer has to exist before the monitor, whose constructor takes a plain pointer to
        // it.
        writer = std::make_unique<CallWriter>(state, &callMaster, &calldata, clock);
        // Writer and monitor report into the same list, so a test that counts messages counts
        // those of both.
        writer->setNotify([this](const QString& m) { messages.append(m); });
        monitor = std::make_unique<CallMonitor>(state, MonitorSources{&calldata, &callMaster, &systemDat}, probe, clock,
                                                host, writer.get());
        monitor->setNotify([this](const QString& m) { messages.append(m); });
        host.monitor = monitor.get();
        host.writer = writer.get();
        // Starts the log empty, so that its first entry belongs to the first tick.
        host.log.clear();
        return true;
    }

    int rows() const { return db.scalar(QStringLiteral("SELECT COUNT(*) FROM OutBoundData")).toInt(); }
};

// The day is 5 March 2024 written day first, which matches the box texts because initTestCase sets
// a British locale. The clock starts at 10:00:00 that day: with a step of 61 seconds, tick 2 falls
// at 10:02:02.
QString at(const char* time)
{
    return QStringLiteral("05/03/2024 ") + QLatin1String(time);
}

} // namespace

// Each test builds its own Rig, so no call, row or message carries over from one to the next. What
// they share is the default locale.
class TestCallMonitor : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The general date text follows the user's settings; these tests read a British one.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    }

    // The tick's state table, one tick at a time: what the boxes and the tip show (the state the
    // previous tick left), and what the tick did. A tick is "<answer>" or "<answer> <button>",
    // the button (true or false) being pressed just before that tick.
    void ticks_data()
    {
        // Seconds added before each tick. With 61 each tick adds a minute to the length shown,
        // while with 1 the length stays at 00:00.
        QTest::addColumn<int>("step");
        QTest::addColumn<QStringList>("ticks");
        QTest::addColumn<QStringList>("expected"); // tip|Text1|Text2|Text3|action
        QTest::addColumn<int>("rows");
        // What the start and finish boxes show until a call has set them.
        const QString Z = QStringLiteral("00:00:00");
        const QString NC = QStringLiteral("Not Connected");
        // Joins the parts in the order in which ticks() builds the text it compares with; the two
        // must change together.
        auto row = [](const QString& tip, const QString& t1, const QString& t2, const char* t3, const char* action) {
            return QStringList{tip, t1, t2, QLatin1String(t3), QLatin1String(action)}.join(QLatin1Char('|'));
        };
        const QString CF0 = kConnectedFor + QStringLiteral("00:00");

        // Tick 2 starts the call at 10:02:02, which shows from tick 3 on. Tick 5 finds the line
        // down at 10:05:05 and logs, yet its boxes still show tick 4's finish, 10:04:04, and
        // 00:02. The logged finish and 00:03 appear on tick 6.
        QTest::newRow("a call over three connected ticks") << 61 << QStringList{"0", "-1", "-1", "-1", "0", "0"}
            << QStringList{row(NC, Z, Z, "00:00", "-"),
                           row(NC, Z, Z, "00:00", "start"),
                           row(CF0, at("10:02:02"), Z, "00:00", "finish"),
                           row(kConnectedFor + "00:01", at("10:02:02"), at("10:03:03"), "00:01", "finish"),
                           row(kConnectedFor + "00:02", at("10:02:02"), at("10:04:04"), "00:02", "log"),
                           row(NC, at("10:02:02"), at("10:05:05"), "00:03", "-")}
            << 1;
        // No tick ever moves the finish on here. WriteCall sets it itself, at 10:00:03, so even a
        // connection this short gives one row.
        QTest::newRow("a connection seen on one tick only") << 1 << QStringList{"0", "-1", "0", "0"}
            << QStringList{row(NC, Z, Z, "00:00", "-"),
                           row(NC, Z, Z, "00:00", "start"),
                           row(CF0, at("10:00:02"), Z, "00:00", "log"),
                           row(NC, at("10:00:02"), at("10:00:03"), "00:00", "-")}
            << 1;
        // Connected means exactly -1, the value of VbTrue; another nonzero answer does not count.
        QTest::newRow("a probe answering 1 is never connected") << 1 << QStringList{"1", "1", "1"}
            << QStringList{row(NC, Z, Z, "00:00", "-"), row(NC, Z, Z, "00:00", "-"), row(NC, Z, Z, "00:00", "-")}
            << 0;
        // The tip is drawn from Status before the probe overwrites it. The pressed value therefore
        // shows once and starts no call, as the decision rests on the new answer.
        QTest::newRow("Status = True changes one tick's tip only") << 1 << QStringList{"0", "0 true", "0"}
            << QStringList{row(NC, Z, Z, "00:00", "-"), row(CF0, Z, Z, "00:00", "-"), row(NC, Z, Z, "00:00", "-")}
            << 0;
        // Tick 3 shows "Not Connected" but still moves the finish on, since its probe answers -1
        // and InCall was never touched. The call stays one row.
        QTest::newRow("Status = False during a call changes one tick's tip only") << 61
            << QStringList{"-1", "-1", "-1 false", "-1", "0"}
            << QStringList{row(NC, Z, Z, "00:00", "start"),
                           row(CF0, at("10:01:01"), Z, "00:00", "finish"),
                           row(NC, at("10:01:01"), at("10:02:02"), "00:01", "finish"),
                           row(kConnectedFor + "00:02", at("10:01:01"), at("10:03:03"), "00:02", "finish"),
                           row(kConnectedFor + "00:03", at("10:01:01"), at("10:04:04"), "00:03", "log")}
            << 1;
        // Starting a call sets the start and zeroes the length but leaves the finish alone. Tick 5
        // thus shows the new start 10:04:04 beside the old finish 10:02:02, until that tick's own
        // finish, 10:05:05, shows on tick 6.
        QTest::newRow("the previous call's finish shows on the next call's second tick") << 61
            << QStringList{"-1", "0", "0", "-1", "-1", "0"}
            << QStringList{row(NC, Z, Z, "00:00", "start"),
                           row(CF0, at("10:01:01"), Z, "00:00", "log"),
                           row(NC, at("10:01:01"), at("10:02:02"), "00:01", "-"),
                           row(NC, at("10:01:01"), at("10:02:02"), "00:01", "start"),
                           row(CF0, at("10:04:04"), at("10:02:02"), "00:00", "finish"),
                           row(kConnectedFor + "00:01", at("10:04:04"), at("10:05:05"), "00:01", "log")}
            << 2;
    }
    void ticks()
    {
        QFETCH(int, step);
        QFETCH(QStringList, ticks);
        QFETCH(QStringList, expected);
        QFETCH(int, rows);
        Rig rig;
        QVERIFY(rig.db.isValid());
        QVERIFY(rig.open());
        for (int i = 0; i < ticks.size(); ++i) {
            const QStringList parts = ticks[i].split(QLatin1Char(' '));
            rig.probe.answer = qint16(parts[0].toInt());
            // Stands for the button by writing Status directly. It has to happen before tick(),
            // which first shows Status and then replaces it.
            if (parts.size() > 1)
                rig.state.Status = QVariant(parts[1] == QLatin1String("true") ? int(VbTrue) : int(VbFalse));
            rig.clock.advance(step);
            // Left empty, the action would show that the tick called neither StartCall nor
            // WriteCall, which differs from "-", a WriteCall with no call to log.
            rig.host.action.clear();
            rig.monitor->tick();
            const QString seen = QStringList{rig.host.tip, rig.host.texts[0], rig.host.texts[1], rig.host.texts[2],
                                             rig.host.action}
                                     .join(QLatin1Char('|'));
            QVERIFY2(seen == expected[i], qPrintable(QStringLiteral("tick %1: %2, expected %3").arg(i + 1).arg(seen, expected[i])));
            QCOMPARE(rig.host.texts[3], QStringLiteral("1"));
            // One probe a tick, no more and no fewer, and for the stored port, 1.
            QCOMPARE(rig.probe.ports.size(), i + 1);
            QCOMPARE(rig.probe.ports.last(), qint16(1));
            // The probe's answer is kept as it came.
            QCOMPARE(rig.state.Status.toInt(), int(rig.probe.answer));
            // The finish stored is the moment of the tick that found the line down, not that of
            // the last connected tick.
            if (rig.host.action == QLatin1String("log")) {
                const QVariantMap last = rig.db.rows(QStringLiteral("SELECT * FROM OutBoundData ORDER BY ID DESC LIMIT 1")).value(0);
                QCOMPARE(last.value("Finish").toDouble(), toDateDouble(rig.clock.now()));
                QCOMPARE(last.value("Start").toDouble(), rig.state.CallStart);
                QCOMPARE(rig.state.InCall, VbFalse);
            }
            if (rig.host.action == QLatin1String("start") || rig.host.action == QLatin1String("finish"))
                QCOMPARE(rig.state.InCall, VbTrue);
        }
        QCOMPARE(rig.rows(), rows);
        // An ordinary run tells the user nothing, so a stray message fails each row of the table.
        QVERIFY(rig.messages.isEmpty());
    }

    void tickOrder_data()
    {
        QTest::addColumn<QVariant>("port");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("order");
        const QStringList boxes{"Text1", "Text2", "Text3", "Text4", "tip"};
        // The sources are refreshed after the probe and before StartCall. The boxes come first, so
        // they show what was loaded before this refresh.
        QTest::newRow("connected") << QVariant(2) << -1
                                   << boxes + QStringList{"probe 2", "refresh calldata", "refresh CallMaster",
                                                          "refresh SystemDat", "StartCall"};
        QTest::newRow("not connected") << QVariant(2) << 0 << boxes + QStringList{"probe 2", "WriteCall"};
        // The answer is set to connected on purpose: had the probe been asked, StartCall would be
        // logged instead of WriteCall.
        QTest::newRow("no port stored: not probed") << QVariant() << -1 << boxes + QStringList{"WriteCall"};
    }
    void tickOrder()
    {
        QFETCH(QVariant, port);
        QFETCH(int, answer);
        QFETCH(QStringList, order);
        Rig rig;
        QVERIFY(rig.db.exec(QStringLiteral("UPDATE System SET PortNumber = ?"), {port}));
        QVERIFY(rig.open());
        rig.probe.answer = qint16(answer);
        rig.monitor->tick();
        // Compares the whole log, so an extra step fails as well as a missing or misplaced one.
        QCOMPARE(rig.host.log, order);
    }

    // What the port box shows and which port is probed, for what may be stored.
    void portNumber_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("text4");
        QTest::addColumn<int>("probed"); // 0: not probed
        QTest::newRow("4") << QVariant(4) << "4" << 4;
        // The monitor does not hold the number to a range of valid ports; it has just to fit in 16
        // bits.
        QTest::newRow("any other number is passed unchanged") << QVariant(-7) << "-7" << -7;
        QTest::newRow("null") << QVariant() << "" << 0;
        QTest::newRow("not a number") << QVariant(QStringLiteral("COM1")) << "" << 0;
        // The box shows the value as stored while the probe gets 2; rounding halves upwards would
        // give 3.
        QTest::newRow("a fraction rounds half to even") << QVariant(2.5) << "2.5" << 2;
        // A qint16 ends at 32767. A plain cast would wrap 70000 to 4464 and probe a port nobody
        // chose, so nothing is probed.
        QTest::newRow("too big for 16 bits") << QVariant(70000) << "70000" << 0;
    }
    void portNumber()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, text4);
        QFETCH(int, probed);
        Rig rig;
        QVERIFY(rig.db.exec(QStringLiteral("UPDATE System SET PortNumber = ?"), {stored}));
        QVERIFY(rig.open());
        // With the probe ready to answer connected, InCall shows whether it was asked at all.
        rig.probe.answer = VbTrue;
        rig.monitor->tick();
        QCOMPARE(rig.host.texts[3], text4);
        if (probed) {
            QCOMPARE(rig.probe.ports, QList<qint16>{qint16(probed)});
            QCOMPARE(rig.state.InCall, VbTrue);
        } else {
            // Not probed counts as not connected: no call starts, and the next tip says so.
            QVERIFY(rig.probe.ports.isEmpty());
            QCOMPARE(rig.state.InCall, VbFalse);
            // A second tick is needed because the tip shows the state the tick before left.
            rig.monitor->tick();
            QCOMPARE(rig.host.tip, QStringLiteral("Not Connected"));
        }
    }

    // A port setting that keeps calls from being logged is told once, naming the setting and
    // what the monitor does instead; the ports the settings window stores are not told at all.
    void portSettingsThatAreTold_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("says"); // empty: nothing told
        // The loop variable names the rows "1" to "4"; an empty text in the second column means
        // that silence is expected.
        for (int port = 1; port <= 4; ++port)
            QTest::addRow("%d", port) << QVariant(port) << QString();
        QTest::newRow("3 as a text") << QVariant(QStringLiteral("3")) << QString();
        QTest::newRow("null") << QVariant() << "is empty, so Tallicor watches no port";
        QTest::newRow("empty") << QVariant(QStringLiteral("")) << "is empty, so Tallicor watches no port";
        QTest::newRow("not a number") << QVariant(QStringLiteral("COM1"))
                                      << "is \"COM1\", which is not a number, so Tallicor watches no port";
        QTest::newRow("-1") << QVariant(-1) << "is -1, which is not one of the ports 1 to 4; Tallicor asks the line "
                                               "probe about port -1 all the same";
        QTest::newRow("2.5") << QVariant(2.5) << "is 2.5, which is not one of the ports 1 to 4; Tallicor watches "
                                                 "port 2, the nearest whole number, instead";
        QTest::newRow("99") << QVariant(99) << "is 99, which is not one of the ports 1 to 4; Tallicor asks the line "
                                               "probe about port 99 all the same";
        QTest::newRow("70000") << QVariant(70000) << "is 70000, which is not one of the ports 1 to 4, so Tallicor "
                                                     "watches no port";
    }
    void portSettingsThatAreTold()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, says);
        Rig rig;
        QVERIFY(rig.db.exec(QStringLiteral("UPDATE System SET PortNumber = ?"), {stored}));
        QVERIFY(rig.open());
        // Several ticks over the same bad value, to show that the message is not repeated on each
        // one.
        for (int i = 0; i < 3; ++i)
            rig.monitor->tick();
        if (says.isEmpty()) {
            QVERIFY2(rig.messages.isEmpty(), qPrintable(rig.messages.join(QLatin1Char('\n'))));
            // A good port is probed on all three ticks. The text "3" is expected as port 3,
            // through toInt().
            QCOMPARE(rig.probe.ports, QList<qint16>(3, qint16(stored.toInt())));
            return;
        }
        QCOMPARE(rig.messages.size(), 1);
        QVERIFY2(rig.messages[0].contains(QStringLiteral("\"PortNumber\"")), qPrintable(rig.messages[0]));
        QVERIFY2(rig.messages[0].contains(says), qPrintable(rig.messages[0]));
        QVERIFY(rig.messages[0].contains(QStringLiteral("Settings > Port Number")));

        // Mended, then spoiled again (as the main window re-reads them when shown): told again, once.
        QVERIFY(rig.db.exec(QStringLiteral("UPDATE System SET PortNumber = 2")));
        // The monitor reads the port from the source, not from the table, so an UPDATE reaches it
        // after a refresh. Doing it by hand spares the test a connected tick.
        QVERIFY(rig.systemDat.refresh());
        rig.monitor->tick();
        // The tick over the good port adds no message but ends the silence, so the same bad value
        // is told anew below and the count becomes 2.
        QCOMPARE(rig.messages.size(), 1);
        QVERIFY(rig.db.exec(QStringLiteral("UPDATE System SET PortNumber = ?"), {stored}));
        QVERIFY(rig.systemDat.refresh());
        rig.monitor->tick();
        rig.monitor->tick();
        QCOMPARE(rig.messages.size(), 2);
    }

    // Only a connected tick refreshes the window's sources, so a port stored by the settings
    // window reaches the monitor at the first connected tick.
    void connectedTicksSeeWhatOthersStored()
    {
        Rig rig;
        QVERIFY(rig.open());
        // Changes the table behind the open source, which goes on holding port 1.
        QVERIFY(rig.db.exec(QStringLiteral("UPDATE System SET PortNumber = 3")));
        rig.monitor->tick();
        rig.monitor->tick();
        QCOMPARE(rig.host.texts[3], QStringLiteral("1"));
        rig.probe.answer = VbTrue;
        rig.monitor->tick();
        // Even the first connected tick probes port 1, because it refreshes after probing. Port 3
        // is shown and probed from the next tick on.
        QCOMPARE(rig.probe.ports.last(), qint16(1));
        rig.monitor->tick();
        QCOMPARE(rig.host.texts[3], QStringLiteral("3"));
        QCOMPARE(rig.probe.ports.last(), qint16(3));
    }

    void aSourceThatCannotBeReadIsToldOnce()
    {
        Rig rig;
        QVERIFY(rig.open());
        // With this source closed, the refresh on each connected tick fails. Two such ticks must
        // still give one message.
        rig.callMaster.close();
        rig.probe.answer = VbTrue;
        rig.monitor->tick();
        rig.monitor->tick();
        QCOMPARE(rig.messages.size(), 1);
        QVERIFY(rig.messages[0].contains(QStringLiteral("could not read the call database")));
        // The call is timed all the same.
        QCOMPARE(rig.state.InCall, VbTrue);
        // The first tick starts the call and the second sets its finish, so a failed refresh stops
        // neither step.
        QCOMPARE(rig.state.CallFinish, toDateDouble(rig.clock.now()));
    }

    // A call kept from a failed write is stored during the next call, not only after it.
    void keptCallsAreRetriedDuringTheNextCall()
    {
        Rig rig;
        QVERIFY(rig.open());
        // Makes each insert into the log fail while reading still works, so the writer has to keep
        // the call.
        QVERIFY(rig.db.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON OutBoundData "
                                           "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END")));
        // Tick 1 starts a call, tick 2 fails to store it and keeps it, tick 3 starts the next call
        // and tick 4 continues it. The kept call is thus waiting while another is running.
        for (qint16 answer : {VbTrue, VbFalse, VbTrue, VbTrue}) {
            rig.probe.answer = answer;
            rig.clock.advance(1);
            rig.monitor->tick();
        }
        QCOMPARE(rig.rows(), 0);
        QVERIFY(rig.writer->hasKept());
        QVERIFY(rig.db.exec(QStringLiteral("DROP TRIGGER refuse")));
        rig.clock.advance(1);
        // The probe still answers connected from the loop's last round, so this tick belongs to
        // the second call. The one row that appears is the first call's.
        rig.monitor->tick();
        QCOMPARE(rig.state.InCall, VbTrue);
        QCOMPARE(rig.rows(), 1);
        QVERIFY(!rig.writer->hasKept());
        // The failed write was told once; neither the later refused attempts nor the late success
        // adds a message.
        QCOMPARE(rig.messages.size(), 1);
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its moc output has to be included at the
// end; without it the meta-object code would be missing when linking.
TALLICOR_TEST_MAIN_CORE(TestCallMonitor)
#include "test_callmonitor.moc"
