#pragma once

#include "central/CentralLog.h"
#include "central/LocalQueue.h"
#include "central/PgLink.h"
#include "central/Sender.h"
#include "support/PgServer.h"
#include "support/TestDatabase.h"

#include <QLocale>
#include <QtTest>

// Calls as the call writer logs them, into a call database made with the program's schema.
// Starts carry many decimals, since a call's start is half of its key on the server.
inline bool addCalls(const TestDatabase& db, int first, int count)
{
    // One statement, one commit, however many calls: call i as the loop below would make it.
    return db.exec(QStringLiteral(
                       "INSERT INTO OutBoundData (Name, Start, Finish, Length, TypeOfCall, StartTime, FinishTime, "
                       "LocalCall) WITH RECURSIVE n(i) AS (SELECT ? UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?) "
                       "SELECT 'Contact ' || (i % 13), 45292.0 + i / 1440.0 + 0.000123456789, "
                       "45292.0 + i / 1440.0 + 0.000123456789 + 0.0021, CAST(i % 4 AS REAL), "
                       "CASE WHEN i % 3 THEN 'Internet' END, printf('10:%02d', i % 60), '10:03', "
                       "CASE WHEN i % 7 = 3 THEN 'about £1' ELSE 0.1 * (i % 5) END FROM n"),
        { first, first + count });
}

inline qint64 queued(const TestDatabase& db)
{
    return db.scalar(QStringLiteral("SELECT count(*) FROM \"Central Queue\"")).toLongLong();
}

// A sender's thread with what it tells counted, woken for rounds until enough have ended.
struct WatchedSender
{
    tallicor::central::SenderThread thread;
    QSignalSpy problems { &thread, &tallicor::central::SenderThread::problem };
    QSignalSpy rounds { &thread, &tallicor::central::SenderThread::roundFinished };
    QSignalSpy recovered { &thread, &tallicor::central::SenderThread::recovered };

    explicit WatchedSender(
        const QString& databasePath, tallicor::central::PgLink::Limits limits = tallicor::central::PgLink::Limits())
        : thread(databasePath, limits)
    {
    }

    // Started and asked twice at once: false when fewer rounds than count end in 30 s.
    [[nodiscard]] bool runRounds(qsizetype count)
    {
        thread.start();
        thread.wake();
        thread.wake();
        return QTest::qWaitFor([&] { return rounds.size() >= count; }, 30000);
    }
};

// A server of the test's own with the central log set up and two machines' logins.
struct CentralServer
{
    PgServer server;
    QString passFile;
    QString error;

    bool setUp(const QString& passDir)
    {
        if (!server.start(&error))
            return false;
        tallicor::central::PgLink admin;
        QStringList done;
        if (!admin.open(server.adminConninfo()) || !tallicor::central::initialize(admin, &done, &error)) {
            error += admin.error();
            return false;
        }
        for (const char* m : { "alpha", "beta" })
            if (!tallicor::central::addMachine(admin, QString::fromLatin1(m), &error)
                || !server.setPassword(QString::fromLatin1(m), QStringLiteral("pw-") + QString::fromLatin1(m), &error))
                return false;
        if (!server.exec(QStringLiteral("CREATE ROLE reporter LOGIN PASSWORD 'pw-reporter' IN ROLE tallicor_reader"),
                {}, nullptr, &error))
            return false;
        // A login that may connect but was never given the machines' grants.
        if (!server.exec(QStringLiteral("CREATE ROLE stranger LOGIN PASSWORD 'pw-stranger'"), {}, nullptr, &error))
            return false;
        passFile = PgServer::writePassFile(passDir,
            { { QStringLiteral("alpha"), QStringLiteral("pw-alpha") },
                { QStringLiteral("beta"), QStringLiteral("pw-beta") },
                { QStringLiteral("reporter"), QStringLiteral("pw-reporter") },
                { QStringLiteral("stranger"), QStringLiteral("pw-stranger") } },
            server.port());
        return !passFile.isEmpty();
    }

    // What a machine keeps as its connection string: no password, the password file named.
    QString machineConninfo(const QString& machine, const QString& database = QStringLiteral("postgres")) const
    {
        return QStringLiteral("host=127.0.0.1 port=%1 dbname=%2 user=%3 passfile='%4'")
            .arg(server.port())
            .arg(database, machine, passFile);
    }

    qint64 rows(const QString& machine = QString()) const
    {
        return machine.isEmpty()
            ? server.scalar(QStringLiteral("SELECT count(*) FROM tallicor.calls")).toLongLong()
            : server.scalar(QStringLiteral("SELECT count(*) FROM tallicor.calls WHERE machine = $1"), { machine })
                  .toLongLong();
    }
};

// One line of the fault table a run prints: the calls made, the calls on the server, the rows
// beyond one per call.
inline void tellFaultRow(const char* fault, qint64 made, const PgServer& server)
{
    const QString delivered = server.scalar(QStringLiteral("SELECT count(DISTINCT (machine, \"Start\")) FROM tallicor.calls"));
    const QString rows = server.scalar(QStringLiteral("SELECT count(*) FROM tallicor.calls"));
    qInfo("fault table: %s | calls made %lld | delivered %s | doubled %lld", fault, made, qPrintable(delivered),
          rows.toLongLong() - delivered.toLongLong());
}

#define SKIP_WITHOUT_POSTGRES()                                                                                        \
    do {                                                                                                               \
        if (PgServer::binDir().isEmpty())                                                                              \
            QSKIP("PostgreSQL is not installed here (tools/build.sh test installs it)");                               \
    } while (false)
