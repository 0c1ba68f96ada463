/*
 * Runs statements on a PostgreSQL server over a connection that Qt's QPSQL driver opens and that
 * libpq calls then use directly, so that waiting for an answer has a deadline and can be
 * interrupted. open checks the connection string, adds the timeouts, splits it into what the
 * driver takes and fetches the driver's PGconn. Statements go out through send or copyOut, and
 * their results are read until PQgetResult gives null, since libpq accepts no new statement before
 * that. A failure leaves a text, a Fault and perhaps an SQLSTATE behind; when it breaks off an
 * answer, the link is closed and must be opened again.
 */
#include "central/PgLink.h"

#include <QAtomicInt>
#include <QDeadlineTimer>
#include <QLocale>
#include <QSqlDriver>
#include <QSqlError>
#include <QThread>
#include <libpq-fe.h>
#include <cerrno>
#include <poll.h>

namespace tallicor::central {

namespace {

    const QString kDriver = QStringLiteral("QPSQL");
    QAtomicInt g_nextConnection;

    QString quoteValue(const QString& value)
    {
        QString v = value;
        // Backslashes are doubled before quotes are escaped; in the other order the backslash put
        // before a quote would itself be doubled and the quote would end the value. The value
        // a'b\c becomes 'a\'b\\c'.
        v.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        v.replace(QLatin1Char('\''), QStringLiteral("\\'"));
        return QLatin1Char('\'') + v + QLatin1Char('\'');
    }

    // libpq's words for a connection it could not make, sorted by what the user can do about it.
    Fault connectFault(const QString& text)
    {
        // A failed connection brings no SQLSTATE through the driver's text, so libpq's wording has
        // to do. A text with 'role "x" does not exist' counts as Login; "Connection refused"
        // matches nothing here and counts as Unreachable.
        static const char* const login[] = { "password authentication failed", "no password supplied", "does not exist",
            "pg_hba.conf", "certificate", "sslmode", "sslrootcert", "permission denied", "not permitted to log in",
            "authentication" };
        for (const char* needle : login)
            if (text.contains(QLatin1String(needle), Qt::CaseInsensitive))
                return Fault::Login;
        return Fault::Unreachable;
    }

    // The first two characters of an SQLSTATE are its class, so 08, 57 and 28 are matched by
    // prefix and the rest as whole codes. The server reports a statement that ran into
    // statement_timeout as 57014, which therefore comes out as Unreachable.
    Fault stateFault(const QString& state)
    {
        if (state.startsWith(QLatin1String("08")) || state.startsWith(QLatin1String("57"))
            || state == QLatin1String("53300"))
            return Fault::Unreachable; // connection lost, server shutting down or cancelled, too many clients
        if (state == QLatin1String("42501"))
            return Fault::Refused;
        if (state == QLatin1String("42P01") || state == QLatin1String("3F000"))
            return Fault::MissingTable;
        if (state == QLatin1String("42703") || state == QLatin1String("42804") || state == QLatin1String("42P10")
            || state == QLatin1String("23502") || state == QLatin1String("22P02"))
            return Fault::Shape;
        if (state.startsWith(QLatin1String("28")))
            return Fault::Login;
        return Fault::Other;
    }

