// tallicor-report run as scripts run it: its arguments, its exit status, what it writes and
// what it leaves behind when it cannot.
#include "ReportFixture.h"
#include "support/TestMain.h"
#include "support/ThrowawayUser.h"

#include <QProcess>
#include <QTemporaryDir>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace reportfixture;

namespace {

struct Run
{
    int exitCode = -1;
    QByteArray out;
    QString err;
};

Run runTool(const QStringList& args, const QString& home = QString())
{
    QProcess p;
    if (!home.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        p.setProcessEnvironment(env);
    }
    p.start(QStringLiteral(REPORT_TOOL), args);
    Run r;
    if (!p.waitForFinished(60000))
        return r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

const QStringList kWindowDates = {"--from", "1996-01-01", "--to", "2002-12-31"};

} // namespace

class TestReportCli : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_db.isValid());
        QVERIFY(fillSmallLog(m_db));
        // What four of those calls moved on a network line; one before the dates, one after.
        QVERIFY(m_db.exec(QStringLiteral("INSERT INTO \"Call Traffic\" VALUES (?, 1200000, 3400000), (?, 0, 7), "
                                         "(?, 98765432109, 12345678901), (?, 5, 5), (?, 1, 1)"),
                          {at(1996, 1, 1, 0, 0, 10), at(1996, 1, 2, 23, 59, 30), at(1996, 2, 29, 10, 0, 0),
                           at(1995, 12, 31, 12, 0, 0), at(2003, 1, 1, 8, 0, 0)}));
        QVERIFY(m_out.isValid());
    }

    // The same engine and templates as the report window: the golden files come out.
    void writesWhatTheReportWindowWrites_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("golden");
        QTest::addColumn<bool>("toFile");
        QTest::newRow("to standard output, Comma Separated by default") << QStringList{"Calls by Name"} << "by-name.csv" << false;
        QTest::newRow("Tab Separated to a file") << QStringList{"--type", "Tab Separated", "Calls by Name"} << "by-name.tsv" << true;
        QTest::newRow("DIF Format, every call") << QStringList{"--type", "DIF Format", "Every Call"} << "ocxmdb.dif" << false;
        QTest::newRow("Text Format by date") << QStringList{"--type", "Text Format", "Calls by Date"} << "by-date.txt" << true;
        QTest::newRow("Data by Month, Text Format") << QStringList{"--type", "Text Format", "Data by Month"} << "data-by-month.txt" << true;
        QTest::newRow("Data by Month, Comma Separated") << QStringList{"Data by Month"} << "data-by-month.csv" << false;
    }
    void writesWhatTheReportWindowWrites()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, golden);
        QFETCH(bool, toFile);
        const QString path = m_out.filePath(golden);
        QStringList all = kWindowDates + QStringList{"--database", m_db.path()};
        if (toFile)
            all += QStringList{"--output", path};
        const Run r = runTool(all + args);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.err, QString());
        QByteArray got = toFile ? readAll(path) : r.out;
        QByteArray expected = readAll(goldenPath(golden));
        // The printed date comes from the clock; the golden files were printed at a fixed one.
        if (golden.endsWith(QLatin1String(".txt"))) {
            const QRegularExpression printed(QStringLiteral("Printed \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d"));
            got = QString::fromUtf8(got).replace(printed, QStringLiteral("Printed")).toUtf8();
            expected = QString::fromUtf8(expected).replace(printed, QStringLiteral("Printed")).toUtf8();
        }
        QCOMPARE(got, expected);
        if (toFile)
            QVERIFY(r.out.isEmpty());
    }

    void defaultDatesEndThisYear()
    {
        const QDate today = QDate::currentDate();
        TestDatabase db;
        const double noon = at(today.year(), today.month(), today.day(), 12);
        QVERIFY(addCall(db, "Today", noon, noon + 1.0 / 1440, 1.0, "Fax", 0.5));
        QVERIFY(addCall(db, "Too early", at(1995, 12, 31, 12), at(1995, 12, 31, 12, 1), 1.0, "Fax", 0.5));
        const Run r = runTool({"--database", db.path(), "Calls by Name"});
        QCOMPARE(r.exitCode, 0);
        QVERIFY(r.out.contains("\r\nToday,"));
        QVERIFY(!r.out.contains("Too early"));
    }

    void homeFolderInTheOutputPath()
    {
        QTemporaryDir home;
        const Run r = runTool(kWindowDates + QStringList{"--database", m_db.path(), "--output", "~/reports/by name.csv", "Calls by Name"},
                              home.path());
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(readAll(home.filePath(QStringLiteral("reports/by name.csv"))), readAll(goldenPath(QStringLiteral("by-name.csv"))));
    }

    // Bad arguments: status 2 and a word on what is wrong; a failed run: status 1 and the
    // engine's message. Neither leaves a file, nor touches one already there.
    void failuresLeaveNoFile_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("said");
        QTest::newRow("no report") << QStringList{} << 2 << "Name the report to run";
        QTest::newRow("two reports") << QStringList{"Calls", "by Name"} << 2 << "Name one report only";
        QTest::newRow("unknown option") << QStringList{"--colour", "red", "Calls by Name"} << 2 << "Unknown option";
        QTest::newRow("file type not as listed") << QStringList{"--type", "CSV", "Calls by Name"} << 2
                                                 << "The file type \"CSV\" is not known; it is one of \"Comma Separated\"";
        QTest::newRow("no such day") << QStringList{"--from", "1997-02-29", "Calls by Name"} << 2
                                     << "The from-date \"1997-02-29\" is not a date";
        QTest::newRow("not the date form") << QStringList{"--to", "31/12/2002", "Calls by Name"} << 2 << "The to-date";
        QTest::newRow("missing database") << QStringList{"--database", "/nonexistent/Modem Calls.mdb", "Calls by Name"} << 1
                                          << "The call database \"/nonexistent/Modem Calls.mdb\" was not found";
    }
    void failuresLeaveNoFile()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, said);
        QTemporaryDir dir;
        const QString kept = dir.filePath(QStringLiteral("kept.csv"));
        QFile f(kept);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("what was there");
        f.close();
        QStringList all{"--output", kept};
        if (!args.contains(QStringLiteral("--database")))
            all += QStringList{"--database", m_db.path()};
        const Run r = runTool(all + args);
        QCOMPARE(r.exitCode, status);
        QVERIFY2(r.err.contains(said), qPrintable(r.err));
        QVERIFY(r.out.isEmpty());
        QCOMPARE(readAll(kept), QByteArray("what was there"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"kept.csv"});

        // To standard output, nothing at all.
        const Run s = runTool(args.contains(QStringLiteral("--database")) ? args : QStringList{"--database", m_db.path()} + args);
        QCOMPARE(s.exitCode, status);
        QVERIFY(s.out.isEmpty());
    }

    // Standard output gets the report as it is made: no copy is kept in the temporary folder
    // meanwhile, and output that cannot be written is told, with status 1.
    void standardOutputIsStreamed()
    {
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), tmp.path());
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(REPORT_TOOL), kWindowDates + QStringList{"--database", m_db.path(), "Calls by Name"});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(p.readAllStandardOutput(), readAll(goldenPath(QStringLiteral("by-name.csv"))));
        QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());

        if (!QFileInfo::exists(QStringLiteral("/dev/full")))
            QSKIP("there is no /dev/full to refuse the output");
        QProcess full;
        full.setStandardOutputFile(QStringLiteral("/dev/full"));
        full.start(QStringLiteral(REPORT_TOOL), kWindowDates + QStringList{"--database", m_db.path(), "Calls by Name"});
        QVERIFY(full.waitForFinished(60000));
        QCOMPARE(full.exitStatus(), QProcess::NormalExit);
        QCOMPARE(full.exitCode(), 1);
        const QString err = QString::fromUtf8(full.readAllStandardError());
        QVERIFY2(err.contains(QStringLiteral("could not be written to standard output")), qPrintable(err));
    }

    // --output names a FIFO, a device, or a link another user planted in /tmp: the first two
    // are written to and stay what they are; the link is refused and its target left alone.
    void outputThatIsNoPlainFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a FIFO a program reads") << "fifo";
        QTest::newRow("a device") << "device";
        QTest::newRow("another user's link in a shared folder") << "planted";
    }
    void outputThatIsNoPlainFile()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("out"));
        const QByteArray name = QFile::encodeName(path);
        const QByteArray golden = readAll(goldenPath(QStringLiteral("by-name.csv")));
        const QStringList args = kWindowDates + QStringList{"--database", m_db.path(), "--output", path, "Calls by Name"};
        if (kind == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(name.constData(), 0600), 0);
            const int reader = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            QVERIFY(reader >= 0);
            const Run r = runTool(args);
            QByteArray got(int(golden.size()) + 1, '\0');
            const ssize_t n = ::read(reader, got.data(), size_t(got.size()));
            ::close(reader);
            QVERIFY2(r.exitCode == 0, qPrintable(r.err));
            QCOMPARE(got.left(int(qMax<ssize_t>(n, 0))), golden);
            QVERIFY(QFileInfo(path).exists() && !QFileInfo(path).isFile());
        } else if (kind == QLatin1String("device")) {
            if (::geteuid() != 0)
                QSKIP("only root makes a device node, and only root could have replaced /dev/null");
            QCOMPARE(::mknod(name.constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
            const Run r = runTool(args);
            QVERIFY2(r.exitCode == 0, qPrintable(r.err));
            struct stat st{};
            QCOMPARE(::lstat(name.constData(), &st), 0);
            QVERIFY(S_ISCHR(st.st_mode));
        } else {
            testsupport::ThrowawayUser other(QStringLiteral("tlcplant"));
            if (!other.problem().isEmpty())
                QSKIP(qPrintable(other.problem()));
            const QString shared = dir.filePath(QStringLiteral("tmp"));
            QVERIFY(QDir().mkdir(shared));
            QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
            const QString precious = dir.filePath(QStringLiteral("precious"));
            QFile f(precious);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("mine") == 4);
            f.close();
            const QString link = shared + QStringLiteral("/x.csv");
            QVERIFY(QFile::link(precious, link));
            QCOMPARE(::lchown(QFile::encodeName(link).constData(), other.uid(), other.gid()), 0);
            const Run r = runTool(kWindowDates + QStringList{"--database", m_db.path(), "--output", link, "Calls by Name"});
            QCOMPARE(r.exitCode, 1);
            QVERIFY2(r.err.contains(QLatin1String("symbolic link that another user made")), qPrintable(r.err));
            QCOMPARE(readAll(precious), QByteArray("mine"));
        }
    }

private:
    TestDatabase m_db;
    QTemporaryDir m_out;
};

TALLICOR_TEST_MAIN_CORE(TestReportCli)
#include "test_report_cli.moc"
