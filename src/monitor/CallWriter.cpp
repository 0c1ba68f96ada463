#include "monitor/CallWriter.h"

#include "db/Cost.h"
#include "db/DataSource.h"
#include "db/Database.h"
#include "db/EngineError.h"
#include "db/Schema.h"
#include "db/SchemaUpgrade.h"
#include "db/TariffStore.h"
#include "db/SchemaNames.h"
#include "db/Values.h"
#include "monitor/Clock.h"

#include <QDir>
#include <QScopeGuard>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <unistd.h>

namespace tallicor {

namespace {

// A box left empty reads as a null text, which the engine would store as a null; the log
// keeps the empty text the box showed.
QString asShown(const QString& text)
{
    return text.isNull() ? QString(QLatin1String("")) : text;
}

// The system refuses every write to the file or its log (its permissions, a read-only or
// write-protected disk, the immutable flag): the engine then reports only an I/O error.
bool refusesWrites(const QString& path)
{
    const QString log = path + QStringLiteral("-wal");
    return ::access(QFile::encodeName(path).constData(), W_OK) != 0
           || (QFile::exists(log) && ::access(QFile::encodeName(log).constData(), W_OK) != 0);
}

} // namespace

CallWriter::CallWriter(CallState& state, DataSource* callMaster, DataSource* calldata, const Clock& clock)
    : m_state(state)
    , m_callMaster(callMaster)
    , m_calldata(calldata)
    , m_clock(clock)
{
}

bool CallWriter::useKeptFile(const QString& path, QString* error)
{
    m_kept.setPath(path);
    return m_kept.load(error);
}

CallWriter::Result CallWriter::writeCall(const ReadChoice& readChoice, std::optional<double> finish,
                                         std::optional<qint64> seconds)
{
    if (!m_state.inCall()) {
        if (hasKept())
            retryKept();
        return Result::NoCall;
    }
    m_state.CallFinish = finish ? *finish : toDateDouble(m_clock.now());
    // From here on the call has ended, whatever the database does.
    m_state.InCall = VbFalse;

    FinishedCall call;
    call.start = m_state.CallStart;
    call.finish = m_state.CallFinish;
    call.seconds = finish ? seconds : std::nullopt;
    call.choice = readChoice ? readChoice() : CallChoice();
    if (m_state.TrafficStart && m_state.TrafficSeen)
        call.traffic = m_state.TrafficSeen->since(*m_state.TrafficStart);
    m_state.LastLength = lengthText(call.start, call.finish);
    return logCall(call);
}

CallWriter::Result CallWriter::logCall(const FinishedCall& call)
{
    // A call left in progress by a run that was killed may be kept from that run already.
    for (const FinishedCall& kept : m_kept.calls()) {
        if (kept.start == call.start)
            return retryKept() ? Result::Logged : Result::Kept;
    }
    // Calls are stored in the order they ended: a new one waits behind any kept before it.
    if (m_kept.isEmpty()) {
        QString error;
        if (store(call, &error)) {
            if (m_logged)
                m_logged(call);
            return Result::Logged;
        }
        keep(call);
        tellFailure(error);
        return Result::Kept;
    }
    keep(call);
    retryKept();
    return hasKept() ? Result::Kept : Result::Logged;
}

void CallWriter::keep(const FinishedCall& call)
{
    QString fileError;
    if (m_kept.add(call, &fileError))
        m_keptFileError.clear();
    else if (m_keptFileError.isEmpty())
        m_keptFileError = fileError;
}

bool CallWriter::retryKept(bool all)
{
    while (!m_kept.isEmpty()) {
        const QList<FinishedCall> batch = m_kept.first(kBatch);
        QList<FinishedCall> stored;
        QString error;
        if (!storeBatch(batch, &stored, &error)) {
            tellFailure(error);
            return false;
        }
        QString fileError;
        if (!m_kept.removeFirst(batch.size(), &fileError) && m_keptFileError.isEmpty())
            m_keptFileError = fileError;
        for (const FinishedCall& call : stored) {
            if (call.fromFile)
                m_storedFromFile.append(call);
            if (m_logged)
                m_logged(call);
        }
        if (!all)
            break;
    }
    if (!m_kept.isEmpty())
        return false;
    if (m_failing) {
        m_failing = false;
        if (m_stored)
            m_stored();
    }
    return true;
}

QString CallWriter::databasePath() const
{
    return QDir::toNativeSeparators(m_calldata->filePath().isEmpty()
                                        ? QDir::current().absoluteFilePath(schema::kDatabaseFile)
                                        : m_calldata->filePath());
}

void CallWriter::tellFailure(const QString& error)
{
    if (m_failing || !m_notify) {
        m_failing = true;
        return;
    }
    m_failing = true;
    const QString kept = m_kept.path().isEmpty() ? QStringLiteral("The call is kept")
        : m_keptFileError.isEmpty()
        ? QStringLiteral("The call is kept in the file \"%1\" beside the call database, so it is not lost even if "
                         "Tallicor ends")
              .arg(QDir::toNativeSeparators(m_kept.path()))
        : QStringLiteral("The call is kept in memory only, since it could not be written to the kept-calls file "
                         "either: %1 Please leave Tallicor running until it is logged")
              .arg(m_keptFileError);
    QString text;
    if (isDamage(error)) {
        text = QStringLiteral("Tallicor could not log the call (%1) because the call database \"%2\" is damaged "
                              "(%3). Trying again will not mend it.\n\n%4, and Tallicor stores it once the database "
                              "is mended or replaced. The help topic \"A damaged call database\" tells how to "
                              "recover the calls already logged.")
                   .arg(describe(m_kept.front()), databasePath(), error.trimmed(), kept);
    } else {
        text = QStringLiteral("Tallicor could not log the call (%1) in the call database \"%2\": %3\n\n%4, and "
                              "Tallicor tries again every second until it is logged.")
                   .arg(describe(m_kept.front()), databasePath(),
                        reasonFor(refusesWrites(databasePath()) ? QStringLiteral("read-only") : error), kept);
    }
    m_notify(text);
}

// The writer's statements on the shared connection to the open file. Compiling them once and
// reusing them keeps a call's logging close to the cost of the bare statements.
struct CallWriter::Statements
{
    QString path;
    QSqlDatabase db;
    QSqlQuery findName; // the first contact, in stored order, of a name compared without case
    QSqlQuery everyContact; // every contact in stored order, for names beyond ASCII
    QSqlQuery insert;
    QSqlQuery findStart; // a logged call by its start