    // Parameters travel as text and the server works out their types from the statement, so this
    // must write each value in a form PostgreSQL reads back.
    QByteArray parameterText(const QVariant& v)
    {
        switch (v.typeId()) {
        case QMetaType::Bool:
            return v.toBool() ? QByteArrayLiteral("true") : QByteArrayLiteral("false");
        case QMetaType::Double:
        case QMetaType::Float:
            // The shortest text that reads back as the same double: a call's start is its key.
            return QByteArray::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
        default:
            return v.toString().toUtf8();
        }
    }

} // namespace

PgLink::~PgLink()
{
    close();
}

// Can be called on a link that is closed or was never opened: an empty connection name means there
// is nothing to undo. The error text and fault stay as they are, but libpq's own message goes with
// the connection, so callers read PQerrorMessage before they close.
void PgLink::close()
{
    m_conn = nullptr; // the driver finishes it
    if (m_connectionName.isEmpty())
        return;
    if (m_db.isValid())
        m_db.close();
    // The member must let go of the connection before Qt removes it from its list.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
    m_connectionName.clear();
    m_thread = nullptr;
}

bool PgLink::isOpen() const
{
    // This is what libpq last noticed. A server that went away silently still shows as open until
    // something is sent or read.
    return m_conn && PQstatus(m_conn) == CONNECTION_OK;
}

// Also called with an empty text and Fault::None to clear an earlier error after a success.
void PgLink::fail(const QString& text, Fault fault, const QString& state)
{
    m_error = text.trimmed();
    m_fault = fault;
    m_sqlState = state;
}

// Opening an open link closes the old connection first. The limits given here hold for later
// statements too, until the next open.
bool PgLink::open(const QString& conninfo, const Limits& limits)
{
    close();
    m_limits = limits;
    const QString problem = checkConninfo(conninfo);
    if (!problem.isEmpty()) {
        fail(problem, Fault::Setting);
        return false;
    }
    // With these keepalives a silent peer is given up after about 5 + 3 * 2 = 11 seconds without
    // traffic. tcp_user_timeout limits how long sent data may stay unacknowledged, and
    // statement_timeout makes the server itself end a statement that runs too long.
    const QString full = withOptions(conninfo,
        {
            { QStringLiteral("connect_timeout"), QString::number(limits.connectSeconds) },
            { QStringLiteral("keepalives"), QStringLiteral("1") },
            { QStringLiteral("keepalives_idle"), QStringLiteral("5") },
            { QStringLiteral("keepalives_interval"), QStringLiteral("2") },
            { QStringLiteral("keepalives_count"), QStringLiteral("3") },
            { QStringLiteral("tcp_user_timeout"), QString::number(limits.answerMs) },
            { QStringLiteral("options"), QStringLiteral("-c statement_timeout=%1").arg(limits.statementMs) },
            { QStringLiteral("application_name"), QStringLiteral("tallicor") },
        });
    // The string with the added options is split, not the one given, because this is what the
    // driver gets.
    const DriverSettings settings = driverSettings(full);
    if (!settings.problem.isEmpty()) {
        fail(settings.problem, Fault::Setting);
        return false;
    }
    if (!QSqlDatabase::isDriverAvailable(kDriver)) {
        fail(QStringLiteral("Qt's PostgreSQL driver (QPSQL) is not installed here; on Debian it is the package "
                            "libqt6sql6-psql."),
            Fault::Driver);
        return false;
    }
    m_connectionName = QStringLiteral("tallicor-pg-%1").arg(g_nextConnection.fetchAndAddRelaxed(1));
    m_db = QSqlDatabase::addDatabase(kDriver, m_connectionName);
    // usable() compares later callers with this thread, since Qt allows a connection to be used
    // only in the thread that made it.
    m_thread = QThread::currentThread();
    // What the string leaves out stays unset here, so libpq can take it from a service file, the
    // environment or its defaults.
    if (!settings.host.isEmpty())
        m_db.setHostName(settings.host);
    if (settings.port > 0)
        m_db.setPort(settings.port);
    if (!settings.database.isEmpty())
        m_db.setDatabaseName(settings.database);
    if (!settings.user.isEmpty())
        m_db.setUserName(settings.user);
    // No password is ever set: libpq finds it in the password file or the service file.
    m_db.setConnectOptions(settings.options);
    if (!m_db.open()) {
        // The driver keeps libpq's own words in the database text; its own are only "Unable to connect".
        const QSqlError e = m_db.lastError();
        const QString text = e.databaseText().trimmed().isEmpty() ? e.driverText() : e.databaseText();
        // Even a connection that did not open has its name in Qt's list, and close() takes it out
        // again. The error was copied before, as the driver goes too.
        close();
        fail(text, connectFault(text));
        return false;
    }
    // The variant holds the pointer itself, so its data is read as a pointer to a PGconn*. The
    // type name is compared first so that nothing else is read as one; with another type m_conn
    // stays null and the check below fails the open.
    const QVariant handle = m_db.driver()->handle();
    // Declared by the driver as PGconn*; Qt 6 names it by the struct behind the typedef.
    if (handle.isValid() && (qstrcmp(handle.typeName(), "PGconn*") == 0 || qstrcmp(handle.typeName(), "pg_conn*") == 0))
        m_conn = *static_cast<PGconn* const*>(handle.constData());
    if (!m_conn || PQstatus(m_conn) != CONNECTION_OK) {
        close();
        fail(QStringLiteral("Qt's PostgreSQL driver opened the connection but gave no libpq connection to use."),
            Fault::Other);
        return false;
    }
    fail(QString(), Fault::None);
    return true;
}

QString PgLink::user() const
{
    return m_conn ? QString::fromUtf8(PQuser(m_conn)) : QString();
}

void PgLink::failWith(const pg_result* result)
{
    // An answer without a state is the connection's failure, not the statement's.
    const QString state = QString::fromLatin1(result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr);
    // Without a result there is only the connection's message to show, and it comes with an empty
    // state.
    fail(QString::fromUtf8(result ? PQresultErrorMessage(result) : PQerrorMessage(m_conn)),
        state.isEmpty() ? Fault::Unreachable : stateFault(state), state);
}

// Waits until PQgetResult can be called without blocking. False means that the time ran out, the
// interrupt was set or the connection failed; setting the error and closing the link are left to
// the caller. The deadline covers the whole wait, so data arriving in small pieces does not extend
// it.
bool PgLink::waitForAnswer()
{
    const QDeadlineTimer deadline(m_limits.answerMs);
    for (;;) {
        const int flushed = PQflush(m_conn);
        if (flushed < 0)
            return false;
        // Asked before poll: an answer libpq has already read into its buffer no longer makes the
        // socket readable, and poll would wait for nothing.
        if (flushed == 0 && !PQisBusy(m_conn))
            return true;
        // Writability is watched only while data is still to be sent. A socket with room to send
        // is ready at once, and poll would return in a busy loop.
        pollfd p { PQsocket(m_conn), short(POLLIN | (flushed ? POLLOUT : 0)), 0 };
        const qint64 left = deadline.remainingTime();
        if (left == 0 || (m_interrupt && m_interrupt->load(std::memory_order_relaxed)))
            return false;
        // With an interrupt to watch, poll sleeps at most 100 ms, so with 60000 ms left the flag
        // is still seen within about a tenth of a second. A slice that ends with nothing, or a
        // signal (EINTR), just goes round the loop again.
        const int n = ::poll(&p, 1, m_interrupt ? int(qMin(left, qint64(100))) : int(left));
        if (n < 0 && errno != EINTR)
            return false;
        if (n > 0 && (p.revents & (POLLIN | POLLERR | POLLHUP)) && !PQconsumeInput(m_conn))
            return false;
    }
}

// Ends a statement whose results have all been read. One the server refused leaves the link open
// for the next, with the error kept; the link is closed if the connection was lost with it.
// Success clears the error of an earlier statement.
bool PgLink::settle(bool ok)
{
    if (!ok && PQstatus(m_conn) != CONNECTION_OK)
        close();
    if (ok)
        fail(QString(), Fault::None);
    return ok;
}

bool PgLink::usable()
{
    if (!m_conn) {
        fail(QStringLiteral("not connected"), Fault::Unreachable);
        return false;
    }
    if (QThread::currentThread() != m_thread) {
        // The driver's connection belongs to the thread that opened it.
        fail(QStringLiteral("the connection to the central log's server was used from another thread than the "
                            "one that opened it"),
            Fault::Other);
        return false;
    }
    return true;
}

// Sends one statement and returns when its first result can be fetched. The caller must then read
// the results to their end. When sending or waiting fails the link is closed; a refusal by the
// server is not a failure here, but shows in the result.
bool PgLink::send(const QString& sql, const QVariantList& values, bool singleRows)
{
    if (!usable())
        return false;
    // params holds pointers into these texts, so they must live until the statement is sent. A
    // null variant has no text; its null pointer reaches the server as SQL NULL.
    QList<QByteArray> texts;
    std::vector<const char*> params;
    texts.reserve(values.size());
    for (const QVariant& v : values) {
        if (v.isNull()) {
            params.push_back(nullptr);
        } else {
            texts.append(parameterText(v));
            params.push_back(texts.last().constData());
        }
    }
    const QByteArray text = sql.toUtf8();
    // The null arguments leave the types to the server and mark the values as text; the 0 asks for
    // the results as text too. Single-row mode has to be set right after sending, before any
    // result is fetched.
    if (!PQsendQueryParams(m_conn, text.constData(), int(params.size()), nullptr, params.data(), nullptr, nullptr, 0)
        || (singleRows && !PQsetSingleRowMode(m_conn)) || !waitForAnswer()) {
        // Read before close(), which frees the connection holding it. libpq has no message of its
        // own when the wait merely ran out of time.
        QString why = QString::fromUtf8(PQerrorMessage(m_conn));
        if (why.trimmed().isEmpty())
            why = QStringLiteral("the server did not answer within %1 seconds").arg(m_limits.answerMs / 1000);
        close(); // a connection left mid-answer cannot be used again
        fail(why, Fault::Unreachable);
        return false;
    }
    return true;
}

// Hands over the rows as they arrive, one result each, so a long answer is not held in memory.
// After row has returned false the remaining rows are still read and thrown away, which keeps the
// connection fit for the next statement.
bool PgLink::forEachRow(
    const QString& sql, const QVariantList& values, const std::function<bool(const QStringList&)>& row)
{
    if (!send(sql, values, true))
        return false;
    bool ok = true;
    bool wanted = true;
    QStringList fields;
    for (;;) {
        // send waited for the first result only. The next row may still be on its way, and
        // PQgetResult would wait for it without a deadline.
        if (PQisBusy(m_conn) && !waitForAnswer()) {
            close();
            fail(QStringLiteral("the server stopped answering in the middle of the rows"), Fault::Unreachable);
            return false;
        }
        PGresult* r = PQgetResult(m_conn);
        if (!r)
            break;
        const ExecStatusType status = PQresultStatus(r);
        // In this mode each row comes as PGRES_SINGLE_TUPLE and an empty PGRES_TUPLES_OK closes
        // them. Rows after a refusal match neither branch and are only cleared. A NULL becomes a
        // null QString, an empty text an empty one that is not null.
        if (status == PGRES_SINGLE_TUPLE && wanted) {
            fields.clear();
            for (int c = 0; c < PQnfields(r); ++c)
                fields.append(PQgetisnull(r, 0, c) ? QString() : QString::fromUtf8(PQgetvalue(r, 0, c)));
            wanted = row(fields);
        } else if (status != PGRES_SINGLE_TUPLE && status != PGRES_TUPLES_OK && ok) {
            failWith(r);
            ok = false;
        }
        PQclear(r);
    }
    return settle(ok);
}

// Rows reads straight from libpq's result, which forEachBatch clears as soon as the batch function
// returns.
int PgLink::Rows::count() const
{
    return PQntuples(m_result);
}

bool PgLink::Rows::isNull(int row, int column) const
{
    return PQgetisnull(m_result, row, column);
}

// The pointer goes into the result and must not be kept past the batch. A NULL gives an empty
// string here, so isNull has to be asked to tell the two apart.
const char* PgLink::Rows::value(int row, int column) const
{
    return PQgetvalue(m_result, row, column);
}

int PgLink::Rows::length(int row, int column) const
{
    return PQgetlength(m_result, row, column);
}

// Reads through a cursor, so that at most rowsPerFetch rows are in memory at a time. The cursor
// lives only inside a transaction, which is why one is begun first; the values are bound when it
// is declared, and the fetches need none.
bool PgLink::forEachBatch(
    const QString& sql, const QVariantList& values, int rowsPerFetch, const std::function<bool(const Rows&)>& batch)
{
    if (!exec(QStringLiteral("BEGIN READ ONLY"))
        || !exec(QStringLiteral("DECLARE tallicor_fetch NO SCROLL CURSOR FOR ") + sql, values))
        return false;
    const QString fetch = QStringLiteral("FETCH FORWARD %1 FROM tallicor_fetch").arg(rowsPerFetch);
    for (;;) {
        if (!send(fetch, {}, false))
            return false;
        bool ok = true;
        bool more = false;
        bool wanted = true;
        while (PGresult* r = PQgetResult(m_conn)) {
            if (PQresultStatus(r) == PGRES_TUPLES_OK) {
                // A full batch may have more behind it, a shorter one is the last. With 1000 rows
                // per fetch, 2500 rows come as 1000, 1000 and 500; 2000 rows need a third fetch,
                // which is empty and not handed to batch.
                more = PQntuples(r) == rowsPerFetch;
                if (PQntuples(r) > 0)
                    wanted = batch(Rows(r));
            } else if (ok) {
                failWith(r);
                ok = false;
            }
            PQclear(r);
        }
        if (!ok) {
            exec(QStringLiteral("ROLLBACK"));
            return false;
        }
        // Stopping early needs no draining: the rows not yet fetched stay with the server, and the
        // COMMIT below closes the cursor.
        if (!wanted || !more)
            break;
    }
    return exec(QStringLiteral("COMMIT"));
}

// Hands the rows of a COPY ... TO STDOUT to data as libpq delivers them. When data returns false
// this still returns true, but with the link closed, so a caller must ask isOpen() before it sends
// anything else, as fetchCalls does before its COMMIT.
bool PgLink::copyOut(const QString& sql, const std::function<bool(const char* data, int size)>& data)
{
    if (!usable())
        return false;
    const QByteArray text = sql.toUtf8();
    if (!PQsendQuery(m_conn, text.constData()) || !waitForAnswer()) {
        const QString why = QString::fromUtf8(PQerrorMessage(m_conn));
        close();
        fail(why.trimmed().isEmpty() ? QStringLiteral("the server did not answer within %1 seconds")
                                           .arg(m_limits.answerMs / 1000)
                                     : why,
            Fault::Unreachable);
        return false;
    }
    PGresult* first = PQgetResult(m_conn);
    // A refused statement answers with an error instead of starting the copy. PQresultStatus
    // counts a null result as an error as well, and failWith then takes the connection's message.
    if (PQresultStatus(first) != PGRES_COPY_OUT) {
        failWith(first);
        PQclear(first);
        // The rest of the refused statement's answer is read off so that the link can be used
        // again.
        while (PGresult* r = PQgetResult(m_conn))
            PQclear(r);
        if (PQstatus(m_conn) != CONNECTION_OK)
            close();
        return false;
    }
    PQclear(first);
    // The rows come as fast as the network brings them; only a silence as long as any answer
    // may take ends the wait.
    for (;;) {
        char* buffer = nullptr;
        // The 1 asks not to block: a positive n is the size of the data in buffer, 0 means that
        // nothing complete is there yet, -1 is the end and -2 an error.
        const int n = PQgetCopyData(m_conn, &buffer, 1);
        if (n > 0) {
            const bool wanted = data(buffer, n);
            // libpq allocates the buffer anew for each call, so data must copy what it wants to
            // keep.
            PQfreemem(buffer);
            if (!wanted) {
                // A COPY cannot be left half read on a connection that is to be used again.
                close();
                fail(QString(), Fault::None);
                return true;
            }
            continue;
        }
        if (n == -1)
            break; // the end of the rows; the statement's own answer follows
        if (n == -2 || n < 0) {
            const QString why = QString::fromUtf8(PQerrorMessage(m_conn));
            close();
            fail(why, Fault::Unreachable);
            return false;
        }
        // Reached only when libpq holds no complete row, so new input is needed from the socket.
        pollfd p { PQsocket(m_conn), POLLIN, 0 };
        // A silence is waited out in tenths of a second while someone may give the copy up.
        const QDeadlineTimer silence(m_limits.answerMs);
        // The deadline above starts afresh for each of these waits. With answerMs at 60000 a copy
        // may run for many minutes, as long as no single gap lasts a minute.
        int ready;
        do {
            if (m_interrupt && m_interrupt->load(std::memory_order_relaxed)) {
                close();
                fail(QStringLiteral("the copy was given up"), Fault::Other);
                return false;
            }
            const qint64 left = silence.remainingTime();
            // A result of 0 is either the end of a 100 ms slice, which goes round again, or the
            // end of the whole silence, which leaves the loop and fails below.
            ready = left == 0 ? 0 : ::poll(&p, 1, m_interrupt ? int(qMin(left, qint64(100))) : int(left));
        } while ((ready < 0 && errno == EINTR) || (ready == 0 && !silence.hasExpired()));
        if (ready <= 0) {
            close();
            fail(QStringLiteral("the server stopped answering in the middle of the rows"), Fault::Unreachable);
            return false;
        }
        if (ready > 0 && !PQconsumeInput(m_conn)) {
            const QString why = QString::fromUtf8(PQerrorMessage(m_conn));
            close();
            fail(why, Fault::Unreachable);
            return false;
        }
    }
    // The server can still report an error after the last row, so the rows handed over are
    // complete only if the statement's own answer is PGRES_COMMAND_OK.
    bool ok = true;
    if (PQisBusy(m_conn) && !waitForAnswer()) {
        close();
        fail(QStringLiteral("the server stopped answering at the end of the rows"), Fault::Unreachable);
        return false;
    }
    while (PGresult* r = PQgetResult(m_conn)) {
        if (PQresultStatus(r) != PGRES_COMMAND_OK && ok) {
            failWith(r);
            ok = false;
        }
        PQclear(r);
    }
    return settle(ok);
}

// Runs a statement to its end. Rows are added to what rows already holds, and are dropped when it
// is null. When several results fail, the first error is the one kept.
bool PgLink::exec(const QString& sql, const QVariantList& values, QList<QStringList>* rows)
{
    if (!send(sql, values, false))
        return false;
    bool ok = true;
    while (PGresult* r = PQgetResult(m_conn)) {
        const ExecStatusType status = PQresultStatus(r);
        if (status == PGRES_TUPLES_OK && rows) {
            for (int i = 0; i < PQntuples(r); ++i) {
                QStringList row;
                for (int c = 0; c < PQnfields(r); ++c)
                    row.append(PQgetisnull(r, i, c) ? QString() : QString::fromUtf8(PQgetvalue(r, i, c)));
                rows->append(row);
            }
        } else if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && ok) {
            failWith(r);
            ok = false;
        }
        PQclear(r);
    }
    // The results may all be fine and the connection lost right after them; the statement then
    // counts as failed.
    if (ok && PQstatus(m_conn) != CONNECTION_OK) {
        fail(QString::fromUtf8(PQerrorMessage(m_conn)), Fault::Unreachable);
        ok = false;
    }
    return settle(ok);
}

