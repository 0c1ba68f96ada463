/*
 * Salvages what can still be read of a damaged SQLite call database into a new file beside it.
 * recoverDatabase works on copies in a scratch folder: it reads the schema, makes the tables,
 * fills them through copyRows and only then makes indexes, views and triggers, all in one
 * transaction. The result must pass an integrity check and hold as many calls as were read before
 * placeFile links it to its final name, so an earlier failure leaves nothing there. The scratch
 * folder lies beside the original because a hard link cannot cross file systems.
 */
#include "Recover.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextStream>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sqlite3.h>
#include <unistd.h>

namespace tallicor::recover {

namespace {

const char* const kCallLog = "OutBoundData";

// Makes any name usable as an SQL identifier by doubling the quotes inside it: a"b becomes "a""b".
// Table and column names come from the file being read, so they may hold spaces or quotes.
QString quoted(const QString& name)
{
    return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

// SQLite keeps only the message of the latest call on a connection, so this must be asked before
// that connection is used again.
QString engineText(sqlite3* db)
{
    return QString::fromUtf8(sqlite3_errmsg(db));
}

// The fixed English locale groups digits the same way on every machine: 12345 gives 12,345.
QString number(qint64 n)
{
    return QLocale(QLocale::English).toString(n);
}

QString calls(qint64 n)
{
    return n == 1 ? QStringLiteral("1 call") : number(n) + QStringLiteral(" calls");
}

// One connection, closed when it goes.
class Connection
{
public:
    Connection() = default;
    // sqlite3_close_v2 accepts null, and with statements still open it puts off the real closing
    // until the last of them is finalized.
    ~Connection() { sqlite3_close_v2(m_db); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // To be called once per object, as a second call would lose the first handle. After a failure
    // the handle is normally still set, so engineText can tell the reason and the destructor frees
    // it.
    bool open(const QString& path)
    {
        return sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                   nullptr)
            == SQLITE_OK;
    }
    sqlite3* get() const { return m_db; }
    bool exec(const QString& sql) { return sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK; }
    void close()
    {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }

private:
    sqlite3* m_db = nullptr;
};

// A prepared statement, finalized when it goes. When ok() is false there is no statement behind
// it, so callers check that before they step.
class Statement
{
public:
    Statement(sqlite3* db, const QString& sql)
    {
        const QByteArray text = sql.toUtf8();
        m_ok = sqlite3_prepare_v2(db, text.constData(), int(text.size()), &m_stmt, nullptr) == SQLITE_OK;
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool ok() const { return m_ok; }
    sqlite3_stmt* get() const { return m_stmt; }
    int step() { return sqlite3_step(m_stmt); }
    QString text(int column) const
    {
        // The bytes belong to SQLite and last only until the next step, so they are copied into
        // the QString. An SQL NULL gives a null pointer and so an empty string, which is how
        // schema entries without SQL are told apart later.
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column)));
    }

private:
    sqlite3_stmt* m_stmt = nullptr;
    bool m_ok = false;
};

struct SchemaEntry
{
    QString type;
    QString name;
    QString sql;
};

struct Column
{
    QString name;
    bool integerKey = false; // the table's INTEGER PRIMARY KEY, which is its rowid
};

// What a table gave: rows read from the damaged file, rows that went into the new one, and
// whether a damaged page stopped a read.
struct Copied
{
    qint64 read = 0;
    qint64 written = 0;
    bool damaged = false;
    QString writeError;
};

// Gives nothing when the list cannot be read to its end, so that a table is not copied with some
// of its columns silently missing.
std::optional<QList<Column>> columnsOf(sqlite3* db, const QString& table)
{
    Statement info(db, QStringLiteral("PRAGMA table_info(%1)").arg(quoted(table)));
    if (!info.ok())
        return std::nullopt;
    QList<Column> columns;
    int keys = 0;
    int rc;
    while ((rc = info.step()) == SQLITE_ROW) {
        Column c;
        c.name = info.text(1);
        // Column 5 of table_info is the column's place in the primary key, counted from 1, and 0
        // for columns outside it.
        const int pk = sqlite3_column_int(info.get(), 5);
        if (pk > 0) {
            ++keys;
            c.integerKey = info.text(2).compare(QLatin1String("INTEGER"), Qt::CaseInsensitive) == 0;
        }
        columns << c;
    }
    if (rc != SQLITE_DONE || columns.isEmpty())
        return std::nullopt;
    // Only a key of one column can stand for the rowid. With PRIMARY KEY (a, b), both INTEGER, the
    // loop has marked both, and the marks are taken back here.
    if (keys != 1)
        for (Column& c : columns)
            c.integerKey = false;
    return columns;
}

// Copies a table's rows the way the shell's .dump does on a damaged file: in rowid order
// until a damaged page stops the read, then from the other end backwards down to it, so that
// only the rows on damaged pages are lost.
Copied copyRows(sqlite3* from, sqlite3* to, const QString& table, const QList<Column>& columns)
{
    Copied copied;
    bool hasIntegerKey = false;
    QStringList names;
    for (const Column& c : columns) {
        names << quoted(c.name);
        hasIntegerKey = hasIntegerKey || c.integerKey;
    }
    // Without an INTEGER PRIMARY KEY the rowid is kept as a column of its own.
    QStringList targets = names;
    // With columns A and B and no such key the insert names rowid, A and B, so that rows keep
    // their numbers; with the key Id and A it names just those two, since Id already carries the
    // rowid.
    if (!hasIntegerKey)
        targets.prepend(QStringLiteral("rowid"));
    QStringList marks;
    for (int i = 0; i < targets.size(); ++i)
        marks << QStringLiteral("?");
    Statement insert(to, QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                             .arg(quoted(table), targets.join(QLatin1Char(',')), marks.join(QLatin1Char(','))));
    if (!insert.ok()) {
        copied.writeError = engineText(to);
        return copied;
    }
    const QString select = QStringLiteral("SELECT rowid, %1 FROM %2").arg(names.join(QLatin1Char(',')), quoted(table));
    // Reads every row the statement gives until it ends (true) or a damaged page stops it.
    sqlite3_int64 last = 0;
    bool any = false;
    const auto read = [&](Statement& rows) {
        // Result column 0 is the rowid and the table's columns follow from 1. With an integer key,
        // column 1 goes to parameter 1 and the rowid is skipped; without one, column 0 goes to
        // parameter 1 and column 1 to parameter 2.
        const int first = hasIntegerKey ? 1 : 0;
        int rc;
        while ((rc = rows.step()) == SQLITE_ROW) {
            // After the forward read this is the highest rowid reached, where the backward read
            // has to stop.
            last = sqlite3_column_int64(rows.get(), 0);
            any = true;
            ++copied.read;
            // Binding SQLite's own value object passes numbers, text, blobs and NULL on without
            // turning them into text.
            for (int i = first; i <= int(columns.size()); ++i)
                sqlite3_bind_value(insert.get(), i - first + 1, sqlite3_column_value(rows.get(), i));
            // A row that cannot be inserted does not stop the read. It shows as written falling
            // behind read, and only the first error is kept.
            if (insert.step() == SQLITE_DONE)
                ++copied.written;
            else if (copied.writeError.isEmpty())
                copied.writeError = engineText(to);
            // A statement that has been stepped must be reset before it takes new values.
            sqlite3_reset(insert.get());
            sqlite3_clear_bindings(insert.get());
        }
        return rc == SQLITE_DONE;
    };
    {
        Statement forward(from, select + QStringLiteral(" ORDER BY rowid"));
        if (forward.ok() && read(forward))
            return copied;
    }
    copied.damaged = true;
    // With rowids 1 to 100 and a page holding 41 to 60 damaged, the forward read ends with last at
    // 40; this one gives 100 down to 61 and stops there. If no row came forward there is no limit
    // to set, and the flag says so because 0 could itself be a rowid.
    Statement backward(from, select + (any ? QStringLiteral(" WHERE rowid > ?1") : QString()) + QStringLiteral(" ORDER BY rowid DESC"));
    if (!backward.ok())
        return copied;
    if (any)
        sqlite3_bind_int64(backward.get(), 1, last);
    // The result is not needed: damaged is already set, and the rows were counted along the way.
    read(backward);
    return copied;
}

bool copyFile(const QString& from, const QString& to, QString* error)
{
    QFile in(from);
    QFile out(to);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("\"%1\" cannot be read (%2)").arg(from, in.errorString());
        return false;
    }
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = QStringLiteral("\"%1\" cannot be written (%2)").arg(to, out.errorString());
        return false;
    }
    while (!in.atEnd()) {
        // Read in blocks of 1 MiB, so a large database is not held in memory whole.
        const QByteArray block = in.read(1 << 20);
        if (block.isEmpty() && in.error() != QFile::NoError) {
            *error = QStringLiteral("\"%1\" cannot be read (%2)").arg(from, in.errorString());
            return false;
        }
        // A short write counts as a failure too, since the copy would lack part of the file.
        if (out.write(block) != block.size()) {
            *error = QStringLiteral("\"%1\" cannot be written (%2)").arg(to, out.errorString());
            return false;
        }
    }
    return true;
}

