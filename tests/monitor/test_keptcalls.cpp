#include "monitor/KeptCalls.h"
#include "support/TestMain.h"

#include "db/Values.h"
#include "support/SmallDisk.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace tallicor;

namespace {

QByteArray read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

// The kept-calls file: what a person reads in it, and what survives of it being cut short or
// edited by hand.
class TestKeptCalls : public QObject
{
    Q_OBJECT
private slots:
    void aLineAPersonCanRead()
    {
        FinishedCall call;
        call.start = 45356.416666666664; // 5 March 2024 10:00:00
        call.finish = 45356.420486111114;
        call.choice = CallChoice{QStringLiteral("Ann 100%\tSmith\n"), QStringLiteral("Fax")};
        const QString line = KeptCalls::lineFor(call);
        QCOMPARE(line.section(QLatin1Char('\t'), 0, 3),
                 QStringLiteral("2024-03-05 10:00:00\t2024-03-05 10:05:30\tAnn 100%25%09Smith%0A\tFax"));
        const std::optional<FinishedCall> back = KeptCalls::parseLine(line);
        QVERIFY(back);
        QCOMPARE(back->start, call.start);
        QCOMPARE(back->finish, call.finish);
        QCOMPARE(back->choice, call.choice);
        QVERIFY(back->fromFile);
        for (const char* bad : {"", "just words", "a\tb\tc\td\te\tf", "x\ty\tAnn%2\tFax\t1\t2",
                                "x\ty\tAnn\tFax\t1\t2\t3", "x\ty\tAnn\tFax\t1\t2\t3\tx", "x\ty\tAnn\tFax\t1\t2\t-3\t4"})
            QVERIFY2(!KeptCalls::parseLine(QLatin1String(bad)), bad);
        QVERIFY(!back->traffic); // a line of an older version, or of a line that is no network interface

        // A call on a network line keeps what it moved, after the fields older versions read.
        call.traffic = LineTraffic{123, 4567890123LL};
        const QString withTraffic = KeptCalls::lineFor(call);
        QCOMPARE(withTraffic.section(QLatin1Char('\t'), 0, 5), line);
        QCOMPARE(withTraffic.section(QLatin1Char('\t'), 6), QStringLiteral("123\t4567890123"));
        QCOMPARE(KeptCalls::parseLine(withTraffic)->traffic, call.traffic);
    }

    // Lines that are not calls this program wrote are never read as calls, and say why.
    void aLineThatIsNoCall_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("why");
        FinishedCall call;
        call.start = 45356.416666666664; // 5 March 2024 10:00:00
        call.finish = 45356.420486111114; // 10:05:30
        call.choice = CallChoice{QStringLiteral("Ann"), QStringLiteral("Fax")};
        const QStringList good = KeptCalls::lineFor(call).split(QLatin1Char('\t'));
        auto with = [&](int field, const QString& value) {
            QStringList f = good;
            f[field] = value;
            return f.join(QLatin1Char('\t'));
        };
        const QString year1 = QString::number(toDateDouble(QDate(1, 1, 1), QTime(10, 0)), 'g', 17);
        const QString year9999 = QString::number(toDateDouble(QDate(9999, 12, 31), QTime(10, 0)), 'g', 17);
        QTest::newRow("empty") << QString() << "not a call";
        QTest::newRow("words") << QStringLiteral("just words") << "not a call";
        QTest::newRow("six empty fields") << QStringLiteral("a\tb\tc\td\te\tf") << "not a call";
        QTest::newRow("a broken escape") << with(2, QStringLiteral("Ann%2")) << "not a call";
        QTest::newRow("start nan") << with(4, QStringLiteral("nan")) << "its start is not a number";
        QTest::newRow("start -inf") << with(4, QStringLiteral("-inf")) << "its start is infinite";
        QTest::newRow("finish inf") << with(5, QStringLiteral("inf")) << "its finish is infinite";
        QTest::newRow("finish 1e300") << with(5, QStringLiteral("1e300")) << "its finish is not in the years 1970 to 2099";
        QTest::newRow("year 1") << with(4, year1) << "its start is not in the years 1970 to 2099";
        QTest::newRow("year 9999") << with(5, year9999) << "its finish is not in the years 1970 to 2099";
        QTest::newRow("finish before start") << with(5, QStringLiteral("45356.4")) << "its finish is before its start";
        // A crash in the middle of the last number leaves a shorter number that is still one.
        QTest::newRow("cut short inside its last number") << KeptCalls::lineFor(call).chopped(9)
                                                          << "do not match its times as written";
        QTest::newRow("a stored time edited") << with(4, QStringLiteral("45356.41")) << "do not match";
        QTest::newRow("a written time edited") << with(1, QStringLiteral("2024-03-05 10:05:31")) << "do not match";
    }
    void aLineThatIsNoCall()
    {
        QFETCH(QString, line);
        QFETCH(QString, why);
        QString reason;
        QVERIFY(!KeptCalls::parseLine(line, &reason));
        QVERIFY2(reason.contains(why), qPrintable(reason));
    }

