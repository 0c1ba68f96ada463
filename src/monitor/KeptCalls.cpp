#include "monitor/KeptCalls.h"

#include "db/Database.h"
#include "db/Values.h"
#include "monitor/SyncedFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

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

// A stored time as a person reads it: the date and time of day it names, as stored.
QString stamp(double value)
{
    return dateOf(value).toString(Qt::ISODate) + QLatin1Char(' ') + timeOf(value).toString(QStringLiteral("HH:mm:ss"));
}

// As earlier versions wrote it: through the local time zone, which differs only in the hour the
// clocks skip.
QString zonedStamp(double value)
{
    const QDateTime t = fromDateDouble(value);
    return t.date().toString(Qt::ISODate) + QLatin1Char(' ') + t.time().toString(QStringLiteral("HH:mm:ss"));
}

bool matches(const QString& text, double value)
{
    return text == stamp(value) || text == zonedStamp(value);
}

// 1 January 1970 and 1 January 2100, as stored.
constexpr double kEarliest = 25569;
constexpr double kLatest = 73051;

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// A name beside path that no file has yet.
QString freeName(const QString& base)
{
    QString name = base;
    for (int n = 2; QFileInfo::exists(name) || QFileInfo(name).isSymLink(); ++n)
        name = base + QStringLiteral(" %1").arg(n);
    return name;
}

// Keeps the file as it is under the name aside, durably: a second name for it, or where the
// filesystem has none, a copy.
bool keepAside(const QString& path, const QString& aside, QString* error)
{
    const QByteArray from = QFile::encodeName(path), to = QFile::encodeName(aside);
    if (::link(from.constData(), to.constData()) != 0) {
        const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
        const int out = in < 0 ? -1 : ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, Database::kPrivateFileMode);
        bool ok = out >= 0;
        char buffer[64 * 1024];
        for (ssize_t n = 0; ok && (n = ::read(in, buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR)
                continue;
            ok = n > 0 && ::write(out, buffer, size_t(n)) == n;
        }
        ok = ok && ::fsync(out) == 0;
        if (!ok)
            *error = systemError();
        if (in >= 0)
            ::close(in);
        if (out >= 0 && ::close(out) != 0 && ok) {
            *error = systemError();
            ok = false;
        }
        if (!ok) {
            ::unlink(to.constData());
            return false;
        }
    }
    // The new name must outlast a power cut before the file's bad lines go from under the old.
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = dir >= 0 && ::fsync(dir) == 0;
    if (!synced)
        *error = systemError();
    if (dir >= 0)
        ::close(dir);
    return synced;
}

QString fileError(const QString& path, const char* what, const QString& reason)
{
    return QStringLiteral("the file \"%1\" could not be %2 (%3).").arg(path, QLatin1String(what), reason);
}

} // namespace

QString timesProblem(double start, double finish)
{
    for (const auto& [what, value] : {std::pair{"start", start}, std::pair{"finish", finish}}) {
        if (std::isnan(value))
            return QStringLiteral("its %1 is not a number").arg(QLatin1String(what));
        if (!std::isfinite(value))
            return QStringLiteral("its %1 is infinite").arg(QLatin1String(what));
        if (value < kEarliest || value >= kLatest)
            return QStringLiteral("its %1 is not in the years 1970 to 2099").arg(QLatin1String(what));
    }
    if (finish < start)
        return QStringLiteral("its finish is before its start");
    return {};
}

QString KeptCalls::pathFor(const QString& databasePath)
{
    return databasePath + QStringLiteral(".kept.txt");
}

QString KeptCalls::reservePathFor(const QString& keptPath)
{
    return keptPath + QStringLiteral(".reserve");
}

QString KeptCalls::lineFor(const FinishedCall& call)
{
    QStringList fields{stamp(call.start), stamp(call.finish), escaped(call.choice.name), escaped(call.choice.type),
                       QString::number(call.start, 'g', 17), QString::number(call.finish, 'g', 17)};
    // The bytes a call on a network line moved, after the fields older versions read.
    if (call.traffic)
        fields << QString::number(call.traffic->sent) << QString::number(call.traffic->received);
    return fields.join(QLatin1Char('\t'));
}