    ~Statements()
    {
        findName = QSqlQuery();
        everyContact = QSqlQuery();
        insert = QSqlQuery();
        findStart = QSqlQuery();
        db = QSqlDatabase();
        Database::release(path);
    }
};

CallWriter::~CallWriter() = default;

void CallWriter::closeStatements()
{
    m_statements.reset();
}

bool CallWriter::prepare(QString* error)
{
    if (!m_callMaster->isOpen() || !m_calldata->isOpen()) {
        m_statements.reset();
        *error = QStringLiteral("the call database is not open.");
        return false;
    }
    const QString path = m_calldata->filePath();
    if (m_statements && m_statements->path == path)
        return true;
    m_statements.reset();
    QString openError;
    QSqlDatabase db = Database::acquire(path, &openError);
    if (!db.isValid()) {
        *error = openError;
        return false;
    }
    auto s = std::make_unique<Statements>();
    s->path = path;
    s->db = db;

    const QString contacts = Database::resolveTable(db, schema::table::OutBound);
    const QString log = Database::resolveTable(db, schema::table::OutBoundData);
    const QString key = Database::quoteName(Database::keyField(db, contacts));
    const QString name = Database::quoteName(schema::field::Name);
    const QString fields = QStringList{name, Database::quoteName(schema::field::Timed),
                                       Database::quoteName(schema::field::LocalCall)}
                               .join(QStringLiteral(", "));
    QStringList names, marks;
    for (const auto& field : rowFor(FinishedCall(), Contact())) {
        names.append(Database::quoteName(field.first));
        marks.append(QStringLiteral("?"));
    }
    const QString table = Database::quoteName(contacts);
    for (QSqlQuery* q : {&s->findName, &s->everyContact, &s->insert, &s->findStart}) {
        *q = QSqlQuery(db);
        q->setForwardOnly(true);
    }
    const bool ok =
        s->findName.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ? COLLATE NOCASE ORDER BY %4 LIMIT 1")
                                .arg(fields, table, name, key))
        && s->everyContact.prepare(QStringLiteral("SELECT %1 FROM %2 ORDER BY %3").arg(fields, table, key))
        && s->insert.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                 .arg(Database::quoteName(log), names.join(QStringLiteral(", ")),
                                      marks.join(QStringLiteral(", "))))
        && s->findStart.prepare(QStringLiteral("SELECT 1 FROM %1 WHERE %2 = ? LIMIT 1")
                                    .arg(Database::quoteName(log), Database::quoteName(schema::field::Start)));
    if (!ok) {
        for (QSqlQuery* q : {&s->findName, &s->everyContact, &s->insert, &s->findStart}) {
            if (q->lastError().isValid()) {
                *error = q->lastError().text();
                break;
            }
        }
        return false;
    }
    m_statements = std::move(s);
    return true;
}

