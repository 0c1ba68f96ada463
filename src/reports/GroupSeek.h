#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantList>

#include <memory>
#include <vector>

struct sqlite3;
struct sqlite3_value;

namespace tallicor::reports {

// The first rows of a report sorted by a text field (in the locale's order, kSortKeyFunction)
// and then by a field that an index holds after it, read without sorting the log: the few
// distinct texts are found by seeks in the index and put in the report's order here, and the
// first groups' rows are read through the index in the order of the second field, until there
// are enough. The rows are exactly those, in exactly the order, that the sorted query gives.
class GroupSeek
{
public:
    struct Query
    {
        QString table;
        QString index; // on (group, then), both compared as stored
        QString group; // the text field the report sorts by first
        QString then; // the field it sorts by next
        QString where; // the selection, with positional parameters
        QVariantList whereValues;
        qint64 maxRowid = 0; // the rows present when the report opened
    };

    // Beyond these the report is sorted the usual way: a field of many distinct texts is read
    // faster straight through.
    static constexpr int kMaxGroups = 4096;
    static constexpr int kMaxRows = 10000;

    GroupSeek(sqlite3* db, Query query);
    ~GroupSeek();
    GroupSeek(const GroupSeek&) = delete;
    GroupSeek& operator=(const GroupSeek&) = delete;

    enum class Outcome { Found, NotServed, Failed };
    // The row numbers (rowids) of the first `limit` rows in the report's order. NotServed when
    // this way does not serve (too many groups, an engine's refusal): the caller sorts. Failed
    // when the connection was interrupted (a cancelled run), with the engine's words in error.
    Outcome firstRows(qint64 limit, std::vector<qint64>* rowids, QString* error);

private:
    struct Value;
    struct Group;
    bool findGroups(QString* error, bool* interrupted);
    bool rowsOf(const Group& g, qint64 limit, std::vector<qint64>* rowids, bool* interrupted);

    sqlite3* m_db;
    Query m_q;
    bool m_searched = false;
    bool m_served = false;
    std::vector<Group> m_groups; // in the report's order
};

} // namespace tallicor::reports