// The first value of the first row, as a text. A failure, an answer without rows and a NULL all
// give an invalid QVariant; fault() is None for the last two.
QVariant PgLink::scalar(const QString& sql, const QVariantList& values)
{
    QList<QStringList> rows;
    if (!exec(sql, values, &rows) || rows.isEmpty() || rows.first().isEmpty() || rows.first().first().isNull())
        return {};
    return rows.first().first();
}

QString PgLink::quoteName(const QString& name) const
{
    QString n = name;
    // A quote inside a name is doubled, so a"b becomes "a""b" and stays one name.
    n.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + n + QLatin1Char('"');
}

// Returns the reason a connection string cannot be used, empty when it can. join asks before it
// stores the string and open before it connects.
QString PgLink::checkConninfo(const QString& conninfo)
{
    char* err = nullptr;
    PQconninfoOption* opts = PQconninfoParse(conninfo.toUtf8().constData(), &err);
    if (!opts) {
        // libpq may fail without a message, for want of memory, so err can be null here; PQfreemem
        // accepts that.
        const QString why = err ? QString::fromUtf8(err).trimmed() : QStringLiteral("it cannot be read");
        PQfreemem(err);
        return QStringLiteral("The connection string cannot be used: %1.").arg(why);
    }
    QString problem;
    // The parse lists every keyword libpq knows, with a null value where the string gave none. A
    // password is therefore found in the key=value form and in a URI alike.
    for (PQconninfoOption* o = opts; o->keyword; ++o)
        if (qstrcmp(o->keyword, "password") == 0 && o->val && *o->val)
            problem = QStringLiteral("The connection string holds a password, which Tallicor would then store with "
                                     "it. Leave the password out and put it in the password file ~/.pgpass (mode "
                                     "0600) or the file PGPASSFILE names; the README tells how.");
    PQconninfoFree(opts);
    // Trying the split here finds a value the driver cannot carry already when the string is
    // entered, not at the first delivery.
    if (problem.isEmpty())
        problem = driverSettings(conninfo).problem;
    return problem;
}

