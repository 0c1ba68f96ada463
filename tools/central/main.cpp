// tallicor-central: sets up the central log on a PostgreSQL server and makes this machine's call
// database send its calls there.
//   tallicor-central init CONNINFO
//   tallicor-central add-machine CONNINFO NAME
//   tallicor-central join CONNINFO [--machine NAME] [--database FILE]
//   tallicor-central status [--database FILE]
//   tallicor-central send [--database FILE]
//   tallicor-central leave [--database FILE]
// Exit status 0 when it did what was asked (status and send: when no call waits), 1 when it
// could not (the reason on standard error) or calls still wait, 2 for arguments it does not
// understand.
#include "app/SingleInstance.h"
#include "central/CentralLog.h"
#include "central/LocalQueue.h"
#include "central/PgLink.h"
#include "central/Sender.h"
#include "db/Schema.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTextStream>

using namespace tallicor;
using namespace tallicor::central;

namespace {

constexpr int kFailed = 1;
constexpr int kBadArguments = 2;

const char* kUsage = "usage: tallicor-central init CONNINFO\n"
                     "       tallicor-central add-machine CONNINFO NAME\n"
                     "       tallicor-central join CONNINFO [--machine NAME] [--database FILE]\n"
                     "       tallicor-central status [--database FILE]\n"
                     "       tallicor-central send [--database FILE]\n"
                     "       tallicor-central leave [--database FILE]\n"
                     "CONNINFO is a libpq connection string (\"host=... dbname=... user=...\") or URI "
                     "(postgresql://user@host/db); passwords go in ~/.pgpass, never here.";

// One buffered stream serves the whole run; its text goes out when the buffer fills or when the
// static is destroyed at exit. err() buffers on its own, so the two need not come out in the order
// they were written.
QTextStream& out()
{
    static QTextStream s(stdout);
    return s;
}

QTextStream& err()
{
    static QTextStream s(stderr);
    return s;
}

// A Tallicor running for this user takes a new setting up at once; one that does not run reads
// it when it starts. Which call database it watches is its own affair: it reads its setting
// again and changes nothing when that one is as it was.
void tellRunningCopy()
{
    const SingleInstance running;
    if (running.tellRunningCentralChanged())
        out() << "Tallicor, which is running, takes the change up now.\n";
}

// Returns the exit status, so main can report and leave in one statement.
int badArguments(const QString& why)
{
    err() << why << "\n" << kUsage << "\n";
    return kBadArguments;
}

int failed(const QString& why)
{
    err() << why << "\n";
    return kFailed;
}

// On false the reason is already on standard error, so callers only return kFailed.
bool openServer(PgLink& link, const QString& conninfo)
{
    if (link.open(conninfo))
        return true;
    err() << describeFault(link.fault(), link.error()) << "\n";
    return false;
}

// The connection string a machine keeps: its own login unless the string names another.
QString machineConninfo(const QString& conninfo, const QString& machine)
{
    // A service file may name the login itself.
    const QString parsed = PgLink::withOptions(conninfo, {});
    // The pattern takes the keyword at the start or after a space, so it counts on withOptions
    // giving pairs parted by spaces: "host=a user=kim" matches and is kept, "host=a dbname=b" does
    // not and gets the machine's login.
    if (parsed.contains(QRegularExpression(QStringLiteral("(^| )(user|service)="))))
        return conninfo;
    // The login added is the machine's own name, the same one that add-machine makes on the
    // server.
    return PgLink::withOptions(conninfo, { { QStringLiteral("user"), machine } });
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    // Lets -database FILE mean the same as --database FILE; by default Qt would read it as a row
    // of one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption database(QStringLiteral("database"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption machineOption(QStringLiteral("machine"), QString(), QStringLiteral("NAME"));
    parser.addOptions({ database, machineOption });
    // parse() and not process(), which would print Qt's own message and end the program itself;
    // here the error goes out with the usage and status 2.
    if (!parser.parse(app.arguments()))
        return badArguments(parser.errorText());
    const QStringList args = parser.positionalArguments();
    if (args.isEmpty())
        return badArguments(QStringLiteral("No command was given."));
    const QString command = args.first();
    // Without --database the call database is the one beside the program, not one in the current
    // folder, so it does not matter where the command is run.
    const QString db = parser.isSet(database)
        ? parser.value(database)
        : QDir(QCoreApplication::applicationDirPath()).filePath(schema::kDatabaseFile);
    // The count takes in the command itself: "init CONNINFO" is 2, and "status" with nothing after
    // it is 1. Options such as --machine NAME are not positional and do not count.
    auto expect = [&](int count) { return args.size() == count; };

    if (command == QLatin1String("init")) {
        if (!expect(2))
            return badArguments(QStringLiteral("init takes one connection string."));
        PgLink link;
        if (!openServer(link, args[1]))
            return kFailed;
        QStringList done;
        QString error;
        // The steps gathered in done are printed only on success; on failure only the error is
        // told.
        if (!initialize(link, &done, &error))
            return failed(QStringLiteral("The central log could not be set up: %1").arg(error));
        for (const QString& line : std::as_const(done))
            out() << line << "\n";
        out()
            << "The central log is ready. Make each machine's login with: tallicor-central add-machine CONNINFO NAME\n";
        return 0;
    }
    if (command == QLatin1String("add-machine")) {
        if (!expect(3))
            return badArguments(QStringLiteral("add-machine takes a connection string and a machine's name."));
        PgLink link;
        if (!openServer(link, args[1]))
            return kFailed;
        QString error;
        if (!addMachine(link, args[2], &error))
            return failed(QStringLiteral("The login for \"%1\" could not be made: %2").arg(args[2], error));
        // The login and the machine's name are the same text, so one arg() fills both places
        // marked %1.
        out() << QStringLiteral(
            "The login \"%1\" may now add calls under the machine's name \"%1\", and nothing else.\n")
                     .arg(args[2])
              << passwordAdvice(args[2]) << "\n";
        return 0;
    }
    if (command == QLatin1String("join")) {
        if (!expect(2))
            return badArguments(QStringLiteral("join takes one connection string."));
        // Without --machine the computer's host name serves, and it also becomes the login unless
        // the connection string names one.
        const QString machine = parser.isSet(machineOption) ? parser.value(machineOption) : QSysInfo::machineHostName();
        // Checked before join() is called, so a refused string leaves the call database as it was.
        // An empty text means there is nothing to object to.
        const QString problem = PgLink::checkConninfo(args[1]);
        if (!problem.isEmpty())
            return failed(problem);
        const QString conninfo = machineConninfo(args[1], machine);
        qint64 queued = 0;
        QString error;
        if (!join(db, conninfo, machine, &queued, &error))
            return failed(QStringLiteral("This machine could not join the central log: %1").arg(error));
        out() << QStringLiteral("\"%1\" sends its calls to the central log as the machine \"%2\"; %3 calls already "
                                "logged are queued to be sent.\n")
                     .arg(QDir::toNativeSeparators(db), machine)
                     .arg(queued);
        // Joining works without the server; whether it can be reached is only told.
        PgLink link;
        // A server that cannot be reached undoes neither the join nor its exit status: the reason
        // goes to standard output and the command still ends with 0.
        if (!link.open(conninfo)) {
            out() << describeFault(link.fault(), link.error()) << "\n";
        } else {
            Fault fault = Fault::None;
            // An empty text from checkTable is the good case; any other text is printed as it
            // stands.
            const QString shape = checkTable(link, &fault);
            out() << (shape.isEmpty() ? QStringLiteral("The server answers and holds the central log.") : shape)
                  << "\n";
        }
        // Comes after join() has succeeded, so the running copy finds the new setting when it
        // reads it again.
        tellRunningCopy();
        return 0;
    }
    if (command == QLatin1String("status") || command == QLatin1String("send") || command == QLatin1String("leave")) {
        if (!expect(1))
            return badArguments(QStringLiteral("%1 takes no other arguments.").arg(command));
        QString error;
        if (command == QLatin1String("leave")) {
            qint64 dropped = 0;
            if (!leave(db, &dropped, &error))
                return failed(QStringLiteral("This machine could not leave the central log: %1").arg(error));
            out() << "This machine no longer sends its calls to the central log.";
            if (dropped > 0)
                out() << " " << dropped << " calls that had not reached it yet stay only in the call database.";
            out() << "\n";
            tellRunningCopy();
            return 0;
        }
        // A failed delivery does not end the command. The number sent is still reported, the
        // reason goes to standard error, and the exit status is settled below by what still waits:
        // with 7 calls waiting it is 1.
        if (command == QLatin1String("send")) {
            Sender sender(db);
            const Sender::Outcome outcome = sender.deliver();
            out() << outcome.sent << " calls sent to the central log.\n";
            if (!outcome.ok)
                err() << outcome.error << "\n";
            sender.disconnect();
        }
        Status status;
        // For send this is read after the delivery, so the waiting count is what the delivery left
        // behind.
        if (!readStatus(db, &status, &error))
            return failed(QStringLiteral("The call database cannot be read: %1").arg(error));
        // Not having joined is no failure: the hint goes to standard output and the status is 0.
        if (!status.joined) {
            out() << "This machine does not send its calls to a central log (see: tallicor-central join).\n";
            return 0;
        }
        // send has printed its own lines by now and goes on only for the exit status.
        if (command == QLatin1String("status")) {
            out() << "server: " << status.conninfo << "\n"
                  << "machine: " << status.machine << "\n"
                  << "waiting: " << status.waiting << "\n"
                  << "delivered: " << status.delivered << "\n"
                  << "last delivery: " << (status.lastDelivery.isEmpty() ? QStringLiteral("none") : status.lastDelivery)
                  << "\n"
                  << "last error: "
                  << (status.lastError.isEmpty() ? QStringLiteral("none")
                                                 : status.lastErrorAt + QStringLiteral(" ") + status.lastError)
                  << "\n";
        }
        return status.waiting == 0 ? 0 : kFailed;
    }
    return badArguments(QStringLiteral("The command \"%1\" is not known.").arg(command));
}