bool CallWriter::isLogged(double start, bool* logged, QString* error)
{
    if (!prepare(error))
        return false;
    QSqlQuery& q = m_statements->findStart;
    q.bindValue(0, start);
    const bool ok = q.exec();
    if (!ok)
        *error = q.lastError().text();
    *logged = ok && q.next();
    q.finish();
    return ok;
}

std::optional<QPair<double, double>> CallWriter::lastLogged(QString* error)
{
    if (!prepare(error))
        return std::nullopt;
    QSqlQuery q(m_statements->db);
    q.setForwardOnly(true);
    const QString log = Database::quoteName(Database::resolveTable(m_statements->db, schema::table::OutBoundData));
    const QString start = Database::quoteName(schema::field::Start);
    const QString finish = Database::quoteName(schema::field::Finish);
    // The index on Start makes this one step, however long the log.
    std::optional<QPair<double, double>> last;
    if (!q.exec(QStringLiteral("SELECT %1, %2 FROM %3 WHERE %1 IS NOT NULL ORDER BY %1 DESC LIMIT 1")
                    .arg(start, finish, log))) {
        *error = q.lastError().text();
    } else if (q.next()) {
        bool startOk = false, finishOk = false;
        const double s = q.value(0).toDouble(&startOk);
        const double f = q.value(1).toDouble(&finishOk);
        if (startOk && finishOk)
            last = qMakePair(s, f);
    }
    q.finish();
    return last;
}

namespace {

QString rowOfCall(const QSqlDatabase& db)
{
    const QString log = Database::quoteName(Database::resolveTable(db, schema::table::OutBoundData));
    return QStringLiteral("SELECT rowid FROM %1 WHERE %2 = ? AND %3 = ? ORDER BY rowid DESC LIMIT 1")
        .arg(log, Database::quoteName(schema::field::Start), Database::quoteName(schema::field::Finish));
}

} // namespace

bool CallWriter::loggedRow(const FinishedCall& call, CallRow* row, QString* error)
{
    if (!prepare(error))
        return false;
    const QString log = Database::quoteName(Database::resolveTable(m_statements->db, schema::table::OutBoundData));
    QSqlQuery q(m_statements->db);
    q.setForwardOnly(true);
    using namespace schema;
    const bool ok = q.prepare(QStringLiteral("SELECT %1, %2, %3 FROM %4 WHERE rowid = (%5)")
                                  .arg(Database::quoteName(field::Name), Database::quoteName(field::TypeOfCall),
                                       Database::quoteName(field::LocalCall), log, rowOfCall(m_statements->db)));
    if (ok) {
        q.addBindValue(call.start);
        q.addBindValue(call.finish);
    }
    if (!ok || !q.exec()) {
        *error = q.lastError().text();
        return false;
    }
    if (!q.next()) {
        *error = QStringLiteral("the call's row is not in the call log.");
        return false;
    }
    *row = {{field::Name, q.value(0)}, {field::TypeOfCall, q.value(1)}, {field::LocalCall, q.value(2)}};
    q.finish();
    return true;
}

