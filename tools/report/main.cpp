// tallicor-report: runs a report without any window, with the report window's engine,
// templates and rules.
//   tallicor-report [--from YYYY-MM-DD] [--to YYYY-MM-DD] [--type TYPE] [--output FILE]
//                   [--database FILE] [--central [--machine NAME]] REPORT
// With --central the report runs over the central log the database sends its calls to (every
// machine's calls, or one machine's), through the same engine and templates.
// Exit status 0 when the report was written, 1 when it could not be (the reason on standard
// error), 2 for arguments it does not understand. A failed run leaves no file behind, and
// neither does one stopped by Ctrl+C or kill (status 128 + the signal's number). Standard
// output gets the report as it is written; a reader that goes away ends the run with status 1.
#include "central/CentralCopy.h"
#include "central/CentralStream.h"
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
#include <optional>
#include <csignal>
#include <cstdio>
#include <cstring>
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
// handler only notes the signal, and the event loop acts on it. The stop pipe is never
// drained: once readable it ends a write to standard output that waits on its reader.
int g_signalPipe[2] = {-1, -1};
int g_stopPipe[2] = {-1, -1};
volatile sig_atomic_t g_signal = 0;

void noteSignal(int number)
{
    if (!g_signal)
        g_signal = number;
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &byte, 1);
    n = ::write(g_stopPipe[1], &byte, 1);
    errno = saved;
}

bool catchSignals()
{
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0 || ::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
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

QString signalName()
{
    const char* abbrev = ::sigabbrev_np(int(g_signal));
    return abbrev ? QStringLiteral("SIG") + QString::fromLatin1(abbrev) : QString::number(int(g_signal));
}

// A descriptor of the three standard ones that was closed when the program started is taken by
// /dev/null at once: else the first file opened (the call database) would get its number, and
// a report or a message meant for standard output would be written into it. True when fd was
// closed.
bool holdStandardDescriptor(int fd)
{
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
        return false;
    const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
        ::dup2(null, fd);
        ::close(null);
    }
    return true;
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
    holdStandardDescriptor(STDIN_FILENO);
    const bool noStandardOutput = holdStandardDescriptor(STDOUT_FILENO);
    holdStandardDescriptor(STDERR_FILENO);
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
    // The central log's calls go into a private call database that the engine reads as any other:
    // read from the server as the report reads them when it reads them once, else copied first.
    // Made only then: a report of this machine's log leaves nothing in the temporary folder.
    std::optional<QTemporaryDir> centralCopy;
    std::unique_ptr<central::CallStream> stream;
    if (parser.isSet(central)) {
        centralCopy.emplace();
        if (!centralCopy->isValid()) {
            QTextStream(stderr) << "No room for the central log's calls could be made in the temporary folder: "
                                << centralCopy->errorString() << "\n";
            return kFailed;
        }
        const QString copy = centralCopy->filePath(schema::kDatabaseFile);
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
        bool ready = false;
        if (reports::readsCallsOnce(reports::FileType(code))) {
            stream = central::CallStream::open(db, copy, selection, &error);
            ready = stream != nullptr;
        } else {
            ready = central::copyCentralCalls(db, copy, selection, nullptr, &error);
        }
        if (!ready) {
            QTextStream(stderr) << error << "\n";
            return kFailed;
        }
        db = copy;
    }

    if (g_signal)
        return stoppedBySignal();
    const bool toStdout = !parser.isSet(output);
    if (toStdout && noStandardOutput) {
        QTextStream(stderr) << "Standard output is closed, so the report has nowhere to go; name a file with --output.\n";
        return kFailed;
    }

    reports::ReportEngine engine;
    engine.setDestination(int(reports::ReportEngine::ToFile));
    if (toStdout)
        engine.setPrintStream(STDOUT_FILENO, g_stopPipe[0]);
    else
        engine.setPrintFileName(parser.value(output));
    engine.setPrintFileType(code);
    // No window watches a command's run, so its rows are not counted beforehand.
    engine.setProgressWatched(false);
    engine.setSelectionFormula(QStringLiteral("%1 >= Date(%2) and %1 <= Date(%3)")
                                   .arg(reports::startReference(), fromDate, toDate));
    engine.setDataFiles(0, db);
    engine.setReportFileName(QDir(dir).filePath(reports::templateFor(positional.first())));

    // The report runs off this thread, so that a signal is acted on at once: the run is
    // cancelled, which takes away its file and any folder made for it.
    QSocketNotifier signalled(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalled, &QSocketNotifier::activated, &app, [&engine, &stream] {
        char drain[16];
        while (::read(g_signalPipe[0], drain, sizeof drain) > 0) {
        }
        engine.cancel();
        if (stream)
            stream->cancel();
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
    if (g_signal) {
        QTextStream err(stderr);
        if (toStdout && !written)
            err << "The report was stopped by " << signalName()
                << "; what was written to standard output is incomplete.\n";
        else if (!written)
            err << "The report was stopped by " << signalName() << ", so nothing was written to \""
                << QDir::toNativeSeparators(parser.value(output)) << "\".\n";
        return stoppedBySignal();
    }
    if (!written) {
        // A fault of the server's, or of its rows, in its own words rather than as the engine's.
        QTextStream(stderr) << (stream && !stream->failure().isEmpty() ? stream->failure() : engine.lastErrorText())
                            << "\n";
        return kFailed;
    }
    return 0;
}
