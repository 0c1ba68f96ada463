#include "reports/GroupSeek.h"

#include "db/Database.h"
#include "db/RowReader.h"
#include "reports/SortKey.h"

#include <algorithm>
#include <sqlite3.h>

namespace tallicor::reports {

// A stored value exactly as SQLite holds it (type and bytes), null for NULL: bound again, it
// finds the very rows it came from, whatever its bytes.
struct GroupSeek::Value
{
    struct Free
    {
        void operator()(sqlite3_value* v) const { sqlite3_value_free(v); }
    };
    std::unique_ptr<sqlite3_value, Free> value;
};

// The texts that sort as one: the same sort key and the same canonical form, so that the sorted
// query interleaves their rows by the second field. Nearly always one stored value.
struct GroupSeek::Group
{
    QByteArray key;
    QByteArray same;
    std::vector<Value> values;
};

namespace {

class Statement
{
public:
    Statement(sqlite3* db, const QString& sql)
    {
        m_rc = sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &m_s, nullptr);
    }
    ~Statement() { sqlite3_finalize(m_s); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return m_rc == SQLITE_OK || m_rc == SQLITE_ROW || m_rc == SQLITE_DONE; }
    int code() const { return m_rc; }
    void bind(int i, const sqlite3_value* v)
    {
        if (ok())
            m_rc = v ? sqlite3_bind_value(m_s, i, v) : sqlite3_bind_null(m_s, i);
    }
    void bind(int i, const QVariant& v)
    {
        if (ok())
            m_rc = bindValue(m_s, i, v);
    }
    // True on a row; false at the end and on a failure (ok() tells them apart).
    bool step()
    {
        if (!ok())
            return false;
        m_rc = sqlite3_step(m_s);
        return m_rc == SQLITE_ROW;
    }
    void reset()
    {
        sqlite3_reset(m_s);
        sqlite3_clear_bindings(m_s);
        if (ok())
            m_rc = SQLITE_OK;
    }
    sqlite3_stmt* get() const { return m_s; }

private:
    sqlite3_stmt* m_s = nullptr;
    int m_rc = SQLITE_OK;
};

QByteArray columnBytes(sqlite3_stmt* s, int column)
{
    const void* p = sqlite3_column_blob(s, column);
    return QByteArray(static_cast<const char*>(p), p ? sqlite3_column_bytes(s, column) : 0);
}

} // namespace

GroupSeek::GroupSeek(sqlite3* db, Query query)
    : m_db(db)
    , m_q(std::move(query))
{
}

GroupSeek::~GroupSeek() = default;

bool GroupSeek::findGroups(QString* error, bool* interrupted)
{
    const QString t = Database::quoteName(m_q.table);
    const QString g = Database::quoteName(m_q.group);
    const QString from = QStringLiteral(" FROM %1 INDEXED BY %2 ").arg(t, Database::quoteName(m_q.index));
    Statement nulls(m_db, QStringLiteral("SELECT 1") + from + QStringLiteral("WHERE %1 IS NULL LIMIT 1").arg(g));
    Statement first(m_db, QStringLiteral("SELECT %1").arg(g) + from
                              + QStringLiteral("WHERE %1 IS NOT NULL ORDER BY %1 LIMIT 1").arg(g));
    // Each next text is one seek in the index past the last: a few pages, however many calls
    // the text has.
    Statement next(m_db, QStringLiteral("SELECT %1").arg(g) + from + QStringLiteral("WHERE %1 > ?1 ORDER BY %1 LIMIT 1").arg(g));
    Statement keys(m_db, QStringLiteral("SELECT %1(?1), %2(?1)").arg(kSortKeyFunction, kSameTextFunction));
    const auto failed = [&](const Statement& s) {
        *interrupted = s.code() == SQLITE_INTERRUPT;
        *error = QString::fromUtf8(sqlite3_errmsg(m_db));
        return false;
    };
    for (const Statement* s : {&nulls, &first, &next, &keys}) {
        if (!s->ok())
            return failed(*s);
    }

    std::vector<Value> values;
    if (nulls.step())
        values.push_back(Value{});
    if (!nulls.ok())
        return failed(nulls);
    Statement* walk = &first;
    while (walk->step()) {
        if (int(values.size()) >= kMaxGroups)
            return false;
        Value v{std::unique_ptr<sqlite3_value, Value::Free>(sqlite3_value_dup(sqlite3_column_value(walk->get(), 0)))};
        if (!v.value)
            return false;
        walk->reset();
        next.reset();
        next.bind(1, v.value.get());
        values.push_back(std::move(v));
        walk = &next;
    }
    if (!walk->ok())
        return failed(*walk);

    // Each text's place, by the very functions the sorted query orders by.
    std::vector<Group> groups;
    groups.reserve(values.size());
    for (Value& v : values) {
        keys.reset();
        keys.bind(1, v.value.get());
        if (!keys.step())
            return failed(keys);
        Group group{columnBytes(keys.get(), 0), columnBytes(keys.get(), 1), {}};
        group.values.push_back(std::move(v));
        groups.push_back(std::move(group));
    }
    // Blobs and texts (binary collation) both compare by their bytes, then by length.
    std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
        const int k = a.key.compare(b.key);
        return k != 0 ? k < 0 : a.same.compare(b.same) < 0;
    });
    for (Group& group : groups) {
        if (!m_groups.empty() && m_groups.back().key == group.key && m_groups.back().same == group.same) {
            for (Value& v : group.values)
                m_groups.back().values.push_back(std::move(v));
        } else {
            m_groups.push_back(std::move(group));
        }
    }
    return true;
}

