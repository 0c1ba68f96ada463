#include "monitor/CallInProgress.h"

#include "db/Values.h"
#include "monitor/SyncedFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace tallicor {

namespace {

const QString kHeader = QStringLiteral("Tallicor call in progress");

// One value per line: the line ends and the escape itself are escaped.
QString escaped(const QString& value)
{
    QString out;
    for (QChar c : value) {
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else
            out += c;
    }
    return out;
}

QString unescaped(const QString& value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == QLatin1Char('\\') && i + 1 < value.size()) {
            const QChar next = value[++i];
            out += next == QLatin1Char('n') ? QChar(QLatin1Char('\n')) : next == QLatin1Char('r') ? QChar(QLatin1Char('\r')) : next;
        } else {
            out += value[i];
        }
    }
    return out;
}

} // namespace

const QString CallInProgress::kFileName = QStringLiteral("Call in progress.txt");

void CallInProgress::makeReserves() const
{
    for (int which : {1, 2})
        synced::makeReserve(reservePathFor(m_path, which), kReserveBytes);
}

QString CallInProgress::textOf(const Record& record)
{
    QStringList lines{kHeader, QStringLiteral("start=") + QString::number(record.start, 'g', 17),
                      QStringLiteral("seen=") + QString::number(record.seen, 'g', 17)};
    if (record.choice) {
        lines.append(QStringLiteral("name=") + escaped(record.choice->name));
        lines.append(QStringLiteral("type=") + escaped(record.choice->type));
    }
    const auto counters = [](const LineTraffic& t) { return QStringLiteral("%1 %2").arg(t.sent).arg(t.received); };
    if (record.trafficStart && record.trafficSeen) {
        lines.append(QStringLiteral("traffic-start=") + counters(*record.trafficStart));
        lines.append(QStringLiteral("traffic-seen=") + counters(*record.trafficSeen));
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

std::optional<CallInProgress::Record> CallInProgress::parse(const QString& text, QString* why)
{
    QString reason;
    if (!why)
        why = &reason;
    const QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.value(0) != kHeader) {
        *why = QStringLiteral("it is not such a record");
        return std::nullopt;
    }
    Record r;
    bool start = false, seen = false, name = false, type = false, badTraffic = false;
    CallChoice choice;
    const auto counters = [&badTraffic](const QString& value) {
        const QStringList parts = value.split(QLatin1Char(' '));
        bool sentOk = false, receivedOk = false;
        const LineTraffic t{parts.value(0).toLongLong(&sentOk), parts.value(1).toLongLong(&receivedOk)};
        if (parts.size() != 2 || !sentOk || !receivedOk || t.sent < 0 || t.received < 0)
            badTraffic = true;
        return t;
    };
    for (const QString& line : lines.mid(1)) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString key = line.left(eq), value = line.mid(eq + 1);
        if (key == QLatin1String("start"))
            r.start = value.toDouble(&start);
        else if (key == QLatin1String("seen"))
            r.seen = value.toDouble(&seen);
        else if (key == QLatin1String("name"))
            choice.name = unescaped(value), name = true;
        else if (key == QLatin1String("type"))
            choice.type = unescaped(value), type = true;
        else if (key == QLatin1String("traffic-start"))
            r.trafficStart = counters(value);
        else if (key == QLatin1String("traffic-seen"))
            r.trafficSeen = counters(value);
    }
    // The record is replaced whole, so a good one has every line; a missing last line ending
    // means the text was cut short.
    if (!start || !seen || name != type || badTraffic || r.trafficStart.has_value() != r.trafficSeen.has_value()
        || !text.endsWith(QLatin1Char('\n'))) {
        *why = QStringLiteral("it is incomplete");
        return std::nullopt;
    }
    if (const QString problem = timesProblem(r.start, r.seen); !problem.isEmpty()) {
        // The record's "seen" is the call's finish as far as it is known.
        *why = QString(problem).replace(QStringLiteral("finish"), QStringLiteral("last moment seen connected"));
        return std::nullopt;
    }
    if (name)
        r.choice = choice;
    return r;
}

