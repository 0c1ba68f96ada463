/*
 * Sets up the central call log on a PostgreSQL server and checks it: schema, table, group roles,
 * grants and row rules, plus the login of each machine. initialize() must come first, because
 * addMachine() puts a login into the group role made there and stops when that role is missing.
 * The column lists are shared ground: checkTable() holds the server's table against columns(), and
 * callFields() fixes the names and order of the fields a central row has in common with the local
 * call log. Functions that talk to the server report failure through their result and an error
 * text, and stop at the first statement that fails.
 */
#include "central/CentralLog.h"

#include "db/Database.h"
#include "db/SchemaNames.h"

namespace tallicor::central {

// The order is part of the contract: CallStream::open() uses a field's index here as the number of
// the server's value, so Name is 0, Start 1, Finish 2 and Length 3. Moving an entry without
// changing the wire numbering would put values under the wrong columns.
const QList<QLatin1String>& callFields()
{
    using namespace schema;
    static const QList<QLatin1String> all = { field::Name, field::Start, field::Finish, field::Length,
        field::TypeOfCall, field::StartTime, field::FinishTime, field::LocalCall };
    return all;
}

// The prefix stays outside the quotes, so "c." gives an alias, a dot and then the quoted name.
QString callFieldList(const QString& prefix)
{
    QStringList quoted;
    for (const QLatin1String& f : callFields())
        quoted.append(prefix + Database::quoteName(f));
    return quoted.join(QStringLiteral(", "));
}

// Has to agree by hand with the statement that creates the table. If the two drift apart, a second
// initialize() refuses the very table the first one made. Keys and NOT NULL are not listed here,
// so checkTable() does not look at them.
const QList<Column>& columns()
{
    static const QList<Column> all = {
        { QStringLiteral("Name"), QStringLiteral("text") },
        { QStringLiteral("Start"), QStringLiteral("double precision") },
        { QStringLiteral("Finish"), QStringLiteral("double precision") },
        { QStringLiteral("Length"), QStringLiteral("double precision") },
        { QStringLiteral("TypeOfCall"), QStringLiteral("text") },
        { QStringLiteral("StartTime"), QStringLiteral("text") },
        { QStringLiteral("FinishTime"), QStringLiteral("text") },
        { QStringLiteral("LocalCall"), QStringLiteral("numeric") },
        { QStringLiteral("machine"), QStringLiteral("text") },
        { QStringLiteral("LocalCallText"), QStringLiteral("text") },
    };
    return all;
}

namespace {

    // Only constant text here: no value of the user's ever becomes part of it.
    const char* const kCreateTable
        = "CREATE TABLE tallicor.calls ("
          "\"Name\" text, \"Start\" double precision NOT NULL, \"Finish\" double precision, "
          "\"Length\" double precision, \"TypeOfCall\" text, \"StartTime\" text, \"FinishTime\" text, "
          "\"LocalCall\" numeric, machine text NOT NULL, \"LocalCallText\" text, "
          "PRIMARY KEY (machine, \"Start\"))";

    // Run in this order on every initialize(): rights are first taken away and then granted again,
    // so a right once given to the two groups on the table by hand does not outlast the next run.
    // Both group roles, the schema and the table must exist by then.
    const char* const kGrants[] = {
        "REVOKE ALL ON SCHEMA tallicor FROM PUBLIC",
        "REVOKE ALL ON tallicor.calls FROM PUBLIC",
        "GRANT USAGE ON SCHEMA tallicor TO tallicor_machine, tallicor_reader",
        "REVOKE ALL ON tallicor.calls FROM tallicor_machine, tallicor_reader",
        "GRANT INSERT ON tallicor.calls TO tallicor_machine",
        // Every machine's reports may run over all machines' calls; ON CONFLICT needs to read too.
        "GRANT SELECT ON tallicor.calls TO tallicor_machine",
        "GRANT SELECT ON tallicor.calls TO tallicor_reader",
        "ALTER TABLE tallicor.calls ENABLE ROW LEVEL SECURITY",
    };

    // The name is stored twice, here and inside the create text, and the two must match.
    // initialize() looks for the name in pg_policies, and a mismatch would make it create the same
    // rule again and fail on the second run.
    struct Policy
    {
        const char* name;
        const char* create;
    };

