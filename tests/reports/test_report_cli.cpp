// tallicor-report run as scripts run it: its arguments, its exit status, what it writes and
// what it leaves behind when it cannot.
#include "ReportFixture.h"
#include "support/ShellLock.h"
#include "support/TestMain.h"
#include "support/ThrowawayUser.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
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
        QTest::newRow("from after to") << QStringList{"--from", "2002-12-31", "--to", "1996-01-01", "Calls by Name"} << 2
                                       << "The from-date 2002-12-31 is after the to-date 1996-01-01, so no call could be selected.";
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

    // --help (and -h) is an answer, not a mistake: the usage and what each option takes, on
    // standard output, with status 0 and nothing run.
    void helpPrintsTheUsage()
    {
        for (const char* option : {"--help", "-h"}) {
            const Run r = runTool({QString::fromLatin1(option)});
            QCOMPARE(r.exitCode, 0);
            QCOMPARE(r.err, QString());
            QVERIFY2(r.out.startsWith("usage: tallicor-report [--from YYYY-MM-DD]"), r.out.constData());
            for (const char* word : {"--to YYYY-MM-DD", "--type TYPE", "\"Tab Separated Text\"", "--database FILE", "Exit status"})
                QVERIFY2(r.out.contains(word), word);
        }
    }

    // Ctrl+C or kill while a report is written to standard output: the run ends with the
    // signal's status and its scratch folder is gone. The tool is held writing into a pipe
    // that is not read, so the signal finds it there.
    void aSignalWhileWritingToStandardOutputLeavesNothing()
    {
        QVERIFY(fillMany(m_many, 20000));
        QTemporaryDir tmp;
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), tmp.path());
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(REPORT_TOOL), kWindowDates + QStringList{"--database", m_many.path(), "Calls by Name"});
        // Its first bytes: the report is complete in the scratch folder, and more than a pipe
        // holds is still to come, so the tool waits on the pipe from here on.
        QVERIFY(p.waitForReadyRead(60000));
        QVERIFY(p.bytesAvailable() > 0);
        const QStringList scratch = QDir(tmp.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QVERIFY(!scratch.isEmpty());
        for (const QString& name : scratch)
            QVERIFY2(name.startsWith(QLatin1String("tallicor-report-")), qPrintable(name));
        QVERIFY(p.state() == QProcess::Running);
        ::kill(pid_t(p.processId()), SIGINT);
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 128 + SIGINT);
        QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // SIGTERM while the report is being written to a file in a folder it made: the file and
    // the folder go, and so does the scratch folder. The signal must find the run going; a run
    // that had already ended by then is tried again, a few times at most.
    void aSignalWhileWritingAFileLeavesNothing()
    {
        QVERIFY(fillMany(m_many, 300000));
        QTemporaryDir tmp;
        QTemporaryDir out;
        const QString made = out.filePath(QStringLiteral("made"));
        bool caught = false;
        for (int attempt = 1; attempt <= 5 && !caught; ++attempt) {
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("TMPDIR"), tmp.path());
            p.setProcessEnvironment(env);
            p.start(QStringLiteral(REPORT_TOOL), QStringList{"--database", m_many.path(), "--type", "Text Format", "--output",
                                                             made + QStringLiteral("/by name/report.txt"), "Calls by Name"});
            QVERIFY(p.waitForStarted());
            // The folder made for the file is there once the report is being written.
            QElapsedTimer waited;
            waited.start();
            while (!QFileInfo::exists(made) && p.state() == QProcess::Running && waited.elapsed() < 60000)
                QThread::usleep(500);
            ::kill(pid_t(p.processId()), SIGTERM);
            QVERIFY(p.waitForFinished(30000));
            QCOMPARE(p.exitStatus(), QProcess::NormalExit);
            if (p.exitCode() == 0) {
                qInfo("attempt %d: the report was written before the signal came", attempt);
                QVERIFY(QDir(made).removeRecursively());
                continue;
            }
            caught = true;
            QVERIFY2(p.exitCode() == 128 + SIGTERM, p.readAllStandardError().constData());
            QVERIFY2(!QFileInfo::exists(made), "the folder made for the report was left");
            QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
            QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        }
        QVERIFY2(caught, "the report ended before every signal");
    }

    // A call database the report cannot read is told by what is wrong with it, in the tool's
    // own words, with what to do; nothing is written.
    void anUnreadableDatabaseIsToldByItsFault_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("said");
        QTest::newRow("a damaged page") << "page"
                                        << "the file is damaged (database disk image is malformed); the calls that can "
                                           "still be read are recovered into a new file with tallicor-mkdb --recover";
        QTest::newRow("cut short") << "truncated" << "the file is damaged (database disk image is malformed)";
        QTest::newRow("no database") << "text" << "it is not a call database (file is not a database)";
        QTest::newRow("locked by another program")
            << "locked" << "another program keeps it locked (database is locked); close that program or wait until it is "
                           "done, then run the report again";
    }
    void anUnreadableDatabaseIsToldByItsFault()
    {
        QFETCH(QString, fault);
        QFETCH(QString, said);
        TestDatabase db;
        QVERIFY(fillMany(db, 5000));
        QVERIFY(db.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")));
        QTemporaryDir dir;
        const QString copy = dir.filePath(QStringLiteral("Modem Calls.mdb"));
        QVERIFY(QFile::copy(db.path(), copy));
        QFile f(copy);
        ShellLock lock;
        if (fault == QLatin1String("page")) {
            const QList<QVariantMap> leaves = db.rows(QStringLiteral(
                "SELECT pageno FROM dbstat WHERE name = 'OutBoundData' AND pagetype = 'leaf' ORDER BY pageno"));
            if (leaves.size() < 10)
                QSKIP("this SQLite has no dbstat table to find a page of the call log with");
            const qint64 page = leaves.at(leaves.size() / 2).value(QStringLiteral("pageno")).toLongLong();
            QVERIFY(f.open(QIODevice::ReadWrite) && f.seek((page - 1) * 4096));
            QVERIFY(f.write(QByteArray(4096, '\x5a')) == 4096);
            f.close();
        } else if (fault == QLatin1String("truncated")) {
            QVERIFY(f.resize(f.size() / 2));
        } else if (fault == QLatin1String("text")) {
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(QByteArray(8192, 'x')) == 8192);
            f.close();
        } else {
            // A writer in the rollback journal's way: its exclusive lock keeps every reader out.
            TestDatabase other(dir.path());
            Q_UNUSED(other);
            bool ok = false;
            {
                QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("journal"));
                c.setDatabaseName(copy);
                ok = c.open() && QSqlQuery(c).exec(QStringLiteral("PRAGMA journal_mode=DELETE"));
                c.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("journal"));
            QVERIFY(ok);
            QString why;
            bool skip = false;
            if (!lock.start(copy, &why, &skip, "BEGIN EXCLUSIVE")) {
                if (skip)
                    QSKIP(qPrintable(why));
                QFAIL(qPrintable(why));
            }
        }
        const QString out = dir.filePath(QStringLiteral("made/report.csv"));
        const Run r = runTool({"--database", copy, "--output", out, "Calls by Name"});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(said), qPrintable(r.err));
        QVERIFY2(r.err.count(QLatin1Char('\n')) == 1, qPrintable(r.err));
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("made"))));
    }

    // A full disk is told as one, not as the file's cancelled write: a small filesystem of its
    // own (root only) fills up under the report, and nothing is left on it.
    void aFullDiskIsToldAsOne()
    {
        if (::geteuid() != 0)
            QSKIP("mounting a small filesystem needs root");
        QVERIFY(fillMany(m_many, 20000));
        QTemporaryDir mount;
        if (QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                        QStringLiteral("size=64k"), QStringLiteral("tallicor-full"), mount.path()})
            != 0)
            QSKIP("no small filesystem can be mounted here");
        auto unmount = qScopeGuard([&] { QProcess::execute(QStringLiteral("umount"), {mount.path()}); });
        const QString out = mount.filePath(QStringLiteral("calls.csv"));
        const Run r = runTool({"--database", m_many.path(), "--output", out, "Calls by Name"});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(QStringLiteral("The report could not be written to \"%1\": there is no space left on the "
                                               "device that holds it (No space left on device); make room there or write "
                                               "the report elsewhere.")
                                    .arg(out)),
            qPrintable(r.err));
        QVERIFY(!r.err.contains(QLatin1String("canceled")));
        QCOMPARE(QDir(mount.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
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
    TestDatabase m_many; // as many calls as a test needs, filled once
    QTemporaryDir m_out;

    // Fills m_many up to count calls of a few contacts.
    static bool fillMany(TestDatabase& db, int count)
    {
        return db.isValid()
            && db.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT (SELECT count(*) FROM OutBoundData) + 1 UNION ALL "
                                      "SELECT i + 1 FROM n WHERE i < %1) "
                                      "INSERT INTO OutBoundData (Name, Start, Finish, Length, TypeOfCall, StartTime, FinishTime, "
                                      "LocalCall) SELECT 'Caller ' || (i % 500), 36000 + i / 200.0, 36000.01 + i / 200.0, 14, "
                                      "'Internet', '10:00', '10:14', i * 0.01 FROM n WHERE i <= %1")
                           .arg(count));
    }
};

TALLICOR_TEST_MAIN_CORE(TestReportCli)
#include "test_report_cli.moc"
