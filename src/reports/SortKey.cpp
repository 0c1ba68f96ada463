#include "reports/SortKey.h"

#include <QLocale>
#include <QSqlDriver>
#include <QVariant>
#include <sqlite3.h>
#include <unicode/ucol.h>
#include <vector>

namespace tallicor::reports {

namespace {

void sortKey(sqlite3_context* context, int, sqlite3_value** args)
{
    auto* collator = static_cast<UCollator*>(sqlite3_user_data(context));
    const auto* text = static_cast<const UChar*>(sqlite3_value_text16(args[0]));
    const int length = sqlite3_value_bytes16(args[0]) / int(sizeof(UChar));
    if (!text || length == 0) {
        sqlite3_result_zeroblob(context, 0);
        return;
    }
    uint8_t small[256];
    int size = ucol_getSortKey(collator, text, length, small, int(sizeof small));
    if (size <= int(sizeof small)) {
        sqlite3_result_blob(context, small, size, SQLITE_TRANSIENT);
        return;
    }
    std::vector<uint8_t> big(size_t(size) + 1);
    size = ucol_getSortKey(collator, text, length, big.data(), int(big.size()));
    sqlite3_result_blob(context, big.data(), size, SQLITE_TRANSIENT);
}

void closeCollator(void* collator)
{
    ucol_close(static_cast<UCollator*>(collator));
}

} // namespace

bool installSortKey(const QSqlDatabase& db, QString* error)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    sqlite3* connection = handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0
        ? *static_cast<sqlite3* const*>(handle.constData())
        : nullptr;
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
    const int rc = sqlite3_create_function_v2(connection, kSortKeyFunction.toLatin1().constData(), 1,
                                              SQLITE_UTF16 | SQLITE_DETERMINISTIC, collator, &sortKey, nullptr, nullptr,
                                              &closeCollator);
    if (rc != SQLITE_OK) {
        *error = QString::fromUtf8(sqlite3_errstr(rc));
        return false;
    }
    return true;
}

} // namespace tallicor::reports
