#include "db/DataSource.h"
#include "db/Schema.h"
#include "db/Values.h"
#include "monitor/CallInProgress.h"
#include "monitor/CallSession.h"
#include "monitor/CallWriter.h"
#include "monitor/ExitSignals.h"
#include "monitor/KeptCalls.h"
#include "monitor/MonitorFakes.h"
#include "support/TestDatabase.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <csignal>
#include <memory>

using namespace tallicor;
using namespace tallicor::test;

using Message = CallSessionHost::Message;
Q_DECLARE_METATYPE(Message)

namespace {

// The windows as the session sees them, with nothing shown: what was asked and told is written
// down, and an ask is answered at once, as the New call dialog does when it is loaded.
class PlainWindows : public CallSessionHost
{
public:
    CallSession* session = nullptr;
    QString texts[4];
    QString tip;
    QList<std::optional<CallChoice>> asked; // each ask, with the boxes it was to show
    CallChoice fresh{QStringLiteral("Ann"), QStringLiteral("Internet")}; // what a fresh dialog shows
    int freshAsked = 0;
    QList<QPair<Message, QString>> told;
    QList<FinishedCall> logged;
    int ended = 0;

    void setStatusText(int box, const QString& text) override { texts[box - 1] = text; }
    void setTip(const QString& t) override { tip = t; }
    void askWhomCallIsTo(const std::optional<CallChoice>& boxes) override
    {
        asked.append(boxes);
        session->setChoice(boxes ? *boxes : fresh);
    }
    CallChoice freshChoice() override
    {
        ++freshAsked;
        session->setChoice(fresh);
        return fresh;
    }
    void tell(Message how, const QString& text) override { told.append({how, text}); }
    void callLogged(const FinishedCall& call) override { logged.append(call); }
    void endProgram() override { ++ended; }
};

// A fresh call database with two contacts, the main window's three sources over it, a clock, a
// line and the session, with no window at all.
struct Rig
{
    TestDatabase db;
    FakeClock clock;
    FakeProbe probe;
    PlainWindows windows;
    DataSource calldata, callMaster, systemDat;
    std::unique_ptr<CallSession> session;
    std::optional<LineTraffic> counters; // the line's byte counters now; none: no network line

    Rig()
    {
        db.addContact(QStringLiteral("Ann"), QStringLiteral("2"), 0);
        db.addContact(QStringLiteral("Bob"), QStringLiteral("0.5"), -1);
    }

    // The sources stay open across sessions, as the window's do across a restart of the session.
    bool open()
    {
        if (!calldata.isOpen()) {
            systemDat.setDatabaseName(schema::kDatabaseFile);
            systemDat.setRecordSource(QStringLiteral("System"));
            if (!openWriterSources(callMaster, calldata) || !systemDat.open())
                return false;
        }
        session = std::make_unique<CallSession>(MonitorSources{&calldata, &callMaster, &systemDat}, windows,
                                                CallSession::Options{QString(), &probe, &clock,
                                                                     [this](qint16) { return counters; }});
        windows.session = session.get();
        return true;
    }
    // Opened and started as at the program's start: kept calls first, then the call left in
    // progress.
    bool started()
    {
        if (!open())
            return false;
        session->start();
        session->recoverCall();
        return true;
    }
    void tick(qint16 answer, int seconds = 1)
    {
        probe.answer = answer;
        clock.advance(seconds);
        session->tick();
    }

    QString recordPath() const { return db.dir() + QLatin1Char('/') + CallInProgress::kFileName; }
    bool leaveCall(const CallInProgress::Record& record) const
    {
        CallInProgress left;
        left.setPath(recordPath());
        QString error;
        if (!left.save(record, &error))
            qWarning() << error;
        return error.isEmpty();
    }
    std::optional<CallInProgress::Record> record() const
    {
        CallInProgress disk;
        disk.setPath(recordPath());
        QString error;
        return disk.load(&error);
    }
    bool refuseWrites() const
    {
        return db.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON OutBoundData "
                                      "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"));
    }
    QList<QVariantMap> log() const { return db.rows(QStringLiteral("SELECT * FROM OutBoundData ORDER BY ID")); }
};

double at(int day, int h, int m, int s)
{
    return toDateDouble(QDate(2024, 3, day), QTime(h, m, s));
}

