#pragma once

#include "central/PgLink.h"

#include <QString>
#include <QStringList>

// The central log on a PostgreSQL server: the schema "tallicor" with its one table of calls,
// the roles that may add to it or read it, and the rules that keep each machine to its own rows.
namespace tallicor::central {

// The table every machine adds its calls to, and what other programs may rely on.
inline const QString kSchema = QStringLiteral("tallicor");
inline const QString kCallsTable = QStringLiteral("tallicor.calls");
// The group every machine's login is in, and the group of logins that only read.
inline const QString kMachineRole = QStringLiteral("tallicor_machine");
inline const QString kReaderRole = QStringLiteral("tallicor_reader");

struct Column
{
    QString name;
    QString type; // as PostgreSQL's information_schema names it
};

// The columns of tallicor.calls in their order: the call log's, then the machine's name, and
// the text of a cost that is no amount (the call log keeps such a text as it was stored).
const QList<Column>& columns();

// The call log's fields that every central row carries under the same names, in their order.
const QList<QLatin1String>& callFields();
// Those fields quoted and separated by commas, each after prefix ("c." for a table's alias).
QString callFieldList(const QString& prefix = QString());

// Makes the central log on the server the link is open to, or checks the one already there:
// schema, table, roles, grants and row rules. Run again, it changes nothing and succeeds.
// A table of another shape is left as it is and told. Lines saying what was done go to done.
bool initialize(PgLink& link, QStringList* done, QString* error);

// Checks that tallicor.calls is there and has the columns Tallicor writes. Empty when it does;
// else what is wrong, in the user's words; fault says which kind.
QString checkTable(PgLink& link, Fault* fault = nullptr);

// Makes (or brings into line) the login of one machine: a role named after the machine, in the
// machines' group, able to log in and to add rows under its own name only.
bool addMachine(PgLink& link, const QString& machine, QString* error);

// How to give a machine's login its password, and where the machine keeps it.
QString passwordAdvice(const QString& machine);

} // namespace tallicor::central
