// tallicor-report: runs a report without any window, with the report window's engine,
// templates and rules.
//   tallicor-report [--from YYYY-MM-DD] [--to YYYY-MM-DD] [--type TYPE] [--output FILE]
//                   [--database FILE] [--central [--machine NAME]] REPORT
// With --central the report runs over the central log the database sends its calls to (every
// machine's calls, or one machine's), through the same engine and templates.
// Exit status 0 when the report was written, 1 when it could not be (the reason on standard
// error), 2 for arguments it does not understand. A failed run leaves no file behind; on
// standard output, what was written before the failure stays written.
#include "central/CentralCopy.h"
#include "db/Schema.h"
#include "reports/ReportEngine.h"
#include "reports/ReportFiles.h"
#include "reports/ReportRange.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <unistd.h>

using namespace tallicor;

namespace {

constexpr int kFailed = 1;
constexpr int kBadArguments = 2;

const char* kUsage = "usage: tallicor-report [--from YYYY-MM-DD] [--to YYYY-MM-DD] [--type TYPE] [--output FILE] "
                     "[--database FILE] [--central [--machine NAME]] REPORT";

int badArguments(const QString& why)
{
    QTextStream err(stderr);
    err << why << "\n" << kUsage << "\n";
    return kBadArguments;
}

// A date given as YYYY-MM-DD, as the formula's "Date(YYYY,MM,DD)" arguments.
bool dateArgument(const QString& text, QString* formulaDate)
{
    static const QRegularExpression form(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch() || !QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()).isValid())
        return false;
    *formulaDate = m.captured(1) + QLatin1Char(',') + m.captured(2) + QLatin1Char(',') + m.captured(3);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption from(QStringLiteral("from"), QString(), QStringLiteral("YYYY-MM-DD"));
    const QCommandLineOption to(QStringLiteral("to"), QString(), QStringLiteral("YYYY-MM-DD"));
    const QCommandLineOption type(QStringLiteral("type"), QString(), QStringLiteral("TYPE"),
                                  reports::fileTypeName(int(reports::FileType::CommaSeparated)));
    const QCommandLineOption output(QStringLiteral("output"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption database(QStringLiteral("database"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption central(QStringLiteral("central"));
    const QCommandLineOption machine(QStringLiteral("machine"), QString(), QStringLiteral("NAME"));
    parser.addOptions({from, to, type, output, database, central, machine});
    parser.addPositionalArgument(QStringLiteral("REPORT"), QString());
    if (!parser.parse(app.arguments()))
        return badArguments(parser.errorText());
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1)
        return badArguments(positional.isEmpty()
                                ? QStringLiteral("Name the report to run, such as \"Calls by Name\".")
                                : QStringLiteral("Name one report only; the names with blanks go in quotes."));

    // The report window's initial dates unless told otherwise.
    const int year = qMax(QDate::currentDate().year(), reports::kFirstReportYear);
    QString fromDate = QStringLiteral("%1,01,01").arg(reports::kFirstReportYear);
    QString toDate = QStringLiteral("%1,12,31").arg(year);
    if (parser.isSet(from) && !dateArgument(parser.value(from), &fromDate))
        return badArguments(
            QStringLiteral("The from-date \"%1\" is not a date written YYYY-MM-DD.").arg(parser.value(from)));
    if (parser.isSet(to) && !dateArgument(parser.value(to), &toDate))
        return badArguments(
            QStringLiteral("The to-date \"%1\" is not a date written YYYY-MM-DD.").arg(parser.value(to)));

    int code = -1;
    for (int c = 0; c <= 6; ++c) {
        if (reports::isFileType(c) && reports::fileTypeName(c) == parser.value(type))
            code = c;
    }
    if (code < 0) {
        QStringList names;
        for (int c : {4, 1, 0, 2, 3, 6})
            names.append(QLatin1Char('"') + reports::fileTypeName(c) + QLatin1Char('"'));
        return badArguments(QStringLiteral("The file type \"%1\" is not known; it is one of %2.")
                                .arg(parser.value(type), names.join(QStringLiteral(", "))));
    }

    const QString dir = QCoreApplication::applicationDirPath();
    QString db = parser.isSet(database) ? parser.value(database) : QDir(dir).filePath(schema::kDatabaseFile);
    if (parser.isSet(machine) && !parser.isSet(central))
        return badArguments(QStringLiteral("--machine selects from the central log; give --central with it."));

    // The central log's calls go into a private call database that the engine reads as any other.
    QTemporaryDir centralCopy;
    if (parser.isSet(central)) {
        if (!centralCopy.isValid()) {
            QTextStream(stderr) << "No room for the central log's calls could be made in the temporary folder: "
                                << centralCopy.errorString() << "\n";
            return kFailed;
        }
        const QString copy = centralCopy.filePath(schema::kDatabaseFile);
        QString error;
        if (!central::copyCentralCalls(db, copy, parser.value(machine), nullptr, &error)) {
            QTextStream(stderr) << error << "\n";
            return kFailed;
        }
        db = copy;
    }

    // A file is replaced only once complete; standard output gets the report as it is made.
    const bool toStdout = !parser.isSet(output);
    QFile out;
    if (toStdout && !out.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        QTextStream(stderr) << "The report could not be written to standard output: " << out.errorString() << "\n";
        return kFailed;
    }

    reports::ReportEngine engine;
    engine.setDestination(int(reports::ReportEngine::ToFile));
    if (toStdout)
        engine.setPrintDevice(&out, QStringLiteral("standard output"));
    else
        engine.setPrintFileName(parser.value(output));
    engine.setPrintFileType(code);
    engine.setSelectionFormula(QStringLiteral("%1 >= Date(%2) and %1 <= Date(%3)")
                                   .arg(reports::startReference(), fromDate, toDate));
    engine.setDataFiles(0, db);
    engine.setReportFileName(QDir(dir).filePath(reports::templateFor(positional.first())));
    if (!engine.setAction(1)) {
        QTextStream(stderr) << engine.lastErrorText() << "\n";
        return kFailed;
    }
    return 0;
}
