#pragma once

#include <QSqlDatabase>
#include <QString>

// What the call database keeps for the central log: the server and the machine's name, the
// calls still to be sent, and how the last delivery went. Added by "join", removed by "leave";
// a file that never joined is left exactly as it was.
namespace tallicor::central {

// One row: "Connection" (the libpq connection string, never a password), "Machine", and what
// the sender last saw: "Last Delivery", "Last Error", "Last Error At", "Delivered".
inline const QString kSettingsTable = QStringLiteral("Central Log");
// One row per call still to be sent: "Call" is the call's row in OutBoundData.
inline const QString kQueueTable = QStringLiteral("Central Queue");
// Puts every call added to OutBoundData into the queue in the same transaction as its row, so a
// call is never logged without also waiting to be sent.
inline const QString kQueueTrigger = QStringLiteral("Central Queue Each Call");

struct Status
{
    bool joined = false;
    QString conninfo;
    QString machine;
    qint64 waiting = 0;
    qint64 delivered = 0;
    QString lastDelivery; // ISO date-time, local
    QString lastError;
    QString lastErrorAt;
};

// A connection of its own to the call database file at path, for one thread; never creates the
// file. Closed and removed with the object.
class LocalFile
{
public:
    explicit LocalFile(const QString& path, int busyTimeoutMs = 5000);
    ~LocalFile();
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;

    bool isOpen() const { return m_db.isOpen(); }
    QString error() const { return m_error; }
    QSqlDatabase& db() { return m_db; }

private:
    QString m_name;
    QSqlDatabase m_db;
    QString m_error;
};

// Makes the database at path send its calls to the central log at conninfo under the machine's
// name, and queues every call already in it once. Joining again changes the server or the name.
// The number of calls queued goes to queued.
bool join(const QString& path, const QString& conninfo, const QString& machine, qint64* queued, QString* error);
// Stops sending: removes the settings, the queue and its trigger. Calls that were still waiting
// are counted in dropped; they stay in the call log.
bool leave(const QString& path, qint64* dropped, QString* error);
// What status shows. False with error when the file cannot be read.
bool readStatus(const QString& path, Status* status, QString* error);
bool readStatus(QSqlDatabase& db, Status* status, QString* error);

} // namespace tallicor::central