// Puts a finished file in place under a name that must still be free, durably.
bool placeFile(const QString& from, const QString& to, QString* error)
{
    const QByteArray source = QFile::encodeName(from), target = QFile::encodeName(to);
    // The data is forced to disk before the final name exists, so that a crash cannot leave that
    // name on a half-written file. On failure errno is turned into text before close() can change
    // it.
    const int fd = ::open(source.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    ::close(fd);
    // link() never replaces a file that appeared meanwhile.
    if (::link(source.constData(), target.constData()) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    ::unlink(source.constData());
    // Syncing the folder makes the new name itself last through a crash. The file is already in
    // place, so a failure here is not reported.
    const int dir = ::open(QFile::encodeName(QFileInfo(to).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

} // namespace

QString recoveredPath(const QString& path)
{
    const QFileInfo fi(path);
    const QString suffix = fi.suffix();
    // Only the last suffix is set apart: "a.tar.gz" gives "a.tar recovered.gz", and "calls" gives
    // "calls recovered".
    const QString base = suffix.isEmpty() ? fi.fileName() : fi.completeBaseName();
    const QString name = base + QStringLiteral(" recovered") + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
    // Named as the file was: "Modem Calls.mdb" gives "Modem Calls recovered.mdb", not "./...".
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // The folder part is kept as typed: in "/data/a.mdb" the last slash is at 5, so left(6) is
    // "/data/".
    return slash < 0 ? name : path.left(slash + 1) + name;
}

int recoverDatabase(const QString& path, QTextStream& out, QTextStream& err)
{
    const QFileInfo fi(path);
    const QString name = QDir::toNativeSeparators(path);
    const QString target = recoveredPath(path);
    const QString targetName = QDir::toNativeSeparators(target);
    const QString untouched = QStringLiteral("\"%1\" was left as it is.").arg(name);
    // Each way of giving up goes through here, so the user is told the reason and that the
    // original is unchanged, and the status is 1.
    const auto stop = [&](const QString& why) {
        err << "Nothing was recovered: " << why << " " << untouched << "\n";
        return 1;
    };
    if (!fi.exists())
        return stop(QStringLiteral("\"%1\" does not exist.").arg(name));
    if (!fi.isFile())
        return stop(QStringLiteral("\"%1\" is not a file.").arg(name));
    // A leftover -wal or -journal counts as taken too, because SQLite would treat it as belonging
    // to the new file.
    for (const QString& taken : {target, target + QStringLiteral("-wal"), target + QStringLiteral("-journal")})
        if (QFileInfo::exists(taken))
            return stop(QStringLiteral("\"%1\" already exists (an earlier recovery?); move it away and try again.")
                            .arg(QDir::toNativeSeparators(taken)));

    // The damaged file and its write-ahead log are read from copies, so that nothing the
    // engine does on opening (replaying the log, a new -shm) happens to the originals.
    QTemporaryDir scratch(fi.dir().filePath(QStringLiteral(".tallicor-recover-XXXXXX")));
    // The folder is removed with all it holds on return. It is declared before both connections
    // and so goes after they have closed.
    if (!scratch.isValid())
        return stop(QStringLiteral("no working folder can be made in \"%1\" (%2).")
                        .arg(QDir::toNativeSeparators(fi.absolutePath()), scratch.errorString()));
    const QString copy = scratch.filePath(QStringLiteral("damaged.db"));
    QString error;
    if (!copyFile(path, copy, &error))
        return stop(error + QLatin1Char('.'));
    // The log may hold committed calls that are not yet in the main file. SQLite finds it only
    // under the copy's own name with -wal added.
    if (QFileInfo::exists(path + QStringLiteral("-wal")) && !copyFile(path + QStringLiteral("-wal"), copy + QStringLiteral("-wal"), &error))
        return stop(error + QLatin1Char('.'));

    Connection from;
    // SQLite reads hardly anything on opening, so damage usually shows first in the schema query
    // below.
    if (!from.open(copy))
        return stop(QStringLiteral("it cannot be opened (%1).").arg(engineText(from.get())));
    QList<SchemaEntry> schema;
    {
        Statement entries(from.get(), QStringLiteral("SELECT type, name, sql FROM sqlite_schema"));
        // Starting from an error when the query cannot be prepared sends that case to the same
        // stop as a list broken off midway. A partial list is refused because tables missing from
        // it would go unnoticed.
        int rc = entries.ok() ? SQLITE_ROW : SQLITE_ERROR;
        while (entries.ok() && (rc = entries.step()) == SQLITE_ROW)
            schema << SchemaEntry{entries.text(0), entries.text(1), entries.text(2)};
        if (rc != SQLITE_DONE)
            return stop(QStringLiteral("not even its list of tables can be read (%1), so it holds nothing this can recover.")
                            .arg(engineText(from.get())));
    }
    bool hasCallLog = false;
    for (const SchemaEntry& e : schema)
        hasCallLog = hasCallLog || (e.type == QLatin1String("table") && e.name == QLatin1String(kCallLog));
    if (!hasCallLog)
        return stop(QStringLiteral("it has no call log (no table %1), so it is no call database.").arg(QLatin1String(kCallLog)));
    // How many calls the file says it holds; a damaged file may not say.
    std::optional<qint64> claimed;
    {
        Statement count(from.get(), QStringLiteral("SELECT count(*) FROM %1").arg(quoted(QLatin1String(kCallLog))));
        if (count.ok() && count.step() == SQLITE_ROW)
            claimed = sqlite3_column_int64(count.get(), 0);
    }
    int userVersion = 0;
    {
        Statement version(from.get(), QStringLiteral("PRAGMA user_version"));
        if (version.ok() && version.step() == SQLITE_ROW)
            userVersion = sqlite3_column_int(version.get(), 0);
    }

    const QString fresh = scratch.filePath(QStringLiteral("recovered.db"));
    Connection to;
    const auto cannotWrite = [&](const QString& what) {
        return stop(QStringLiteral("the new file could not be written (%1).").arg(what));
    };
    // Everything up to the COMMIT below is one transaction, which also spares a disk sync for each
    // row.
    if (!to.open(fresh) || !to.exec(QStringLiteral("BEGIN")))
        return cannotWrite(engineText(to.get()));
    // Names beginning with sqlite_ are reserved for SQLite itself, and CREATE TABLE refuses them.
    for (const SchemaEntry& e : schema)
        if (e.type == QLatin1String("table") && !e.name.startsWith(QLatin1String("sqlite_")) && !to.exec(e.sql))
            return cannotWrite(engineText(to.get()));

    Copied callLog;
    QStringList lost;
    QStringList tables;
    for (const SchemaEntry& e : schema)
        if (e.type == QLatin1String("table") && (!e.name.startsWith(QLatin1String("sqlite_")) || e.name == QLatin1String("sqlite_sequence")))
            tables << e.name;
    for (const QString& table : tables) {
        const std::optional<QList<Column>> columns = columnsOf(from.get(), table);
        Copied copied;
        if (columns) {
            copied = copyRows(from.get(), to.get(), table, *columns);
        } else {
            // A table whose columns cannot be read counts as damaged with 0 rows read and does not
            // stop the rest.
            copied.damaged = true;
        }
        if (!copied.writeError.isEmpty() && copied.written == 0 && copied.read > 0)
            return cannotWrite(copied.writeError);
        if (table == QLatin1String(kCallLog))
            callLog = copied;
        else if (copied.damaged)
            lost << QStringLiteral("%1 (%2 rows read)").arg(table, number(copied.read));
        // Damage in the old file may cost rows, but a row that was read must arrive: 500 read and
        // 498 written ends the recovery.
        if (copied.written != copied.read)
            return stop(QStringLiteral("only %1 of the %2 rows read from the table %3 went into the new file (%4); it was not kept.")
                            .arg(number(copied.written), number(copied.read), table, copied.writeError));
    }
    QStringList notRemade;
    // These come after the rows, so that triggers do not fire on copied rows and indexes are built
    // in one go. One that cannot be made, such as a unique index over duplicates, is only
    // reported, since the calls themselves are there.
    for (const SchemaEntry& e : schema)
        if (e.type != QLatin1String("table") && !e.sql.isEmpty() && !e.name.startsWith(QLatin1String("sqlite_"))
            && !to.exec(e.sql))
            notRemade << QStringLiteral("%1 (%2)").arg(e.name, engineText(to.get()));
    if (!to.exec(QStringLiteral("PRAGMA user_version = %1").arg(userVersion)) || !to.exec(QStringLiteral("COMMIT")))
        return cannotWrite(engineText(to.get()));

    // The new file is kept only if it is whole and holds every call that was read.
    {
        // A sound file gives the single row "ok"; otherwise the first row describes a problem and
        // goes into the message.
        Statement check(to.get(), QStringLiteral("PRAGMA integrity_check"));
        const bool whole = check.ok() && check.step() == SQLITE_ROW && check.text(0) == QLatin1String("ok");
        if (!whole)
            return stop(QStringLiteral("the new file did not pass SQLite's integrity check (%1); it was not kept.")
                            .arg(check.ok() ? check.text(0) : engineText(to.get())));
        Statement count(to.get(), QStringLiteral("SELECT count(*) FROM %1").arg(quoted(QLatin1String(kCallLog))));
        // A count that cannot be read becomes -1, which no number of rows read can equal, so it
        // fails the test below and is shown as 0.
        const qint64 recovered = count.ok() && count.step() == SQLITE_ROW ? sqlite3_column_int64(count.get(), 0) : -1;
        if (recovered != callLog.read)
            return stop(QStringLiteral("the new file holds %1 where %2 could be read; it was not kept.")
                            .arg(calls(recovered < 0 ? 0 : recovered), number(callLog.read)));
    }
    // Closed first, so that SQLite has finished with the file before it gets its final name.
    to.close();
    from.close();
    if (!placeFile(fresh, target, &error))
        return stop(QStringLiteral("the new file could not be put in place as \"%1\" (%2).").arg(targetName, error));

    out << "Recovered " << calls(callLog.read) << " from \"" << name << "\" into \"" << targetName << "\": every call that could be read.\n";
    if (callLog.damaged) {
        // A claim of 1,000 with 940 read reports 60 calls lost. Without a claim, or with one no
        // higher than what was read, no number can be given.
        if (claimed && *claimed > callLog.read)
            out << "The file says it holds " << number(*claimed) << "; " << calls(*claimed - callLog.read)
                << " on its damaged pages could not be read.\n";
        else
            out << "Part of the call log was on damaged pages; the calls there could not be read.\n";
    }
    if (!lost.isEmpty())
        out << "Damaged pages also cut short: " << lost.join(QStringLiteral(", ")) << ".\n";
    if (!notRemade.isEmpty())
        out << "Not made again in the new file: " << notRemade.join(QStringLiteral(", ")) << ".\n";
    out << untouched << "\n";
    // Rows lost to damage do not change the status; the text above tells of them.
    return 0;
}

} // namespace tallicor::recover
