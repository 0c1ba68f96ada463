// libFuzzer target for the selection formula: any text must parse, or fail at a position inside
// it, without a crash, undefined behaviour or running out of stack; a formula that parses must
// compile to SQL that SQLite accepts and that selects exactly the rows its own evaluation
// selects, on a call log holding values of every kind. Built and run by bench/fuzz.sh; not part
// of the normal build.
#include "db/Schema.h"
#include "reports/SelectionFormula.h"

#include <QCoreApplication>
#include <QHash>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <sqlite3.h>

namespace {

using tallicor::reports::SelectionFormula;

// Filled once and only read afterwards. ids and rows run in parallel, so ids.at(i) is the ID of
// rows.at(i), and both are in ascending ID order; affinity is keyed by the same spellings that
// fields holds.
struct Fixture
{
    sqlite3* db = nullptr;
    QStringList fields;
    QHash<QString, SelectionFormula::Affinity> affinity;
    QList<QVariantHash> rows; // as the database holds them
    QList<qint64> ids;
};

// Aborts rather than returning an error, because libFuzzer treats the abort as a crash and reports
// the input that led to it.
[[noreturn]] void die(const char* what, const QString& detail)
{
    std::fprintf(stderr, "%s: %s\n", what, detail.toLocal8Bit().constData());
    std::abort();
}

void exec(sqlite3* db, const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK)
        die("fixture", QString::fromUtf8(message));
}

// Goes by the storage class of this one value, not the column's declared type, since SQLite lets
// the rows of a column differ. The byte count is passed along, so a zero byte inside a text or
// blob does not cut it short. NULL becomes an invalid QVariant. The statement must be standing on
// a row.
QVariant columnValue(sqlite3_stmt* s, int i)
{
    switch (sqlite3_column_type(s, i)) {
    case SQLITE_INTEGER:
        return QVariant(qlonglong(sqlite3_column_int64(s, i)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(s, i));
    case SQLITE_TEXT:
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, i)), sqlite3_column_bytes(s, i));
    case SQLITE_BLOB:
        return QByteArray(static_cast<const char*>(sqlite3_column_blob(s, i)), sqlite3_column_bytes(s, i));
    default:
        return QVariant();
    }
}