    // The first and last seconds a call may have, and a line as earlier versions wrote it.
    void theEdgesOfARealLine_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("finish");
        QTest::newRow("1 January 1970") << 25569.0 << 25569.0;
        QTest::newRow("31 December 2099") << toDateDouble(QDate(2099, 12, 31), QTime(23, 59, 0))
                                          << toDateDouble(QDate(2099, 12, 31), QTime(23, 59, 59));
        QTest::newRow("over a day") << 45356.5 << 45358.75;
    }
    void theEdgesOfARealLine()
    {
        QFETCH(double, start);
        QFETCH(double, finish);
        FinishedCall call;
        call.start = start;
        call.finish = finish;
        QString why;
        const std::optional<FinishedCall> back = KeptCalls::parseLine(KeptCalls::lineFor(call), &why);
        QVERIFY2(back, qPrintable(why));
        QCOMPARE(back->start, start);
        QCOMPARE(back->finish, finish);
    }

    // A file holding anything that is not a call: the calls in it are read, the rest never, the
    // file as it was is kept aside once and told naming both files; the next start finds only
    // calls. The file goes once its calls have.
    void whatTheFileKeeps_data()
    {
        QTest::addColumn<QByteArray>("junk"); // between two calls
        QTest::addColumn<QString>("why");
        QTest::newRow("a line by hand") << QByteArray("written here by hand\n") << "line 3: not a call";
        QByteArray binary(4096, '\0');
        for (int i = 0; i < binary.size(); ++i)
            binary[i] = (i * 7919 + 13) % 256 == '\n' ? 'x' : char((i * 7919 + 13) % 256);
        QTest::newRow("binary") << binary + '\n' << "not a call";
        QTest::newRow("a line longer than any call's") << QByteArray(3 * 1024 * 1024, 'x') + '\n'
                                                         << "line 3: it is longer than any call's line";
        QTest::newRow("times that are no call's") << QByteArray("x\ty\tAnn\tFax\tnan\t45356\n")
                                                  << "line 3: its start is not a number";
    }
    void whatTheFileKeeps()
    {
        QFETCH(QByteArray, junk);
        QFETCH(QString, why);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Modem Calls.mdb.kept.txt"));
        FinishedCall a, b, c;
        a.start = 45356.5;
        a.finish = 45356.6;
        b.start = 45357.5;
        b.finish = 45357.6;
        c.start = 45358.5;
        c.finish = 45358.6;
        const QByteArray before = "# note\n" + KeptCalls::lineFor(a).toUtf8() + '\n' + junk
                                  + KeptCalls::lineFor(b).toUtf8() + '\n' + KeptCalls::lineFor(c).toUtf8().left(40);
        QVERIFY(write(path, before));
        KeptCalls kept;
        kept.setPath(path);
        QString error;
        QVERIFY(!kept.load(&error));
        QCOMPARE(kept.calls().size(), 2);
        QCOMPARE(kept.calls()[0].start, a.start);
        QCOMPARE(kept.calls()[1].start, b.start);
        const QString aside = path + QStringLiteral(".unreadable");
        QVERIFY2(error.contains(QStringLiteral("2 line(s) of the file \"%1\"").arg(path)), qPrintable(error.left(500)));
        QVERIFY2(error.contains(why), qPrintable(error.left(500)));
        QVERIFY2(error.contains(QStringLiteral("line 5: it is cut short")), qPrintable(error.left(500)));
        QVERIFY2(error.contains(QStringLiteral("kept as \"%1\"").arg(aside)), qPrintable(error.left(500)));
        QVERIFY(error.size() < 2000);
        QCOMPARE(read(aside), before);

        // Told once: the next start reads only calls.
        KeptCalls again;
        again.setPath(path);
        QVERIFY2(again.load(&error), qPrintable(error));
        QCOMPARE(again.calls().size(), 2);

        QVERIFY(kept.add(c, &error));
        QVERIFY(kept.removeFront(&error));
        QVERIFY(!read(path).contains(KeptCalls::lineFor(a).toUtf8()));
        QVERIFY(read(path).contains(KeptCalls::lineFor(c).toUtf8() + '\n'));
        QVERIFY(kept.removeFront(&error));
        QVERIFY(kept.removeFront(&error));
        QVERIFY(!QFile::exists(path));
        QCOMPARE(read(aside), before); // for a person, never touched
    }

    // Calls stored together are crossed off together, and what is left reads back in order.
    void crossedOffInABatch()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("k.txt"));
        KeptCalls kept;
        kept.setPath(path);
        QString error;
        for (int i = 0; i < 5; ++i) {
            FinishedCall call;
            call.start = 45356.5 + i;
            call.finish = call.start + 0.01;
            QVERIFY(kept.add(call, &error));
        }
        QVERIFY(kept.removeFirst(3, &error));
        KeptCalls back;
        back.setPath(path);
        QVERIFY(back.load(&error));
        QCOMPARE(back.calls().size(), 2);
        QCOMPARE(back.calls()[0].start, 45356.5 + 3);
        QCOMPARE(back.calls()[1].start, 45356.5 + 4);
        QVERIFY(kept.removeFirst(10, &error));
        QVERIFY(kept.isEmpty());
        QVERIFY(!QFile::exists(path));
    }

    // A file with no call in it, as a full disk left it, goes; a first call makes the file with
    // its notes for a person.
    void anEmptyLeftoverGoes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("only notes") << QByteArray("# notes\n# more\n");
        QTest::newRow("only blank lines") << QByteArray(1000, '\n');
    }
    void anEmptyLeftoverGoes()
    {
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("k.txt"));
        QVERIFY(write(path, bytes));
        KeptCalls kept;
        kept.setPath(path);
        QString error;
        QVERIFY2(kept.load(&error), qPrintable(error));
        QVERIFY(kept.isEmpty());
        QVERIFY(!QFile::exists(path));
        FinishedCall a;
        a.start = 45356.5;
        a.finish = 45356.6;
        QVERIFY(kept.add(a, &error));
        QVERIFY(read(path).startsWith("# "));
        QVERIFY(kept.removeFront(&error));
        QVERIFY(!QFile::exists(path));
    }

    // On a small disk of its own, filled: calls ending then still go into the file, through the
    // reserve kept ready beside it, and are read back whole; without the reserve they could not.
    void aFullDiskLosesNothing()
    {
        SmallDisk disk;
        if (!disk.mount())
            QSKIP("a small filesystem cannot be mounted here (it needs root, mkfs.ext4 and a loop device)");
        const QString path = disk.path() + QStringLiteral("/Modem Calls.mdb.kept.txt");
        const QString reserve = KeptCalls::reservePathFor(path);
        QString error;
        {
            KeptCalls kept;
            kept.setPath(path);
            QVERIFY(kept.load(&error));
        }
        QCOMPARE(QFileInfo(reserve).size(), KeptCalls::kReserveBytes);
        QVERIFY(disk.fill());

        // Without its reserve the file cannot be written at all: the disk is truly full.
        {
            QVERIFY(QFile::rename(reserve, reserve + QStringLiteral(".away")));
            KeptCalls bare;
            bare.setPath(path);
            FinishedCall x;
            x.start = 45356.5;
            x.finish = 45356.6;
            QVERIFY(!bare.add(x, &error));
            QVERIFY2(error.contains(QStringLiteral("No space left")), qPrintable(error));
            QVERIFY(!QFile::exists(path)); // nothing empty left behind
            QVERIFY(QFile::rename(reserve + QStringLiteral(".away"), reserve));
        }

        KeptCalls kept;
        kept.setPath(path);
        QList<FinishedCall> calls;
        for (int i = 0; i < 40; ++i) {
            FinishedCall call;
            call.start = 45356.5 + i / 100.0;
            call.finish = call.start + 0.001;
            call.choice = CallChoice{QStringLiteral("Contact %1").arg(i), QStringLiteral("Fax")};
            QVERIFY2(kept.add(call, &error), qPrintable(QStringLiteral("call %1: %2").arg(i).arg(error)));
            calls.append(call);
        }
        KeptCalls back;
        back.setPath(path);
        QVERIFY2(back.load(&error), qPrintable(error));
        QCOMPARE(back.calls().size(), calls.size());
        for (int i = 0; i < calls.size(); ++i) {
            QCOMPARE(back.calls()[i].start, calls[i].start);
            QCOMPARE(back.calls()[i].choice, calls[i].choice);
        }

        // Room again: the calls are crossed off, the file goes and the reserve is made anew.
        disk.empty();
        for (int i = 0; i < calls.size(); ++i)
            QVERIFY2(kept.removeFront(&error), qPrintable(error));
        QVERIFY(!QFile::exists(path));
        QCOMPARE(QFileInfo(reserve).size(), KeptCalls::kReserveBytes);
    }
};

TALLICOR_TEST_MAIN_CORE(TestKeptCalls)
#include "test_keptcalls.moc"
