// tallicor-mkdb --recover on call databases with damaged pages, and the recovery recipe of the
// README and the help run as a user would paste it: what is recovered, that the damaged file
// is never changed, and that nothing replaces the log unless it holds every call that was read.
#include "support/TestMain.h"

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <sqlite3.h>

namespace {

const QString kLog = QStringLiteral("Modem Calls.mdb");
const QString kRecovered = QStringLiteral("Modem Calls recovered.mdb");
constexpr int kCalls = 3000;

struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

Run run(const QString& program, const QStringList& args, const QString& folder)
{
    QProcess p;
    p.setWorkingDirectory(folder);
    p.start(program, args);
    Run r;
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.exitCode = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

QString mkdb()
{
    return QDir(qEnvironmentVariable("TALLICOR_BUNDLE_DIR")).filePath(QStringLiteral("tallicor-mkdb"));
}

QByteArray digest(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
}

// Runs SQL on a file through SQLite's own interface; the first column of each row, as text.
QStringList query(const QString& path, const QString& sql, bool* ok = nullptr)
{
    sqlite3* db = nullptr;
    QStringList rows;
    bool fine = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK;
    sqlite3_stmt* stmt = nullptr;
    fine = fine && sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &stmt, nullptr) == SQLITE_OK;
    int rc = SQLITE_DONE;
    while (fine && (rc = sqlite3_step(stmt)) == SQLITE_ROW)
        rows << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    fine = fine && rc == SQLITE_DONE;
    if (!fine)
        qWarning("%s: %s", qPrintable(sql), sqlite3_errmsg(db));
    sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
    if (ok)
        *ok = fine;
    return rows;
}

// Every call of a log as one line of text, by ID.
QStringList calls(const QString& path)
{
    return query(path, QStringLiteral("SELECT ID || '|' || quote(Name) || '|' || quote(Start) || '|' || quote(Finish) || '|' "
                                      "|| quote(Length) || '|' || quote(TypeOfCall) || '|' || quote(LocalCall) "
                                      "FROM OutBoundData ORDER BY ID"));
}

// A folder holding a call database made by tallicor-mkdb with kCalls calls and a contact,
// all in the file itself (no write-ahead log left).
bool makeLog(const QString& folder)
{
    if (run(mkdb(), {kLog}, folder).exitCode != 0)
        return false;
    bool ok = false;
    const QString path = QDir(folder).filePath(kLog);
    query(path, QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                               "INSERT INTO OutBoundData (Name, Start, Finish, Length, TypeOfCall, StartTime, FinishTime, "
                               "LocalCall) SELECT 'Caller ' || i, 40000 + i / 100.0, 40000.01 + i / 100.0, 14, 'Internet', "
                               "'10:00', '10:14', i * 0.0125 FROM n")
                    .arg(kCalls),
        &ok);
    if (!ok)
        return false;
    query(path, QStringLiteral("INSERT INTO OutBound (Name, LocalCall, \"Timed?\") VALUES ('Zoë', 0.3, -1)"), &ok);
    if (!ok)
        return false;
    query(path, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"), &ok);
    return ok;
}

// Overwrites a page of the file with noise; page 1 is the file's header and list of tables.
bool damagePage(const QString& path, int page)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite) || !f.seek(qint64(page - 1) * 4096))
        return false;
    QByteArray noise(4096, '\0');
    quint32 x = 0x9E3779B9u * quint32(page);
    for (char& c : noise) {
        x = x * 1664525u + 1013904223u;
        c = char(x >> 24);
    }
    return f.write(noise) == noise.size();
}

// A leaf page in the middle of the call log and how many calls it holds.
QPair<int, int> middleLeaf(const QString& path)
{
    const QStringList leaves = query(path, QStringLiteral("SELECT pageno || ' ' || ncell FROM dbstat WHERE name = 'OutBoundData' "
                                                          "AND pagetype = 'leaf' ORDER BY pageno"));
    if (leaves.size() < 10)
        return {0, 0};
    const QStringList middle = leaves.at(leaves.size() / 2).split(QLatin1Char(' '));
    return {middle.at(0).toInt(), middle.at(1).toInt()};
}

