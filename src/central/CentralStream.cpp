/*
 * Lets report statements read the central log's calls straight from PostgreSQL through a SQLite
 * virtual table that takes the place of the call table in a private database. CallStream::open()
 * starts a reader thread that has the server count the calls, then waits. When SQLite runs the
 * report's statement, bestIndex() notes the columns it uses, filter() passes them to the waiting
 * thread, and the rows flow through a pipe to the cursor, which parses them one at a time. Both
 * sides share one Shared object, with a mutex and a condition variable for its progress. The calls
 * can be read through only once per stream.
 */
#include "central/CentralStream.h"

#include "central/CentralLog.h"
#include "central/CentralWire.h"
#include "central/LocalQueue.h"
#include "db/Database.h"
#include "db/SchemaNames.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace tallicor::central {

using namespace wire;

// Held through shared_ptr by the stream, its reader thread and SQLite's tables and cursors, so it
// lives as long as the last of them. The declaration and values are filled in by open() before a
// table can find this object, and are only read after that.
struct CallStream::Shared
{
    std::string key;
    // The table as the engine sees it: the log's columns under their names and types, the machine
    // last; what each column holds (a value of the server's row, -1 for the row number).
    std::string declaration;
    // Indexed by SQLite's column number. A copy starting with the id, Name and Start gives -1, 0,
    // 1.
    std::vector<int> values;

    RowPipe pipe;
    std::atomic<bool> cancelled { false };

    mutable std::mutex mutex;
    std::condition_variable changed;
    // Stays -1 until the server has counted, which keeps "not known yet" apart from a log with no
    // calls.
    qint64 count = -1;
    // The one reading has begun; with it the values the server sends are known (only those of
    // the columns its statement uses), and where each stands in a row (-1: not sent).
    bool claimed = false;
    // The server's value numbers in the order they are sent; position is the same list turned
    // round, from value number to place in the row.
    std::vector<int> fetched;
    std::array<int, BinaryRows::kColumns> position {};
    // Set by the reader thread as its last act, together with its failure. Whoever waits for it
    // can then take an empty failure to mean that the fetch itself went through.
    bool done = false;
    QString failure;

    // The one reading's place: the rows parsed so far lie in the pieces they point into.
    BinaryRows parser;
};

namespace {

    const char* const kModule = "tallicor_central_calls";

    // Guards the map below, through which connect() finds a stream by the key in the table's
    // declaration. The entries are weak, so being listed does not keep a stream's data alive.
    std::mutex g_registryMutex;
    std::map<std::string, std::weak_ptr<CallStream::Shared>>& registry()
    {
        static std::map<std::string, std::weak_ptr<CallStream::Shared>> streams;
        return streams;
    }

    // SQLite handles only the sqlite3_vtab base; the callbacks cast back to this type. Both column
    // numbers stay -1 if the table has no such column.
    struct Table : sqlite3_vtab
    {
        std::shared_ptr<CallStream::Shared> shared;
        int idColumn = -1;
        int startColumn = -1;
    };

    struct Cursor : sqlite3_vtab_cursor
    {
        std::shared_ptr<CallStream::Shared> shared;
        // Only the highest row number, which the server counted: what max(rowid) asks for.
        bool lastOnly = false;
        bool eof = true;
        qint64 rowid = 0;
        // The piece the current row lies in and the one before it, whose values SQLite may still
        // hold until it moves on.
        std::string piece;
        std::string previous;
        size_t at = 0;
        // The current row's values.
        BinaryRows::Field row[BinaryRows::kColumns];
        // Prepared at the first cost that comes as text, reused for later ones and finalized in
        // close().
        sqlite3_stmt* affinity = nullptr;
    };

    // SQLite frees zErrMsg with its own allocator, so the text must come from sqlite3_mprintf, and
    // an earlier one is freed first. The "%s" keeps percent signs in the message from being read
    // as formats.
    int fail(sqlite3_vtab* table, const QString& why)
    {
        sqlite3_free(table->zErrMsg);
        table->zErrMsg = sqlite3_mprintf("%s", why.toUtf8().constData());
        return SQLITE_ERROR;
    }

