#include "reports/SortKey.h"

#include "db/RowReader.h"

#include <QLocale>
#include <QVariant>
#include <string>
#include <string_view>
#include <unicode/ucol.h>
#include <unordered_map>
#include <vector>

namespace tallicor::reports {

namespace {

// Texts looked up by their bytes as SQLite hands them over, without a copy.
struct TextHash
{
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// A connection's collator, and the keys of the first texts it has seen: a report sorts by a
// contact's name or a call type, and the same few texts come back on row after row. A kept key
// is never dropped, so SQLite is handed it without a copy.
struct Collation
{
    static constexpr size_t kKeptKeys = 4096;
    UCollator* collator = nullptr;
    std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> keys;
};

void sortKey(sqlite3_context* context, int, sqlite3_value** args)
{
    auto* c = static_cast<Collation*>(sqlite3_user_data(context));
    const auto* utf8 = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
    const int bytes = sqlite3_value_bytes(args[0]);
    if (!utf8 || bytes == 0) {
        sqlite3_result_zeroblob(context, 0);
        return;
    }
    const std::string_view text(utf8, size_t(bytes));
    if (const auto known = c->keys.find(text); known != c->keys.end()) {
        sqlite3_result_blob(context, known->second.data(), int(known->second.size()), SQLITE_STATIC);
        return;
    }
    const QString s = QString::fromUtf8(utf8, bytes);
    const auto* chars = reinterpret_cast<const UChar*>(s.utf16());
    uint8_t small[256];
    int size = ucol_getSortKey(c->collator, chars, int(s.size()), small, int(sizeof small));
    std::string key;
    if (size <= int(sizeof small)) {
        key.assign(reinterpret_cast<const char*>(small), size_t(size));
    } else {
        std::vector<uint8_t> big(size_t(size) + 1);
        size = ucol_getSortKey(c->collator, chars, int(s.size()), big.data(), int(big.size()));
        key.assign(reinterpret_cast<const char*>(big.data()), size_t(size));
    }
    if (c->keys.size() >= Collation::kKeptKeys) {
        sqlite3_result_blob(context, key.data(), int(key.size()), SQLITE_TRANSIENT);
        return;
    }
    const std::string& kept = c->keys.emplace(std::string(text), std::move(key)).first->second;
    sqlite3_result_blob(context, kept.data(), int(kept.size()), SQLITE_STATIC);
}

void sameText(sqlite3_context* context, int, sqlite3_value** args)
{
    const auto* utf8 = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
    const int bytes = sqlite3_value_bytes(args[0]);
    if (!utf8 || bytes == 0) {
        sqlite3_result_text(context, "", 0, SQLITE_STATIC);
        return;
    }
    // Plain ASCII, most names, is its own normal form.
    bool ascii = true;
    for (int i = 0; i < bytes && ascii; ++i)
        ascii = static_cast<unsigned char>(utf8[i]) < 0x80;
    if (ascii) {
        sqlite3_result_text(context, utf8, bytes, SQLITE_TRANSIENT);
        return;
    }
    const QByteArray normal = QString::fromUtf8(utf8, bytes).normalized(QString::NormalizationForm_C).toUtf8();
    sqlite3_result_text(context, normal.constData(), int(normal.size()), SQLITE_TRANSIENT);
}

void closeCollation(void* collation)
{
    auto* c = static_cast<Collation*>(collation);
    ucol_close(c->collator);
    delete c;
}

} // namespace

bool installSortKey(const QSqlDatabase& db, QString* error)
{
    sqlite3* connection = sqliteHandle(db);
    if (!connection) {
        *error = QStringLiteral("the database connection is not SQLite");
        return false;
    }
    // The C locale has no order of its own: the root order of every language serves.
    const QLocale locale;
    const QByteArray name = locale.language() == QLocale::C ? QByteArray() : locale.name().toLatin1();
    UErrorCode status = U_ZERO_ERROR;
    UCollator* collator = ucol_open(name.constData(), &status);
    if (U_FAILURE(status)) {
        *error = QStringLiteral("the order of the locale %1 is not known (%2)")
                     .arg(locale.name(), QString::fromLatin1(u_errorName(status)));
        return false;
    }
    auto* collation = new Collation;
    collation->collator = collator;
    const int rc = sqlite3_create_function_v2(connection, kSortKeyFunction.toLatin1().constData(), 1,
                                              SQLITE_UTF8 | SQLITE_DETERMINISTIC, collation, &sortKey, nullptr, nullptr,
                                              &closeCollation);
    if (rc != SQLITE_OK) {
        *error = QString::fromUtf8(sqlite3_errstr(rc));
        return false;
    }
    const int same = sqlite3_create_function_v2(connection, kSameTextFunction.toLatin1().constData(), 1,
                                                SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, &sameText, nullptr, nullptr,
                                                nullptr);
    if (same != SQLITE_OK) {
        *error = QString::fromUtf8(sqlite3_errstr(same));
        return false;
    }
    return true;
}

} // namespace tallicor::reports
