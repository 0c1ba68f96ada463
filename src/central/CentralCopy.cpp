#include "central/CentralCopy.h"

#include "central/CentralLog.h"
#include "central/LocalQueue.h"
#include "central/PgLink.h"
#include "db/Database.h"
#include "db/Schema.h"
#include "db/SchemaNames.h"
#include "db/SchemaUpgrade.h"

#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QtEndian>
#include <charconv>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <sqlite3.h>
#include <string>
#include <thread>
#include <vector>

namespace tallicor::central {

namespace {

    // A report reads a long log: the server may take its time, but never holds the report up
    // forever once it stops answering.
    PgLink::Limits reportLimits()
    {
        PgLink::Limits l;
        l.statementMs = 30 * 60 * 1000;
        l.answerMs = 60000;
        return l;
    }

    bool run(QSqlQuery& q, const QString& sql, const QVariantList& values, QString* error)
    {
        if (!q.prepare(sql)) {
            *error = q.lastError().text();
            return false;
        }
        for (const QVariant& v : values)
            q.addBindValue(v);
        if (!q.exec()) {
            *error = q.lastError().text();
            return false;
        }
        return true;
    }

    // The settings, contacts and call types, as the report shows them (the owner's name, say).
    bool copyLocalTables(QSqlDatabase& db, const QString& localPath, QString* error)
    {
        QSqlQuery q(db);
        using namespace schema;
        const auto list = [](std::initializer_list<QLatin1String> fields) {
            QStringList quoted;
            for (const QLatin1String& f : fields)
                quoted.append(Database::quoteName(f));
            return quoted.join(QStringLiteral(", "));
        };
        const auto copyTable = [&](QLatin1String table, const QString& fields) {
            const QString t = Database::quoteName(table);
            return run(q, QStringLiteral("DELETE FROM main.%1").arg(t), {}, error)
                && run(q,
                    QStringLiteral("INSERT INTO main.%1 (%2) SELECT %2 FROM here.%1 ORDER BY rowid").arg(t, fields), {},
                    error);
        };
        const bool ok
            = run(q, QStringLiteral("ATTACH DATABASE ? AS here"), { QFileInfo(localPath).absoluteFilePath() }, error)
            && copyTable(table::System, list({ field::PortNumber, field::RegisteredName, field::NewInstall }))
            && copyTable(table::OutBound,
                list({ field::Name, field::TelephoneNumber, field::LocalCall, field::ContactNumber, field::AccountId,
                    field::Timed }))
            && copyTable(table::TypeOfCall, list({ field::TypeOfCall }));
        q.finish();
        QSqlQuery detach(db);
        detach.exec(QStringLiteral("DETACH DATABASE here"));
        return ok;
    }

    // The rows of the server's COPY, handed from the thread that reads them to the one that
    // stores them in pieces of whole rows; the reader waits while enough of them are waiting.
    class RowPipe
    {
    public:
        static constexpr size_t kPieceBytes = 1 << 20;
        static constexpr size_t kMaxWaiting = 16;