    // Serves as both xCreate and xConnect, so it runs for the CREATE statement and again for each
    // further connection that uses the table. It succeeds only while the stream is registered and
    // alive.
    int connect(sqlite3* db, void*, int argc, const char* const* argv, sqlite3_vtab** out, char** error)
    {
        std::shared_ptr<CallStream::Shared> shared;
        // argv[3] is the first argument in the table's declaration, here the stream's key. It is
        // absent when the module is used as a table by its own name, which SQLite allows if
        // xCreate and xConnect are the same function.
        if (argc >= 4) {
            std::lock_guard lock(g_registryMutex);
            const auto it = registry().find(argv[3]);
            if (it != registry().end())
                shared = it->second.lock();
        }
        if (!shared) {
            *error = sqlite3_mprintf("the central log's calls of this table were read for another report");
            return SQLITE_ERROR;
        }
        const int rc = sqlite3_declare_vtab(db, shared->declaration.c_str());
        if (rc != SQLITE_OK)
            return rc;
        auto* table = new Table;
        table->shared = shared;
        // Notes where the row number and the start time stand, so that bestIndex() can recognise
        // orders the rows already have.
        for (int i = 0; i < int(shared->values.size()); ++i) {
            if (shared->values[size_t(i)] < 0)
                table->idColumn = i;
            else if (shared->values[size_t(i)] == Start)
                table->startColumn = i;
        }
        *out = table;
        return SQLITE_OK;
    }

    // Also used as xDestroy: dropping the table releases this hold on the shared data and touches
    // nothing on the server.
    int disconnect(sqlite3_vtab* table)
    {
        sqlite3_free(table->zErrMsg);
        delete static_cast<Table*>(table);
        return SQLITE_OK;
    }

    // The rows come numbered in start order: that order, or the row numbers', needs no sort.
    int bestIndex(sqlite3_vtab* vtab, sqlite3_index_info* info)
    {
        const auto* table = static_cast<Table*>(vtab);
        // SQLite uses column -1 for the rowid; the id column carries the same number.
        const auto byNumber = [&](int column) { return column == -1 || column == table->idColumn; };
        const qint64 count = std::max<qint64>(table->shared->count, 1);
        // Plan 2: a descending order by row number is answered with the highest number alone,
        // taken from the count, without starting the one reading. next() refuses to go on from
        // there.
        if (info->nOrderBy == 1 && info->aOrderBy[0].desc && byNumber(info->aOrderBy[0].iColumn)) {
            info->idxNum = 2;
            info->orderByConsumed = 1;
            info->estimatedCost = 1;
            info->estimatedRows = 1;
            return SQLITE_OK;
        }
        // Orders accepted are Start, the row number, or Start followed by the row number, all
        // ascending. "Start, Name" fails at its second term, and "Id, Start" at its first, since a
        // row number must be the last term. SQLite then sorts for itself.
        bool inOrder = info->nOrderBy > 0;
        for (int i = 0; i < info->nOrderBy && inOrder; ++i) {
            const sqlite3_index_info::sqlite3_index_orderby& o = info->aOrderBy[i];
            if (o.desc)
                inOrder = false;
            else if (i == 0 && o.iColumn == table->startColumn)
                continue;
            else if (!byNumber(o.iColumn) || i + 1 != info->nOrderBy)
                inOrder = false;
        }
        // Plan 1 reads everything from the first row. No constraint is claimed, so SQLite applies
        // the WHERE terms itself.
        info->idxNum = 1;
        // The columns the statement reads, so that the server sends only those.
        info->idxStr = sqlite3_mprintf("%llu", static_cast<unsigned long long>(info->colUsed));
        // Tells SQLite to free the string with sqlite3_free once the plan is done with.
        info->needToFreeIdxStr = 1;
        info->orderByConsumed = inOrder ? 1 : 0;
        info->estimatedCost = double(count);
        info->estimatedRows = count;
        return SQLITE_OK;
    }

    int open(sqlite3_vtab* vtab, sqlite3_vtab_cursor** out)
    {
        auto* cursor = new Cursor;
        cursor->shared = static_cast<Table*>(vtab)->shared;
        *out = cursor;
        return SQLITE_OK;
    }

    // A cursor that never met a cost as text has a null statement here, which sqlite3_finalize
    // accepts.
    int close(sqlite3_vtab_cursor* c)
    {
        auto* cursor = static_cast<Cursor*>(c);
        sqlite3_finalize(cursor->affinity);
        delete cursor;
        return SQLITE_OK;
    }

