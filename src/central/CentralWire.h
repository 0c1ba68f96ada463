#pragma once

// What a copy and a stream of the central log's calls share: the rows as the server's binary
// COPY sends them, handed from the thread that reads the server to the one that uses them.
// Only for the central library's own sources.

#include "central/CentralCopy.h"
#include "central/LocalQueue.h"
#include "central/PgLink.h"

#include <QString>
#include <QtEndian>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tallicor::central::wire {

// The rows of the server's COPY, handed from the thread that reads them to the one that
// stores them in pieces of whole rows; the reader waits while enough of them are waiting.
class RowPipe
{
public:
    static constexpr size_t kPieceBytes = 1 << 20;
    static constexpr size_t kMaxWaiting = 16;

    // Reader's side: false once the storing side has given up.
    bool add(const char* data, int size)
    {
        m_piece.append(data, size_t(size));
        if (m_piece.size() < kPieceBytes)
            return !m_stopped.load(std::memory_order_relaxed);
        return hand();
    }
    void finish()
    {
        hand();
        std::lock_guard lock(m_mutex);
        m_finished = true;
        m_changed.notify_all();
    }
    // Storing side: the next piece, or false once every piece is taken.
    bool take(std::string* piece)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_waiting.empty() || m_finished; });
        if (m_waiting.empty())
            return false;
        *piece = std::move(m_waiting.front());
        m_waiting.pop_front();
        m_changed.notify_all();
        return true;
    }
    void stop()
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        m_changed.notify_all();
    }

private:
    bool hand()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_waiting.size() < kMaxWaiting || m_stopped; });
        if (m_stopped)
            return false;
        if (!m_piece.empty())
            m_waiting.push_back(std::move(m_piece));
        m_piece = std::string();
        m_piece.reserve(kPieceBytes + 4096);
        m_changed.notify_all();
        return true;
    }

    std::string m_piece;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::string> m_waiting;
    bool m_finished = false;
    std::atomic<bool> m_stopped = false;
};

// PostgreSQL's binary COPY: a signature, flags and an extension, then per row a field count
// and per field a length (-1 for null) and the value, big-endian; a count of -1 ends it.
class BinaryRows
{
public:
    // The most values a row holds: every one a fetch can ask for.
    static constexpr int kColumns = 10;
    struct Field
    {
        const char* data = nullptr;
        int length = -1; // -1: null
    };

    enum class Step { Row, End, Bad };
    // The next row of piece from *at on into fields, *at moved past it: Row when a row was read,
    // End at the end of the piece, Bad with a reason when the piece is not as the format says.
    Step next(const std::string& piece, size_t* at, Field* fields, QString* why)
    {
        const char* p = piece.data() + *at;
        const char* const end = piece.data() + piece.size();
        const auto need = [&](size_t n) { return size_t(end - p) >= n; };
        const auto bad = [&](const QString& reason) {
            *why = reason;
            return Step::Bad;
        };
        if (!m_headerRead && p != end) {
            static const char signature[] = "PGCOPY\n\377\r\n";
            if (!need(19) || std::memcmp(p, signature, 11) != 0)
                return bad(QStringLiteral("the server's rows do not start as a binary copy does"));
            const quint32 extension = qFromBigEndian<quint32>(p + 15);
            p += 19;
            if (!need(extension))
                return bad(QStringLiteral("the server's rows end inside their header"));
            p += extension;
            m_headerRead = true;
        }
        for (;;) {
            if (p == end) {
                *at = piece.size();
                return Step::End;
            }
            if (m_ended || !need(2))
                return bad(QStringLiteral("the server sent more than its rows"));
            const qint16 count = qFromBigEndian<qint16>(p);
            p += 2;
            if (count == -1) {
                m_ended = true;
                continue;
            }
            if (count != m_columns)
                return bad(
                    QStringLiteral("a row came with %1 values where %2 were asked for").arg(count).arg(m_columns));
            for (int i = 0; i < m_columns; ++i) {
                Field& f = fields[i];
                if (!need(4))
                    return bad(QStringLiteral("a row of the server's ends early"));
                f.length = qFromBigEndian<qint32>(p);
                p += 4;
                f.data = p;
                if (f.length > 0) {
                    if (!need(size_t(f.length)))
                        return bad(QStringLiteral("a row of the server's ends early"));
                    p += f.length;
                } else if (f.length < -1) {
                    return bad(QStringLiteral("a row of the server's has a value of negative length"));
                }
            }
            *at = size_t(p - piece.data());
            return Step::Row;
        }
    }

    // Reads the rows of one piece into row, one at a time; false with a reason when the
    // piece is not as the format says.
    template <typename Row> bool read(const std::string& piece, Row&& row, QString* why)
    {
        size_t at = 0;
        Field fields[kColumns];
        for (;;) {
            switch (next(piece, &at, fields, why)) {
            case Step::Row:
                if (!row(fields))
                    return false;
                break;
            case Step::End:
                return true;
            case Step::Bad:
                return false;
            }
        }
    }
    bool ended() const { return m_ended; }
    // The number of values each row holds, as many as were asked for (at most kColumns).
    void setColumns(int columns) { m_columns = columns; }

private:
    int m_columns = kColumns;
    bool m_headerRead = false;
    bool m_ended = false;
};

// The values of a fetched call, in the order the fetch asks for them: the log's fields, the cost
// as a text when it is no amount, and the machine.
enum Value { Name, Start, Finish, Length, Type, StartTime, FinishTime, Cost, CostText, Machine };
static_assert(Machine + 1 == BinaryRows::kColumns);

// A double precision value; false for a null (or a value of another size).
inline bool doubleOf(const BinaryRows::Field& f, double* d)
{
    if (f.length != 8)
        return false;
    const quint64 bits = qFromBigEndian<quint64>(f.data);
    std::memcpy(d, &bits, sizeof *d);
    return true;
}

// An amount as the server wrote it, read the same in every locale and to the last bit; false
// for a null or a text that is no number.
bool amountOf(const BinaryRows::Field& f, double* d);

struct Fetched
{
    bool ok = false;
    Fault fault = Fault::None;
    QString error;
    // The user's words for a fetch that failed.
    QString message() const;
};

// Reads the selected calls from the server at conninfo into pipe, on the calling thread, through
// a connection of its own, and finishes the pipe. Each machine's calls come in the order it
// logged them, the machines of one moment by name; each row holds every Value in its order.
Fetched fetchCalls(
    const QString& conninfo, const CentralSelection& selection, const std::atomic<bool>* interrupt, RowPipe& pipe);

// The same, counting the calls first in the same snapshot of the log and telling the count
// before anything is sent; the rows then hold the values chooseValues gives (in that order),
// which may wait for the reader to know what it reads, or answer false to read nothing more.
Fetched fetchCalls(const QString& conninfo, const CentralSelection& selection, const std::atomic<bool>* interrupt,
    RowPipe& pipe, const std::function<void(qint64)>& counted,
    const std::function<bool(std::vector<int>* values)>& chooseValues);

// The central setting of the call database at localPath; false with a message for the user in
// error when it cannot be read or names no central log.
bool readJoined(const QString& localPath, Status* status, QString* error);

// Makes target (which must not exist) a call database holding the settings, contacts and call
// types of the one at localPath. False with a message for the user in error.
bool makeReportDatabase(const QString& localPath, const QString& target, QString* error);

} // namespace tallicor::central::wire