const CallChoice kBobWork{QStringLiteral("Bob"), QStringLiteral("Work")};

} // namespace

// A call's life without any window: recovery at start, the kept calls, and the call logged as
// the program or the session ends.
class TestCallSession : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom)); }

    // On a network line the byte counters at the call's first tick and at its last connected
    // one are kept in the record of the call in progress, and what lay between is stored with
    // the call, in Call Traffic, and costed by a tariff's price per MB.
    void aCallsTrafficIsKeptAndStored()
    {
        Rig rig;
        QVERIFY(rig.db.exec(QStringLiteral("INSERT INTO \"Tariff\" VALUES ('Data', 0, 0, 0, 1.5)")));
        QVERIFY(rig.db.exec(QStringLiteral("INSERT INTO \"Tariff Rate\" (\"Tariff\", \"Days\", \"From\", \"To\", "
                                           "\"Unit Seconds\", \"Per Unit\") VALUES ('Data', 'All', '00:00', '00:00', 60, 0)")));
        QVERIFY(rig.db.exec(QStringLiteral("INSERT INTO \"Contact Tariff\" VALUES ('Ann', 'Data')")));
        rig.counters = LineTraffic{1000, 2000};
        QVERIFY(rig.started());
        rig.tick(VbTrue); // the call starts
        const double start = rig.session->state().CallStart;
        QCOMPARE(rig.record()->trafficStart, (std::optional<LineTraffic>{{1000, 2000}}));
        rig.counters = LineTraffic{500000, 700000};
        rig.tick(VbTrue);
        rig.counters.reset(); // a reading that fails keeps the last one
        rig.tick(VbTrue);
        rig.counters = LineTraffic{1001000, 3002000};
        rig.tick(VbTrue, 60); // a minute on: the record is written again
        QCOMPARE(rig.record()->trafficSeen, (std::optional<LineTraffic>{{1001000, 3002000}}));
        rig.counters = LineTraffic{9999999, 9999999}; // after the line went down: not the call's
        rig.tick(VbFalse);
        QCOMPARE(rig.log().size(), 1);
        const QList<QVariantMap> traffic = rig.db.rows(QStringLiteral("SELECT * FROM \"Call Traffic\""));
        QCOMPARE(traffic.size(), 1);
        QCOMPARE(traffic[0].value("Start").toDouble(), start);
        QCOMPARE(traffic[0].value("Sent").toLongLong(), 1000000);
        QCOMPARE(traffic[0].value("Received").toLongLong(), 3000000);
        // 4 MB at 1.50, and no time charge.
        QCOMPARE(rig.log()[0].value("LocalCall").toDouble(), 6.0);
        QCOMPARE(rig.windows.logged.value(0).traffic, (std::optional<LineTraffic>{{1000000, 3000000}}));

        // The next call on a line that is no network interface moves nothing that is counted.
        rig.counters.reset();
        rig.tick(VbTrue);
        rig.tick(VbTrue, 30);
        rig.tick(VbFalse);
        QCOMPARE(rig.log().size(), 2);
        QCOMPARE(rig.db.scalar(QStringLiteral("SELECT COUNT(*) FROM \"Call Traffic\"")).toInt(), 1);
    }

    // A call left in progress by a run that was killed is logged with the traffic its record kept.
    void aCallLeftInProgressKeepsItsTraffic()
    {
        Rig rig;
        const double start = at(5, 10, 0, 0);
        CallInProgress::Record left{start, start + 90 / 86400.0, kBobWork, LineTraffic{10, 20}, LineTraffic{1010, 5020}};
        QVERIFY(rig.leaveCall(left));
        QVERIFY(rig.started());
        QCOMPARE(rig.log().size(), 1);
        const QList<QVariantMap> traffic = rig.db.rows(QStringLiteral("SELECT * FROM \"Call Traffic\""));
        QCOMPARE(traffic.size(), 1);
        QCOMPARE(traffic[0].value("Start").toDouble(), start);
        QCOMPARE(traffic[0].value("Sent").toLongLong(), 1000);
        QCOMPARE(traffic[0].value("Received").toLongLong(), 5000);
        QCOMPARE(rig.windows.told.size(), 1); // that it was logged
    }

    // Started again while the line is still up: the call goes on with its start and its boxes,
    // and is one row when the line drops.
    void aCallLeftInProgressGoesOnWhileTheLineIsUp()
    {
        Rig rig;
        const double start = toDateDouble(rig.clock.now().addSecs(-40));
        QVERIFY(rig.leaveCall({start, start + 30 / 86400.0, kBobWork}));
        rig.probe.answer = VbTrue;
        QVERIFY(rig.started());
        QCOMPARE(rig.session->state().InCall, VbTrue);
        QCOMPARE(rig.session->state().CallStart, start);
        QCOMPARE(rig.windows.asked, (QList<std::optional<CallChoice>>{kBobWork}));
        QVERIFY(rig.log().isEmpty());

        rig.tick(VbTrue);
        QCOMPARE(rig.windows.tip, QStringLiteral("Connected For:  00:00"));
        QCOMPARE(rig.windows.asked.size(), 1); // the same call: nobody is asked again
        rig.tick(VbTrue, 80);
        rig.tick(VbFalse);
        const QList<QVariantMap> rows = rig.log();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].value("Start").toDouble(), start);
        QCOMPARE(rows[0].value("Finish").toDouble(), toDateDouble(rig.clock.now()));
        QCOMPARE(rows[0].value("Name").toString(), QStringLiteral("Bob"));
        QCOMPARE(rows[0].value("TypeOfCall").toString(), QStringLiteral("Work"));
        QCOMPARE(rows[0].value("Length").toDouble(), 2.0);
        QVERIFY(rig.windows.told.isEmpty());
        QVERIFY(!QFile::exists(rig.recordPath()));
    }

    // The line went down while the program was away: logged once, ending when last seen, with
    // the boxes as they stood or, when the dialog had been closed, what a fresh one proposes.
    void aCallLeftInProgressIsLoggedEndingWhenLastSeen_data()
    {
        QTest::addColumn<bool>("boxesKept");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::addColumn<double>("cost");
        QTest::newRow("the boxes as they stood") << true << "Bob" << "Work" << 1.5;
        QTest::newRow("the dialog closed: what a fresh one proposes") << false << "Ann" << "Internet" << 2.0;
    }
    void aCallLeftInProgressIsLoggedEndingWhenLastSeen()
    {
        QFETCH(bool, boxesKept);
        QFETCH(QString, name);
        QFETCH(QString, type);
        QFETCH(double, cost);
        Rig rig;
        const double start = at(4, 9, 0, 0);
        const double seen = at(4, 9, 3, 20);
        QVERIFY(rig.leaveCall({start, seen, boxesKept ? std::optional<CallChoice>(kBobWork) : std::nullopt}));
        rig.probe.answer = VbFalse;
        QVERIFY(rig.started());
        const QList<QVariantMap> rows = rig.log();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].value("Start").toDouble(), start);
        QCOMPARE(rows[0].value("Finish").toDouble(), seen);
        QCOMPARE(rows[0].value("Name").toString(), name);
        QCOMPARE(rows[0].value("TypeOfCall").toString(), type);
        QCOMPARE(rows[0].value("Length").toDouble(), 3.0);
        QCOMPARE(rows[0].value("LocalCall").toDouble(), cost);
        QCOMPARE(rig.windows.logged.size(), 1);
        QCOMPARE(rig.windows.freshAsked, boxesKept ? 0 : 1);
        QVERIFY(rig.windows.asked.isEmpty());
        QCOMPARE(rig.session->state().InCall, VbFalse);
        QCOMPARE(rig.windows.told.size(), 1);
        QCOMPARE(rig.windows.told[0].first, Message::Plain);
        QVERIFY2(rig.windows.told[0].second.contains(
                     QStringLiteral("was ended during a call. The call has been logged, ending when it was last seen "
                                    "connected: %1, 04/03/2024 09:00:00 to 04/03/2024 09:03:20")
                         .arg(name)),
                 qPrintable(rig.windows.told[0].second));
        QVERIFY(!QFile::exists(rig.recordPath()));

        // The next ticks and the next start do not log it again.
        rig.tick(VbFalse);
        rig.session.reset();
        QVERIFY(rig.started());
        QCOMPARE(rig.log().size(), 1);
    }

    // Ended after the call's row was committed and before its record was removed: the record
    // goes, and nothing else happens, whether the line is up (a new call) or down.
    void aRecordWhoseCallIsLoggedIsOnlyRemoved_data()
    {
        QTest::addColumn<qint16>("line");
        QTest::newRow("line down") << qint16(VbFalse);
        QTest::newRow("line up: a new connection") << qint16(VbTrue);
    }
    void aRecordWhoseCallIsLoggedIsOnlyRemoved()
    {
        QFETCH(qint16, line);
        Rig rig;
        const double start = at(4, 9, 0, 0);
        QVERIFY(rig.db.exec(QStringLiteral("INSERT INTO OutBoundData (Name, Start, Finish) VALUES ('Ann', ?, ?)"),
                            {start, start + 0.01}));
        QVERIFY(rig.leaveCall({start, start + 0.001, kBobWork}));
        rig.probe.answer = line;
        QVERIFY(rig.started());
        QCOMPARE(rig.log().size(), 1);
        QVERIFY(!QFile::exists(rig.recordPath()));
        QVERIFY(rig.windows.told.isEmpty());
        QVERIFY(rig.windows.asked.isEmpty());
        QVERIFY(rig.windows.logged.isEmpty());
        QCOMPARE(rig.session->state().InCall, VbFalse);
        QVERIFY(rig.probe.ports.isEmpty()); // the line is not even asked
    }

    // Refused by the database at start, the recovered call is kept and told like any other, and
    // its record stays until its row is in the log.
    void aRecoveredCallTheDatabaseRefusesIsKept()
    {
        Rig rig;
        const double start = at(4, 9, 0, 0);
        QVERIFY(rig.leaveCall({start, start + 0.002, kBobWork}));
        QVERIFY(rig.refuseWrites());
        QVERIFY(rig.started());
        QCOMPARE(rig.session->writer()->kept().size(), 1);
        QCOMPARE(rig.windows.told.size(), 1);
        QCOMPARE(rig.windows.told[0].first, Message::NotLogged);
        const QString& text = rig.windows.told[0].second;
        QVERIFY2(text.contains(QStringLiteral("could not log the call (Bob, 04/03/2024 09:00:00")), qPrintable(text));
        rig.tick(VbFalse);
        QVERIFY(rig.record());
        QVERIFY(rig.db.exec(QStringLiteral("DROP TRIGGER refuse")));
        rig.tick(VbFalse);
        QCOMPARE(rig.log().size(), 1);
        QCOMPARE(rig.log()[0].value("Start").toDouble(), start);
        // The box that told of the failure now says the call is logged.
        QCOMPARE(rig.windows.told.size(), 2);
        QCOMPARE(rig.windows.told[1].first, Message::NowLogged);
    }

    // Calls an earlier run kept are stored first at start, in order, once each (one whose row is
    // already there is not stored again), and named in one message; the next start says nothing.
    void keptCallsAreStoredAtStartAndNamedOnce()
    {
        Rig rig;
        const FinishedCall first{at(3, 8, 0, 0), at(3, 8, 2, 0), kBobWork};
        const FinishedCall second{at(3, 9, 0, 0), at(3, 9, 1, 0),
                                  CallChoice{QStringLiteral("Ann"), QStringLiteral("Fax")}};
        // The first was stored just before that run stopped, and never crossed off.
        QVERIFY(rig.db.exec(QStringLiteral("INSERT INTO OutBoundData (Name, Start, Finish) VALUES ('Bob', ?, ?)"),
                            {first.start, first.finish}));
        {
            QFile kept(KeptCalls::pathFor(rig.db.path()));
            QVERIFY(kept.open(QIODevice::WriteOnly));
            kept.write(KeptCalls::lineFor(first).toUtf8() + '\n' + KeptCalls::lineFor(second).toUtf8() + '\n');
        }
        QVERIFY(rig.started());
        const QList<QVariantMap> rows = rig.log();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].value("Start").toDouble(), first.start);
        QCOMPARE(rows[1].value("Start").toDouble(), second.start);
        QCOMPARE(rows[1].value("Name").toString(), QStringLiteral("Ann"));
        QCOMPARE(rows[1].value("TypeOfCall").toString(), QStringLiteral("Fax"));
        QCOMPARE(rig.windows.logged.size(), 1); // only the one stored now
        QCOMPARE(rig.windows.told.size(), 1);
        QCOMPARE(rig.windows.told[0].first, Message::Plain);
        const QString& text = rig.windows.told[0].second;
        QVERIFY2(text.contains(QStringLiteral("could not log before it last ended are now in the call database")),
                 qPrintable(text));
        // Only the call stored now is named; the one found in the log was not stored again.
        QVERIFY2(!text.contains(QStringLiteral("Bob, 03/03/2024 08:00:00")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("Ann, 03/03/2024 09:00:00 to 03/03/2024 09:01:00")));
        QVERIFY(!QFile::exists(KeptCalls::pathFor(rig.db.path())));

        rig.session.reset();
        rig.windows.told.clear();
        QVERIFY(rig.started());
        QCOMPARE(rig.log().size(), 2);
        QVERIFY(rig.windows.told.isEmpty());
    }

    // A call neither the database nor the kept-calls file takes is told as kept in memory only,
    // and its record of a call in progress stays, ending when the call did: a kill now loses
    // nothing. Once it is stored, the record goes.
    void aCallKeptInMemoryOnlyKeepsItsRecord()
    {
        Rig rig;
        QVERIFY(rig.started());
        QVERIFY(QDir().mkdir(KeptCalls::pathFor(rig.db.path()))); // the file cannot be made
        QVERIFY(rig.refuseWrites());
        rig.tick(VbTrue);
        rig.tick(VbTrue, 30);
        rig.tick(VbFalse);
        QVERIFY(rig.session->writer()->keptInMemoryOnly());
        QCOMPARE(rig.windows.told.size(), 1);
        QVERIFY2(rig.windows.told[0].second.contains(QStringLiteral("kept in memory only")),
                 qPrintable(rig.windows.told[0].second));
        const FinishedCall call = rig.session->writer()->kept().front();
        const std::optional<CallInProgress::Record> record = rig.record();
        QVERIFY(record);
        QCOMPARE(record->start, call.start);
        QCOMPARE(record->seen, call.finish);

        QVERIFY(rig.db.exec(QStringLiteral("DROP TRIGGER refuse")));
        rig.tick(VbFalse);
        QCOMPARE(rig.log().size(), 1);
        QVERIFY(!rig.record());
    }

    // A long list an earlier run kept is stored a batch a tick, each batch in one transaction;
    // a call made meanwhile is logged after them; a line twice in the file is one row, a call
    // found in the log already is not stored again, and the message names only those stored.
    void keptCallsAreStoredABatchATick()
    {
        Rig rig;
        QList<FinishedCall> earlier;
        QByteArray file;
        const int count = int(CallWriter::kBatch) * 2 + 50;
        for (int i = 0; i < count; ++i) {
            FinishedCall call;
            call.start = at(1, 8, 0, 0) + i / 1440.0;
            call.finish = call.start + 30 / 86400.0;
            call.choice = CallChoice{QStringLiteral("Ann"), QStringLiteral("Fax")};
            earlier.append(call);
            file += KeptCalls::lineFor(call).toUtf8() + '\n';
        }
        file += KeptCalls::lineFor(earlier[7]).toUtf8() + '\n'; // twice in the file
        QVERIFY(rig.db.exec(QStringLiteral("INSERT INTO OutBoundData (Name, Start, Finish) VALUES ('Ann', ?, ?)"),
                            {earlier[3].start, earlier[3].finish}));
        {
            QFile kept(KeptCalls::pathFor(rig.db.path()));
            QVERIFY(kept.open(QIODevice::WriteOnly));
            kept.write(file);
        }
        QVERIFY(rig.started());
        QCOMPARE(rig.log().size(), int(CallWriter::kBatch)); // the first batch, the call found already among it
        QVERIFY(rig.windows.told.isEmpty());

        // A call during the replay: probed from the first tick, logged behind the kept ones.
        rig.tick(VbTrue);
        rig.tick(VbTrue, 2);
        rig.tick(VbFalse);
        for (int i = 0; i < 10 && QFile::exists(KeptCalls::pathFor(rig.db.path())); ++i)
            rig.tick(VbFalse);
        QVERIFY(!QFile::exists(KeptCalls::pathFor(rig.db.path())));
        QVERIFY(!QFile::exists(KeptCalls::pathFor(rig.db.path()) + QStringLiteral(".new")));
        const QList<QVariantMap> rows = rig.log();
        QCOMPARE(rows.size(), count + 1);
        QSet<double> starts;
        for (const QVariantMap& r : rows)
            starts.insert(r.value("Start").toDouble());
        QCOMPARE(starts.size(), rows.size()); // no call twice
        QCOMPARE(rows.last().value("Start").toDouble(), toDateDouble(QDateTime(QDate(2024, 3, 5), QTime(10, 0, 1))));
        QCOMPARE(rig.windows.told.size(), 1);
        const QString& text = rig.windows.told[0].second;
        QVERIFY(text.contains(QStringLiteral("now in the call database")));
        QCOMPARE(text.count(QStringLiteral("Ann, ")), count - 1);
        QVERIFY(!text.contains(CallWriter::describe(earlier[3])));
        QCOMPARE(text.count(CallWriter::describe(earlier[7])), 1);
    }

    // What the dialog's boxes hold as the session was last told is what is recorded while the
    // call lasts and logged when it ends; once the dialog is gone, what a fresh one proposes.
    void theBoxesLastToldAreRecordedAndLogged_data()
    {
        QTest::addColumn<bool>("dialogClosed");
        QTest::addColumn<QString>("name");
        QTest::newRow("changed during the call") << false << "Bob";
        QTest::newRow("closed during the call") << true << "Ann";
    }
    void theBoxesLastToldAreRecordedAndLogged()
    {
        QFETCH(bool, dialogClosed);
        QFETCH(QString, name);
        Rig rig;
        QVERIFY(rig.started());
        rig.tick(VbFalse);
        rig.tick(VbTrue);
        QCOMPARE(rig.windows.asked, (QList<std::optional<CallChoice>>{std::nullopt}));
        std::optional<CallInProgress::Record> record = rig.record();
        QVERIFY(record);
        QCOMPARE(record->choice, std::optional<CallChoice>(rig.windows.fresh));
        rig.session->setChoice(kBobWork);
        rig.tick(VbTrue, 70);
        record = rig.record();
        QVERIFY(record);
        QCOMPARE(record->choice, std::optional<CallChoice>(kBobWork));
        if (dialogClosed) {
            rig.session->setChoice(std::nullopt);
            rig.tick(VbTrue);
            record = rig.record();
            QVERIFY(record);
            QVERIFY(!record->choice);
        }
        QCOMPARE(rig.windows.freshAsked, 0);
        rig.tick(VbFalse, 60);
        QCOMPARE(rig.windows.freshAsked, dialogClosed ? 1 : 0);
        const QList<QVariantMap> rows = rig.log();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].value("Name").toString(), name);
        QCOMPARE(rig.windows.texts[2], QStringLiteral("00:02")); // WriteCall's own length, not the tick's "00:01"
        QVERIFY(!QFile::exists(rig.recordPath()));
        QVERIFY(rig.windows.told.isEmpty());
    }

    // Quit, the session's end or a signal during a call: the call is logged once, its finish
    // that moment, whatever ends come after; Quit and a signal then end the program.
    void anEndDuringACallLogsItOnce_data()
    {
        QTest::addColumn<QString>("end");
        QTest::addColumn<int>("ended");
        QTest::newRow("quit") << "quit" << 1;
        QTest::newRow("the session's end") << "session" << 0;
        QTest::newRow("SIGTERM") << "signal" << 1;
    }
    void anEndDuringACallLogsItOnce()
    {
        QFETCH(QString, end);
        QFETCH(int, ended);
        Rig rig;
        QVERIFY(rig.started());
        rig.tick(VbTrue);
        rig.tick(VbTrue, 90);
        rig.clock.advance(35);
        const double finish = toDateDouble(rig.clock.now());
        const auto endNow = [&](const QString& how) {
            if (how == QLatin1String("quit"))
                rig.session->quit();
            else if (how == QLatin1String("session"))
                rig.session->endSession();
            else
                emit ExitSignals::instance()->exitRequested(SIGTERM);
        };
        endNow(end);
        QList<QVariantMap> rows = rig.log();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].value("Finish").toDouble(), finish);
        QCOMPARE(rows[0].value("Length").toDouble(), 2.0);
        QCOMPARE(rig.windows.ended, ended);
        QVERIFY(!QFile::exists(rig.recordPath()));
        rig.clock.advance(5);
        for (const char* again : {"session", "quit", "signal"})
            endNow(QLatin1String(again));
        QCOMPARE(rig.log().size(), 1);
        QCOMPARE(rig.windows.logged.size(), 1);
        QVERIFY(rig.windows.told.isEmpty());
    }

    // A call that cannot be stored as the program ends is told in one last message naming it
    // and the file it is kept in, not also in the usual failure box; only Quit waits for it.
    void aCallNotStoredAtTheEndIsNamedInOneLastMessage_data()
    {
        QTest::addColumn<QString>("end");
        QTest::addColumn<Message>("how");
        QTest::newRow("quit") << "quit" << Message::Last;
        QTest::newRow("the session's end") << "session" << Message::LastUnread;
        QTest::newRow("SIGHUP") << "signal" << Message::LastUnread;
    }
    void aCallNotStoredAtTheEndIsNamedInOneLastMessage()
    {
        QFETCH(QString, end);
        QFETCH(Message, how);
        Rig rig;
        QVERIFY(rig.started());
        QVERIFY(rig.refuseWrites());
        rig.tick(VbTrue);
        rig.clock.advance(30);
        if (end == QLatin1String("quit"))
            rig.session->quit();
        else if (end == QLatin1String("session"))
            rig.session->endSession();
        else
            emit ExitSignals::instance()->exitRequested(SIGHUP);
        QVERIFY(rig.log().isEmpty());
        QCOMPARE(rig.windows.told.size(), 1);
        QCOMPARE(rig.windows.told[0].first, how);
        const QString& text = rig.windows.told[0].second;
        QVERIFY2(text.contains(QStringLiteral("could not be logged")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("Ann, 05/03/2024 10:00:01 to 05/03/2024 10:00:31")));
        QVERIFY(text.contains(QDir::toNativeSeparators(KeptCalls::pathFor(rig.db.path()))));
        QVERIFY(QFile::exists(KeptCalls::pathFor(rig.db.path())));
    }

    // The real signal, through the system: the call is logged and the program asked to end.
    void aRealSignalLogsTheCallAndEnds()
    {
        Rig rig;
        QVERIFY(rig.started());
        rig.tick(VbTrue);
        rig.tick(VbTrue, 61);
        QVERIFY(rig.log().isEmpty());
        QCOMPARE(::raise(SIGINT), 0);
        // The handler only writes to a pipe; the event loop reads it.
        QTRY_COMPARE_WITH_TIMEOUT(rig.windows.ended, 1, 5000);
        QCOMPARE(rig.log().size(), 1);
        QCOMPARE(rig.log()[0].value("Length").toDouble(), 1.0);
    }

    // Ending without logging: the call in progress and the kept calls are dropped, its record
    // goes, and no end or tick after that writes anything.
    void stopLoggingDropsTheCallAndTheKeptOnes()
    {
        Rig rig;
        QVERIFY(rig.started());
        QVERIFY(rig.refuseWrites());
        rig.tick(VbTrue);
        rig.tick(VbFalse); // kept
        QCOMPARE(rig.session->writer()->kept().size(), 1);
        rig.tick(VbTrue);
        QVERIFY(rig.record());
        QVERIFY(rig.db.exec(QStringLiteral("DROP TRIGGER refuse")));
        rig.windows.told.clear();
        rig.session->stopLogging();
        QVERIFY(!rig.record());
        QVERIFY(!rig.session->writer()->hasKept());
        rig.tick(VbFalse);
        rig.session->endSession();
        rig.session->quit();
        QVERIFY(rig.log().isEmpty());
        QVERIFY(rig.windows.told.isEmpty());
        QCOMPARE(rig.windows.ended, 1); // Quit still ends the program
    }

    // Once closed (the window unloaded) the session writes nothing more: no tick, no end.
    void nothingIsWrittenOnceClosed()
    {
        Rig rig;
        QVERIFY(rig.started());
        rig.tick(VbTrue);
        rig.session->close();
        rig.tick(VbFalse);
        rig.session->endSession();
        QVERIFY(rig.log().isEmpty());
        QCOMPARE(rig.session->state().InCall, VbTrue);
        QVERIFY(rig.record()); // the call is still on record for the next start
    }
};

TALLICOR_TEST_MAIN_CORE(TestCallSession)
#include "test_callsession.moc"