        // Reader's side: false once the storing side has given up.
        bool add(const char* data, int size)
        {
            m_piece.append(data, size_t(size));
            if (m_piece.size() < kPieceBytes)
                return !m_stopped.load(std::memory_order_relaxed);
            return hand();
        }
        void finish()
        {
            hand();
            std::lock_guard lock(m_mutex);
            m_finished = true;
            m_changed.notify_all();
        }
        // Storing side: the next piece, or false once every piece is taken.
        bool take(std::string* piece)
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return !m_waiting.empty() || m_finished; });
            if (m_waiting.empty())
                return false;
            *piece = std::move(m_waiting.front());
            m_waiting.pop_front();
            m_changed.notify_all();
            return true;
        }
        void stop()
        {
            std::lock_guard lock(m_mutex);
            m_stopped = true;
            m_changed.notify_all();
        }

    private:
        bool hand()
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_waiting.size() < kMaxWaiting || m_stopped; });
            if (m_stopped)
                return false;
            if (!m_piece.empty())
                m_waiting.push_back(std::move(m_piece));
            m_piece = std::string();
            m_piece.reserve(kPieceBytes + 4096);
            m_changed.notify_all();
            return true;
        }

        std::string m_piece;
        std::mutex m_mutex;
        std::condition_variable m_changed;
        std::deque<std::string> m_waiting;
        bool m_finished = false;
        std::atomic<bool> m_stopped = false;
    };

    // PostgreSQL's binary COPY: a signature, flags and an extension, then per row a field count
    // and per field a length (-1 for null) and the value, big-endian; a count of -1 ends it.
    class BinaryRows
    {
    public:
        static constexpr int kColumns = 10;
        struct Field
        {
            const char* data = nullptr;
            int length = -1; // -1: null
        };

        // Reads the rows of one piece into row, one at a time; false with a reason when the
        // piece is not as the format says.
        template <typename Row> bool read(const std::string& piece, Row&& row, QString* why)
        {
            const char* p = piece.data();
            const char* const end = p + piece.size();
            const auto need = [&](size_t n) { return size_t(end - p) >= n; };
            if (!m_headerRead) {
                static const char signature[] = "PGCOPY\n\377\r\n";
                if (!need(19) || std::memcmp(p, signature, 11) != 0) {
                    *why = QStringLiteral("the server's rows do not start as a binary copy does");
                    return false;
                }
                const quint32 extension = qFromBigEndian<quint32>(p + 15);
                p += 19;
                if (!need(extension)) {
                    *why = QStringLiteral("the server's rows end inside their header");
                    return false;
                }
                p += extension;
                m_headerRead = true;
            }
            Field fields[kColumns];
            while (p < end) {
                if (m_ended || !need(2)) {
                    *why = QStringLiteral("the server sent more than its rows");
                    return false;
                }
                const qint16 count = qFromBigEndian<qint16>(p);
                p += 2;
                if (count == -1) {
                    m_ended = true;
                    continue;
                }
                if (count != kColumns) {
                    *why = QStringLiteral("a row came with %1 values where %2 were asked for").arg(count).arg(kColumns);
                    return false;
                }
                for (Field& f : fields) {
                    if (!need(4)) {
                        *why = QStringLiteral("a row of the server's ends early");
                        return false;
                    }
                    f.length = qFromBigEndian<qint32>(p);
                    p += 4;
                    f.data = p;
                    if (f.length > 0) {
                        if (!need(size_t(f.length))) {
                            *why = QStringLiteral("a row of the server's ends early");
                            return false;
                        }
                        p += f.length;
                    } else if (f.length < -1) {
                        *why = QStringLiteral("a row of the server's has a value of negative length");
                        return false;
                    }
                }
                if (!row(fields))
                    return false;
            }
            return true;
        }
        bool ended() const { return m_ended; }

    private:
        bool m_headerRead = false;
        bool m_ended = false;
    };

} // namespace

bool copyCentralCalls(const QString& localPath, const QString& target, const QString& machine, qint64* copied,
    QString* error, CopyControl* control)
{
    CentralSelection selection;
    selection.machine = machine;
    return copyCentralCalls(localPath, target, selection, copied, error, control);
}

