#include "monitor/CallWriter.h"

#include "db/DataSource.h"
#include "db/Database.h"
#include "db/Money.h"
#include "db/Schema.h"
#include "db/Values.h"
#include "monitor/Clock.h"

#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>

namespace tallicor {

namespace {

const QString kName = QStringLiteral("Name");

// A box left empty reads as a null text, which the engine would store as a null; the log
// keeps the empty text the box showed.
QString asShown(const QString& text)
{
    return text.isNull() ? QString(QLatin1String("")) : text;
}

} // namespace

CallWriter::CallWriter(CallState& state, DataSource* callMaster, DataSource* calldata, const Clock& clock)
    : m_state(state)
    , m_callMaster(callMaster)
    , m_calldata(calldata)
    , m_clock(clock)
{
}

CallWriter::Result CallWriter::writeCall(const ReadChoice& readChoice)
{
    if (!equalsTrue(QVariant(int(m_state.InCall)))) {
        if (hasKept())
            retryKept();
        return Result::NoCall;
    }
    m_state.CallFinish = toDateDouble(m_clock.now());
    // From here on the call has ended, whatever the database does.
    m_state.InCall = VbFalse;

    FinishedCall call;
    call.start = m_state.CallStart;
    call.finish = m_state.CallFinish;
    call.choice = readChoice ? readChoice() : CallChoice();
    m_state.LastLength = lengthText(call.start, call.finish);

    m_kept.push_back(call);
    retryKept();
    return hasKept() ? Result::Kept : Result::Logged;
}

bool CallWriter::retryKept()
{
    while (!m_kept.empty()) {
        QString error;
        if (!store(m_kept.front(), &error)) {
            if (!m_failing && m_notify) {
                const QString shown = QDir::toNativeSeparators(m_calldata->filePath().isEmpty()
                                                                   ? QDir::current().absoluteFilePath(schema::kDatabaseFile)
                                                                   : m_calldata->filePath());
                m_notify(QStringLiteral("Tallicor could not log the call (%1) in the call database \"%2\": %3\n\n"
                                        "The call is kept, and Tallicor tries again every second until it is "
                                        "logged. Please leave Tallicor running until then.")
                             .arg(describe(m_kept.front()), shown, reasonFor(error)));
            }
            m_failing = true;
            return false;
        }
        m_kept.pop_front();
    }
    m_failing = false;
    return true;
}

bool CallWriter::findContact(const QString& name, Contact* contact, QString* error)
{
    *contact = Contact();
    if (!m_callMaster->moveFirst()) {
        *error = m_callMaster->lastError();
        return false;
    }
    if (!m_callMaster->findFirst(kName, name)) {
        // Nothing matched: logged under the name as typed. An engine failure is kept for later.
        if (!m_callMaster->lastError().isEmpty()) {
            *error = m_callMaster->lastError();
            return false;
        }
        return true;
    }
    contact->found = true;
    contact->name = m_callMaster->field(kName);
    contact->timed = m_callMaster->field(QStringLiteral("Timed?"));
    contact->localCall = m_callMaster->field(QStringLiteral("LocalCall"));
    return true;
}

CallRow CallWriter::rowFor(const FinishedCall& call, const Contact& contact)
{
    const qint64 minutes = lengthMinutes(call.start, call.finish);
    // The contact's cost is read by the one rule for amounts; one it cannot read is logged as
    // stored, so that the reports show it and say they left it out, rather than a wrong number.
    const std::optional<Money> amount = Money::fromStored(contact.localCall);
    QVariant cost;
    if (!contact.found)
        cost = 0.0; // no contact to charge
    else if (contact.localCall.isNull())
        cost = equalsFalse(contact.timed) ? contact.localCall : QVariant(0.0); // no cost entered
    else if (!amount)
        cost = contact.localCall;
    else if (equalsFalse(contact.timed))
        cost = amount->toDouble(); // a charge per call, whatever the length
    else
        cost = amount->times(minutes).toDouble(); // a charge per minute

    return {
        {kName, contact.found ? contact.name : QVariant(asShown(call.choice.name))},
        {QStringLiteral("Start"), call.start},
        {QStringLiteral("Finish"), call.finish},
        {QStringLiteral("Length"), double(minutes)},
        {QStringLiteral("TypeOfCall"), asShown(call.choice.type)},
        {QStringLiteral("StartTime"), shortTimeText(call.start)},
        {QStringLiteral("FinishTime"), shortTimeText(call.finish)},
        {QStringLiteral("LocalCall"), cost},
    };
}

bool CallWriter::store(const FinishedCall& call, QString* error)
{
    Contact contact;
    if (!findContact(call.choice.name, &contact, error))
        return false;
    const CallRow row = rowFor(call, contact);

    // The file and table the source already has open; naming them reopens nothing.
    m_calldata->setDatabaseName(schema::kDatabaseFile);
    m_calldata->setRecordSource(QStringLiteral("outbounddata"));
    if (!m_calldata->isOpen()) {
        *error = QStringLiteral("the call database is not open.");
        return false;
    }

    const QString path = m_calldata->filePath();
    QString openError;
    QSqlDatabase db = Database::acquire(path, &openError);
    if (!db.isValid()) {
        *error = openError;
        return false;
    }
    bool ok = db.transaction();
    if (!ok)
        *error = db.lastError().text();
    if (ok && !m_calldata->addNew()) {
        ok = false;
        *error = m_calldata->lastError();
    }
    for (const auto& [field, value] : row) {
        if (ok && !m_calldata->setField(field, value)) {
            ok = false;
            *error = m_calldata->lastError();
        }
    }
    if (ok && !m_calldata->update()) {
        ok = false;
        *error = m_calldata->lastError();
    }
    if (ok && !db.commit()) {
        ok = false;
        *error = db.lastError().text();
    }
    if (!ok) {
        // Drop the unstored row, so that no later move of the source stores it behind our back:
        // the kept call is the one copy that will be written.
        db.rollback();
        m_calldata->cancelUpdate();
    }
    Database::release(path);
    return ok;
}

QString CallWriter::reasonFor(const QString& engineText)
{
    const QString lower = engineText.toLower();
    if (lower.contains(QLatin1String("readonly")) || lower.contains(QLatin1String("read-only"))
        || lower.contains(QLatin1String("read only")))
        return QStringLiteral("the file is read-only, so nothing can be stored in it. Check the file's "
                              "permissions, or whether its disk is write-protected.");
    if (lower.contains(QLatin1String("full")))
        return QStringLiteral("the disk that holds the call database is full. Make room on it.");
    if (lower.contains(QLatin1String("locked")) || lower.contains(QLatin1String("busy")))
        return QStringLiteral("another program kept the call database locked for too long.");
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

} // namespace tallicor