    // A machine adds rows under its own login's name only; there is no rule for changing or
    // deleting, so with row-level security on nobody but the table's owner can.
    const Policy kPolicies[] = {
        { "machine adds its own calls",
            "CREATE POLICY \"machine adds its own calls\" ON tallicor.calls FOR INSERT TO tallicor_machine "
            "WITH CHECK (machine = current_user)" },
        { "machines read every call",
            "CREATE POLICY \"machines read every call\" ON tallicor.calls FOR SELECT TO tallicor_machine "
            "USING (true)" },
        { "readers read every call",
            "CREATE POLICY \"readers read every call\" ON tallicor.calls FOR SELECT TO tallicor_reader USING (true)" },
    };

    // The text is read as Latin-1, so statements passed here should stay plain ASCII. The error is
    // written on failure only.
    bool run(PgLink& link, const char* sql, QString* error)
    {
        if (link.exec(QString::fromLatin1(sql)))
            return true;
        *error = link.error();
        return false;
    }

    // The result says whether the question could be asked; the answer itself is in exists, which
    // is left untouched when the query fails.
    bool roleExists(PgLink& link, const QString& name, bool* exists, QString* error)
    {
        QList<QStringList> rows;
        if (!link.exec(QStringLiteral("SELECT 1 FROM pg_roles WHERE rolname = $1"), { name }, &rows)) {
            *error = link.error();
            return false;
        }
        *exists = !rows.isEmpty();
        return true;
    }

} // namespace

// The returned text and the fault always go together: an empty text with Fault::None, or a message
// with its kind. Callers that need only the text may leave fault null.
QString checkTable(PgLink& link, Fault* fault)
{
    auto told = [&](Fault f, const QString& text) {
        if (fault)
            *fault = f;
        return text;
    };
    // information_schema.columns shows only columns the current login has some right to, so no
    // rows can mean a missing table as well as a missing grant. That is why the message below
    // speaks of a table "that this login can use".
    QList<QStringList> rows;
    if (!link.exec(QStringLiteral("SELECT column_name, data_type FROM information_schema.columns "
                                  "WHERE table_schema = $1 AND table_name = $2 ORDER BY ordinal_position"),
            { kSchema, QStringLiteral("calls") }, &rows))
        return told(link.fault(), link.error());
    if (rows.isEmpty())
        return told(Fault::MissingTable,
            QStringLiteral("The server has no table %1 that this login can use. Set the central log up with "
                           "\"tallicor-central init\" (as the server's administrator), and make this "
                           "machine's login with \"tallicor-central add-machine\".")
                .arg(kCallsTable));
    // Differences are collected rather than returned at the first one, so that one message names
    // them all.
    QStringList wrong;
    for (const Column& c : columns()) {
        // Columns are matched by exact name, whatever their position. Extra columns on the server
        // therefore pass, while a column "name" does not stand in for "Name".
        auto it = std::find_if(rows.begin(), rows.end(), [&](const QStringList& r) { return r.value(0) == c.name; });
        if (it == rows.end())
            wrong.append(QStringLiteral("it has no column \"%1\"").arg(c.name));
        else if (it->value(1) != c.type)
            wrong.append(QStringLiteral("its column \"%1\" is %2, not %3").arg(c.name, it->value(1), c.type));
    }
    if (!wrong.isEmpty())
        return told(Fault::Shape,
            QStringLiteral("The table %1 on the server is not the central log Tallicor writes: "
                           "%2. It was left as it is.")
                .arg(kCallsTable, wrong.join(QStringLiteral("; "))));
    return told(Fault::None, QString());
}

// The order of steps matters: the grants name the roles and the table, and the row rules belong to
// the table. Steps already carried out are not undone here when a later one fails; running it
// again picks up, since each step copes with what is already there.
bool initialize(PgLink& link, QStringList* done, QString* error)
{
    auto say = [&](const QString& line) {
        if (done)
            done->append(line);
    };
    for (const QString& role : { kMachineRole, kReaderRole }) {
        bool exists = false;
        if (!roleExists(link, role, &exists, error))
            return false;
        if (!exists) {
            // The group roles' names are constants of the program, never typed text.
            if (!link.exec(QStringLiteral("CREATE ROLE %1 NOLOGIN").arg(link.quoteName(role)))) {
                *error = link.error();
                return false;
            }
            say(QStringLiteral("made the group role %1").arg(role));
        }
    }
    if (!run(link, "CREATE SCHEMA IF NOT EXISTS tallicor", error))
        return false;
    // to_regclass gives NULL for an unknown name instead of an error, so a missing table is an
    // ordinary answer. A failed query shows only in the link's error text, which is why that is
    // looked at before the value.
    const QVariant there = link.scalar(QStringLiteral("SELECT to_regclass($1) IS NOT NULL"), { kCallsTable });
    if (!link.error().isEmpty()) {
        *error = link.error();
        return false;
    }
    // "t" is how PostgreSQL writes a true boolean as text.
    if (there.toString() != QLatin1String("t")) {
        if (!run(link, kCreateTable, error))
            return false;
        say(QStringLiteral("made the table %1").arg(kCallsTable));
    } else {
        // Checked before any grant or rule is applied, so a foreign table of the same name gets
        // neither.
        const QString shape = checkTable(link);
        if (!shape.isEmpty()) {
            *error = shape;
            return false;
        }
        say(QStringLiteral("the table %1 was there and is as it should be").arg(kCallsTable));
    }
    for (const char* sql : kGrants)
        if (!run(link, sql, error))
            return false;
    // CREATE POLICY has no IF NOT EXISTS, hence the lookup first. A rule is recognised by its name
    // alone: a changed text in kPolicies does not reach a server that already has a rule of that
    // name.
    for (const Policy& p : kPolicies) {
        QList<QStringList> rows;
        if (!link.exec(QStringLiteral("SELECT 1 FROM pg_policies WHERE schemaname = $1 AND tablename = $2 "
                                      "AND policyname = $3"),
                { kSchema, QStringLiteral("calls"), QString::fromLatin1(p.name) }, &rows)) {
            *error = link.error();
            return false;
        }
        if (rows.isEmpty()) {
            if (!run(link, p.create, error))
                return false;
            say(QStringLiteral("made the row rule \"%1\"").arg(QString::fromLatin1(p.name)));
        }
    }
    say(QStringLiteral("grants and row rules are in place: machines (role %1) only add rows under their own name "
                       "and read every machine's for reports, readers (role %2) only read")
            .arg(kMachineRole, kReaderRole));
    return true;
}

// The role's name is the machine's name, because the insert rule compares the machine column with
// current_user. Calling it for an existing login resets the attributes listed below and leaves its
// password alone.
bool addMachine(PgLink& link, const QString& machine, QString* error)
{
    // PostgreSQL cuts identifiers at 63 bytes and keeps "pg_" for its own roles. Bytes are
    // counted, not characters: 40 letters "ä" make 80 bytes in UTF-8 and are refused. The group
    // roles' names are refused because the ALTER below would turn a group into a login.
    if (machine.isEmpty() || machine.toUtf8().size() > 63 || machine.startsWith(QLatin1String("pg_"))
        || machine == kMachineRole || machine == kReaderRole || machine.contains(QChar(0))) {
        *error = QStringLiteral("\"%1\" cannot be a machine's login: a name of 1 to 63 bytes is needed, not "
                                "starting with \"pg_\" and not one of Tallicor's group roles.")
                     .arg(machine);
        return false;
    }
    // Asked beforehand so that the user is told which command to run, instead of getting the
    // server's complaint about an unknown role from the GRANT.
    bool groupThere = false;
    if (!roleExists(link, kMachineRole, &groupThere, error))
        return false;
    if (!groupThere) {
        *error = QStringLiteral("The server has no central log yet: run \"tallicor-central init\" first.");
        return false;
    }
    bool exists = false;
    if (!roleExists(link, machine, &exists, error))
        return false;
    const QString role = link.quoteName(machine);
    // A superuser or a role with BYPASSRLS skips row-level security, so both are switched off
    // explicitly, for a role that existed before as well. Role names cannot be sent as statement
    // parameters, hence the quoted name in the text.
    const QString make = exists
        ? QStringLiteral("ALTER ROLE %1 LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE NOBYPASSRLS")
        : QStringLiteral("CREATE ROLE %1 LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE NOBYPASSRLS");
    if (!link.exec(make.arg(role)) || !link.exec(QStringLiteral("GRANT %1 TO %2").arg(kMachineRole, role))) {
        *error = link.error();
        return false;
    }
    return true;
}

// Only builds the text; nothing is sent to the server. The one argument fills each %1.
QString passwordAdvice(const QString& machine)
{
    return QStringLiteral(
        "Give the login a password on the server, as its administrator:\n"
        "    psql -c '\\password %1'\n"
        "Then, on the machine \"%1\", put it into the password file of the user Tallicor runs as, one line\n"
        "    HOST:PORT:DATABASE:%1:PASSWORD\n"
        "in ~/.pgpass, and make that file private: chmod 0600 ~/.pgpass\n"
        "(or name another file in PGPASSFILE). Tallicor never stores the password itself.")
        .arg(machine);
}

} // namespace tallicor::central
