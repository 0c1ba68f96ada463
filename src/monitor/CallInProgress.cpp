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

std::optional<CallInProgress::Record> CallInProgress::parse(const QString& text)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.value(0) != kHeader)
        return std::nullopt;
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
    if (!start || !seen || r.seen < r.start || name != type || badTraffic
        || r.trafficStart.has_value() != r.trafficSeen.has_value())
        return std::nullopt;
    if (name)
        r.choice = choice;
    return r;
}

bool CallInProgress::save(const Record& record, QString* error)
{
    if (!synced::replace(m_path, textOf(record).toUtf8(), error))
        return false;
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
    QFile f(m_path);
    if (!f.exists())
        return std::nullopt;
    if (!f.open(QIODevice::ReadOnly)) {
        *error = f.errorString();
        return std::nullopt;
    }
    const std::optional<Record> r = parse(QString::fromUtf8(f.read(64 * 1024)));
    f.close();
    if (!r) {
        // Kept for the user to look at, out of the way of the next call's record.
        const QString aside = m_path + QStringLiteral(".unreadable");
        QFile::remove(aside);
        QFile::rename(m_path, aside);
        *error = QStringLiteral("The record of a call in progress, \"%1\", could not be read; it has been kept as "
                                "\"%2\".")
                     .arg(QDir::toNativeSeparators(m_path), QDir::toNativeSeparators(aside));
    }
    return r;
}

void CallInProgress::follow(const CallState& state, const std::optional<CallChoice>& choice)
{
    if (m_path.isEmpty())
        return;
    QString error;
    if (!equalsTrue(QVariant(int(state.InCall)))) {
        if (m_saved)
            tell(clear(&error), error);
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
    if (m_path.isEmpty() || !equalsTrue(QVariant(int(state.InCall))))
        return;
    const Record now{state.CallStart, std::max(state.CallStart, state.CallFinish), choice};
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
