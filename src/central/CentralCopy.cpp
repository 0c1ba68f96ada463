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
#include <charconv>
#include <sqlite3.h>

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

} // namespace

bool copyCentralCalls(const QString& localPath, const QString& target, const QString& machine, qint64* copied,
    QString* error, CopyControl* control)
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
    // A private copy thrown away after the report: nothing to keep safe from a power cut.
    q.exec(QStringLiteral("PRAGMA synchronous=OFF"));
    q.exec(QStringLiteral("PRAGMA journal_mode=OFF"));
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

    PgLink link;
    if (control)
        link.setInterrupt(control->flag());
    if (!link.open(status.conninfo, reportLimits())) {
        if (control && control->cancelled()) {
            *error = kCopyCancelled;
            return false;
        }
        *error = QStringLiteral("The central log cannot be read: %1").arg(describeFault(link.fault(), link.error()));
        return false;
    }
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
    sqlite3_stmt* insert = nullptr;
    const QByteArray sql = QStringLiteral("INSERT INTO %1 (%2, %3) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
                               .arg(Database::quoteName(schema::table::OutBoundData), callFieldList(),
                                   Database::quoteName(kMachineField))
                               .toUtf8();
    if (!handle || sqlite3_prepare_v2(handle, sql.constData(), -1, &insert, nullptr) != SQLITE_OK) {
        *error = handle ? QString::fromUtf8(sqlite3_errmsg(handle)) : QStringLiteral("no SQLite connection");
        db.rollback();
        return false;
    }
    QString insertError;
    qint64 count = 0;
    enum { Name, Start, Finish, Length, Type, StartTime, FinishTime, Cost, CostText, Machine };
    const auto bindText = [&](int param, const PgLink::Rows& rows, int r, int c) {
        if (rows.isNull(r, c))
            sqlite3_bind_null(insert, param);
        else
            sqlite3_bind_text(insert, param, rows.value(r, c), rows.length(r, c), SQLITE_STATIC);
    };
    // Numbers as the server wrote them, read the same in every locale and to the last bit.
    const auto bindNumber = [&](int param, const PgLink::Rows& rows, int r, int c) {
        double d = 0;
        const char* v = rows.value(r, c);
        if (rows.isNull(r, c) || std::from_chars(v, v + rows.length(r, c), d).ec != std::errc())
            sqlite3_bind_null(insert, param);
        else
            sqlite3_bind_double(insert, param, d);
    };
    // Each machine's calls in the order it logged them, as a call log holds them.
    const bool fetched
        = link.forEachBatch(QStringLiteral("SELECT %1, \"LocalCallText\", machine FROM tallicor.calls "
                                           "WHERE $1::text IS NULL OR machine = $1::text ORDER BY %2, machine")
                                .arg(callFieldList(), Database::quoteName(schema::field::Start)),
            { machine.isEmpty() ? QVariant() : QVariant(machine) }, 20000, [&](const PgLink::Rows& rows) {
                if (control && control->cancelled())
                    return false;
                for (int r = 0; r < rows.count(); ++r) {
                    bindText(1, rows, r, Name);
                    bindNumber(2, rows, r, Start);
                    bindNumber(3, rows, r, Finish);
                    bindNumber(4, rows, r, Length);
                    bindText(5, rows, r, Type);
                    bindText(6, rows, r, StartTime);
                    bindText(7, rows, r, FinishTime);
                    if (!rows.isNull(r, CostText))
                        bindText(8, rows, r, CostText);
                    else
                        bindNumber(8, rows, r, Cost);
                    bindText(9, rows, r, Machine);
                    const int step = sqlite3_step(insert);
                    sqlite3_reset(insert);
                    if (step != SQLITE_DONE) {
                        insertError = QString::fromUtf8(sqlite3_errmsg(handle));
                        return false;
                    }
                    ++count;
                }
                if (control)
                    control->setCopied(count);
                return true;
            });
    sqlite3_finalize(insert);
    if (control && control->cancelled()) {
        db.rollback();
        *error = kCopyCancelled;
        return false;
    }
    if (!fetched || !insertError.isEmpty()) {
        db.rollback();
        *error = !insertError.isEmpty()
            ? QStringLiteral("The central log's calls could not be copied for the report: %1").arg(insertError)
            : QStringLiteral("The central log cannot be read: %1").arg(describeFault(link.fault(), link.error()));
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
