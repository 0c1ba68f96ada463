// libFuzzer target for the value helpers: a stored date-time double of any bits (the first
// eight bytes) and a text (the rest) must convert without a crash or undefined behaviour, and
// give texts of the promised form. Built and run by bench/fuzz.sh; not part of the normal build.
#include "db/Values.h"

#include <QRegularExpression>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void check(bool ok, const char* what, double value)
{
    if (!ok) {
        std::fprintf(stderr, "broken: %s for %.17g\n", what, value);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tallicor;
    double value = 0;
    if (size >= sizeof value)
        std::memcpy(&value, data, sizeof value);
    const size_t skip = size >= sizeof value ? sizeof value : size;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data) + skip, qsizetype(size - skip));
    const double start = 36526.25;

    static const QRegularExpression hhmm(QStringLiteral("^[0-9]{2,}:[0-5][0-9]$"));
    const QDateTime dt = fromDateDouble(value);
    check(dt.isValid(), "fromDateDouble gives a date-time", value);
    check(hhmm.match(shortTimeText(value)).hasMatch(), "short time", value);
    check(hhmm.match(lengthText(start, value)).hasMatch() && hhmm.match(lengthText(value, start)).hasMatch(), "length text", value);
    check(lengthMinutes(start, value) >= 0 && lengthMinutes(value, value) == 0, "length minutes", value);
    check(!generalDateText(value, QLocale::c()).isEmpty(), "general date", value);
    // The date-time read back from its own double is the same second. (Before the epoch the
    // doubles of one moment differ: -1.99999 rounds to the midnight that -1.0 is not.)
    check(fromDateDouble(toDateDouble(dt)) == dt, "round trip", value);
    check(secondsBetween(value, toDateDouble(dt)) == 0, "no seconds between a value and its read-back", value);

    const text::Civil c = text::civil(value);
    check(c.month >= 1 && c.month <= 12 && c.day >= 1 && c.day <= 31 && c.hour >= 0 && c.hour < 24 && c.minute >= 0
              && c.minute < 60 && c.second >= 0 && c.second < 60,
          "civil date", value);
    check(text::isoDateTime(value, true).size() >= 19, "iso date-time", value);
    if (std::isfinite(value))
        check(text::shortest(value).toDouble() == value, "shortest reads back", value);

    const std::optional<double> n = numberOf(QVariant(text));
    check(!n || std::isfinite(*n), "numberOf finite", n.value_or(0));
    check(std::isfinite(readNumber(text)), "readNumber finite", readNumber(text));
    return 0;
}
