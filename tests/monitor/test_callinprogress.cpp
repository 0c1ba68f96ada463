/*
 * Exercises the small text file that keeps a call in progress on disk. Records go out through save
 * and come back through load; follow, called once for each simulated second, decides when a write
 * is due, saveNow writes out of turn and clear removes the file. Times are day numbers held as
 * doubles, so a second is 1/86400. The path has to be set before anything is written or read, and
 * each test that needs a disk gets a temporary folder or a small disk of its own.
 */
#include "db/Values.h"
#include "monitor/CallInProgress.h"
#include "support/SmallDisk.h"
#include "support/TestMain.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace tallicor;

namespace {

using Record = CallInProgress::Record;

// A time on one fixed day, 5 March 2024, as a day number. That day is 45356, counted so that 25569
// is 1 January 1970; at("12:00:00") is thus 45356.5. The damaged records below use the same day in
// their texts.
double at(const char* time)
{
    return toDateDouble(QDate(2024, 3, 5), QTime::fromString(QLatin1String(time), QStringLiteral("HH:mm:ss")));
}

// Reads the whole file as UTF-8; one that cannot be opened gives an empty string.
QString read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Replaces the file's content. The count is compared with the size, so a partly written file fails
// the test's preparation and is not mistaken for a damaged record made on purpose.
bool write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

// Lets a Record be stored in a QVariant, which the test table's column and QFETCH need. It stands
// outside the namespaces because the macro specialises a template of Qt's own.
Q_DECLARE_METATYPE(Record)

// The durable record of the call in progress: what it holds, when it is written, and what a
// damaged one does.
class TestCallInProgress : public QObject
{
    Q_OBJECT
private slots:
    // Whatever the boxes hold comes back as it was written.
    void roundTrip_data()
    {
        QTest::addColumn<Record>("record");
        const double s = at("10:00:00"), f = at("10:07:31");
        QTest::newRow("plain") << Record{s, f, CallChoice{QStringLiteral("Ann"), QStringLiteral("Internet")}};
        // The name holds a backslash followed by the letter n as well as a real line feed, and the
        // two must come back different. Line ends and equals signs matter because the file keeps
        // one key=value entry to a line.
        QTest::newRow("line ends, escapes and equals signs")
            << Record{s, f, CallChoice{QStringLiteral("a\\nb\nc\r=d\\"), QStringLiteral("type=x\\\\")}};
        QTest::newRow("letters beyond ASCII") << Record{s, f, CallChoice{QStringLiteral("Zo\u00eb \u4e2d"), QStringLiteral("Fax")}};
        QTest::newRow("empty boxes") << Record{s, s, CallChoice{QString(), QString()}};
        // No choice at all is not the same as the row above, where the boxes exist but are empty;
        // the test compares has_value to keep the two apart.
        QTest::newRow("the dialog unloaded") << Record{s, f, std::nullopt};
        // 9007199254740993 is 2^53 + 1, which a double cannot hold, and 4294967296 is 2^32, one
        // more than 32 bits hold. The counters must therefore stay 64-bit integers on their way
        // through the text.
        QTest::newRow("a network line's counters")
            << Record{s, f, CallChoice{QStringLiteral("Ann"), QStringLiteral("Internet")}, LineTraffic{0, 17},
                      LineTraffic{9007199254740993LL, 4294967296LL}};
    }
    void roundTrip()
    {
        QFETCH(Record, record);
        QTemporaryDir dir;
        CallInProgress keep;
        keep.setPath(dir.filePath(CallInProgress::kFileName));
        QString error;
        QVERIFY2(keep.save(record, &error), qPrintable(error));
        // No .new file may be left next to the record once save has returned.
        QVERIFY(!QFile::exists(keep.path() + QStringLiteral(".new")));
        const std::optional<Record> back = keep.load(&error);
        QVERIFY2(back, qPrintable(error));
        QCOMPARE(back->start, record.start);
        QCOMPARE(back->seen, record.seen);
        QCOMPARE(back->choice.has_value(), record.choice.has_value());
        if (record.choice) {
            QCOMPARE(back->choice->name, record.choice->name.isNull() ? QString() : record.choice->name);
            QCOMPARE(back->choice->type, record.choice->type);
        }
        QCOMPARE(back->trafficStart, record.trafficStart);
        QCOMPARE(back->trafficSeen, record.trafficSeen);
        QVERIFY(keep.clear(&error));
        QVERIFY(!QFile::exists(keep.path()));
        // A missing record is the ordinary case of no call: load gives nothing and leaves the
        // error empty, unlike for a damaged one.
        QVERIFY(!keep.load(&error));
        QVERIFY(error.isEmpty());
    }

