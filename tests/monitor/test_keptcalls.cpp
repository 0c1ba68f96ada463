#include "monitor/KeptCalls.h"
#include "support/TestMain.h"

#include <QFile>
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

    // A line cut short by a crash is no call; a line that cannot be read stays in the file for a
    // person, whatever is crossed off around it; the file goes once only calls were in it.
    void whatTheFileKeeps()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Modem Calls.mdb.kept.txt"));
        FinishedCall a, b;
        a.start = 45356.5;
        a.finish = 45356.6;
        b.start = 45357.5;
        b.finish = 45357.6;
        const QByteArray hand = "written here by hand\n";
        QVERIFY(write(path, "# note\n" + KeptCalls::lineFor(a).toUtf8() + '\n' + hand
                                + KeptCalls::lineFor(b).toUtf8().left(20)));
        KeptCalls kept;
        kept.setPath(path);
        QString error;
        QVERIFY(kept.load(&error));
        QCOMPARE(kept.calls().size(), 1);
        QCOMPARE(kept.front().start, a.start);

        QVERIFY(kept.add(b, &error));
        KeptCalls again;
        again.setPath(path);
        QVERIFY(again.load(&error));
        QCOMPARE(again.calls().size(), 2); // the call added after the cut line is whole

        QVERIFY(kept.removeFront(&error));
        QByteArray now = read(path);
        QVERIFY(now.contains(hand));
        QVERIFY(now.contains(KeptCalls::lineFor(b).toUtf8() + '\n'));
        QVERIFY(!now.contains(KeptCalls::lineFor(a).toUtf8()));
        QVERIFY(kept.removeFront(&error));
        QCOMPARE(read(path).contains(hand), true);

        QTemporaryDir other;
        const QString fresh = other.filePath(QStringLiteral("k.txt"));
        KeptCalls only;
        only.setPath(fresh);
        QVERIFY(only.add(a, &error));
        QVERIFY(read(fresh).startsWith("# "));
        QVERIFY(only.removeFront(&error));
        QVERIFY(!QFile::exists(fresh));
    }
};

TALLICOR_TEST_MAIN_CORE(TestKeptCalls)
#include "test_keptcalls.moc"