std::optional<FinishedCall> KeptCalls::parseLine(const QString& line, QString* why)
{
    QString reason;
    if (!why)
        why = &reason;
    const QStringList fields = line.split(QLatin1Char('\t'));
    if (fields.size() != 6 && fields.size() != 8) {
        *why = QStringLiteral("not a call");
        return std::nullopt;
    }
    bool startOk = false, finishOk = false;
    FinishedCall call;
    call.start = fields[4].toDouble(&startOk);
    call.finish = fields[5].toDouble(&finishOk);
    const std::optional<QString> name = unescaped(fields[2]), type = unescaped(fields[3]);
    if (!startOk || !finishOk || !name || !type) {
        *why = QStringLiteral("not a call");
        return std::nullopt;
    }
    if (const QString problem = timesProblem(call.start, call.finish); !problem.isEmpty()) {
        *why = problem;
        return std::nullopt;
    }
    // The times a person reads and the stored ones are written together: a line cut short or
    // edited in one of its numbers no longer agrees with itself.
    if (!matches(fields[0], call.start) || !matches(fields[1], call.finish)) {
        *why = QStringLiteral("its stored times do not match its times as written");
        return std::nullopt;
    }
    call.choice = CallChoice{*name, *type};
    if (fields.size() == 8) {
        bool sentOk = false, receivedOk = false;
        const LineTraffic traffic{fields[6].toLongLong(&sentOk), fields[7].toLongLong(&receivedOk)};
        if (!sentOk || !receivedOk || traffic.sent < 0 || traffic.received < 0) {
            *why = QStringLiteral("its counts of bytes are not counts");
            return std::nullopt;
        }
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
    const QByteArray line = lineFor(call).toUtf8() + '\n';
    if (m_padding >= 0 && writeIntoPadding(line))
        return true;
    const QByteArray bytes = (QFileInfo::exists(m_path) ? QByteArray() : kHeader) + line;
    QString reason;
    if (synced::append(m_path, bytes, &reason)) {
        m_padding = -1;
        return true;
    }
    // A full disk: the reserve's blocks are there already.
    QString reserveReason;
    if (!m_onlyAdd && writeIntoReserve(&reserveReason))
        return true;
    *error = fileError(m_path, "written", reason);
    return false;
}

bool KeptCalls::writeIntoPadding(const QByteArray& line)
{
    const QByteArray name = QFile::encodeName(m_path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Only blank lines are written over: a write cut short leaves a line that reads as none.
    const off_t size = ::lseek(fd, 0, SEEK_END);
    bool ok = m_padding + line.size() < size;
    for (qsizetype done = 0; ok && done < line.size();) {
        const ssize_t n = ::pwrite(fd, line.constData() + done, size_t(line.size() - done), m_padding + done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += n;
    }
    ok = ok && ::fsync(fd) == 0;
    ::close(fd);
    if (ok)
        m_padding += line.size();
    return ok;
}

bool KeptCalls::writeIntoReserve(QString* error)
{
    QByteArray bytes = kHeader;
    for (const FinishedCall& kept : m_calls)
        bytes += lineFor(kept).toUtf8() + '\n';
    if (!synced::replaceFromReserve(m_path, reservePathFor(m_path), bytes, error))
        return false;
    m_padding = bytes.size();
    return true;
}

void KeptCalls::makeReserve()
{
    // At a full disk there is no room for it yet; it is tried again after the next write.
    synced::makeReserve(reservePathFor(m_path), kReserveBytes);
}

bool KeptCalls::removeFirst(qsizetype count, QString* error)
{
    count = std::min<qsizetype>(count, qsizetype(m_calls.size()));
    if (count <= 0)
        return true;
    m_calls.erase(m_calls.begin(), m_calls.begin() + count);
    if (m_path.isEmpty() || m_onlyAdd)
        return true;
    const bool ok = rewrite(error);
    if (ok)
        makeReserve();
    return ok;
}

bool KeptCalls::rewrite(QString* error)
{
    QString reason;
    if (m_calls.empty()) {
        if (!synced::remove(m_path, &reason)) {
            *error = fileError(m_path, "removed", reason);
            return false;
        }
        m_padding = -1;
        return true;
    }
    QByteArray bytes = kHeader;
    for (const FinishedCall& call : m_calls)
        bytes += lineFor(call).toUtf8() + '\n';
    if (!synced::replace(m_path, bytes, &reason)) {
        *error = fileError(m_path, "rewritten", reason);
        return false;
    }
    m_padding = -1;
    return true;
}

bool KeptCalls::load(QString* error)
{
    if (m_path.isEmpty())
        return true;
    makeReserve();
    if (!QFileInfo::exists(m_path))
        return true;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("the file \"%1\" could not be read (%2). The file is left as it is.")
                     .arg(QDir::toNativeSeparators(m_path), file.errorString());
        return false;
    }
    // Read a line at a time, each at most a call's longest: a huge or binary file costs no more
    // memory than its calls.
    QStringList problems;
    qsizetype bad = 0;
    const auto note = [&](qint64 line, const QString& why) {
        if (++bad <= 3)
            problems.append(QStringLiteral("line %1: %2").arg(line).arg(why));
    };
    std::deque<FinishedCall> found;
    qint64 number = 0, contentEnd = 0;
    while (!file.atEnd()) {
        ++number;
        if (file.pos() >= kMaxFileBytes) {
            note(number, QStringLiteral("the rest of the file, past its first %1 MB, is more than any outage leaves")
                             .arg(kMaxFileBytes / (1024 * 1024)));
            break;
        }
        QByteArray line = file.readLine(kMaxLineBytes + 2);
        if (line.isEmpty() && !file.atEnd()) {
            note(number, QStringLiteral("it could not be read (%1)").arg(file.errorString()));
            break;
        }
        if (!line.endsWith('\n')) {
            if (file.atEnd()) {
                // What follows the last line break is a line cut short by a crash.
                note(number, QStringLiteral("it is cut short"));
                break;
            }
            // Longer than any call's line: passed over to its end, never held.
            while (!file.atEnd() && !file.readLine(64 * 1024).endsWith('\n')) {
            }
            note(number, QStringLiteral("it is longer than any call's line"));
            continue;
        }
        line.chop(1);
        if (line.isEmpty())
            continue;
        contentEnd = file.pos();
        if (line.startsWith('#'))
            continue;
        QString why;
        if (const std::optional<FinishedCall> call = parseLine(QString::fromUtf8(line), &why))
            found.push_back(*call);
        else
            note(number, why);
    }
    file.close();
    m_calls.insert(m_calls.end(), found.begin(), found.end());
    if (bad == 0) {
        // A file with no call left in it (empty, made at a full disk, or only blank lines) goes.
        if (found.empty()) {
            QString reason;
            synced::remove(m_path, &reason);
        } else if (contentEnd < QFileInfo(m_path).size()) {
            m_padding = contentEnd;
        }
        return true;
    }
    if (bad > 3)
        problems.append(QStringLiteral("%1 more").arg(bad - 3));
    const QString what = QStringLiteral("%1 line(s) of the file \"%2\" are not calls that Tallicor can log (%3)")
                             .arg(bad)
                             .arg(QDir::toNativeSeparators(m_path), problems.join(QStringLiteral("; ")));
    const QString aside = freeName(m_path + QStringLiteral(".unreadable"));
    QString reason;
    if (!keepAside(m_path, aside, &reason)) {
        // The lines stay where they are, and so that none is lost the file is only added to.
        m_onlyAdd = true;
        *error = what
                 + QStringLiteral("; they are not logged, and they stay in that file, since it could not be kept "
                                  "as \"%1\" (%2).")
                       .arg(QDir::toNativeSeparators(aside), reason);
        return false;
    }
    *error = what
             + QStringLiteral("; they are not logged, and the file as it was is kept as \"%1\". The calls in it "
                              "are logged.")
                   .arg(QDir::toNativeSeparators(aside));
    // Only the calls stay in the file; were this cut short, the next start finds the same lines
    // again and keeps them aside once more.
    if (!rewrite(&reason))
        m_onlyAdd = true;
    return false;
}

} // namespace tallicor
