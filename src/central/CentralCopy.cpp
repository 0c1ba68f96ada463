#include "central/CentralCopy.h"

#include "central/LocalQueue.h"
#include "central/PgLink.h"
#include "db/Schema.h"

#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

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
        const QString system = QStringLiteral("\"PortNumber\", \"Registered Name\", \"New Install\"");
        const QString contacts = QStringLiteral("\"Name\", \"Telepone Number\", \"LocalCall\", \"Contact Number\", "
                                                "\"Account ID\", \"Timed?\"");
        const bool ok
            = run(q, QStringLiteral("ATTACH DATABASE ? AS here"), { QFileInfo(localPath).absoluteFilePath() }, error)
            && run(q, QStringLiteral("DELETE FROM main.\"System\""), {}, error)
            && run(q, QStringLiteral("INSERT INTO main.\"System\" (%1) SELECT %1 FROM here.\"System\"").arg(system), {},
                error)
            && run(q,
                QStringLiteral("INSERT INTO main.\"OutBound\" (%1) SELECT %1 FROM here.\"OutBound\" ORDER BY rowid")
                    .arg(contacts),
                {}, error)
            && run(q, QStringLiteral("DELETE FROM main.\"TypeOfCall\""), {}, error)
            && run(q,
                QStringLiteral("INSERT INTO main.\"TypeOfCall\" (\"TypeOfCall\") SELECT \"TypeOfCall\" FROM "
                               "here.\"TypeOfCall\" ORDER BY rowid"),
                {}, error);
        q.finish();
        QSqlQuery detach(db);
        detach.exec(QStringLiteral("DETACH DATABASE here"));
        return ok;
    }

} // namespace

bool copyCentralCalls(
    const QString& localPath, const QString& target, const QString& machine, qint64* copied, QString* error)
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
    if (!run(q, QStringLiteral("ALTER TABLE \"OutBoundData\" ADD COLUMN \"%1\" TEXT").arg(kMachineField), {}, error)
        || !copyLocalTables(db, localPath, error))
        return false;

    PgLink link;
    if (!link.open(status.conninfo, reportLimits())) {
        *error = QStringLiteral("The central log cannot be read: %1").arg(describeFault(link.fault(), link.error()));
        return false;
    }
    if (!db.transaction()) {
        *error = db.lastError().text();
        return false;
    }
    if (!q.prepare(QStringLiteral("INSERT INTO \"OutBoundData\" (\"Name\", \"Start\", \"Finish\", \"Length\", "
                                  "\"TypeOfCall\", \"StartTime\", \"FinishTime\", \"LocalCall\", \"%1\") "
                                  "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
                       .arg(kMachineField))) {
        *error = q.lastError().text();
        return false;
    }
    auto number = [](const QString& text) { return text.isNull() ? QVariant() : QVariant(text.toDouble()); };
    QString insertError;
    qint64 count = 0;
    // Each machine's calls in the order it logged them, as a call log holds them.
    const bool fetched = link.forEachRow(
        QStringLiteral(
            "SELECT \"Name\", \"Start\", \"Finish\", \"Length\", \"TypeOfCall\", \"StartTime\", \"FinishTime\", "
            "\"LocalCall\", \"LocalCallText\", machine FROM tallicor.calls "
            "WHERE $1::text IS NULL OR machine = $1::text ORDER BY \"Start\", machine"),
        { machine.isEmpty() ? QVariant() : QVariant(machine) }, [&](const QStringList& r) {
            q.addBindValue(r[0].isNull() ? QVariant() : QVariant(r[0]));
            q.addBindValue(number(r[1]));
            q.addBindValue(number(r[2]));
            q.addBindValue(number(r[3]));
            for (int c = 4; c <= 6; ++c)
                q.addBindValue(r[c].isNull() ? QVariant() : QVariant(r[c]));
            q.addBindValue(!r[8].isNull() ? QVariant(r[8]) : number(r[7]));
            q.addBindValue(r[9]);
            if (!q.exec()) {
                insertError = q.lastError().text();
                return false;
            }
            ++count;
            return true;
        });
    q.finish();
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
