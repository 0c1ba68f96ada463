#include "central/CentralWire.h"

#include "central/CentralLog.h"
#include "db/Database.h"
#include "db/Schema.h"
#include "db/SchemaNames.h"

#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <charconv>

namespace tallicor::central::wire {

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
            return Database::run(q, QStringLiteral("DELETE FROM main.%1").arg(t), {}, error)
                && Database::run(q,
                    QStringLiteral("INSERT INTO main.%1 (%2) SELECT %2 FROM here.%1 ORDER BY rowid").arg(t, fields), {},
                    error);
        };
        const bool ok = Database::run(q, QStringLiteral("ATTACH DATABASE ? AS here"),
                            { QFileInfo(localPath).absoluteFilePath() }, error)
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

bool amountOf(const BinaryRows::Field& f, double* d)
{
    return f.length >= 0 && std::from_chars(f.data, f.data + f.length, *d).ec == std::errc();
}

QString Fetched::message() const
{
    return QStringLiteral("The central log cannot be read: %1").arg(describeFault(fault, error));
}

Fetched fetchCalls(
    const QString& conninfo, const CentralSelection& selection, const std::atomic<bool>* interrupt, RowPipe& pipe)
{
    return fetchCalls(conninfo, selection, interrupt, pipe, {}, {});
}

Fetched fetchCalls(const QString& conninfo, const CentralSelection& selection, const std::atomic<bool>* interrupt,
    RowPipe& pipe, const std::function<void(qint64)>& counted,
    const std::function<bool(std::vector<int>* values)>& chooseValues)
{
    Fetched f;
    // The link is opened, used and closed on this thread, as the driver's connections must be.
    PgLink link;
    if (interrupt)
        link.setInterrupt(interrupt);
    const QString start = Database::quoteName(schema::field::Start);
    // COPY takes no bound values: the selection goes in as settings of this transaction, each
    // bound, and the query reads them back, once each (a subquery), not once a row.
    const QString where = QStringLiteral("WHERE ((SELECT current_setting('tallicor.report_machine')) = '' "
                                         "OR machine = (SELECT current_setting('tallicor.report_machine'))) "
                                         "AND %1 >= (SELECT current_setting('tallicor.report_from')::double precision) "
                                         "AND %1 < (SELECT current_setting('tallicor.report_until')::double precision)")
                              .arg(start);
    // A count and the rows after it read one snapshot of the log.
    bool ok = link.open(conninfo, reportLimits())
        && link.exec(counted ? QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY")
                             : QStringLiteral("BEGIN READ ONLY"))
        && link.exec(QStringLiteral("SELECT set_config('tallicor.report_machine', $1, true), "
                                    "set_config('tallicor.report_from', $2, true), "
                                    "set_config('tallicor.report_until', $3, true)"),
            { selection.machine, QString::number(selection.from, 'g', 17), QString::number(selection.until, 'g', 17) });
    bool wanted = true;
    std::vector<int> values;
    for (int v = 0; v < BinaryRows::kColumns; ++v)
        values.push_back(v);
    if (ok && counted) {
        QList<QStringList> answer;
        ok = link.exec(QStringLiteral("SELECT count(*) FROM tallicor.calls ") + where, {}, &answer);
        bool number = false;
        const qint64 n = answer.value(0).value(0).toLongLong(&number);
        if (ok && !number) {
            pipe.finish();
            f.fault = Fault::Other;
            f.error = QStringLiteral("the server did not count the calls");
            return f;
        }
        if (ok) {
            counted(n);
            wanted = chooseValues(&values);
        }
    }
    // The call fields in the log's order, the amount as the server writes it; then the cost as
    // a text and the machine.
    QStringList selected;
    const QList<QLatin1String>& fields = callFields();
    for (int v : values) {
        if (v == CostText)
            selected.append(QStringLiteral("\"LocalCallText\""));
        else if (v == Machine)
            selected.append(Database::quoteName(kMachineField));
        else
            selected.append(Database::quoteName(fields.at(v))
                + (fields.at(v) == schema::field::LocalCall ? QStringLiteral("::text") : QString()));
    }
    // Each machine's calls come in the order it logged them, as a call log holds them.
    ok = ok && wanted
        && link.copyOut(QStringLiteral("COPY (SELECT %1 FROM tallicor.calls %2 ORDER BY %3, machine) TO STDOUT "
                                       "(FORMAT binary)")
                            .arg(selected.join(QStringLiteral(", ")), where, start),
            [&](const char* data, int size) { return pipe.add(data, size); });
    // A copy stopped from this side has left the link closed, with nothing to end.
    if (ok && link.isOpen())
        ok = link.exec(QStringLiteral("COMMIT"));
    f.ok = ok;
    if (!ok && wanted) {
        f.fault = link.fault();
        f.error = link.error();
    }
    pipe.finish();
    return f;
}

bool readJoined(const QString& localPath, Status* status, QString* error)
{
    if (!readStatus(localPath, status, error))
        return false;
    if (!status->joined) {
        *error = QStringLiteral("The call database \"%1\" does not send its calls to a central log, so it names none "
                                "to report on (see: tallicor-central join).")
                     .arg(localPath);
        return false;
    }
    return true;
}

bool makeReportDatabase(const QString& localPath, const QString& target, QString* error)
{
    if (!schema::createDatabase(target, error))
        return false;
    LocalFile file(target);
    if (!file.isOpen()) {
        *error = file.error();
        return false;
    }
    return copyLocalTables(file.db(), localPath, error);
}

} // namespace tallicor::central::wire