bool CallWriter::correctCall(const FinishedCall& call, const CallChoice& choice, CallRow* corrected, QString* error)
{
    if (!prepare(error))
        return false;
    Contact contact;
    if (!findContact(choice.name, &contact, error))
        return false;
    FinishedCall again = call;
    again.choice = choice;
    const CallRow full = rowFor(again, contact);
    CallRow changed;
    for (const auto& f : full) {
        if (f.first == schema::field::Name || f.first == schema::field::TypeOfCall || f.first == schema::field::LocalCall)
            changed.append(f);
    }
    const QString refusal = Database::writeRefusal(m_calldata->filePath());
    if (!refusal.isEmpty()) {
        *error = refusal;
        return false;
    }
    const QString log = Database::quoteName(Database::resolveTable(m_statements->db, schema::table::OutBoundData));
    QStringList sets;
    for (const auto& f : changed)
        sets.append(Database::quoteName(f.first) + QStringLiteral(" = ?"));
    QSqlQuery q(m_statements->db);
    // One statement is one transaction: the row is corrected whole or not at all.
    bool ok = q.prepare(QStringLiteral("UPDATE %1 SET %2 WHERE rowid = (%3)")
                            .arg(log, sets.join(QStringLiteral(", ")), rowOfCall(m_statements->db)));
    if (ok) {
        for (const auto& f : changed)
            q.addBindValue(f.second);
        q.addBindValue(call.start);
        q.addBindValue(call.finish);
        ok = q.exec();
    }
    if (!ok) {
        *error = q.lastError().text();
        return false;
    }
    if (q.numRowsAffected() != 1) {
        *error = QStringLiteral("the call's row is not in the call log.");
        return false;
    }
    q.finish();
    *corrected = changed;
    return true;
}

bool CallWriter::findContact(const QString& name, Contact* contact, QString* error)
{
    *contact = Contact();
    // SQLite folds the case of ASCII letters only; a name with other letters is compared here.
    bool ascii = true;
    for (QChar c : name)
        ascii = ascii && c.unicode() < 128;
    QSqlQuery& q = ascii ? m_statements->findName : m_statements->everyContact;
    if (ascii)
        q.bindValue(0, name);
    if (!q.exec()) {
        *error = q.lastError().text();
        q.finish();
        return false;
    }
    while (q.next()) {
        if (ascii || (!q.value(0).isNull() && q.value(0).toString().compare(name, Qt::CaseInsensitive) == 0)) {
            contact->found = true;
            contact->name = q.value(0);
            contact->timed = q.value(1);
            contact->localCall = q.value(2);
            break;
        }
    }
    // A statement left open would hold its read snapshot, and the connection would not see
    // what other programs store.
    q.finish();
    if (!contact->found)
        return true;
    // The contact's tariff, where it has one that can be used; else its own charge.
    tariffs::ContactPlan plan;
    if (!tariffs::planForContact(m_statements->db, contact->name.toString(), &plan, error))
        return false;
    contact->tariff = plan;
    return true;
}

CallRow CallWriter::rowFor(const FinishedCall& call, const Contact& contact)
{
    // Measured, the length holds across a change of the clocks (the hour that comes twice).
    const qint64 minutes = call.seconds ? *call.seconds / 60 : lengthMinutes(call.start, call.finish);
    // No contact found: no one to charge.
    const quint64 bytes = call.traffic ? quint64(call.traffic->sent + call.traffic->received) : 0;
    const CallUsage usage{fromDateDouble(call.start), secondsBetween(call.start, call.finish), bytes};
    const QVariant cost
        = contact.found ? costOf({contact.localCall, contact.timed}, contact.tariff, usage, minutes) : QVariant(0.0);
    using namespace schema;
    return {
        {field::Name, contact.found ? contact.name : QVariant(asShown(call.choice.name))},
        {field::Start, call.start},
        {field::Finish, call.finish},
        {field::Length, double(minutes)},
        {field::TypeOfCall, asShown(call.choice.type)},
        {field::StartTime, shortTimeText(call.start)},
        {field::FinishTime, shortTimeText(call.finish)},
        {field::LocalCall, cost},
    };
}

