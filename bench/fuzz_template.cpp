// libFuzzer target for the report template reader: any text must be read, or refused with a
// message that names the file, without a crash or undefined behaviour; a template that is read
// must hold together (sizes in range and finite, columns fitting the line, room for calls).
// Built and run by bench/fuzz.sh; not part of the normal build.
#include "reports/ReportTemplate.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

using tallicor::reports::ReportTemplate;

namespace {

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    ReportTemplate t;
    QString error;
    if (!ReportTemplate::parse(text, QStringLiteral("fuzz.rpt"), &t, &error)) {
        check(error.contains(QLatin1String("\"fuzz.rpt\"")), "a refusal names the file");
        return 0;
    }
    check(error.isEmpty(), "no message when read");
    check(!t.title.isEmpty() && !t.columns.isEmpty(), "a name and a column");
    check(std::isfinite(t.fontSize) && t.fontSize >= 6 && t.fontSize <= 16, "font size");
    check(std::isfinite(t.marginMm) && t.marginMm >= 0 && t.marginMm <= 50, "margin");
    check(t.columnsWidth() <= t.charsPerLine(), "columns fit the line");
    check(t.bodyLines() >= ReportTemplate::kMinimumBodyLines, "room for calls");
    for (const ReportTemplate::Column& c : t.columns) {
        check(c.width >= 1 && c.width <= 200 && !c.field.isEmpty(), "column width and field");
        check(c.decimals >= 0 && c.decimals <= 6, "decimals");
    }
    int last = -1;
    for (int i : t.totals) {
        check(i > last && i < t.columns.size(), "totals in column order, each once");
        check(t.columns.at(i).format == ReportTemplate::Format::Number, "totals of number columns");
        last = i;
    }
    check(t.columnStarts().size() == t.columns.size(), "a start per column");
    return 0;
}