    // The next row, waiting for the server while it has not come.
    int advance(Cursor* cursor)
    {
        CallStream::Shared& s = *cursor->shared;
        // Each turn either yields a row from the current piece, or sets the used-up piece aside
        // and fetches the next one from the pipe. The loop leaves with a row, the end of the rows
        // or an error.
        for (;;) {
            QString why;
            switch (s.parser.next(cursor->piece, &cursor->at, cursor->row, &why)) {
            case BinaryRows::Step::Row:
                ++cursor->rowid;
                return SQLITE_OK;
            case BinaryRows::Step::Bad: {
                // The failure is stored before the cancel under the same lock, so the reader
                // thread finds it set and does not replace it with the plain "cancelled" text.
                // Stopping the pipe and setting the flag tell that thread to give up.
                std::lock_guard lock(s.mutex);
                s.failure = QStringLiteral("The central log's calls could not be read for the report: %1").arg(why);
                s.cancelled = true;
                s.pipe.stop();
                return fail(cursor->pVtab, s.failure);
            }
            case BinaryRows::Step::End:
                break;
            }
            // The last row handed out may still point into this piece, so it is kept for one more
            // round; the older buffer is the one that take() fills anew.
            cursor->previous.swap(cursor->piece);
            cursor->at = 0;
            if (s.pipe.take(&cursor->piece))
                continue;
            // An empty pipe does not yet say why the rows stopped. The reader thread's verdict
            // comes with done, so it is awaited before the end is believed.
            std::unique_lock lock(s.mutex);
            s.changed.wait(lock, [&] { return s.done; });
            if (s.failure.isEmpty() && !s.parser.ended())
                s.failure
                    = QStringLiteral("The central log cannot be read: the server's rows ended before their end mark");
            // rowid has gone up by one for each row, so it must now equal the count. With 1000
            // counted and 998 received the report fails rather than showing totals that lack two
            // calls.
            if (s.failure.isEmpty() && cursor->rowid != s.count)
                s.failure = QStringLiteral("The central log cannot be read: the server sent %1 calls where it had "
                                           "counted %2")
                                .arg(cursor->rowid)
                                .arg(s.count);
            if (!s.failure.isEmpty())
                return fail(cursor->pVtab, s.failure);
            cursor->eof = true;
            return SQLITE_OK;
        }
    }

    // The values the server is to send for the columns of colUsed (a bit a column, the last bit
    // for every column from the 64th on): the cost with its text.
    void choose(CallStream::Shared& s, sqlite3_uint64 colUsed)
    {
        std::vector<bool> wanted(BinaryRows::kColumns, false);
        for (size_t i = 0; i < s.values.size(); ++i) {
            const int v = s.values[i];
            // SQLite has 64 bits for the columns used, the last one shared: column 70 is looked up
            // at bit 63.
            if (v >= 0 && (colUsed >> std::min<size_t>(i, 63) & 1) != 0)
                wanted[size_t(v)] = true;
        }
        // column() looks at the text first to learn whether the cost is an amount, so the two
        // travel together.
        if (wanted[Cost])
            wanted[CostText] = true;
        s.position.fill(-1);
        s.fetched.clear();
        // With Start (1) and Length (3) wanted, fetched becomes 1, 3, position[1] is 0 and
        // position[3] is 1; the other positions stay -1.
        for (int v = 0; v < BinaryRows::kColumns; ++v) {
            if (wanted[size_t(v)]) {
                s.position[size_t(v)] = int(s.fetched.size());
                s.fetched.push_back(v);
            }
        }
        // A row of no values at all is no row to count.
        if (s.fetched.empty()) {
            s.position[Start] = 0;
            s.fetched.push_back(Start);
        }
        s.parser.setColumns(int(s.fetched.size()));
    }

    // Begins a scan. The full reading takes its claim under the mutex, picks the columns and wakes
    // the reader thread, which has held back its request for the rows until now. The first row is
    // then awaited at once, as SQLite asks eof() right after this.
    int filter(sqlite3_vtab_cursor* c, int idxNum, const char* idxStr, int, sqlite3_value**)
    {
        auto* cursor = static_cast<Cursor*>(c);
        CallStream::Shared& s = *cursor->shared;
        if (idxNum == 2) {
            // Answers from the count without claiming the reading, so max(rowid) can be asked
            // before the report reads the rows. With no calls there is no row.
            cursor->lastOnly = true;
            cursor->rowid = s.count;
            cursor->eof = s.count <= 0;
            return SQLITE_OK;
        }
        {
            std::lock_guard lock(s.mutex);
            // Rows leave the pipe as they are read and cannot be rewound, so a second scan, such
            // as a self-join would need, is refused with a message.
            if (s.claimed)
                return fail(c->pVtab, QStringLiteral("the central log's calls are read once, and they have been"));
            choose(s, idxStr ? std::strtoull(idxStr, nullptr, 10) : ~sqlite3_uint64(0));
            s.claimed = true;
            s.changed.notify_all();
        }
        cursor->eof = false;
        return advance(cursor);
    }