    // A record that cannot be trusted is not logged: it is set aside and reported, saying why.
    void aDamagedRecordIsSetAside_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("why");
        const QByteArray head = "Tallicor call in progress\n";
        QTest::newRow("empty") << QByteArray() << "not such a record";
        QTest::newRow("another file") << QByteArray("start=45356\nseen=45357\n") << "not such a record";
        QTest::newRow("no start") << head + "seen=45357\n" << "incomplete";
        QTest::newRow("a start that is no number") << head + "start=x\nseen=45357\n" << "incomplete";
        QTest::newRow("seen before the start") << head + "start=45357\nseen=45356\n"
                                               << "its last moment seen connected is before its start";
        // Name and type belong together: a record has both or neither.
        QTest::newRow("a name without a type") << head + "start=45356\nseen=45356\nname=Ann\n" << "incomplete";
        // Without the closing line end the number may have lost digits, 45356.52 cut to 45356.5
        // for instance, so it is refused although it reads as a number.
        QTest::newRow("cut short in its last number") << head + "start=45356.5\nseen=45356.5" << "incomplete";
        // Number conversion commonly accepts nan and inf as texts, so they are refused for a
        // reason of their own and not as incomplete. A comparison with nan is false as well, so a
        // check of the order alone would miss it.
        QTest::newRow("start nan") << head + "start=nan\nseen=45357\n" << "its start is not a number";
        QTest::newRow("start -inf") << head + "start=-inf\nseen=45357\n" << "its start is infinite";
        QTest::newRow("seen inf") << head + "start=45356\nseen=inf\n"
                                  << "its last moment seen connected is infinite";
        QTest::newRow("start 1e300") << head + "start=1e300\nseen=1e300\n" << "not in the years 1970 to 2099";
        // 17 significant digits are enough to give back the same double, so the text stands for
        // exactly this date.
        const QByteArray year1 = QByteArray::number(toDateDouble(QDate(1, 1, 1), QTime(10, 0)), 'g', 17);
        QTest::newRow("year 1") << head + "start=" + year1 + "\nseen=45356\n" << "not in the years 1970 to 2099";
        const QByteArray year9999 = QByteArray::number(toDateDouble(QDate(9999, 12, 31), QTime(10, 0)), 'g', 17);
        QTest::newRow("year 9999") << head + "start=45356\nseen=" + year9999 + "\n"
                                   << "not in the years 1970 to 2099";
        // Well formed but for its length, so the size alone must be what refuses it.
        QTest::newRow("far too long") << head + "start=45356\nseen=45356\nname=" + QByteArray(100000, 'a')
                + "\ntype=Fax\n"
                                      << "far longer than any such record";
        // The counters come in pairs too: those at the start are of no use without those last
        // seen.
        QTest::newRow("counters at the start only") << head + "start=45356\nseen=45356\ntraffic-start=1 2\n"
                                                    << "incomplete";
        QTest::newRow("counters that are no numbers")
            << head + "start=45356\nseen=45356\ntraffic-start=1 2\ntraffic-seen=3 x\n" << "incomplete";
        QTest::newRow("negative counters")
            << head + "start=45356\nseen=45356\ntraffic-start=-1 2\ntraffic-seen=3 4\n" << "incomplete";
    }
    void aDamagedRecordIsSetAside()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, why);
        QTemporaryDir dir;
        CallInProgress keep;
        keep.setPath(dir.filePath(CallInProgress::kFileName));
        QVERIFY(write(keep.path(), text));
        QString error;
        QVERIFY(!keep.load(&error));
        QVERIFY2(error.contains(QStringLiteral("could not be read")), qPrintable(error));
        QVERIFY2(error.contains(why), qPrintable(error));
        QVERIFY2(error.contains(keep.path() + QStringLiteral(".unreadable")), qPrintable(error));
        // The file is moved, not deleted. Nothing stays at the path to be loaded again, and the
        // bytes are found unchanged under the other name.
        QVERIFY(!QFile::exists(keep.path()));
        QCOMPARE(read(keep.path() + QStringLiteral(".unreadable")).toUtf8(), text);
    }

    // The edges of what a record may hold still read as a call.
    void theEdgesOfARealRecord_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("seen");
        QTest::newRow("the first second of 1970") << 25569.0 << 25569.0;
        QTest::newRow("the last second of 2099") << toDateDouble(QDate(2099, 12, 31), QTime(23, 59, 59))
                                                 << toDateDouble(QDate(2099, 12, 31), QTime(23, 59, 59));
        // Seven days between start and last moment are accepted; a long call is no sign of damage.
        QTest::newRow("a call of a week") << at("10:00:00") << at("10:00:00") + 7;
    }
    void theEdgesOfARealRecord()
    {
        QFETCH(double, start);
        QFETCH(double, seen);
        QString why;
        // Goes through the text only, without a file. The exact comparisons below hold only if
        // writing the numbers as text loses nothing of the doubles.
        const std::optional<Record> r = CallInProgress::parse(CallInProgress::textOf(Record{start, seen, std::nullopt}), &why);
        QVERIFY2(r, qPrintable(why));
        QCOMPARE(r->start, start);
        QCOMPARE(r->seen, seen);
    }

    // On a small disk of its own, filled: the record is still written, call after call and
    // refresh after refresh, through the reserve kept beside it; without it, it could not be.
    void aFullDiskStillKeepsTheRecord()
    {
        SmallDisk disk;
        if (!disk.mount())
            QSKIP("a small filesystem cannot be mounted here (it needs root, mkfs.ext4 and a loop device)");
        CallInProgress keep;
        keep.setPath(disk.path() + QLatin1Char('/') + CallInProgress::kFileName);
        const QStringList reserves{CallInProgress::reservePathFor(keep.path(), 1),
                                   CallInProgress::reservePathFor(keep.path(), 2)};
        QString error;
        // There is no record yet, which is no error. After setPath and this load both reserve
        // files must have their full size, and that has to happen while the disk still has room.
        QVERIFY(!keep.load(&error));
        QVERIFY(error.isEmpty());
        for (const QString& reserve : reserves)
            QCOMPARE(QFileInfo(reserve).size(), CallInProgress::kReserveBytes);
        QVERIFY(disk.fill());

        {
            // Renaming keeps the reserves' space in use, so the disk stays full while bare finds
            // no reserve under the names it looks for. Deleting them would free the very space the
            // test needs to be missing.
            for (const QString& reserve : reserves)
                QVERIFY(QFile::rename(reserve, reserve + QStringLiteral(".away")));
            CallInProgress bare;
            bare.setPath(keep.path());
            QVERIFY(!bare.save(Record{at("09:00:00"), at("09:00:00"), std::nullopt}, &error));
            QVERIFY2(error.contains(QStringLiteral("No space left")), qPrintable(error));
            QVERIFY(!QFile::exists(keep.path()));
            for (const QString& reserve : reserves)
                QVERIFY(QFile::rename(reserve + QStringLiteral(".away"), reserve));
        }

        const CallChoice ann{QStringLiteral("Ann"), QStringLiteral("Fax")};
        // Ten saves in a row show that the reserve serves again and again, not just once. The last
        // moment moves on by 60/86400 of a day each time, so minute 9 is 10:09:00.
        for (int minute = 0; minute < 10; ++minute) {
            const Record r{at("10:00:00"), at("10:00:00") + minute * 60 / 86400.0, ann};
            QVERIFY2(keep.save(r, &error), qPrintable(QStringLiteral("refresh %1: %2").arg(minute).arg(error)));
            // A second object reads the record, so what is compared comes from the disk and not
            // from anything keep remembers.
            CallInProgress next;
            next.setPath(keep.path());
            const std::optional<Record> back = next.load(&error);
            QVERIFY2(back, qPrintable(error));
            QCOMPARE(*back, r);
        }
        disk.empty();
        QVERIFY(keep.clear(&error));
        QVERIFY(!QFile::exists(keep.path()));
    }

    // Written when the call starts, when a box changes and once a minute; not on other ticks;
    // removed once the call is no longer in progress.
    void followsTheCall()
    {
        QTemporaryDir dir;
        CallInProgress keep;
        keep.setPath(dir.filePath(CallInProgress::kFileName));
        QStringList messages;
        keep.setNotify([&](const QString& m) { messages.append(m); });
        // A record that is missing or unreadable becomes one with times of -1, which no expected
        // record has. The comparison then fails with a message, where using the empty optional
        // would be undefined.
        auto onDisk = [&] {
            QString error;
            const std::optional<Record> r = keep.load(&error);
            return r ? *r : Record{-1, -1, std::nullopt};
        };
        CallState state;
        state.CallFinish = at("09:00:00"); // the last call's finish, still there on the first tick
        const CallChoice ann{QStringLiteral("Ann"), QStringLiteral("Internet")};

        keep.follow(state, ann);
        QVERIFY(!QFile::exists(keep.path())); // no call

        state.InCall = VbTrue;
        state.CallStart = at("10:00:00");
        keep.follow(state, ann);
        // CallFinish still says 09:00:00 here, an hour before the start. The record must give the
        // start as its last moment, since one seen before its start is refused on loading.
        QCOMPARE(onDisk(), (Record{at("10:00:00"), at("10:00:00"), ann}));

        for (int s = 1; s < CallInProgress::kRefreshSeconds; ++s) {
            state.CallFinish = at("10:00:00") + s / 86400.0;
            keep.follow(state, ann);
        }
        QCOMPARE(onDisk().seen, at("10:00:00")); // 59 ticks, no write
        state.CallFinish = at("10:01:00");
        keep.follow(state, ann);
        QCOMPARE(onDisk().seen, at("10:01:00"));

        const CallChoice bob{QStringLiteral("Bob"), QStringLiteral("Fax")};
        state.CallFinish = at("10:01:01");
        keep.follow(state, bob);
        // The changed name and type are written only one second after the last write, and the
        // newer finish time goes with them.
        QCOMPARE(onDisk(), (Record{at("10:00:00"), at("10:01:01"), bob}));
        state.CallFinish = at("10:01:02");
        keep.follow(state, std::nullopt); // the close box unloaded the dialog
        QCOMPARE(onDisk(), (Record{at("10:00:00"), at("10:01:02"), std::nullopt}));

        state.InCall = VbFalse;
        keep.follow(state, bob);
        QVERIFY(!QFile::exists(keep.path()));
        QVERIFY(messages.isEmpty());

        // A new call starting rewrites at once, whatever was written a moment before.
        state.InCall = VbTrue;
        state.CallStart = at("10:01:03");
        keep.follow(state, bob);
        QCOMPARE(onDisk().start, at("10:01:03"));
    }

    // A save of the session writes the record at once, with the call as last seen, between
    // the once-a-minute writes; with no call in progress it writes nothing.
    void aSaveWritesTheRecordAtOnce()
    {
        QTemporaryDir dir;
        CallInProgress keep;
        keep.setPath(dir.filePath(CallInProgress::kFileName));
        CallState state;
        const CallChoice ann{QStringLiteral("Ann"), QStringLiteral("Internet")};
        keep.saveNow(state, ann);
        QVERIFY(!QFile::exists(keep.path()));

        state.InCall = VbTrue;
        state.CallStart = at("10:00:00");
        state.CallFinish = at("10:00:00");
        state.TrafficStart = LineTraffic{100, 200};
        state.TrafficSeen = LineTraffic{100, 200};
        keep.follow(state, ann);
        state.CallFinish = at("10:00:20");
        state.TrafficSeen = LineTraffic{5100, 9200};
        keep.follow(state, ann); // not due yet
        keep.saveNow(state, ann);
        QString error;
        const std::optional<Record> saved = keep.load(&error);
        QVERIFY2(saved, qPrintable(error));
        // The line's counters go with it, so a kill after the save still knows what the call moved.
        QCOMPARE(*saved, (Record{at("10:00:00"), at("10:00:20"), ann, LineTraffic{100, 200}, LineTraffic{5100, 9200}}));
        // The minute counts on from the save.
        state.CallFinish = at("10:01:10");
        keep.follow(state, ann);
        // 10:01:10 is 70 seconds after the start but only 50 after the save at 10:00:20, so no
        // write is due and the saved moment is still the one on disk.
        QCOMPARE(keep.load(&error)->seen, at("10:00:20"));
    }

    // A record that cannot be written is told once, and tried again on a change or a minute
    // on, not on every tick.
    void aRecordThatCannotBeKeptIsToldOnce()
    {
        QTemporaryDir dir;
        CallInProgress keep;
        // The folder does not exist, so no file can be made at this path until the test creates it
        // further down.
        keep.setPath(dir.filePath(QStringLiteral("no such folder/") + CallInProgress::kFileName));
        QStringList messages;
        keep.setNotify([&](const QString& m) { messages.append(m); });
        CallState state;
        state.InCall = VbTrue;
        state.CallStart = at("10:00:00");
        // Three minutes of ticks include several moments at which a write is due and fails again,
        // yet a single message may come of them.
        for (int s = 0; s < 3 * CallInProgress::kRefreshSeconds; ++s) {
            state.CallFinish = state.CallStart + s / 86400.0;
            keep.follow(state, CallChoice{QStringLiteral("Ann"), QStringLiteral("Fax")});
        }
        QCOMPARE(messages.size(), 1);
        QVERIFY(messages[0].contains(QStringLiteral("could not keep a record of the call in progress")));
        QVERIFY(messages[0].contains(QStringLiteral("no such folder")));

        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("no such folder")));
        state.CallFinish += 1 / 86400.0;
        // The new name makes the record due at once, without waiting for the next minute. The
        // folder now exists, so the write succeeds, and success adds no message.
        keep.follow(state, CallChoice{QStringLiteral("Bob"), QStringLiteral("Fax")});
        QString error;
        QCOMPARE(keep.load(&error)->choice->name, QStringLiteral("Bob"));
        QCOMPARE(messages.size(), 1);
    }
};

TALLICOR_TEST_MAIN_CORE(TestCallInProgress)
#include "test_callinprogress.moc"