// Puts the string together again as key='value' pairs, also when it was given as a URI. open has
// checked it before, so the parse is expected to succeed; if it did not, the result would hold the
// added options alone.
QString PgLink::withOptions(const QString& conninfo, const QList<QPair<QString, QString>>& options)
{
    char* err = nullptr;
    PQconninfoOption* opts = PQconninfoParse(conninfo.toUtf8().constData(), &err);
    PQfreemem(err);
    QList<QPair<QString, QString>> given;
    if (opts) {
        for (PQconninfoOption* o = opts; o->keyword; ++o)
            if (o->val)
                given.append({ QString::fromUtf8(o->keyword), QString::fromUtf8(o->val) });
        PQconninfoFree(opts);
    }
    // An added option replaces the user's value, with two exceptions: application_name stays the
    // user's, and server options are joined. "-c work_mem=8MB" becomes "-c work_mem=8MB -c
    // statement_timeout=1800000" with the limits of a report.
    for (const auto& [key, value] : options) {
        auto it = std::find_if(given.begin(), given.end(), [&](const auto& g) { return g.first == key; });
        if (it == given.end())
            given.append({ key, value });
        else if (key == QLatin1String("options"))
            it->second += QLatin1Char(' ') + value; // the user's server options stay
        else if (key != QLatin1String("application_name"))
            it->second = value;
    }
    QStringList parts;
    for (const auto& [key, value] : given)
        parts.append(key + QLatin1Char('=') + quoteValue(value));
    return parts.join(QLatin1Char(' '));
}