bool CallWriter::store(const FinishedCall& call, QString* error)
{
    if (!prepare(error))
        return false;
    Contact contact;
    if (!findContact(call.choice.name, &contact, error))
        return false;
    const CallRow row = rowFor(call, contact);

    // The file and table the source already has open; naming them reopens nothing.
    m_calldata->setDatabaseName(schema::kDatabaseFile);
    m_calldata->setRecordSource(schema::table::OutBoundData);

    // A damaged file is not written into; a write into a file the engine has mapped but can no
    // longer write kills the program.
    const QString refusal = Database::writeRefusal(m_calldata->filePath());
    if (!refusal.isEmpty()) {
        *error = refusal;
        return false;
    }
    QSqlQuery& insert = m_statements->insert;
    for (int i = 0; i < row.size(); ++i)
        insert.bindValue(i, row[i].second);
    // One statement is one transaction: the row is stored whole or not at all.
    if (!call.traffic || !tariffs::missingTables(m_statements->db).isEmpty()) {
        const bool ok = insert.exec();
        if (!ok)
            *error = insert.lastError().text();
        insert.finish();
        return ok;
    }
    // A call on a network line: its row and what it moved, in one transaction (a batch's own
    // when it is stored in one).
    QSqlDatabase& db = m_statements->db;
    if (m_inBatch) {
        bool ok = insert.exec();
        if (!ok)
            *error = insert.lastError().text();
        insert.finish();
        return ok && tariffs::storeCallTraffic(db, {call.start, call.traffic->sent, call.traffic->received}, error);
    }
    if (!db.transaction()) {
        *error = db.lastError().text();
        return false;
    }
    bool ok = insert.exec();
    if (!ok)
        *error = insert.lastError().text();
    insert.finish();
    ok = ok && tariffs::storeCallTraffic(db, {call.start, call.traffic->sent, call.traffic->received}, error);
    if (ok && !db.commit()) {
        *error = db.lastError().text();
        ok = false;
    }
    if (!ok)
        db.rollback();
    return ok;
}

bool CallWriter::isDamage(const QString& engineText)
{
    // While the program runs the file was a database a moment ago: "not a database" is damage too.
    const EngineFault fault = classifyEngineError(engineText);
    return fault == EngineFault::Damaged || fault == EngineFault::NotADatabase;
}

QString CallWriter::reasonFor(const QString& engineText)
{
    switch (classifyEngineError(engineText)) {
    case EngineFault::InputOutput:
        return QStringLiteral("the disk reported an error while the call database was read or written (%1). Check "
                              "the disk, and that the files beside the database can be written.")
            .arg(engineText.trimmed());
    case EngineFault::ReadOnly:
        return QStringLiteral("the file is read-only, so nothing can be stored in it. Check the file's "
                              "permissions, or whether its disk is write-protected.");
    case EngineFault::DiskFull:
        return QStringLiteral("the disk that holds the call database is full. Make room on it.");
    case EngineFault::Locked:
        // The program's own one-time index of a long log holds the lock for some seconds.
        if (schema::buildingReportIndex())
            return QStringLiteral("Tallicor is adding an index for its reports to the call database, which keeps it "
                                  "locked for a little while, once only.");
        return QStringLiteral("another program keeps the call database locked.");
    case EngineFault::Damaged:
    case EngineFault::NotADatabase:
    case EngineFault::Other:
        break;
    }
    // Damage is told apart (isDamage); anything else in the engine's own words.
    QString text = engineText.trimmed();
    if (text.isEmpty())
        text = QStringLiteral("the database engine gave no reason");
    if (!text.endsWith(QLatin1Char('.')))
        text += QLatin1Char('.');
    return text;
}

QString CallWriter::describe(const FinishedCall& call)
{
    const QString name = call.choice.name.isEmpty() ? QStringLiteral("no name") : call.choice.name;
    return QStringLiteral("%1, %2 to %3").arg(name, generalDateText(call.start), generalDateText(call.finish));
}

bool CallWriter::storeBatch(const QList<FinishedCall>& calls, QList<FinishedCall>* stored, QString* error)
{
    if (!prepare(error))
        return false;
    QSqlDatabase& db = m_statements->db;
    // Stored whole or not at all: the batch's rows are committed together.
    if (!db.transaction()) {
        *error = db.lastError().text();
        return false;
    }
    m_inBatch = true;
    const auto batchEnds = qScopeGuard([this] { m_inBatch = false; });
    for (const FinishedCall& call : calls) {
        // A call read back from the file may have been stored just before the program stopped,
        // or be in the file twice; within the transaction its own rows are seen.
        bool logged = false;
        if (call.fromFile && !isLogged(call.start, &logged, error)) {
            db.rollback();
            return false;
        }
        if (logged)
            continue;
        if (!store(call, error)) {
            db.rollback();
            return false;
        }
        stored->append(call);
    }
    if (!db.commit()) {
        *error = db.lastError().text();
        db.rollback();
        stored->clear();
        return false;
    }
    return true;
}

} // namespace tallicor