bool copyCentralCalls(const QString& localPath, const QString& target, const CentralSelection& selection,
    qint64* copied, QString* error, CopyControl* control)
{
    Status status;
    if (!readStatus(localPath, &status, error))
        return false;
    if (!status.joined) {
        *error = QStringLiteral("The call database \"%1\" does not send its calls to a central log, so it names none "
                                "to report on (see: tallicor-central join).")
                     .arg(localPath);
        return false;
    }
    if (!schema::createDatabase(target, error))
        return false;
    LocalFile file(target);
    if (!file.isOpen()) {
        *error = file.error();
        return false;
    }
    QSqlDatabase& db = file.db();
    QSqlQuery q(db);
    // A private copy made for one report and thrown away after it; a copy that fails half way is
    // never read (the caller is told and discards it), so neither a journal nor waiting for the
    // disk protects anything.
    q.exec(QStringLiteral("PRAGMA synchronous=OFF"));
    q.exec(QStringLiteral("PRAGMA journal_mode=OFF"));
    q.exec(QStringLiteral("PRAGMA locking_mode=EXCLUSIVE"));
    // Kept up row by row, the report indexes would cost the fetch more than one sort of the rows.
    for (const QString& index : schema::reportIndexNames()) {
        if (!run(q, QStringLiteral("DROP INDEX %1").arg(Database::quoteName(index)), {}, error))
            return false;
    }
    if (!run(q,
            QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 TEXT")
                .arg(Database::quoteName(schema::table::OutBoundData), Database::quoteName(kMachineField)),
            {}, error)
        || !copyLocalTables(db, localPath, error))
        return false;

    Fault linkFault = Fault::None;
    QString linkError;
    const auto unreadable = [&] {
        *error = QStringLiteral("The central log cannot be read: %1").arg(describeFault(linkFault, linkError));
        return false;
    };
    if (!db.transaction()) {
        *error = db.lastError().text();
        return false;
    }
    // Through SQLite's own interface on the driver's connection: the texts go in as the server
    // sent them, with no conversion on the way.
    sqlite3* handle = nullptr;
    {
        const QVariant h = db.driver()->handle();
        if (h.isValid() && qstrcmp(h.typeName(), "sqlite3*") == 0)
            handle = *static_cast<sqlite3* const*>(h.constData());
    }
    // Rows go in a hundred to a statement, which spares SQLite setting the statement up for
    // each; the rest of a piece go in one at a time.
    constexpr int kBatch = 100;
    constexpr int kParams = 9;
    const auto prepare = [&](int rowCount, sqlite3_stmt** statement) {
        QStringList tuples;
        for (int r = 0; r < rowCount; ++r)
            tuples.append(QStringLiteral("(?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        const QByteArray sql = QStringLiteral("INSERT INTO %1 (%2, %3) VALUES %4")
                                   .arg(Database::quoteName(schema::table::OutBoundData), callFieldList(),
                                       Database::quoteName(kMachineField), tuples.join(QStringLiteral(", ")))
                                   .toUtf8();
        return sqlite3_prepare_v2(handle, sql.constData(), -1, statement, nullptr) == SQLITE_OK;
    };
    sqlite3_stmt* many = nullptr;
    sqlite3_stmt* one = nullptr;
    if (!handle || !prepare(kBatch, &many) || !prepare(1, &one)) {
        *error = handle ? QString::fromUtf8(sqlite3_errmsg(handle)) : QStringLiteral("no SQLite connection");
        sqlite3_finalize(many);
        db.rollback();
        return false;
    }
    using Field = BinaryRows::Field;
    enum { Name, Start, Finish, Length, Type, StartTime, FinishTime, Cost, CostText, Machine };
    const auto bindText = [](sqlite3_stmt* st, int param, const Field& f) {
        if (f.length < 0)
            sqlite3_bind_null(st, param);
        else
            sqlite3_bind_text(st, param, f.data, f.length, SQLITE_STATIC);
    };
    const auto bindDouble = [](sqlite3_stmt* st, int param, const Field& f) {
        if (f.length != 8) {
            sqlite3_bind_null(st, param);
            return;
        }
        const quint64 bits = qFromBigEndian<quint64>(f.data);
        double d = 0;
        std::memcpy(&d, &bits, sizeof d);
        sqlite3_bind_double(st, param, d);
    };
    // An amount as the server wrote it, read the same in every locale and to the last bit.
    const auto bindAmount = [](sqlite3_stmt* st, int param, const Field& f) {
        double d = 0;
        if (f.length < 0 || std::from_chars(f.data, f.data + f.length, d).ec != std::errc())
            sqlite3_bind_null(st, param);
        else
            sqlite3_bind_double(st, param, d);
    };
    // One row's values from parameter base + 1 on.
    const auto bindRow = [&](sqlite3_stmt* st, int base, const Field* f) {
        bindText(st, base + 1, f[Name]);
        bindDouble(st, base + 2, f[Start]);
        bindDouble(st, base + 3, f[Finish]);
        bindDouble(st, base + 4, f[Length]);
        bindText(st, base + 5, f[Type]);
        bindText(st, base + 6, f[StartTime]);
        bindText(st, base + 7, f[FinishTime]);
        if (f[CostText].length >= 0)
            bindText(st, base + 8, f[CostText]);
        else
            bindAmount(st, base + 8, f[Cost]);
        bindText(st, base + 9, f[Machine]);
    };
    QString insertError;
    const auto step = [&](sqlite3_stmt* st) {
        const int done = sqlite3_step(st);
        sqlite3_reset(st);
        if (done != SQLITE_DONE)
            insertError = QString::fromUtf8(sqlite3_errmsg(handle));
        return done == SQLITE_DONE;
    };

    // The call fields in the log's order, the amount as the server writes it.
    QStringList selected;
    for (const QLatin1String& f : callFields())
        selected.append(Database::quoteName(f) + (f == schema::field::LocalCall ? QStringLiteral("::text") : QString()));

    // One thread reads the server while this one stores what it has read; each uses only its
    // own connection.
    RowPipe pipe;
    bool fetched = false;
    std::thread reader([&] {
        // The link is opened, used and closed on this thread, as the driver's connections must be.
        PgLink link;
        if (control)
            link.setInterrupt(control->flag());
        // COPY takes no bound values: the selection goes in as settings of this transaction,
        // each bound, and the query reads them back, once each (a subquery), not once a row.
        // Each machine's calls come in the order it logged them, as a call log holds them.
        bool ok = link.open(status.conninfo, reportLimits()) && link.exec(QStringLiteral("BEGIN READ ONLY"))
            && link.exec(QStringLiteral("SELECT set_config('tallicor.report_machine', $1, true), "
                                        "set_config('tallicor.report_from', $2, true), "
                                        "set_config('tallicor.report_until', $3, true)"),
                { selection.machine, QString::number(selection.from, 'g', 17),
                    QString::number(selection.until, 'g', 17) })
            && link.copyOut(
                QStringLiteral("COPY (SELECT %1, \"LocalCallText\", machine FROM tallicor.calls "
                               "WHERE ((SELECT current_setting('tallicor.report_machine')) = '' "
                               "OR machine = (SELECT current_setting('tallicor.report_machine'))) "
                               "AND %2 >= (SELECT current_setting('tallicor.report_from')::double precision) "
                               "AND %2 < (SELECT current_setting('tallicor.report_until')::double precision) "
                               "ORDER BY %2, machine) TO STDOUT (FORMAT binary)")
                    .arg(selected.join(QStringLiteral(", ")), Database::quoteName(schema::field::Start)),
                [&](const char* data, int size) { return pipe.add(data, size); });
        // A copy stopped from this side has left the link closed, with nothing to end.
        if (ok && link.isOpen())
            ok = link.exec(QStringLiteral("COMMIT"));
        if (!ok) {
            linkFault = link.fault();
            linkError = link.error();
        }
        fetched = ok;
        pipe.finish();
    });
    qint64 count = 0;
    BinaryRows rows;
    std::string piece;
    // The values of a piece's rows point into it, so each piece is stored whole before the next.
    std::vector<std::array<Field, BinaryRows::kColumns>> pieceRows;
    const auto cancelled = [&] { return control && control->cancelled(); };
    while (insertError.isEmpty() && !cancelled() && pipe.take(&piece)) {
        pieceRows.clear();
        if (!rows.read(piece,
                [&](const Field* f) {
                    pieceRows.emplace_back();
                    std::copy(f, f + BinaryRows::kColumns, pieceRows.back().begin());
                    return true;
                },
                &insertError))
            break;
        size_t r = 0;
        for (; r + kBatch <= pieceRows.size() && insertError.isEmpty(); r += kBatch) {
            for (int k = 0; k < kBatch; ++k)
                bindRow(many, k * kParams, pieceRows[r + k].data());
            step(many);
        }
        for (; r < pieceRows.size() && insertError.isEmpty(); ++r) {
            bindRow(one, 0, pieceRows[r].data());
            step(one);
        }
        if (insertError.isEmpty())
            count += qint64(pieceRows.size());
        if (control)
            control->setCopied(count);
    }
    pipe.stop();
    reader.join();
    sqlite3_finalize(many);
    sqlite3_finalize(one);
    if (cancelled()) {
        db.rollback();
        *error = kCopyCancelled;
        return false;
    }
    if (fetched && insertError.isEmpty() && !rows.ended())
        insertError = QStringLiteral("the server's rows ended before their end mark");
    if (!fetched || !insertError.isEmpty()) {
        db.rollback();
        if (!fetched)
            return unreadable();
        *error = QStringLiteral("The central log's calls could not be copied for the report: %1").arg(insertError);
        return false;
    }
    if (!db.commit()) {
        *error = db.lastError().text();
        return false;
    }
    if (copied)
        *copied = count;
    return true;
}

} // namespace tallicor::central
