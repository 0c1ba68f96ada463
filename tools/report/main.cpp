// tallicor-report: runs a report without any window, with the report window's engine,
// templates and rules.
//   tallicor-report [--from YYYY-MM-DD] [--to YYYY-MM-DD] [--type TYPE] [--output FILE]
//                   [--database FILE] [--central [--machine NAME]] REPORT
// With --central the report runs over the central log the database sends its calls to (every
// machine's calls, or one machine's), through the same engine and templates.
// Exit status 0 when the report was written, 1 when it could not be (the reason on standard
// error), 2 for arguments it does not understand. A failed run leaves no file behind, and
// neither does one stopped by Ctrl+C or kill (status 128 + the signal's number).
#include "central/CentralCopy.h"
#include "db/Schema.h"
#include "reports/ReportEngine.h"
#include "reports/ReportFiles.h"
#include "reports/ReportRange.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace tallicor;

namespace {

constexpr int kFailed = 1;
constexpr int kBadArguments = 2;

const char* kUsage = "usage: tallicor-report [--from YYYY-MM-DD] [--to YYYY-MM-DD] [--type TYPE] [--output FILE] "
                     "[--database FILE] [--central [--machine NAME]] REPORT";

const char* kHelp =
    "Runs a report of the call log without any window, as the report window does.\n"
    "\n"
    "  REPORT             the report's name, as in the report window's list: \"Calls by Date\",\n"
    "                     \"Calls by Name\", \"Calls by Call Type\", \"Calls by Month\", \"Data by\n"
    "                     Month\", with --central also \"Calls by Machine\"; any other name runs\n"
    "                     every call (ocxmdb.rpt)\n"
    "  --from YYYY-MM-DD  the first day of calls (default 1996-01-01)\n"
    "  --to YYYY-MM-DD    the last day of calls (default the 31st of December of this year)\n"
    "  --type TYPE        \"Comma Separated\" (default), \"Tab Separated\", \"Record Format\",\n"
    "                     \"DIF Format\", \"Text Format\" or \"Tab Separated Text\"\n"
    "  --output FILE      the file to write (default: standard output); a missing folder is made\n"
    "  --database FILE    the call database (default: \"Modem Calls.mdb\" beside this program)\n"
    "  --central          the central log that database sends its calls to, every machine's calls\n"
    "  --machine NAME     with --central: one machine's calls only\n"
    "  --help             shows this\n"
    "\n"
    "Exit status: 0 written, 1 not written (the reason on standard error), 2 arguments not understood.\n";

// Ctrl+C, kill and a closed terminal stop a running report as its Cancel button does; the
// handler only notes the signal, and the event loop acts on it.
int g_signalPipe[2] = {-1, -1};
volatile sig_atomic_t g_signal = 0;

void noteSignal(int number)
{
    if (!g_signal)
        g_signal = number;
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

bool catchSignals()
{
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action = {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a write to a full pipe on standard output is interrupted, not resumed.
    action.sa_flags = 0;
    for (const int number : {SIGINT, SIGTERM, SIGHUP})
        if (::sigaction(number, &action, nullptr) != 0)
            return false;
    // A reader that goes away (| head) makes the write fail, which is told, not the end.
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

int stoppedBySignal()
{
    return 128 + int(g_signal);
}

// Writes all of data to standard output; false when it cannot or a signal came.
bool writeOut(const QByteArray& data)
{
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0 && !g_signal) {
        const ssize_t n = ::write(STDOUT_FILENO, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return !g_signal;
}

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
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    parser.addOptions({from, to, type, output, database, central, machine, help});
    parser.addPositionalArgument(QStringLiteral("REPORT"), QString());
    if (!parser.parse(app.arguments()))
        return badArguments(parser.errorText());
    if (parser.isSet(help)) {
        QTextStream(stdout) << kUsage << "\n\n" << kHelp;
        return 0;
    }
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
    // Both are written YYYY,MM,DD now, so their texts sort as the dates do.
    if (fromDate > toDate)
        return badArguments(QStringLiteral("The from-date %1 is after the to-date %2, so no call could be selected.")
                                .arg(QString(fromDate).replace(QLatin1Char(','), QLatin1Char('-')),
                                     QString(toDate).replace(QLatin1Char(','), QLatin1Char('-'))));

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
    if (reports::isCentralReport(positional.first()) && !parser.isSet(central))
        return badArguments(QStringLiteral("\"%1\" is a report of the central log, whose calls name their machine; "
                                           "give --central with it.")
                                .arg(positional.first()));

    if (!catchSignals()) {
        QTextStream(stderr) << "The report could not be started: " << qt_error_string(errno) << "\n";
        return kFailed;
    }
    // The central log's calls go into a private call database that the engine reads as any other.
    QTemporaryDir centralCopy;
    if (parser.isSet(central)) {
        if (!centralCopy.isValid()) {
            QTextStream(stderr) << "No room for the central log's calls could be made in the temporary folder: "
                                << centralCopy.errorString() << "\n";
            return kFailed;
        }
        const QString copy = centralCopy.filePath(schema::kDatabaseFile);
        // Only the calls of the chosen days come from the server; the formula still selects.
        const auto day = [](const QString& formulaDate) {
            const QStringList p = formulaDate.split(QLatin1Char(','));
            return double(QDate(1899, 12, 30).daysTo(QDate(p.at(0).toInt(), p.at(1).toInt(), p.at(2).toInt())));
        };
        central::CentralSelection selection;
        selection.machine = parser.value(machine);
        selection.from = day(fromDate);
        selection.until = day(toDate) + 1;
        QString error;
        if (!central::copyCentralCalls(db, copy, selection, nullptr, &error)) {
            QTextStream(stderr) << error << "\n";
            return kFailed;
        }
        db = copy;
    }

    if (g_signal)
        return stoppedBySignal();
    // Standard output gets the file once it is complete, so that a failure writes nothing.
    QTemporaryDir scratch;
    const bool toStdout = !parser.isSet(output);
    if (toStdout && !scratch.isValid()) {
        QTextStream(stderr) << "No room for the report could be made in the temporary folder: "
                            << scratch.errorString() << "\n";
        return kFailed;
    }
    const QString path = toStdout ? scratch.filePath(QStringLiteral("report")) : parser.value(output);

    reports::ReportEngine engine;
    engine.setDestination(int(reports::ReportEngine::ToFile));
    engine.setPrintFileName(path);
    engine.setPrintFileType(code);
    engine.setSelectionFormula(QStringLiteral("%1 >= Date(%2) and %1 <= Date(%3)")
                                   .arg(reports::startReference(), fromDate, toDate));
    engine.setDataFiles(0, db);
    engine.setReportFileName(QDir(dir).filePath(reports::templateFor(positional.first())));

    // The report runs off this thread, so that a signal is acted on at once: the run is
    // cancelled, which takes away its file and any folder made for it, and the scratch folder
    // goes when main returns.
    QSocketNotifier signalled(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalled, &QSocketNotifier::activated, &app, [&engine] {
        char drain[16];
        while (::read(g_signalPipe[0], drain, sizeof drain) > 0) {
        }
        engine.cancel();
    });
    bool written = false;
    bool over = false;
    if (g_signal)
        return stoppedBySignal();
    engine.start([&](bool ok) {
        written = ok;
        over = true;
        QCoreApplication::exit(0);
    });
    if (!over)
        app.exec();
    if (g_signal)
        return stoppedBySignal();
    if (!written) {
        QTextStream(stderr) << engine.lastErrorText() << "\n";
        return kFailed;
    }
    if (toStdout) {
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly)) {
            QTextStream(stderr) << "The report could not be passed to standard output.\n";
            return kFailed;
        }
        while (!in.atEnd()) {
            const QByteArray chunk = in.read(1 << 20);
            if (chunk.isEmpty() || !writeOut(chunk)) {
                if (g_signal)
                    return stoppedBySignal();
                QTextStream(stderr) << "The report could not be written to standard output: "
                                    << qt_error_string(errno) << "\n";
                return kFailed;
            }
        }
    }
    return 0;
}
