#pragma once

#include "db/Values.h"
#include "reports/ReportEngine.h"
#include "support/TestDatabase.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTime>

// What the report tests share: a small call log that shows grouping, totals, quoting and the
// edges of the report window's date range; the bundled templates; the golden files.
namespace reportfixture {

inline double at(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0)
{
    return tallicor::toDateDouble(QDate(y, m, d), QTime(hh, mm, ss));
}

inline const char* kOwner = "Pellwick Test Owner";

// The report window's formula for its initial dates.
inline QString windowFormula()
{
    return QStringLiteral("{OutBoundData.Start} >= Date(1996,01,01) and {OutBoundData.Start} <= Date(2002,12,31)");
}

inline bool addCall(const TestDatabase& db, const QVariant& name, double start, double finish, const QVariant& length,
                    const QVariant& type, const QVariant& cost)
{
    return db.exec(QStringLiteral("INSERT INTO OutBoundData (Name, Start, Finish, Length, TypeOfCall, StartTime, FinishTime, "
                                  "LocalCall) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                   {name, start, finish, length, type, tallicor::shortTimeText(start), tallicor::shortTimeText(finish), cost});
}

// Nine calls: seven inside 1996-01-01 to 2002-12-31 (the last at 23:58 on the to-date), one the
// day before and one the day after. Names with a comma, quotes, letters beyond ASCII and two
// that differ only in case; costs stored as doubles and as the contact's text; one call with
// no call type.
inline bool fillSmallLog(const TestDatabase& db)
{
    bool ok = db.exec(QStringLiteral("UPDATE System SET \"Registered Name\" = ?"), {QString::fromLatin1(kOwner)});
    ok = ok && addCall(db, "Adam Smith", at(1996, 1, 1, 0, 0, 10), at(1996, 1, 1, 0, 5, 40), 5.0, "Internet", 0.25);
    ok = ok && addCall(db, "Brown, Jo", at(1996, 1, 1, 9, 5, 0), at(1996, 1, 1, 9, 17, 59), 12.0, "Business", "0.10");
    ok = ok && addCall(db, "O'Brien \"Bob\"", at(1996, 1, 2, 14, 0, 0), at(1996, 1, 2, 15, 1, 30), 61.0, "Personal", 3.05);
    ok = ok && addCall(db, "adam smith", at(1996, 1, 2, 23, 59, 30), at(1996, 1, 3, 0, 2, 0), 2.0, "Internet", 0.1);
    ok = ok && addCall(db, "Adam Smith", at(1996, 2, 29, 10, 0, 0), at(1996, 2, 29, 10, 30, 0), 30.0, "Fax", 1.5);
    ok = ok && addCall(db, QString::fromUtf8("Zoë Ångström"), at(2002, 12, 31, 23, 58, 0), at(2003, 1, 1, 0, 10, 0), 12.0, "E-mail", 0.6);
    ok = ok && addCall(db, "Brown, Jo", at(2003, 1, 1, 8, 0, 0), at(2003, 1, 1, 8, 1, 0), 1.0, "Business", "0.10");
    ok = ok && addCall(db, "Nobody", at(1995, 12, 31, 12, 0, 0), at(1995, 12, 31, 12, 3, 0), 3.0, "Fax", 0.15);
    ok = ok && addCall(db, "Adam Smith", at(1997, 6, 15, 12, 0, 0), at(1997, 6, 15, 12, 45, 0), 45.0, QVariant(), 2.25);
    return ok;
}

// Eleven calls in 1999 whose names and call types would be formulas or numbers in a spreadsheet, letters
// beyond ASCII, wide and beyond the Basic Multilingual Plane, a missing and an empty name, and
// costs typed as people type them (one not an amount at all), a large one and half cents.
struct TrickyCall
{
    QVariant name;
    QString type;
    QVariant cost;
};

inline QList<TrickyCall> trickyCalls()
{
    return {
        {QStringLiteral("=HYPERLINK(\"http://example.com\",\"x\")"), QStringLiteral("Fax"), 0.25},
        {QStringLiteral("+1 555"), QStringLiteral("-minus"), QStringLiteral("£0.30")},
        {QStringLiteral("@SUM(A1)"), QStringLiteral("@at"), QStringLiteral("0,40")},
        {QStringLiteral("\tTabbed"), QStringLiteral("\rReturn"), QStringLiteral("40p")},
        {QString::fromUtf8("Zoë Müller"), QStringLiteral("E-mail"), 12345678.90},
        {QString::fromUtf8("山田太郎"), QStringLiteral("Personal"), 0.105},
        {QString::fromUtf8("𝒜stral 𝒜𝒜𝒜𝒜𝒜𝒜𝒜𝒜𝒜𝒜𝒜𝒜𝒜𝒜𝒜𝒜𝒜𝒜𝒜𝒜𝒜𝒜𝒜𝒜𝒜"), QStringLiteral("Fax"), QStringLiteral("ask Ann")},
        {QVariant(), QStringLiteral("Fax"), 0.125},
        {QString(QLatin1String("")), QStringLiteral("Fax"), 2.675},
        {QString::fromUtf8("Émile"), QStringLiteral("Business"), 1},
        {QStringLiteral("1.500"), QStringLiteral("Fax"), 1.5}, // a name a spreadsheet would read as a number
    };
}

// The calls of trickyCalls(), one a day from 1 March 1999 at 10:00, each 3 minutes long.
inline bool fillTrickyLog(const TestDatabase& db)
{
    bool ok = true;
    const QList<TrickyCall> calls = trickyCalls();
    for (int i = 0; i < calls.size() && ok; ++i) {
        const double start = at(1999, 3, 1 + i, 10, 0, 0);
        ok = addCall(db, calls.at(i).name, start, start + 3.0 / 1440, 3.0, calls.at(i).type, calls.at(i).cost);
    }
    return ok;
}

// Many calls in one statement: call i starts at first + i * step days, lasts 5 minutes at 0.20,
// and is made to "Contact <i mod contacts>" with the type "Type <i mod types>".
inline bool addManyCalls(const TestDatabase& db, int count, double first, double step, int contacts, int types = 3)
{
    return db.exec(QStringLiteral(
                       "INSERT INTO OutBoundData (Name, Start, Finish, Length, TypeOfCall, StartTime, FinishTime, LocalCall) "
                       "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?) "
                       "SELECT 'Contact ' || (i % ?), ? + i * ?, ? + i * ? + 5.0 / 1440, 5, 'Type ' || (i % ?), "
                       "strftime('%H:%M', ? + i * ? + 2415018.5), strftime('%H:%M', ? + i * ? + 5.0 / 1440 + 2415018.5), 0.2 "
                       "FROM n"),
                   {count, contacts, first, step, first, step, types, first, step, first, step});
}

inline QString sourceDir()
{
    const QString env = qEnvironmentVariable("TALLICOR_SOURCE_DIR");
    return env.isEmpty() ? QStringLiteral(TALLICOR_TEST_SOURCE_DIR) : env;
}

inline QString bundledTemplate(const QString& name)
{
    return sourceDir() + QStringLiteral("/data/bundle/") + name;
}

inline QString goldenPath(const QString& name)
{
    return sourceDir() + QStringLiteral("/tests/reports/golden/") + name;
}

inline QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline QDateTime printedAt()
{
    return QDateTime(QDate(2003, 1, 15), QTime(10, 30));
}

// Runs a bundled template (or the template at templatePath) to a file of the given type and
// returns its bytes; empty, with the engine's message in error, when the run fails.
inline QByteArray runToFile(const TestDatabase& db, const QString& templ, int type, const QString& formula, QString* error,
                            const QString& templatePath = QString())
{
    QTemporaryDir out;
    tallicor::reports::ReportEngine e;
    e.setClock(printedAt);
    e.setReportFileName(templatePath.isEmpty() ? bundledTemplate(templ) : templatePath);
    e.setDataFiles(0, db.path());
    e.setSelectionFormula(formula);
    e.setDestination(tallicor::reports::ReportEngine::ToFile);
    e.setPrintFileType(type);
    const QString path = out.filePath(QStringLiteral("report.out"));
    e.setPrintFileName(path);
    if (!e.run()) {
        *error = e.lastErrorText();
        return {};
    }
    return readAll(path);
}

} // namespace reportfixture
