#include "monitor/KeptCalls.h"

#include "db/Values.h"
#include "monitor/SyncedFile.h"

#include <QFile>
#include <QFileInfo>

namespace tallicor {

namespace {

const QByteArray kHeader = "# Calls that Tallicor could not store yet in the call database beside this file. Tallicor\n"
                           "# stores them itself at its next chance and then crosses them off; please leave the file\n"
                           "# where it is.\n"
                           "# start\tfinish\tcontact\tcall type\tstart as stored\tfinish as stored\n";

QString escaped(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('%'))
            out += QStringLiteral("%25");
        else if (c == QLatin1Char('\t'))
            out += QStringLiteral("%09");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("%0A");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("%0D");
        else
            out += c;
    }
    return out;
}

std::optional<QString> unescaped(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != QLatin1Char('%')) {
            out += text[i];
            continue;
        }
        const QStringView code = QStringView(text).mid(i + 1, 2);
        if (code == u"25")
            out += QLatin1Char('%');
        else if (code == u"09")
            out += QLatin1Char('\t');
        else if (code == u"0A")
            out += QLatin1Char('\n');
        else if (code == u"0D")
            out += QLatin1Char('\r');
        else
            return std::nullopt;
        i += 2;
    }
    return out;
}

QString readable(double value)
{
    const QDateTime t = fromDateDouble(value);
    return t.date().toString(Qt::ISODate) + QLatin1Char(' ') + t.time().toString(QStringLiteral("HH:mm:ss"));
}

QString fileError(const QString& path, const char* what, const QString& reason)
{
    return QStringLiteral("the file \"%1\" could not be %2 (%3).").arg(path, QLatin1String(what), reason);
}

} // namespace

QString KeptCalls::pathFor(const QString& databasePath)
{
    return databasePath + QStringLiteral(".kept.txt");
}

QString KeptCalls::lineFor(const FinishedCall& call)
{
    QStringList fields{readable(call.start), readable(call.finish), escaped(call.choice.name),
                       escaped(call.choice.type), QString::number(call.start, 'g', 17),
                       QString::number(call.finish, 'g', 17)};
    // The bytes a call on a network line moved, after the fields older versions read.
    if (call.traffic)
        fields << QString::number(call.traffic->sent) << QString::number(call.traffic->received);
    return fields.join(QLatin1Char('\t'));
}

std::optional<FinishedCall> KeptCalls::parseLine(const QString& line)
{
    const QStringList fields = line.split(QLatin1Char('\t'));
    if (fields.size() != 6 && fields.size() != 8)
        return std::nullopt;
    bool startOk = false, finishOk = false;
    FinishedCall call;
    call.start = fields[4].toDouble(&startOk);
    call.finish = fields[5].toDouble(&finishOk);
    const std::optional<QString> name = unescaped(fields[2]), type = unescaped(fields[3]);
    if (!startOk || !finishOk || !name || !type)
        return std::nullopt;
    call.choice = CallChoice{*name, *type};
    if (fields.size() == 8) {
        bool sentOk = false, receivedOk = false;
        const LineTraffic traffic{fields[6].toLongLong(&sentOk), fields[7].toLongLong(&receivedOk)};
        if (!sentOk || !receivedOk || traffic.sent < 0 || traffic.received < 0)
            return std::nullopt;
        call.traffic = traffic;
    }
    call.fromFile = true;
    return call;
}

bool KeptCalls::add(const FinishedCall& call, QString* error)
{
    m_calls.push_back(call);
    if (m_path.isEmpty())
        return true;
    const QByteArray bytes = (QFileInfo::exists(m_path) ? QByteArray() : kHeader) + lineFor(call).toUtf8() + '\n';
    QString reason;
    if (!synced::append(m_path, bytes, &reason)) {
        *error = fileError(m_path, "written", reason);
        return false;
    }
    return true;
}

bool KeptCalls::removeFront(QString* error)
{
    if (m_calls.empty())
        return true;
    m_calls.pop_front();
    return m_path.isEmpty() || rewrite(error);
}

bool KeptCalls::rewrite(QString* error)
{
    QString reason;
    if (m_calls.empty() && m_unreadable.isEmpty()) {
        if (!synced::remove(m_path, &reason)) {
            *error = fileError(m_path, "removed", reason);
            return false;
        }
        return true;
    }
    QByteArray bytes = kHeader;
    for (const QString& line : m_unreadable)
        bytes += line.toUtf8() + '\n';
    for (const FinishedCall& call : m_calls)
        bytes += lineFor(call).toUtf8() + '\n';
    if (!synced::replace(m_path, bytes, &reason)) {
        *error = fileError(m_path, "rewritten", reason);
        return false;
    }
    return true;
}

bool KeptCalls::load(QString* error)
{
    if (m_path.isEmpty() || !QFileInfo::exists(m_path))
        return true;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("the file \"%1\" could not be read (%2).").arg(m_path, file.errorString());
        return false;
    }
    const QByteArray bytes = file.readAll();
    const QList<QByteArray> lines = bytes.split('\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QString line = QString::fromUtf8(lines[i]);
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (const std::optional<FinishedCall> call = parseLine(line))
            m_calls.push_back(*call);
        else
            m_unreadable.append(line);
    }
    // What follows the last line break is a line cut short by a crash while it was written. It
    // is kept for a person to read, on a line of its own, so that the next call added is not
    // joined to it.
    if (!lines.last().isEmpty()) {
        m_unreadable.append(QString::fromUtf8(lines.last()));
        return rewrite(error);
    }
    return true;
}

} // namespace tallicor