    int next(sqlite3_vtab_cursor* c)
    {
        auto* cursor = static_cast<Cursor*>(c);
        if (cursor->lastOnly)
            return fail(c->pVtab, QStringLiteral("the central log's calls are read from the first"));
        return advance(cursor);
    }

    int eof(sqlite3_vtab_cursor* c)
    {
        return static_cast<Cursor*>(c)->eof ? 1 : 0;
    }

    int rowid(sqlite3_vtab_cursor* c, sqlite3_int64* out)
    {
        *out = static_cast<Cursor*>(c)->rowid;
        return SQLITE_OK;
    }

    // What a MONEY column makes of a stored value: a number when it reads as one, an integer
    // when it is a whole one (as SQLite's numeric affinity does).
    void resultMoney(sqlite3_context* ctx, double d)
    {
        // This is -2^63, which a double holds exactly. The range is tested before the cast because
        // converting a double outside it to an integer is undefined in C++. 12.0 becomes the
        // integer 12, while 12.5 fails the round trip below and stays a double.
        constexpr double kLow = -9223372036854775808.0;
        if (d > kLow && d < -kLow) {
            const sqlite3_int64 i = sqlite3_int64(d);
            if (double(i) == d && i > std::numeric_limits<sqlite3_int64>::min()
                && i < std::numeric_limits<sqlite3_int64>::max()) {
                sqlite3_result_int64(ctx, i);
                return;
            }
        }
        sqlite3_result_double(ctx, d);
    }

    // Has SQLite itself judge the text, so that the result matches what a numeric column would
    // have stored: "7" gives an integer, "12.50" a double, and "free" stays text.
    int resultMoneyText(Cursor* cursor, sqlite3_context* ctx, const BinaryRows::Field& f)
    {
        if (!cursor->affinity) {
            const int rc
                = sqlite3_prepare_v2(sqlite3_context_db_handle(ctx), "SELECT ?", -1, &cursor->affinity, nullptr);
            if (rc != SQLITE_OK)
                return rc;
        }
        // No copy is needed: the bytes are read by the step that follows, and the next use binds
        // new ones before stepping.
        sqlite3_bind_text(cursor->affinity, 1, f.data, f.length, SQLITE_STATIC);
        if (sqlite3_step(cursor->affinity) != SQLITE_ROW) {
            sqlite3_reset(cursor->affinity);
            return SQLITE_ERROR;
        }
        // sqlite3_column_value gives an unprotected value, which sqlite3_value_numeric_type must
        // not be given. The duplicate is a protected one, outlives the reset and is freed at the
        // end.
        sqlite3_value* v = sqlite3_value_dup(sqlite3_column_value(cursor->affinity, 0));
        sqlite3_reset(cursor->affinity);
        if (!v)
            return SQLITE_NOMEM;
        switch (sqlite3_value_numeric_type(v)) {
        case SQLITE_INTEGER:
            sqlite3_result_int64(ctx, sqlite3_value_int64(v));
            break;
        case SQLITE_FLOAT:
            resultMoney(ctx, sqlite3_value_double(v));
            break;
        default:
            sqlite3_result_text(ctx, f.data, f.length, SQLITE_TRANSIENT);
        }
        sqlite3_value_free(v);
        return SQLITE_OK;
    }