// Splits the string into the values QSqlDatabase has setters for and one options text for
// everything else. A problem in the result means that the other fields are not to be used.
PgLink::DriverSettings PgLink::driverSettings(const QString& conninfo)
{
    DriverSettings settings;
    char* err = nullptr;
    PQconninfoOption* opts = PQconninfoParse(conninfo.toUtf8().constData(), &err);
    if (!opts) {
        const QString why = err ? QString::fromUtf8(err).trimmed() : QStringLiteral("it cannot be read");
        PQfreemem(err);
        settings.problem = QStringLiteral("The connection string cannot be used: %1.").arg(why);
        return settings;
    }
    QStringList options;
    QString unsafe;
    // The loop ends at the first value with a semicolon, which is the one the message names.
    for (PQconninfoOption* o = opts; o->keyword && unsafe.isEmpty(); ++o) {
        if (!o->val || qstrcmp(o->keyword, "password") == 0)
            continue;
        const QString key = QString::fromUtf8(o->keyword);
        const QString value = QString::fromUtf8(o->val);
        // The driver quotes what its setters are given. A list of ports (several hosts) is
        // no one number and goes with the options, as does an empty value.
        const bool given = !value.isEmpty();
        bool number = false;
        // Only a plain port number goes to the setter. "5432,5433" is no number, and "05432" does
        // not read back as written, so both stay in the options as they are.
        const int port = value.toInt(&number);
        if (given && key == QLatin1String("host")) {
            settings.host = value;
            continue;
        }
        if (given && key == QLatin1String("dbname")) {
            settings.database = value;
            continue;
        }
        if (given && key == QLatin1String("user")) {
            settings.user = value;
            continue;
        }
        if (key == QLatin1String("port") && number && port > 0 && port < 65536 && QString::number(port) == value) {
            settings.port = port;
            continue;
        }
        // The driver turns every ';' of its options into a blank, inside quotes too.
        if (value.contains(QLatin1Char(';')))
            unsafe = key;
        options.append(key + QLatin1Char('=') + quoteValue(value));
    }
    PQconninfoFree(opts);
    if (!unsafe.isEmpty()) {
        // Drops the host, user and other values collected so far, so that a problem does not come
        // together with half the settings.
        settings = DriverSettings();
        settings.problem = QStringLiteral("The connection string's value for \"%1\" holds a semicolon, which Qt's "
                                          "PostgreSQL driver cannot pass on to the server unchanged. Write it without "
                                          "one, or put it in a PostgreSQL service file and give service=NAME.")
                               .arg(unsafe);
        return settings;
    }
    settings.options = options.join(QLatin1Char(' '));
    return settings;
}