bool GroupSeek::rowsOf(const Group& group, qint64 limit, std::vector<qint64>* rowids, bool* interrupted)
{
    // A compound statement has at most a few hundred parts.
    constexpr size_t kMaxValues = 100;
    if (group.values.size() > kMaxValues)
        return false;
    const QString arm = QStringLiteral("SELECT rowid, %1 FROM %2 INDEXED BY %3 WHERE %4 IS ? AND (%5) AND rowid <= ?")
                            .arg(Database::quoteName(m_q.then), Database::quoteName(m_q.table), Database::quoteName(m_q.index),
                                 Database::quoteName(m_q.group), m_q.where);
    QStringList arms;
    for (size_t i = 0; i < group.values.size(); ++i)
        arms.append(arm);
    // The index holds each text's rows in the order of the second field and then of their
    // number; texts that sort as one are merged in that order (SQLite merges the parts).
    const QString order = group.values.size() == 1 ? QStringLiteral(" ORDER BY %1, rowid").arg(Database::quoteName(m_q.then))
                                                   : QStringLiteral(" ORDER BY 2, 1");
    Statement rows(m_db, arms.join(QStringLiteral(" UNION ALL ")) + order + QStringLiteral(" LIMIT ?"));
    int n = 0;
    for (const Value& v : group.values) {
        rows.bind(++n, v.value.get());
        for (const QVariant& w : m_q.whereValues)
            rows.bind(++n, w);
        rows.bind(++n, QVariant(m_q.maxRowid));
    }
    rows.bind(++n, QVariant(limit));
    while (rows.step())
        rowids->push_back(sqlite3_column_int64(rows.get(), 0));
    *interrupted = rows.code() == SQLITE_INTERRUPT;
    return rows.ok();
}

GroupSeek::Outcome GroupSeek::firstRows(qint64 limit, std::vector<qint64>* rowids, QString* error)
{
    rowids->clear();
    if (limit < 0 || limit > kMaxRows)
        return Outcome::NotServed;
    bool interrupted = false;
    const auto notServed = [&] {
        if (!interrupted)
            return Outcome::NotServed;
        *error = QString::fromUtf8(sqlite3_errmsg(m_db));
        return Outcome::Failed;
    };
    if (!m_searched) {
        m_searched = true;
        QString why;
        m_served = findGroups(&why, &interrupted);
        if (!m_served) {
            m_groups.clear();
            if (interrupted) {
                // Asked again after a cancelled run, the search is made again.
                m_searched = false;
                *error = why;
                return Outcome::Failed;
            }
        }
    }
    if (!m_served)
        return Outcome::NotServed;
    for (const Group& group : m_groups) {
        if (qint64(rowids->size()) >= limit)
            break;
        if (!rowsOf(group, limit - qint64(rowids->size()), rowids, &interrupted)) {
            rowids->clear();
            return notServed();
        }
    }
    return Outcome::Found;
}

} // namespace tallicor::reports