// The shell recipe of the README that holds the given command: the fenced block's text.
QString readmeRecipe(const QString& command)
{
    QFile f(QDir(qEnvironmentVariable("TALLICOR_SOURCE_DIR")).filePath(QStringLiteral("README.md")));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(f.readAll());
    static const QRegularExpression block(QStringLiteral("```sh\\n(.*?)```"), QRegularExpression::DotMatchesEverythingOption);
    for (auto it = block.globalMatch(text); it.hasNext();) {
        const QString code = it.next().captured(1);
        if (code.contains(command))
            return code;
    }
    return {};
}

} // namespace

class TestRecover : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(mkdb()).isExecutable(), qPrintable(mkdb()));
        QTemporaryDir dir;
        QVERIFY(makeLog(dir.path()));
        if (middleLeaf(dir.filePath(kLog)).first == 0)
            QSKIP("this SQLite has no dbstat table to find a page of the call log with");
    }

    // A damaged page in the middle of the log: every call on the other pages is recovered
    // value for value, the calls on that page alone are lost and counted, and the damaged
    // file is byte for byte as it was.
    void theCallsOnUndamagedPagesAreRecovered()
    {
        QTemporaryDir dir;
        QVERIFY(makeLog(dir.path()));
        const QString log = dir.filePath(kLog);
        const QStringList before = calls(log);
        QCOMPARE(before.size(), kCalls);
        const auto [page, onPage] = middleLeaf(log);
        QVERIFY(page > 0 && onPage > 0);
        QVERIFY(damagePage(log, page));
        const QByteArray damaged = digest(log);

        const Run r = run(mkdb(), {QStringLiteral("--recover"), kLog}, dir.path());
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QCOMPARE(digest(log), damaged);
        QVERIFY(!QFileInfo::exists(log + QStringLiteral("-wal")) && !QFileInfo::exists(log + QStringLiteral("-shm")));
        const QString recovered = dir.filePath(kRecovered);
        QCOMPARE(query(recovered, QStringLiteral("PRAGMA integrity_check")), QStringList{QStringLiteral("ok")});
        const QStringList after = calls(recovered);
        QCOMPARE(after.size(), kCalls - onPage);
        // What is there is what was there; what is missing is one run of calls, one page.
        for (const QString& call : after)
            QVERIFY2(before.contains(call), qPrintable(call));
        QStringList missing;
        for (const QString& call : before)
            if (!after.contains(call))
                missing << call;
        QCOMPARE(missing.size(), onPage);
        const int from = missing.first().section(QLatin1Char('|'), 0, 0).toInt();
        const int to = missing.last().section(QLatin1Char('|'), 0, 0).toInt();
        QCOMPARE(to - from + 1, onPage);
        QCOMPARE(query(recovered, QStringLiteral("SELECT Name FROM OutBound")), QStringList{QStringLiteral("Zoë")});
        QCOMPARE(query(recovered, QStringLiteral("SELECT count(*) FROM TypeOfCall")), QStringList{QStringLiteral("6")});
        QCOMPARE(query(recovered, QStringLiteral("SELECT count(*) FROM sqlite_schema WHERE type = 'index'")),
            query(log, QStringLiteral("SELECT count(*) FROM sqlite_schema WHERE type = 'index'")));

        QCOMPARE(r.out,
            QStringLiteral("Recovered %1 calls from \"%2\" into \"%3\": every call that could be read.\n"
                           "The file says it holds 3,000; %4 calls on its damaged pages could not be read.\n"
                           "\"%2\" was left as it is.\n")
                .arg(QLocale(QLocale::English).toString(kCalls - onPage), kLog, kRecovered)
                .arg(onPage));
        // The working copies are gone.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList({kRecovered, kLog}));
    }

    // Calls still in the write-ahead log (a crash before the last checkpoint) are recovered
    // too, and neither the file nor its log is changed.
    void theCallsInTheWriteAheadLogAreRecovered()
    {
        QTemporaryDir dir;
        QVERIFY(makeLog(dir.path()));
        const QString log = dir.filePath(kLog);
        // A crash: a second process copies the file and its log while they are open, as the
        // engine leaves them when the program is killed.
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(log).constData(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, "PRAGMA wal_autocheckpoint = 0; INSERT INTO OutBoundData (Name, Start) VALUES ('Late', 50000)",
                     nullptr, nullptr, nullptr),
            SQLITE_OK);
        QTemporaryDir crashed;
        QVERIFY(QFile::copy(log, crashed.filePath(kLog)));
        QVERIFY(QFile::copy(log + QStringLiteral("-wal"), crashed.filePath(kLog + QStringLiteral("-wal"))));
        sqlite3_close(db);
        const QString crashedLog = crashed.filePath(kLog);
        const QByteArray file = digest(crashedLog), wal = digest(crashedLog + QStringLiteral("-wal"));
        QVERIFY(!wal.isEmpty());

        const Run r = run(mkdb(), {QStringLiteral("--recover"), kLog}, crashed.path());
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QVERIFY2(r.out.startsWith(QStringLiteral("Recovered 3,001 calls")), qPrintable(r.out));
        QCOMPARE(digest(crashedLog), file);
        QCOMPARE(digest(crashedLog + QStringLiteral("-wal")), wal);
        QVERIFY(!QFileInfo::exists(crashedLog + QStringLiteral("-shm")));
        QCOMPARE(query(crashed.filePath(kRecovered), QStringLiteral("SELECT Name FROM OutBoundData WHERE Start = 50000")),
            QStringList{QStringLiteral("Late")});
    }

    // Nothing is made, the file is left as it was and the exit status says so, each time with
    // one line saying why.
    void whatCannotBeRecoveredIsRefused_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("no such file") << "missing" << "Nothing was recovered: \"Modem Calls.mdb\" does not exist.";
        QTest::newRow("damaged list of tables") << "page 1"
                                                << "Nothing was recovered: not even its list of tables can be read (";
        QTest::newRow("not a call database") << "other" << "it has no call log (no table OutBoundData)";
        QTest::newRow("an earlier recovery in the way") << "recovered"
                                                        << "\"Modem Calls recovered.mdb\" already exists (an earlier "
                                                           "recovery?); move it away and try again.";
    }
    void whatCannotBeRecoveredIsRefused()
    {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString log = dir.filePath(kLog);
        if (fault != QLatin1String("missing"))
            QVERIFY(makeLog(dir.path()));
        if (fault == QLatin1String("page 1"))
            QVERIFY(damagePage(log, 1));
        if (fault == QLatin1String("other")) {
            QVERIFY(QFile::remove(log));
            bool ok = false;
            query(log, QStringLiteral("CREATE TABLE Notes (Text)"), &ok);
            QVERIFY(ok);
        }
        const QString earlier = dir.filePath(kRecovered);
        if (fault == QLatin1String("recovered")) {
            QFile f(earlier);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("earlier") == 7);
        }
        const QStringList files = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        const QByteArray before = digest(log), earlierBefore = digest(earlier);

        const Run r = run(mkdb(), {QStringLiteral("--recover"), kLog}, dir.path());
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.out, QString());
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QVERIFY2(r.err.endsWith(QStringLiteral(" \"Modem Calls.mdb\" was left as it is.\n")) && r.err.count(QLatin1Char('\n')) == 1,
            qPrintable(r.err));
        QCOMPARE(digest(log), before);
        QCOMPARE(digest(earlier), earlierBefore);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), files);
    }

    // tallicor-mkdb never makes a database over an existing file, and says so with a failure.
    void anExistingFileIsRefused()
    {
        QTemporaryDir dir;
        QVERIFY(makeLog(dir.path()));
        const QByteArray before = digest(dir.filePath(kLog));
        const Run r = run(mkdb(), {kLog}, dir.path());
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.err, QStringLiteral("\"Modem Calls.mdb\" already exists; it was left as it is.\n"));
        QCOMPARE(digest(dir.filePath(kLog)), before);
    }

    // The README's recipe pasted into a shell in Tallicor's folder: with a damaged page, the
    // recovered log takes the damaged one's place and the damaged one is kept; where the
    // recovery fails or an earlier damaged copy is in the way, nothing is replaced.
    void theReadmeRecipe_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("a damaged page") << "page";
        QTest::newRow("a damaged list of tables") << "page 1";
        QTest::newRow("an earlier damaged copy kept") << "earlier";
    }
    void theReadmeRecipe()
    {
        QFETCH(QString, fault);
        const QString bash = QStandardPaths::findExecutable(QStringLiteral("bash"));
        if (bash.isEmpty())
            QSKIP("bash is not installed");
        const QString recipe = readmeRecipe(QStringLiteral("tallicor-mkdb --recover"));
        QVERIFY2(!recipe.isEmpty(), "the README has no recipe running tallicor-mkdb --recover");
        QTemporaryDir dir;
        QVERIFY(QFile::copy(mkdb(), dir.filePath(QStringLiteral("tallicor-mkdb"))));
        QVERIFY(makeLog(dir.path()));
        const QString log = dir.filePath(kLog);
        const QStringList before = calls(log);
        // Calls waiting to be logged stay where the program finds them.
        const QString kept = dir.filePath(QStringLiteral("Modem Calls.mdb.kept.txt"));
        {
            QFile f(kept);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("waiting\n") == 8);
        }
        const auto [page, onPage] = middleLeaf(log);
        QVERIFY(damagePage(log, fault == QLatin1String("page 1") ? 1 : page));
        const QString damagedFolder = dir.filePath(QStringLiteral("Modem Calls damaged"));
        if (fault == QLatin1String("earlier"))
            QVERIFY(QDir().mkdir(damagedFolder));
        const QByteArray damaged = digest(log), waiting = digest(kept);

        const Run r = run(bash, {QStringLiteral("-c"), recipe}, dir.path());
        QCOMPARE(digest(kept), waiting);
        if (fault == QLatin1String("page")) {
            QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
            QCOMPARE(digest(QDir(damagedFolder).filePath(kLog)), damaged);
            QCOMPARE(query(log, QStringLiteral("PRAGMA integrity_check")), QStringList{QStringLiteral("ok")});
            QCOMPARE(calls(log).size(), before.size() - onPage);
            QVERIFY(!QFileInfo::exists(dir.filePath(kRecovered)));
        } else {
            QVERIFY2(r.exitCode != 0, qPrintable(r.out + r.err));
            // The damaged log is still the log, as it was, and nothing took its place.
            QCOMPARE(digest(log), damaged);
            QVERIFY(!QFileInfo::exists(dir.filePath(kRecovered)));
            QVERIFY(!QFileInfo::exists(QDir(damagedFolder).filePath(kLog)));
            QVERIFY2(!r.err.isEmpty(), "the recipe stopped without saying why");
        }
    }

    // The help gives the same recipe, line for line.
    void theHelpGivesTheSameRecipe()
    {
        const QString recipe = readmeRecipe(QStringLiteral("tallicor-mkdb --recover"));
        QVERIFY(!recipe.isEmpty());
        QFile f(QDir(qEnvironmentVariable("TALLICOR_SOURCE_DIR")).filePath(QStringLiteral("data/bundle/TALLIC~1.HLP")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString help = QString::fromUtf8(f.readAll());
        static const QRegularExpression pre(QStringLiteral("<pre>(.*?)</pre>"), QRegularExpression::DotMatchesEverythingOption);
        QStringList blocks;
        for (auto it = pre.globalMatch(help); it.hasNext();)
            blocks << it.next().captured(1).trimmed().replace(QLatin1String("&lt;"), QLatin1String("<"))
                          .replace(QLatin1String("&gt;"), QLatin1String(">")).replace(QLatin1String("&quot;"), QLatin1String("\""))
                          .replace(QLatin1String("&amp;"), QLatin1String("&"));
        QVERIFY2(blocks.contains(recipe.trimmed()), qPrintable(blocks.join(QStringLiteral("\n----\n"))));
        // No other way of recovering is offered, in either.
        QVERIFY(!help.contains(QLatin1String(".recover")));
    }
};

TALLICOR_TEST_MAIN_CORE(TestRecover)
#include "test_recover.moc"
