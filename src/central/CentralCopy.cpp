#include "central/CentralCopy.h"

#include "central/CentralLog.h"
#include "central/CentralWire.h"
#include "central/LocalQueue.h"
#include "db/Database.h"
#include "db/SchemaNames.h"
#include "db/SchemaUpgrade.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <array>
#include <sqlite3.h>
#include <string>
#include <thread>
#include <vector>

namespace tallicor::central {

using namespace wire;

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
    if (!readJoined(localPath, &status, error) || !makeReportDatabase(localPath, target, error))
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
        if (!Database::run(q, QStringLiteral("DROP INDEX %1").arg(Database::quoteName(index)), {}, error))
            return false;
    }
    if (!Database::run(q,
            QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 TEXT")
                .arg(Database::quoteName(schema::table::OutBoundData), Database::quoteName(kMachineField)),
            {}, error))
        return false;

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
    const auto bindText = [](sqlite3_stmt* st, int param, const Field& f) {
        if (f.length < 0)
            sqlite3_bind_null(st, param);
        else
            sqlite3_bind_text(st, param, f.data, f.length, SQLITE_STATIC);
    };
    const auto bindDouble = [](sqlite3_stmt* st, int param, const Field& f) {
        double d = 0;
        if (doubleOf(f, &d))
            sqlite3_bind_double(st, param, d);
        else
            sqlite3_bind_null(st, param);
    };
    const auto bindAmount = [](sqlite3_stmt* st, int param, const Field& f) {
        double d = 0;
        if (amountOf(f, &d))
            sqlite3_bind_double(st, param, d);
        else
            sqlite3_bind_null(st, param);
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

    // One thread reads the server while this one stores what it has read; each uses only its
    // own connection.
    RowPipe pipe;
    Fetched fetched;
    std::thread reader(
        [&] { fetched = fetchCalls(status.conninfo, selection, control ? control->flag() : nullptr, pipe); });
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
    if (fetched.ok && insertError.isEmpty() && !rows.ended())
        insertError = QStringLiteral("the server's rows ended before their end mark");
    if (!fetched.ok || !insertError.isEmpty()) {
        db.rollback();
        if (!fetched.ok) {
            *error = fetched.message();
            return false;
        }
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