// The program's own schema, made once, with rows of numbers, texts that read as numbers and
// texts that do not, binary values, nulls, and letters beyond the first 65,536.
const Fixture& fixture()
{
    // The static initialiser runs on the first input only; later inputs share the same open
    // connection and rows. Nothing here closes or deletes them before the process ends.
    static const Fixture* f = [] {
        // QCoreApplication keeps references to argc and argv, so these must live as long as it
        // does, hence static.
        static int argc = 1;
        static char name[] = "fuzz_formula";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv); // the database driver is a plugin
        static QTemporaryDir dir;
        auto* out = new Fixture;
        const QString path = dir.filePath(QStringLiteral("Modem Calls.mdb"));
        QString error;
        if (!tallicor::schema::createDatabase(path, &error))
            die("fixture", error);
        if (sqlite3_open(path.toUtf8().constData(), &out->db) != SQLITE_OK)
            die("fixture", QStringLiteral("cannot open"));
        // Some values are chosen for their edges. U+FF5E sorts after U+1F600 by UTF-16 units (FF5E
        // against D83D) but before it by UTF-8 bytes (EF against F0). 9007199254740993 is 2^53 +
        // 1, which a double rounds to 9007199254740992. In the C++ escapes, each \x pair must be
        // followed by something other than a hex digit, or the escape would swallow it.
        exec(out->db,
             "INSERT INTO OutBoundData (Name, Start, Finish, Length, TypeOfCall, StartTime, FinishTime, LocalCall) VALUES "
             "('Adam', 35065.5, 35065.6, 5, 'Internet', '12:00', '12:10', '0.10'),"
             "('adam', 35065.999988, 35066.01, 0, 'Fax', '23:59', '00:14', 0.5),"
             "('5', 37621.9, 37622.0, '5', '5', '5', '5', 5),"
             "('10', -1.75, 0, 'abc', '', NULL, NULL, x'00ff'),"
             "('', 1e300, -1e300, 1.5, 'O''Brien \"Bob\"', '1e1', ' 5 ', '1.50'),"
             "(NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),"
             "('\xef\xbd\x9e', 0, 0.5, -0.0, '\xf0\x9f\x98\x80', '\xc3\xa9', 'E', '0x10'),"
             "('1.50', 36526.25, 36526.5, 9007199254740993, '-1', '+1', '.5', 'inf'),"
             "('-5', 36526, 36527, ' 7 ', '1e999', '-0', '', -3)");
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(out->db, "SELECT name, type FROM pragma_table_info('OutBoundData')", -1, &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW) {
            const QString field = columnValue(s, 0).toString();
            out->fields.append(field);
            out->affinity.insert(field, SelectionFormula::affinityOf(columnValue(s, 1).toString()));
        }
        sqlite3_finalize(s);
        // The same order as the query under test, as the two ID lists are later compared position
        // by position.
        sqlite3_prepare_v2(out->db, "SELECT * FROM OutBoundData ORDER BY ID", -1, &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW) {
            QVariantHash row;
            for (int i = 0; i < sqlite3_column_count(s); ++i)
                row.insert(QString::fromUtf8(sqlite3_column_name(s, i)), columnValue(s, i));
            out->ids.append(row.value(QStringLiteral("ID")).toLongLong());
            out->rows.append(row);
        }
        sqlite3_finalize(s);
        return out;
    }();
    return *f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Fixture& fx = fixture();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    // Ignores case but returns the table's own spelling, so "NAME" gives "Name". The affinity and
    // row lookups below are case-sensitive hashes and rely on that. An unknown field gives a null
    // string and leaves why untouched.
    const auto resolve = [&](const QString& table, const QString& field, QString* why) -> QString {
        if (table.compare(QLatin1String("OutBoundData"), Qt::CaseInsensitive) != 0) {
            *why = QStringLiteral("another table");
            return {};
        }
        for (const QString& f : fx.fields) {
            if (f.compare(field, Qt::CaseInsensitive) == 0)
                return f;
        }
        return {};
    };
    const auto affinity = [&](const QString& field) { return fx.affinity.value(field, SelectionFormula::Affinity::None); };
    const SelectionFormula f = SelectionFormula::parse(text, resolve, affinity);
    if (!f.isValid()) {
        // Positions count from 1 in UTF-16 units, and one past the end is allowed for a text that
        // stops too soon: six characters permit 1 to 7, and an empty text only 1.
        if (f.errorMessage().isEmpty() || f.errorPosition() < 1 || f.errorPosition() > text.size() + 1)
            die("bad failure", f.errorMessage());
        return 0;
    }

    const SelectionFormula::Sql sql = f.toSql();
    const QByteArray query = (QStringLiteral("SELECT ID FROM OutBoundData WHERE ") + sql.condition + QStringLiteral(" ORDER BY ID")).toUtf8();
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(fx.db, query.constData(), int(query.size()), &s, nullptr) != SQLITE_OK)
        die("SQLite refused the SQL", QString::fromUtf8(sqlite3_errmsg(fx.db)) + QStringLiteral(": ") + sql.condition);
    // Bound as the program's database driver binds them: texts as UTF-16, numbers as doubles.
    for (int i = 0; i < sql.values.size(); ++i) {
        const QVariant& v = sql.values.at(i);
        if (v.typeId() == QMetaType::QString) {
            const QString t = v.toString();
            // The length is in bytes, two per UTF-16 unit, so U+1F600 (two units) passes 4.
            // SQLITE_TRANSIENT makes SQLite take its own copy, which it needs because t is gone
            // before the statement is stepped.
            sqlite3_bind_text16(s, i + 1, t.utf16(), int(t.size() * 2), SQLITE_TRANSIENT);
        } else if (v.typeId() == QMetaType::Double) {
            sqlite3_bind_double(s, i + 1, v.toDouble());
        } else {
            // Any other type, even an integer, stops the run here instead of leaving its parameter
            // unbound, which SQLite would read as NULL.
            die("a value of another kind", v.toString());
        }
    }
    QList<qint64> bySql;
    int rc = 0;
    // rc outlives the loop so that an error partway through is told apart from the normal end, and
    // a shortened list is not mistaken for a result.
    while ((rc = sqlite3_step(s)) == SQLITE_ROW)
        bySql.append(sqlite3_column_int64(s, 0));
    if (rc != SQLITE_DONE)
        die("SQLite failed", QString::fromUtf8(sqlite3_errmsg(fx.db)));
    sqlite3_finalize(s);

    QList<qint64> inMemory;
    for (int i = 0; i < fx.rows.size(); ++i) {
        const QVariantHash& row = fx.rows.at(i);
        // A field missing from the row would read as an invalid QVariant, the same as a stored
        // NULL.
        if (f.matches([&](const QString& field) { return row.value(field); }))
            inMemory.append(fx.ids.at(i));
    }
    if (bySql != inMemory) {
        QStringList a, b;
        for (qint64 id : bySql)
            a.append(QString::number(id));
        for (qint64 id : inMemory)
            b.append(QString::number(id));
        die("SQL and evaluation disagree", QStringLiteral("SQL [%1], memory [%2]: %3").arg(a.join(QLatin1Char(' ')), b.join(QLatin1Char(' ')), sql.condition));
    }
    return 0;
}
