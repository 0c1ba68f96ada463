#pragma once

#include <QByteArray>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <atomic>
#include <functional>

struct pg_conn;
struct pg_result;
class QThread;

namespace tallicor::central {

// How a step on the server failed, as far as what to do next depends on it.
enum class Fault {
    None,
    Unreachable, // no answer, refused, dropped, timed out: try again later
    Login, // wrong password, no such login, refused by the server's rules
    Refused, // a grant or a row rule forbids it
    MissingTable, // the central table or schema is not there
    Shape, // the table is there but not as Tallicor needs it
    Setting, // the connection string itself cannot be used: only the user can mend it
    Driver, // Qt's PostgreSQL driver is not installed
    Other
};

// One connection to the central server, opened through Qt SQL's PostgreSQL driver (QPSQL);
// the statements then go through the libpq connection the driver holds, so that every answer
// has a deadline, rows can come one at a time or through a cursor, and failures keep their
// SQLSTATE. Every value goes in as a bound parameter; the connection string gets the time
// limits that keep a dead network from holding anyone up: a connect timeout, TCP keep-alives,
// a user timeout on unacknowledged data, a statement timeout on the server, and a deadline on
// every answer waited for here. A link is used in the thread that opened it, as the driver's
// connections must be.
class PgLink
{
public:
    struct Limits
    {
        int connectSeconds = 5;
        int statementMs = 10000;
        int answerMs = 15000; // longest wait for any answer, whatever the network does
    };

    PgLink() = default;
    ~PgLink();
    PgLink(const PgLink&) = delete;
    PgLink& operator=(const PgLink&) = delete;

    // Connects; false with error() and fault() set when it cannot.
    bool open(const QString& conninfo, const Limits& limits);
    bool open(const QString& conninfo) { return open(conninfo, Limits()); }
    void close();
    bool isOpen() const;

    // Runs one statement with its values bound ($1, $2, ...). The rows, as texts (null stays
    // null), go to rows when given. False with error() and fault() set when it fails.
    bool exec(const QString& sql, const QVariantList& values = {}, QList<QStringList>* rows = nullptr);
    // Runs one query and hands its rows to row one at a time as they arrive, never holding the
    // whole answer; row answers false to stop. False with error() and fault() set when it fails.
    bool forEachRow(const QString& sql, const QVariantList& values, const std::function<bool(const QStringList&)>& row);
    // The answer to one fetch, read in place: the values as the server sent them, as text.
    class Rows
    {
    public:
        explicit Rows(const pg_result* result) : m_result(result) {}
        int count() const;
        bool isNull(int row, int column) const;
        const char* value(int row, int column) const;
        int length(int row, int column) const;

    private:
        const pg_result* m_result;
    };
    // Runs a query through a cursor in a read-only transaction and hands its rows to batch a
    // fetch of rowsPerFetch at a time, never holding the whole answer; batch answers false to
    // stop. False with error() and fault() set when it fails.
    bool forEachBatch(const QString& sql, const QVariantList& values, int rowsPerFetch,
                      const std::function<bool(const Rows&)>& batch);
    // Runs one COPY ... TO STDOUT statement and hands each of its messages (a row, or in the
    // binary format also the header and the trailer) to data as the server sent it; data answers
    // false to stop, which leaves the connection closed. Every wait for the server is bounded as
    // any other answer is. False with error() and fault() set when it fails.
    bool copyOut(const QString& sql, const std::function<bool(const char* data, int size)>& data);
    // The first column of the first row; a null QVariant when there is none or the step failed.
    QVariant scalar(const QString& sql, const QVariantList& values = {});

    // A flag another thread may set to give up the answer waited for (a report the user
    // cancelled): the wait then ends within a tenth of a second, and the connection is closed.
    void setInterrupt(const std::atomic<bool>* flag) { m_interrupt = flag; }

    QString error() const { return m_error; }
    Fault fault() const { return m_fault; }
    QString sqlState() const { return m_sqlState; }
    // The login the server knows this connection by.
    QString user() const;

    // A table, schema or role name quoted for SQL text: names cannot be bound.
    QString quoteName(const QString& name) const;

    // Checks a connection string (key=value or a postgresql:// URI) as libpq reads it. Empty
    // when it can be used; else the reason, in the program's words. A password in it is
    // refused: it would be stored with the string.
    static QString checkConninfo(const QString& conninfo);
    // The connection string with the values of the given keys set (added or replaced), as
    // key=value text; the URI form is turned into that first.
    static QString withOptions(const QString& conninfo, const QList<QPair<QString, QString>>& options);
    // A connection string as the driver takes it: host, port, database and login through its
    // setters, every other keyword in one options text, each value quoted as libpq reads it.
    // problem says why, in the program's words, when a value cannot pass through the driver
    // unchanged (the rest is then empty).
    struct DriverSettings
    {
        QString host;
        int port = -1;
        QString database;
        QString user;
        QString options;
        QString problem;
    };
    static DriverSettings driverSettings(const QString& conninfo);

private:
    bool send(const QString& sql, const QVariantList& values, bool singleRows);
    bool waitForAnswer();
    // Open, and used from the thread that opened it; else false with the fault set.
    bool usable();
    // The end of a statement: a connection that broke is let go, a success clears the last fault.
    bool settle(bool ok);
    void fail(const QString& text, Fault fault, const QString& state = QString());
    // Fails with what a statement's answer says.
    void failWith(const pg_result* result);

    pg_conn* m_conn = nullptr; // the driver's, valid while m_db is open
    QString m_connectionName;
    QSqlDatabase m_db;
    QThread* m_thread = nullptr; // the one that opened it
    Limits m_limits;
    const std::atomic<bool>* m_interrupt = nullptr;
    QString m_error;
    QString m_sqlState;
    Fault m_fault = Fault::None;
};

// The user's words for a server's failure, from libpq's text.
QString describeFault(Fault fault, const QString& serverText);

} // namespace tallicor::central