    int column(sqlite3_vtab_cursor* c, sqlite3_context* ctx, int i)
    {
        auto* cursor = static_cast<Cursor*>(c);
        const int value = cursor->shared->values[size_t(i)];
        // The row number is never sent by the server; it is the cursor's own count, and so works
        // for both plans.
        if (value < 0) {
            sqlite3_result_int64(ctx, cursor->rowid);
            return SQLITE_OK;
        }
        if (cursor->lastOnly)
            return fail(c->pVtab, QStringLiteral("the central log's calls are read from the first"));
        const BinaryRows::Field* row = cursor->row;
        const auto& position = cursor->shared->position;
        // Only the columns the statement said it reads were sent.
        if (position[size_t(value)] < 0)
            return fail(c->pVtab, QStringLiteral("a column was read that the statement did not name"));
        // Turns a value's number into its place in the row as sent. Use it only for values whose
        // position is not -1.
        const auto field = [&](int v) -> const BinaryRows::Field& { return row[position[size_t(v)]]; };
        double d = 0;
        switch (value) {
        case Start:
        case Finish:
        case Length:
            if (doubleOf(field(value), &d))
                sqlite3_result_double(ctx, d);
            else
                sqlite3_result_null(ctx);
            return SQLITE_OK;
        case Cost:
            // A cost that is no amount came as its text; the copy stores it in a MONEY column.
            if (field(CostText).length >= 0)
                return resultMoneyText(cursor, ctx, field(CostText));
            if (amountOf(field(Cost), &d))
                resultMoney(ctx, d);
            else
                sqlite3_result_null(ctx);
            return SQLITE_OK;
        // The remaining values are text, with a negative length for NULL. SQLite gets pointers
        // into the piece without a copy, which is why the cursor keeps the previous piece too.
        default:
            if (field(value).length < 0)
                sqlite3_result_null(ctx);
            else
                sqlite3_result_text(ctx, field(value).data, field(value).length, SQLITE_STATIC);
            return SQLITE_OK;
        }
    }

    // Members left at zero are features the table lacks; with no xUpdate, SQLite treats it as
    // read-only.
    const sqlite3_module& module()
    {
        static const sqlite3_module m = [] {
            sqlite3_module mod {};
            mod.iVersion = 1;
            mod.xCreate = connect;
            mod.xConnect = connect;
            mod.xBestIndex = bestIndex;
            mod.xDisconnect = disconnect;
            mod.xDestroy = disconnect;
            mod.xOpen = open;
            mod.xClose = close;
            mod.xFilter = filter;
            mod.xNext = next;
            mod.xEof = eof;
            mod.xColumn = column;
            mod.xRowid = rowid;
            return mod;
        }();
        return m;
    }

    // Has the form of an extension's entry point, as SQLite calls it for each connection it opens.
    int registerModule(sqlite3* db, char**, const sqlite3_api_routines*)
    {
        return sqlite3_create_module_v2(db, kModule, &module(), nullptr, nullptr);
    }

    // Every connection this process opens from now on knows the streams' tables, so that the
    // engine's own connections read them.
    void registerEverywhere()
    {
        static std::once_flag once;
        // SQLite declares the parameter as a function without arguments although it calls it with
        // three, hence the casts.
        std::call_once(once,
            [] { sqlite3_auto_extension(reinterpret_cast<void (*)()>(reinterpret_cast<void*>(registerModule))); });
    }

} // namespace

