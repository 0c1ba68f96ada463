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
#include <QFileInfo>
#include <QRegularExpression>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

extern char** environ;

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

// The printed date comes from the clock, and two runs may see different minutes.
QByteArray withoutPrintedTime(const QByteArray& report)
{
    static const QRegularExpression printed(QStringLiteral("Printed \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d"));
    return QString::fromUtf8(report).replace(printed, QStringLiteral("Printed")).toUtf8();
}

// The tool started with its standard output into a pipe that the test holds and reads only
// when it says so (shrunk to one page, so that a little output fills it), or closed; standard
// error into a file.
class Spawned
{
public:
    enum Output { Pipe, Closed };

    Spawned(const QStringList& args, const QString& tmp, Output output = Pipe)
    {
        m_errPath = m_errDir.filePath(QStringLiteral("err"));
        if (output == Pipe) {
            if (::pipe2(m_pipe, O_CLOEXEC) != 0)
                return;
            m_pipeSize = ::fcntl(m_pipe[0], F_SETPIPE_SZ, 4096);
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (output == Pipe)
            posix_spawn_file_actions_adddup2(&actions, m_pipe[1], STDOUT_FILENO);
        else
            posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
        const QByteArray err = QFile::encodeName(m_errPath);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        QList<QByteArray> argv{QByteArray(REPORT_TOOL)};
        for (const QString& a : args)
            argv.append(a.toUtf8());
        std::vector<char*> raw;
        for (QByteArray& a : argv)
            raw.push_back(a.data());
        raw.push_back(nullptr);
        QList<QByteArray> envs{"TMPDIR=" + QFile::encodeName(tmp)};
        for (char** e = ::environ; *e; ++e) {
            if (std::strncmp(*e, "TMPDIR=", 7) != 0)
                envs.append(QByteArray(*e));
        }
        std::vector<char*> env;
        for (QByteArray& e : envs)
            env.push_back(e.data());
        env.push_back(nullptr);
        if (::posix_spawn(&m_pid, raw[0], &actions, nullptr, raw.data(), env.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (m_pipe[1] >= 0)
            ::close(m_pipe[1]);
        m_pipe[1] = -1;
    }
    ~Spawned()
    {
        if (m_pid > 0 && !m_exited) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        closePipe();
    }

    bool isValid() const { return m_pid > 0 && (m_pipe[0] >= 0 || m_pipeSize == 0); }
    pid_t pid() const { return m_pid; }
    int pipeSize() const { return m_pipeSize; }
    int exitCode() const { return m_status; }
    QString err() const { return QString::fromUtf8(readAll(m_errPath)); }

    // True once the pipe holds all it can while the tool still runs.
    bool waitUntilThePipeIsFull(int ms)
    {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < ms && !exited()) {
            int queued = 0;
            if (::ioctl(m_pipe[0], FIONREAD, &queued) == 0 && queued >= m_pipeSize)
                return true;
            QThread::msleep(5);
        }
        return false;
    }
    bool waitForExit(int ms)
    {
        QElapsedTimer waited;
        waited.start();
        while (!exited() && waited.elapsed() < ms)
            QThread::msleep(5);
        return m_exited;
    }
    // What is in the pipe now, up to max bytes (all when max is 0).
    QByteArray readPipe(int max = 0)
    {
        QByteArray got;
        char buffer[4096];
        const int flags = ::fcntl(m_pipe[0], F_GETFL);
        ::fcntl(m_pipe[0], F_SETFL, flags | O_NONBLOCK);
        for (;;) {
            const size_t want = max > 0 ? std::min<size_t>(sizeof buffer, size_t(max - got.size())) : sizeof buffer;
            if (want == 0)
                break;
            const ssize_t n = ::read(m_pipe[0], buffer, want);
            if (n <= 0)
                break;
            got.append(buffer, n);
        }
        ::fcntl(m_pipe[0], F_SETFL, flags);
        return got;
    }
    void closePipe()
    {
        if (m_pipe[0] >= 0)
            ::close(m_pipe[0]);
        m_pipe[0] = -1;
    }

private:
    bool exited()
    {
        if (m_exited || m_pid <= 0)
            return m_exited;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_exited = true;
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return m_exited;
    }

    pid_t m_pid = -1;
    int m_pipe[2] = {-1, -1};
    int m_pipeSize = 0;
    bool m_exited = false;
    int m_status = -1;
    QTemporaryDir m_errDir; // standard error's file, out of the tool's temporary folder
    QString m_errPath;
};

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

    // Standard output gets the report as it is written, byte for byte what --output writes, into
    // a pipe and into a file alike; nothing is left in the temporary folder.
    void streamsWhatTheFileHolds_data()
    {
        QTest::addColumn<QString>("type");
        QTest::newRow("Comma Separated") << "Comma Separated";
        QTest::newRow("Text Format") << "Text Format";
        QTest::newRow("Tab Separated Text") << "Tab Separated Text";
    }
    void streamsWhatTheFileHolds()
    {
        QFETCH(QString, type);
        QVERIFY(fillMany(m_many, 20000));
        QTemporaryDir dir;
        QTemporaryDir tmp;
        const QStringList args = QStringList{"--database", m_many.path(), "--type", type, "Calls by Name"};
        const QString file = dir.filePath(QStringLiteral("report"));
        const Run written = runTool(args + QStringList{"--output", file});
        QVERIFY2(written.exitCode == 0, qPrintable(written.err));
        const QByteArray expected = withoutPrintedTime(readAll(file));
        QVERIFY(expected.size() > 500000);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), tmp.path());
        for (const bool toFile : {false, true}) {
            QProcess p;
            p.setProcessEnvironment(env);
            const QString out = dir.filePath(QStringLiteral("stdout"));
            if (toFile)
                p.setStandardOutputFile(out);
            p.start(QStringLiteral(REPORT_TOOL), args);
            QVERIFY(p.waitForFinished(60000));
            QCOMPARE(p.exitStatus(), QProcess::NormalExit);
            QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
            QCOMPARE(p.readAllStandardError(), QByteArray());
            QVERIFY(withoutPrintedTime(toFile ? readAll(out) : p.readAllStandardOutput()) == expected);
        }
        QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // Ctrl+C or kill while the report waits on a reader that reads nothing (its pipe full): the
    // run ends at once with the signal's status and says that what came out is incomplete; what
    // did come out is the start of the report, and nothing is left in the temporary folder.
    void aSignalWhileStreamingEndsTheRunAtOnce_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("name");
        QTest::newRow("Ctrl+C") << int(SIGINT) << "SIGINT";
        QTest::newRow("kill") << int(SIGTERM) << "SIGTERM";
        QTest::newRow("a closed terminal") << int(SIGHUP) << "SIGHUP";
    }
    void aSignalWhileStreamingEndsTheRunAtOnce()
    {
        QFETCH(int, signal);
        QFETCH(QString, name);
        QVERIFY(fillMany(m_many, 20000));
        QTemporaryDir tmp;
        const QByteArray whole = reportFile({"--database", m_many.path(), "Calls by Name"});
        Spawned tool({"--database", m_many.path(), "Calls by Name"}, tmp.path());
        QVERIFY(tool.isValid());
        // Held: every byte the pipe can take is in it, and the rest is still to come.
        QVERIFY2(tool.waitUntilThePipeIsFull(60000), "the report never filled its pipe");
        QCOMPARE(::kill(tool.pid(), signal), 0);
        QVERIFY2(tool.waitForExit(30000), "the report went on waiting for its reader");
        QCOMPARE(tool.exitCode(), 128 + signal);
        QVERIFY2(tool.err().contains(QStringLiteral("The report was stopped by %1; what was written to standard output "
                                                    "is incomplete.").arg(name)),
                 qPrintable(tool.err()));
        const QByteArray got = tool.readPipe();
        QVERIFY(got.size() >= tool.pipeSize());
        QVERIFY(got.size() < whole.size());
        QVERIFY(whole.startsWith(got));
        QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // The reader goes away part way (| head): the run ends with status 1 and says why, and the
    // closed pipe is no signal that kills it.
    void aReaderThatGoesAwayIsTold()
    {
        QVERIFY(fillMany(m_many, 20000));
        QTemporaryDir tmp;
        Spawned tool({"--database", m_many.path(), "Calls by Name"}, tmp.path());
        QVERIFY(tool.isValid());
        QVERIFY2(tool.waitUntilThePipeIsFull(60000), "the report never filled its pipe");
        QVERIFY(reportFile({"--database", m_many.path(), "Calls by Name"}).startsWith(tool.readPipe(100)));
        tool.closePipe();
        QVERIFY2(tool.waitForExit(30000), "the report went on after its reader had gone");
        QCOMPARE(tool.exitCode(), 1);
        QVERIFY2(tool.err().contains(QLatin1String("The report could not be written to standard output: the program "
                                                   "reading it stopped reading (Broken pipe). What was written to "
                                                   "standard output is incomplete.")),
                 qPrintable(tool.err()));
        QVERIFY2(tool.err().count(QLatin1Char('\n')) == 1, qPrintable(tool.err()));
    }

    // Started with standard output closed, the report says so and runs nothing: the file that
    // would take the descriptor's number, the call database, is left as it was.
    void aClosedStandardOutputIsTold()
    {
        TestDatabase db;
        QVERIFY(fillMany(db, 200));
        QVERIFY(db.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")));
        const QByteArray before = readAll(db.path());
        QTemporaryDir tmp;
        Spawned tool({"--database", db.path(), "Calls by Name"}, tmp.path(), Spawned::Closed);
        QVERIFY(tool.isValid());
        QVERIFY(tool.waitForExit(60000));
        QCOMPARE(tool.exitCode(), 1);
        QVERIFY2(tool.err().contains(QLatin1String("Standard output is closed, so the report has nowhere to go; name a "
                                                   "file with --output.")),
                 qPrintable(tool.err()));
        QCOMPARE(readAll(db.path()), before);
        // With --output it has somewhere to go.
        const QString out = tmp.filePath(QStringLiteral("calls.csv"));
        Spawned named({"--database", db.path(), "--output", out, "Calls by Name"}, tmp.path(), Spawned::Closed);
        QVERIFY(named.waitForExit(60000));
        QVERIFY2(named.exitCode() == 0, qPrintable(named.err()));
        QVERIFY(readAll(out).size() > 200 * 20);
        QCOMPARE(readAll(db.path()), before);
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

    // The report the arguments ask for, written to a file of its own and read back.
    static QByteArray reportFile(const QStringList& args)
    {
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("report"));
        const Run r = runTool(args + QStringList{"--output", out});
        return r.exitCode == 0 ? readAll(out) : QByteArray();
    }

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