bool CallInProgress::save(const Record& record, QString* error)
{
    const QByteArray bytes = textOf(record).toUtf8();
    if (!synced::replace(m_path, bytes, error)) {
        // A full disk: the reserve's space is there already. The old record's space, freed as
        // the reserve takes its name, makes the next reserve.
        QString reason;
        if (!synced::replaceFromReserve(m_path, reservePathFor(m_path, 1), bytes, &reason)
            && !synced::replaceFromReserve(m_path, reservePathFor(m_path, 2), bytes, &reason))
            return false;
        makeReserves();
    }
    m_saved = record;
    return true;
}

bool CallInProgress::clear(QString* error)
{
    if (!synced::remove(m_path, error))
        return false;
    m_saved.reset();
    return true;
}

std::optional<CallInProgress::Record> CallInProgress::load(QString* error) const
{
    makeReserves();
    QFile f(m_path);
    if (!f.exists())
        return std::nullopt;
    if (!f.open(QIODevice::ReadOnly)) {
        *error = f.errorString();
        return std::nullopt;
    }
    // No real record comes near this size; a longer file is not one.
    const QByteArray bytes = f.read(64 * 1024);
    QString why;
    std::optional<Record> r = f.atEnd() ? parse(QString::fromUtf8(bytes), &why) : std::nullopt;
    if (!f.atEnd())
        why = QStringLiteral("it is far longer than any such record");
    f.close();
    if (!r) {
        // Kept for the user to look at, out of the way of the next call's record.
        const QString aside = m_path + QStringLiteral(".unreadable");
        QFile::remove(aside);
        QFile::rename(m_path, aside);
        *error = QStringLiteral("The record of a call in progress, \"%1\", could not be read (%2), so no call is "
                                "logged from it; it has been kept as \"%3\".")
                     .arg(QDir::toNativeSeparators(m_path), why, QDir::toNativeSeparators(aside));
    }
    return r;
}

void CallInProgress::follow(const CallState& state, const std::optional<CallChoice>& choice, bool endedCallUnsafe)
{
    if (m_path.isEmpty())
        return;
    QString error;
    if (!state.inCall()) {
        if (!m_saved)
            return;
        if (!endedCallUnsafe) {
            tell(clear(&error), error);
            return;
        }
        // The call that ended is held in memory only: its record stays, now ending when the
        // call did, so that a kill or a power cut still does not lose it.
        if (m_saved->start == state.CallStart && m_saved->seen != state.CallFinish) {
            const Record ended{m_saved->start, std::max(m_saved->start, state.CallFinish), m_saved->choice};
            tell(save(ended, &error), error);
        }
        return;
    }
    // On the call's first tick CallFinish still holds the last call's finish.
    Record now{state.CallStart, std::max(state.CallStart, state.CallFinish), choice, state.TrafficStart,
               state.TrafficSeen};
    const bool due = !m_saved || m_saved->start != now.start || m_saved->choice != now.choice
                     || (now.seen - m_saved->seen) * 86400.0 >= kRefreshSeconds - 0.5;
    if (!due)
        return;
    const bool ok = save(now, &error);
    tell(ok, error);
    // A failing write is tried again on the next change or a minute on, not on every tick.
    m_saved = now;
}

void CallInProgress::saveNow(const CallState& state, const std::optional<CallChoice>& choice)
{
    if (m_path.isEmpty() || !state.inCall())
        return;
    const Record now{state.CallStart, std::max(state.CallStart, state.CallFinish), choice, state.TrafficStart,
                     state.TrafficSeen};
    QString error;
    tell(save(now, &error), error);
    m_saved = now;
}

void CallInProgress::tell(bool ok, const QString& error)
{
    if (!ok && !m_failing && m_notify)
        m_notify(QStringLiteral("Tallicor could not keep a record of the call in progress in \"%1\": %2\n\nThe call is "
                                "still logged when it ends; only if Tallicor were ended without logging it would it "
                                "be lost.")
                     .arg(QDir::toNativeSeparators(m_path), error));
    m_failing = !ok;
}

} // namespace tallicor