// The server's count and the making of the private database run side by side, and both must have
// succeeded before a stream is returned. On an early return the unique_ptr destroys the stream,
// whose destructor cancels and joins the thread already running.
std::unique_ptr<CallStream> CallStream::open(
    const QString& localPath, const QString& target, const CentralSelection& selection, QString* error)
{
    // Must come before the private database is opened, since connections that are already open do
    // not learn of the module.
    registerEverywhere();
    Status status;
    if (!readJoined(localPath, &status, error))
        return nullptr;
    std::unique_ptr<CallStream> stream(new CallStream);
    auto shared = std::make_shared<Shared>();
    // A name of letters and digits, which the table's statement takes as it is.
    shared->key = "stream_" + QUuid::createUuid().toString(QUuid::Id128).toStdString();
    stream->m_shared = shared;
    // The server is asked first: it counts and sorts the calls while the private database is made.
    stream->m_reader = std::thread([shared, conninfo = status.conninfo, selection] {
        const auto counted = [&](qint64 n) {
            std::lock_guard lock(shared->mutex);
            shared->count = n;
            shared->changed.notify_all();
        };
        // The rows are asked for once the report's statement says which of their values it reads.
        const auto chooseValues = [&](std::vector<int>* values) {
            // Sleeps until filter() has chosen the columns or the stream is cancelled; false tells
            // the fetch to go no further. Without the cancel in the condition, a report that never
            // reads its table would leave the thread waiting for good.
            std::unique_lock lock(shared->mutex);
            shared->changed.wait(lock, [&] { return shared->claimed || shared->cancelled; });
            *values = shared->fetched;
            return !shared->cancelled;
        };
        const Fetched fetched
            = fetchCalls(conninfo, selection, &shared->cancelled, shared->pipe, counted, chooseValues);
        std::lock_guard lock(shared->mutex);
        // The first failure wins, so an error found while parsing is kept. A cancel is named
        // before the fetch's own error, as stopping the fetch may well have caused that error.
        if (shared->failure.isEmpty()) {
            if (shared->cancelled)
                shared->failure = kCopyCancelled;
            else if (!fetched.ok)
                shared->failure = fetched.message();
        }
        shared->done = true;
        shared->changed.notify_all();
    });
    if (!makeReportDatabase(localPath, target, error))
        return nullptr;
    {
        LocalFile file(target);
        if (!file.isOpen()) {
            *error = file.error();
            return nullptr;
        }
        QSqlQuery q(file.db());
        const QString table = Database::quoteName(schema::table::OutBoundData);
        // The table's columns as the copy has them, the machine after them.
        QStringList columns;
        if (!Database::run(q, QStringLiteral("SELECT name, type FROM pragma_table_info(?) ORDER BY cid"),
                { QString(schema::table::OutBoundData) }, error))
            return nullptr;
        const QList<QLatin1String>& fields = callFields();
        // values and columns must grow together, since SQLite's column number is the index into
        // values. Columns that the central log does not carry are passed over in both. Names are
        // compared without regard to case, as SQLite does.
        while (q.next()) {
            const QString name = q.value(0).toString();
            const QString type = q.value(1).toString();
            const auto at = std::find_if(fields.cbegin(), fields.cend(),
                [&](const QLatin1String& f) { return name.compare(f, Qt::CaseInsensitive) == 0; });
            if (name.compare(schema::field::Id, Qt::CaseInsensitive) == 0)
                shared->values.push_back(-1);
            else if (at != fields.cend())
                shared->values.push_back(int(at - fields.cbegin()));
            else
                continue;
            columns.append(Database::quoteName(name) + QLatin1Char(' ') + type);
        }
        columns.append(Database::quoteName(kMachineField) + QStringLiteral(" TEXT"));
        shared->values.push_back(Machine);
        shared->declaration
            = QStringLiteral("CREATE TABLE x (%1)").arg(columns.join(QStringLiteral(", "))).toStdString();
        {
            // The stream has to be registered before the CREATE VIRTUAL TABLE below, because
            // SQLite calls connect() while running that statement.
            std::lock_guard lock(g_registryMutex);
            registry()[shared->key] = shared;
        }
        // Ends the column query first; SQLite refuses to drop a table while a statement on the
        // connection is still reading.
        q.finish();
        if (!Database::run(q, QStringLiteral("DROP TABLE %1").arg(table), {}, error)
            || !Database::run(q,
                QStringLiteral("CREATE VIRTUAL TABLE %1 USING %2(%3)")
                    .arg(table, QLatin1String(kModule), QString::fromStdString(shared->key)),
                {}, error))
            return nullptr;
    }
    std::unique_lock lock(shared->mutex);
    // done is part of the condition so that a server that cannot be reached ends the wait too. A
    // count still at -1 then means that the counting never succeeded.
    shared->changed.wait(lock, [&] { return shared->count >= 0 || shared->done; });
    if (shared->count < 0) {
        *error = shared->failure;
        return nullptr;
    }
    return stream;
}

// The order matters: cancel wakes the reader thread from its waits, and only then can the join
// return. Once the key is erased, later connections get an error from connect(), while open
// cursors keep the shared data until they close.
CallStream::~CallStream()
{
    if (m_shared)
        cancel();
    if (m_reader.joinable())
        m_reader.join();
    if (m_shared) {
        std::lock_guard lock(g_registryMutex);
        registry().erase(m_shared->key);
    }
}

void CallStream::cancel()
{
    // The flag is atomic, yet it is set under the mutex: otherwise the change could fall between a
    // waiter's test and its sleep, and the wake-up would be lost.
    std::lock_guard lock(m_shared->mutex);
    m_shared->cancelled = true;
    m_shared->pipe.stop();
    m_shared->changed.notify_all();
}

qint64 CallStream::count() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->count;
}

// Empty as long as nothing has gone wrong, which before the last row is read does not yet mean
// that the report is complete.
QString CallStream::failure() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->failure;
}

} // namespace tallicor::central