// Makes the user's sentence from a fault and the text kept with it. Where the text stands in
// brackets it is detail; for Setting and Driver it is a whole sentence with its own full stop, so
// none follows it in the pattern.
QString describeFault(Fault fault, const QString& serverText)
{
    const QString text = serverText.trimmed();
    switch (fault) {
    case Fault::None:
        return {};
    case Fault::Unreachable:
        return QStringLiteral("The central log's server cannot be reached (%1). The calls wait here and are sent "
                              "when it answers again.")
            .arg(text);
    case Fault::Login:
        return QStringLiteral("The central log's server refused this machine's login (%1). Check the login's "
                              "password in ~/.pgpass (or the file PGPASSFILE names) and the connection string; "
                              "the calls wait here until it lets them in.")
            .arg(text);
    case Fault::Refused:
        return QStringLiteral("The central log's server does not allow this machine's login to add these calls "
                              "(%1). Make the login with \"tallicor-central add-machine\" under this machine's "
                              "name; the calls wait here until then.")
            .arg(text);
    case Fault::MissingTable:
        return QStringLiteral("The central log's server has no table tallicor.calls (%1). Set it up with "
                              "\"tallicor-central init\"; the calls wait here until then.")
            .arg(text);
    case Fault::Shape:
        return QStringLiteral("The table tallicor.calls on the central log's server is not as Tallicor needs it "
                              "(%1). The calls wait here until it is mended.")
            .arg(text);
    case Fault::Setting: {
        // The reason reads on from the colon: "... is not usable: the connection string holds ..."
        QString reason = text;
        // An empty text has no first character to change.
        if (!reason.isEmpty())
            reason[0] = reason.at(0).toLower();
        return QStringLiteral("The central log's connection setting is not usable: %1 Change it in Settings, "
                              "Central Log\u2026 or with \"tallicor-central join\"; the calls wait here until then.")
            .arg(reason);
    }
    case Fault::Driver:
        return QStringLiteral("%1 Install it and start Tallicor again; the calls wait here until then.").arg(text);
    // Leaves the switch for the general sentence below. With no default label, compilers can warn
    // when a new Fault has no case here.
    case Fault::Other:
        break;
    }
    return QStringLiteral("The central log's server refused the calls (%1). They wait here.").arg(text);
}

} // namespace tallicor::central
