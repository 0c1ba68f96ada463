// Reports over the central log run on the one report engine: a report of calls fetched from the
// server, copied first or read as the report reads them, is byte for byte the report of the same
// calls run over the machine's own log, in every template and file type, and a report can group
// and select by machine.
#include "../reports/ReportFixture.h"
#include "CentralFixture.h"
#include "central/CentralCopy.h"
#include "central/CentralStream.h"
#include "central/Sender.h"
#include "reports/ReportFiles.h"
#include "support/TestMain.h"

#include <QProcess>
#include <QScopeGuard>
#include <QThread>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <cmath>
#include <sqlite3.h>

using namespace tallicor::central;
using namespace reportfixture;

class TestCentralReports : public QObject
{
    Q_OBJECT

    QTemporaryDir m_scratch;
    std::unique_ptr<CentralServer> m_central;
    std::unique_ptr<TestDatabase> m_alpha;
    std::unique_ptr<TestDatabase> m_beta;
    qint64 m_betaCalls = 0;

    bool joinAndSend(TestDatabase& db, const QString& machine)
    {
        qint64 count = 0;
        QString error;
        if (!join(db.path(), m_central->machineConninfo(machine), machine, &count, &error))
            return false;
        Sender sender(db.path());
        const Sender::Outcome o = sender.deliver();
        if (!o.ok)
            qWarning("%s", qPrintable(o.error));
        return o.ok && o.waiting == 0;
    }

    static QByteArray report(const QString& database, const QString& templ, int type, QString* error,
                             const QString& formula = windowFormula())
    {
        QTemporaryDir out;
        tallicor::reports::ReportEngine e;
        e.setClock(printedAt);
        e.setReportFileName(templ);
        e.setDataFiles(0, database);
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

    // "machine start" of each call of db in [from, until), as texts that keep every bit.
    static QStringList startsIn(const TestDatabase& db, const QString& machine, double from, double until)
    {
        QStringList out;
        const QString sql = QStringLiteral("SELECT Start FROM OutBoundData WHERE Start >= ? AND Start < ?");
        for (const QVariantMap& r : db.rows(sql, { from, until }))
            out.append(machine + QLatin1Char(' ') + QString::number(r.value(QStringLiteral("Start")).toDouble(), 'g', 17));
        return out;
    }

    // Every value of every call in the private database at path, with its type, a line a call in
    // start order; sql, when given, reads the calls instead (an empty list when it fails).
    static QStringList everyValue(const QString& path, QString* why, const QString& sql = QString())
    {
        LocalFile file(path);
        if (!file.isOpen()) {
            *why = file.error();
            return {};
        }
        QSqlQuery q(file.db());
        const QStringList columns { QStringLiteral("ID"), QStringLiteral("Name"), QStringLiteral("Start"),
            QStringLiteral("Finish"), QStringLiteral("Length"), QStringLiteral("TypeOfCall"), QStringLiteral("StartTime"),
            QStringLiteral("FinishTime"), QStringLiteral("LocalCall"), QStringLiteral("machine") };
        QStringList read;
        for (const QString& c : columns)
            read << QStringLiteral("typeof(%1)").arg(c) << c;
        if (!q.exec(sql.isEmpty() ? QStringLiteral("SELECT %1 FROM OutBoundData ORDER BY Start, rowid").arg(read.join(QLatin1Char(',')))
                                  : sql)) {
            *why = q.lastError().text();
            return {};
        }
        QStringList rows;
        while (q.next()) {
            QStringList values;
            for (int i = 0; i + 1 < q.record().count(); i += 2) {
                const QVariant v = q.value(i + 1);
                values << q.value(i).toString()
                       << (v.typeId() == QMetaType::Double ? QString::number(v.toDouble(), 'g', 17) : v.toString());
            }
            rows.append(values.join(QLatin1Char('|')));
        }
        if (q.lastError().isValid()) {
            *why = q.lastError().text();
            return {};
        }
        return rows;
    }

    // Takes the calls a test put on the server under a machine of its own away again, when it goes.
    auto takenAway(const QString& machine)
    {
        return qScopeGuard([this, machine] {
            m_central->server.exec(QStringLiteral("DELETE FROM tallicor.calls WHERE machine = $1"), { machine });
        });
    }

    static int runTool(const QStringList& args, QByteArray* out, QString* err)
    {
        QProcess p;
        p.start(QStringLiteral(REPORT_TOOL), args);
        if (!p.waitForFinished(120000))
            return -1;
        *out = p.readAllStandardOutput();
        *err = QString::fromUtf8(p.readAllStandardError());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

private slots:
    void initTestCase()
    {
        SKIP_WITHOUT_POSTGRES();
        QVERIFY(m_scratch.isValid());
        m_central = std::make_unique<CentralServer>();
        QVERIFY2(m_central->setUp(m_scratch.path()), qPrintable(m_central->error));
        // Another machine's calls are on the server too, at other times.
        m_beta = std::make_unique<TestDatabase>();
        QVERIFY(addCalls(*m_beta, 0, 40));
        m_betaCalls = 40;
        QVERIFY(joinAndSend(*m_beta, QStringLiteral("beta")));
        m_alpha = std::make_unique<TestDatabase>();
        QVERIFY(fillSmallLog(*m_alpha));
        QVERIFY(fillTrickyLog(*m_alpha));
        QVERIFY(joinAndSend(*m_alpha, QStringLiteral("alpha")));
    }

    void sameReportAsTheLocalLog_data()
    {
        QTest::addColumn<QString>("templ");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("streamed");
        for (const char* t :
            { "ocxmdb.rpt", "All by Date.rpt", "All by Name.rpt", "All by Call Type.rpt", "All by Month.rpt" })
            for (int type : { 0, 1, 2, 3, 4, 6 }) {
                QTest::addRow("%s, type %d, copied", t, type) << QString::fromLatin1(t) << type << false;
                if (tallicor::reports::readsCallsOnce(tallicor::reports::FileType(type)))
                    QTest::addRow("%s, type %d, streamed", t, type) << QString::fromLatin1(t) << type << true;
            }
    }
    void sameReportAsTheLocalLog()
    {
        QFETCH(QString, templ);
        QFETCH(int, type);
        QFETCH(bool, streamed);
        QTemporaryDir dir;
        const QString copy = dir.filePath(QStringLiteral("central.mdb"));
        const qint64 calls = m_alpha->scalar(QStringLiteral("SELECT count(*) FROM OutBoundData")).toLongLong();
        QString error;
        CentralSelection alpha;
        alpha.machine = QStringLiteral("alpha");
        std::unique_ptr<CallStream> stream;
        if (streamed) {
            stream = CallStream::open(m_alpha->path(), copy, alpha, &error);
            QVERIFY2(stream, qPrintable(error));
            QCOMPARE(stream->count(), calls);
        } else {
            qint64 copied = 0;
            QVERIFY2(copyCentralCalls(m_alpha->path(), copy, alpha, &copied, &error), qPrintable(error));
            QCOMPARE(copied, calls);
        }
        const QByteArray local = report(m_alpha->path(), bundledTemplate(templ), type, &error);
        QVERIFY2(!local.isEmpty(), qPrintable(error));
        const QByteArray central = report(copy, bundledTemplate(templ), type, &error);
        QVERIFY2(!central.isEmpty(), qPrintable(error));
        QCOMPARE(central, local);
        if (stream)
            QCOMPARE(stream->failure(), QString());
    }

    // tallicor-report --central reads the server the database names; --machine selects one.
    void commandLine()
    {
        QByteArray local, one, all;
        QString err;
        const QStringList common { QStringLiteral("--database"), m_alpha->path(), QStringLiteral("--from"),
            QStringLiteral("1990-01-01"), QStringLiteral("--to"), QStringLiteral("2030-12-31") };
        QCOMPARE(runTool(common + QStringList { QStringLiteral("Calls by Date") }, &local, &err), 0);
        QCOMPARE(runTool(common
                         + QStringList { QStringLiteral("--central"), QStringLiteral("--machine"),
                             QStringLiteral("alpha"), QStringLiteral("Calls by Date") },
                     &one, &err),
            0);
        QCOMPARE(one, local);
        QCOMPARE(
            runTool(common + QStringList { QStringLiteral("--central"), QStringLiteral("Calls by Date") }, &all, &err),
            0);
        QCOMPARE(all.count('\n'), local.count('\n') + m_betaCalls);
        QCOMPARE(
            runTool(common + QStringList { QStringLiteral("--machine"), QStringLiteral("alpha"), QStringLiteral("x") },
                &all, &err),
            2);
        // A database that sends nowhere has no central log to report on.
        TestDatabase lone;
        QCOMPARE(
            runTool({ QStringLiteral("--database"), lone.path(), QStringLiteral("--central"), QStringLiteral("x") },
                &all, &err),
            1);
        QVERIFY2(err.contains(QLatin1String("does not send its calls to a central log")), qPrintable(err));
        QVERIFY(all.isEmpty());
    }

    // The server sends only the calls of the machine and the days asked for: a bound is a
    // call's start to the last bit, the first taken in and the second left out.
    void copiesOnlyTheSelection_data()
    {
        QTest::addColumn<QString>("machine");
        QTest::addColumn<int>("fromCall"); // the bound is this call of beta's start; -1: none
        QTest::addColumn<int>("untilCall");
        QTest::addColumn<bool>("justPast"); // the upper bound the next double above that start
        QTest::newRow("every call") << QString() << -1 << -1 << false;
        QTest::newRow("one machine") << QStringLiteral("beta") << -1 << -1 << false;
        QTest::newRow("the other machine") << QStringLiteral("alpha") << -1 << -1 << false;
        QTest::newRow("from a call on") << QString() << 10 << -1 << false;
        QTest::newRow("up to a call") << QString() << -1 << 10 << false;
        QTest::newRow("between two calls of one machine") << QStringLiteral("beta") << 3 << 17 << false;
        QTest::newRow("between two calls, other machine") << QStringLiteral("alpha") << 3 << 17 << false;
        QTest::newRow("no call") << QString() << 5 << 5 << false;
        QTest::newRow("one call, by a hair") << QString() << 5 << 5 << true;
    }
    void copiesOnlyTheSelection()
    {
        QFETCH(QString, machine);
        QFETCH(int, fromCall);
        QFETCH(int, untilCall);
        QFETCH(bool, justPast);
        const QList<QVariantMap> beta = m_beta->rows(QStringLiteral("SELECT Start FROM OutBoundData ORDER BY Start"));
        QCOMPARE(beta.size(), m_betaCalls);
        CentralSelection selection;
        selection.machine = machine;
        if (fromCall >= 0)
            selection.from = beta.at(fromCall).value(QStringLiteral("Start")).toDouble();
        if (untilCall >= 0)
            selection.until = beta.at(untilCall).value(QStringLiteral("Start")).toDouble();
        if (justPast)
            selection.until = std::nextafter(selection.until, selection.until + 1);

        QStringList expected;
        if (machine.isEmpty() || machine == QLatin1String("alpha"))
            expected += startsIn(*m_alpha, QStringLiteral("alpha"), selection.from, selection.until);
        if (machine.isEmpty() || machine == QLatin1String("beta"))
            expected += startsIn(*m_beta, QStringLiteral("beta"), selection.from, selection.until);
        expected.sort();

        QTemporaryDir dir;
        const QString copy = dir.filePath(QStringLiteral("central.mdb"));
        qint64 copied = -1;
        QString error;
        QVERIFY2(copyCentralCalls(m_alpha->path(), copy, selection, &copied, &error), qPrintable(error));
        QStringList starts;
        {
            LocalFile got(copy);
            QVERIFY2(got.isOpen(), qPrintable(got.error()));
            QSqlQuery q(got.db());
            QVERIFY(q.exec(QStringLiteral("SELECT machine, Start FROM OutBoundData ORDER BY rowid")));
            while (q.next())
                starts.append(q.value(0).toString() + QLatin1Char(' ') + QString::number(q.value(1).toDouble(), 'g', 17));
        }
        QCOMPARE(copied, qint64(starts.size()));
        // Stored in the order of their starts, as a call log holds them.
        QStringList byStart = starts;
        std::stable_sort(byStart.begin(), byStart.end(), [](const QString& a, const QString& b) {
            return a.section(QLatin1Char(' '), 1).toDouble() < b.section(QLatin1Char(' '), 1).toDouble();
        });
        QCOMPARE(starts, byStart);
        starts.sort();
        QCOMPARE(starts, expected);
    }

    // The days given to the command are the days the server is asked for, the last one whole.
    void commandLineDays_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::newRow("one day") << QStringLiteral("1996-01-02") << QStringLiteral("1996-01-02");
        QTest::newRow("the first day's first call") << QStringLiteral("1996-01-01") << QStringLiteral("1996-01-01");
        QTest::newRow("a few days of odd calls") << QStringLiteral("1999-03-02") << QStringLiteral("1999-03-04");
    }
    void commandLineDays()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        const QStringList common { QStringLiteral("--database"), m_alpha->path(), QStringLiteral("--from"), from,
            QStringLiteral("--to"), to };
        QByteArray local, central;
        QString err;
        QCOMPARE(runTool(common + QStringList { QStringLiteral("Calls by Date") }, &local, &err), 0);
        // The heading and at least one call.
        QVERIFY2(local.count('\n') >= 2, local.constData());
        QCOMPARE(runTool(common
                         + QStringList { QStringLiteral("--central"), QStringLiteral("--machine"),
                             QStringLiteral("alpha"), QStringLiteral("Calls by Date") },
                     &central, &err),
            0);
        QCOMPARE(central, local);
    }

    // A template may group and select by the machine a call was made on.
    void groupsAndSelectsByMachine()
    {
        QTemporaryDir dir;
        const QString copy = dir.filePath(QStringLiteral("central.mdb"));
        QString error;
        QVERIFY2(copyCentralCalls(m_alpha->path(), copy, QString(), nullptr, &error), qPrintable(error));
        QFile byName(bundledTemplate(QStringLiteral("All by Name.rpt")));
        QVERIFY(byName.open(QIODevice::ReadOnly));
        QString templ = QString::fromUtf8(byName.readAll());
        templ.replace(QLatin1String("sort:         Name, Start"), QLatin1String("sort:         machine, Start"));
        templ.replace(QLatin1String("group:        Name"), QLatin1String("group:        machine"));
        const QString path = dir.filePath(QStringLiteral("by machine.rpt"));
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(templ.toUtf8());
        out.close();
        tallicor::reports::ReportEngine e;
        e.setClock(printedAt);
        e.setReportFileName(path);
        e.setDataFiles(0, copy);
        e.setSelectionFormula(
            QStringLiteral("{OutBoundData.Start} >= Date(1990,01,01) and {OutBoundData.machine} <> 'x'"));
        e.setDestination(tallicor::reports::ReportEngine::ToFile);
        e.setPrintFileType(2);
        e.setPrintFileName(dir.filePath(QStringLiteral("out.txt")));
        QVERIFY2(e.run(), qPrintable(e.lastErrorText()));
        const QString text = QString::fromUtf8(readAll(dir.filePath(QStringLiteral("out.txt"))));
        const qint64 alphaCalls = m_alpha->scalar(QStringLiteral("SELECT count(*) FROM OutBoundData")).toLongLong();
        QStringList footers;
        for (const QString& line : text.split(QLatin1Char('\n')))
            if (line.contains(QLatin1String(" to ")) || line.contains(QLatin1String("in all")))
                footers.append(line.trimmed());
        const QString all = footers.join(QLatin1Char('|'));
        QVERIFY2(all.contains(QStringLiteral("|%1 calls to alpha (").arg(alphaCalls)), qPrintable(all));
        QVERIFY2(all.contains(QStringLiteral("|%1 calls to beta (").arg(m_betaCalls)), qPrintable(all));
        QVERIFY2(all.contains(QStringLiteral("|%1 calls in all").arg(alphaCalls + m_betaCalls)), qPrintable(all));
        QVERIFY(text.indexOf(QLatin1String("to alpha")) < text.indexOf(QLatin1String("to beta")));
    }

    // A long log comes across whole and exact: many rows to a statement, many pieces from the
    // server, nulls, texts in place of amounts and every bit of each number kept.
    void copiesALongLogExactly()
    {
        constexpr int kCalls = 25000;
        const auto cleanUp = takenAway(QStringLiteral("gamma"));
        QString error;
        QVERIFY2(m_central->server.exec(
                     QStringLiteral(
                         "INSERT INTO tallicor.calls SELECT CASE WHEN i % 11 = 0 THEN NULL ELSE 'Caller ' || (i % 97) END, "
                         "50000 + i / 1440.0::float8 + 1 / 3.0::float8, 50000 + i / 1440.0::float8 + 0.002, i % 61, "
                         "CASE WHEN i % 5 = 0 THEN '' ELSE 'Type ' || (i % 4) END, '09:' || (i % 60), NULL, "
                         "CASE WHEN i % 13 = 0 THEN NULL ELSE (i % 1000) * 0.001 END, 'gamma', "
                         "CASE WHEN i % 13 = 0 THEN 'about ' || i END FROM generate_series(0, $1::int - 1) i"),
                     { kCalls }, nullptr, &error),
            qPrintable(error));
        QList<QStringList> expected;
        QVERIFY2(m_central->server.exec(
                     QStringLiteral("SELECT \"Name\", \"Start\"::text, \"Finish\"::text, \"Length\"::text, \"TypeOfCall\", "
                                    "\"StartTime\", \"FinishTime\", COALESCE(\"LocalCallText\", \"LocalCall\"::text), "
                                    "(\"LocalCallText\" IS NOT NULL)::text FROM tallicor.calls WHERE machine = 'gamma' "
                                    "ORDER BY \"Start\""),
                     {}, &expected, &error),
            qPrintable(error));
        QCOMPARE(expected.size(), kCalls);

        QTemporaryDir dir;
        const QString copy = dir.filePath(QStringLiteral("central.mdb"));
        qint64 copied = 0;
        QVERIFY2(copyCentralCalls(m_alpha->path(), copy, QStringLiteral("gamma"), &copied, &error), qPrintable(error));
        QCOMPARE(copied, qint64(kCalls));
        LocalFile got(copy);
        QVERIFY2(got.isOpen(), qPrintable(got.error()));
        QSqlQuery q(got.db());
        QVERIFY(q.exec(QStringLiteral("SELECT Name, Start, Finish, Length, TypeOfCall, StartTime, FinishTime, LocalCall, "
                                      "machine FROM OutBoundData ORDER BY rowid")));
        int row = 0;
        const auto same = [&](int column, const QString& want) {
            const QVariant v = q.value(column);
            if (want.isNull())
                return v.isNull();
            if (column >= 1 && column <= 3)
                return v.typeId() == QMetaType::Double && v.toDouble() == want.toDouble();
            return v.toString() == want;
        };
        for (; q.next(); ++row) {
            QVERIFY(row < kCalls);
            const QStringList& e = expected.at(row);
            for (int c = 0; c < 7; ++c)
                QVERIFY2(same(c, e.at(c)),
                    qPrintable(QStringLiteral("call %1, column %2: %3, not %4").arg(row).arg(c).arg(q.value(c).toString(), e.at(c))));
            // An amount as a number to the last bit (a whole one stored as an integer, as SQLite
            // does with any amount); a text kept as the text.
            const QVariant cost = q.value(7);
            const bool text = e.at(8) == QLatin1String("true");
            QVERIFY2(text ? cost.toString() == e.at(7) : (cost.typeId() != QMetaType::QString && cost.toDouble() == e.at(7).toDouble()),
                qPrintable(QStringLiteral("call %1's cost: %2, not %3").arg(row).arg(cost.toString(), e.at(7))));
            QCOMPARE(q.value(8).toString(), QStringLiteral("gamma"));
        }
        QCOMPARE(row, kCalls);

        // Read as a report reads them, the same calls with the same values of the same types (a
        // text cost that reads as a number a number, a whole amount an integer, as SQLite stores
        // them in the copy), in the same order under the same numbers.
        const QStringList inCopy = everyValue(copy, &error);
        QCOMPARE(inCopy.size(), kCalls);
        QTemporaryDir streamDir;
        const QString streamed = streamDir.filePath(QStringLiteral("central.mdb"));
        CentralSelection gamma;
        gamma.machine = QStringLiteral("gamma");
        {
            const std::unique_ptr<CallStream> stream = CallStream::open(m_alpha->path(), streamed, gamma, &error);
            QVERIFY2(stream, qPrintable(error));
            QCOMPARE(stream->count(), qint64(kCalls));
            const QStringList read = everyValue(streamed, &error);
            QVERIFY2(!read.isEmpty(), qPrintable(error));
            for (int i = 0; i < kCalls; ++i)
                QVERIFY2(read.at(i) == inCopy.at(i),
                    qPrintable(QStringLiteral("call %1: %2, not %3").arg(i).arg(read.at(i), inCopy.at(i))));
            QCOMPARE(read.size(), kCalls);
            QCOMPARE(stream->failure(), QString());
        }

        // Given up before it began, a copy says so and counts nothing.
        CopyControl control;
        control.cancel();
        QTemporaryDir other;
        QVERIFY(!copyCentralCalls(m_alpha->path(), other.filePath(QStringLiteral("central.mdb")),
            QStringLiteral("gamma"), nullptr, &error, &control));
        QCOMPARE(error, kCopyCancelled);
        QCOMPARE(control.copied(), qint64(0));
    }

    // "Calls by Machine": every machine's calls in one group each, byte for byte the report of
    // a local database that holds the same calls with their machines; one machine alone is one
    // group; and without the central log the command line says what it needs.
    void callsByMachine()
    {
        QTemporaryDir dir;
        const QString copy = dir.filePath(QStringLiteral("central.mdb"));
        QString error;
        QVERIFY2(copyCentralCalls(m_alpha->path(), copy, QString(), nullptr, &error), qPrintable(error));

        // The same calls kept locally, each with its machine.
        const QString local = dir.filePath(QStringLiteral("local.mdb"));
        QVERIFY(m_alpha->exec(QStringLiteral("VACUUM INTO ?"), { local }));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("by machine"));
            db.setDatabaseName(local);
            QVERIFY(db.open());
            QSqlQuery q(db);
            QStringList fields;
            QVERIFY(q.exec(QStringLiteral("SELECT name FROM pragma_table_info('OutBoundData')")));
            while (q.next())
                if (q.value(0).toString() != QLatin1String("ID")) // the copy numbers its rows anew
                    fields.append(QLatin1Char('"') + q.value(0).toString() + QLatin1Char('"'));
            const QString list = fields.join(QLatin1Char(','));
            for (const QString& sql :
                 { QStringLiteral("ALTER TABLE OutBoundData ADD COLUMN machine TEXT"),
                   QStringLiteral("UPDATE OutBoundData SET machine = 'alpha'"),
                   QStringLiteral("ATTACH DATABASE '%1' AS b").arg(m_beta->path()),
                   QStringLiteral("INSERT INTO OutBoundData (%1, machine) SELECT %1, 'beta' FROM b.OutBoundData").arg(list) })
                QVERIFY2(q.exec(sql), qPrintable(q.lastError().text() + QStringLiteral(": ") + sql));
            q.finish();
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("by machine"));

        const QString templ = bundledTemplate(QStringLiteral("All by Machine.rpt"));
        const QString every = QStringLiteral("{OutBoundData.Start} >= Date(1990,01,01) and {OutBoundData.Start} <= Date(2030,12,31)");
        for (int type : { 0, 1, 2, 3, 4, 6 }) {
            const QByteArray central = report(copy, templ, type, &error, every);
            QVERIFY2(!central.isEmpty(), qPrintable(error));
            QCOMPARE(central, report(local, templ, type, &error, every));
        }
        const QString text = QString::fromUtf8(report(copy, templ, 2, &error, every));
        const qint64 alphaCalls = m_alpha->scalar(QStringLiteral("SELECT count(*) FROM OutBoundData")).toLongLong();
        const qsizetype alphaHeader = text.indexOf(QLatin1String("\nMachine alpha\n"));
        const qsizetype alphaFooter = text.indexOf(QStringLiteral("\n%1 calls made on alpha ").arg(alphaCalls));
        const qsizetype betaHeader = text.indexOf(QLatin1String("\nMachine beta\n"));
        const qsizetype betaFooter = text.indexOf(QStringLiteral("\n%1 calls made on beta ").arg(m_betaCalls));
        QVERIFY2(alphaHeader >= 0 && alphaHeader < alphaFooter && alphaFooter < betaHeader && betaHeader < betaFooter,
                 qPrintable(text.left(3000)));
        QVERIFY2(text.contains(QStringLiteral("\n%1 calls on all machines ").arg(alphaCalls + m_betaCalls)),
                 qPrintable(text.right(1000)));

        // The command line: every machine, one machine, and none without --central.
        QByteArray all, beta;
        QString err;
        const QStringList common { QStringLiteral("--database"), m_alpha->path(), QStringLiteral("--from"),
            QStringLiteral("1990-01-01"), QStringLiteral("--to"), QStringLiteral("2030-12-31"),
            QStringLiteral("--type"), QStringLiteral("Text Format") };
        QCOMPARE(runTool(common + QStringList { QStringLiteral("--central"), QStringLiteral("Calls by Machine") }, &all, &err), 0);
        QVERIFY2(QString::fromUtf8(all).contains(QStringLiteral("\n%1 calls on all machines ").arg(alphaCalls + m_betaCalls)),
                 qPrintable(err));
        QCOMPARE(runTool(common
                         + QStringList { QStringLiteral("--central"), QStringLiteral("--machine"),
                             QStringLiteral("beta"), QStringLiteral("Calls by Machine") },
                     &beta, &err),
            0);
        const QString one = QString::fromUtf8(beta);
        QCOMPARE(one.count(QLatin1String("\nMachine ")), 1);
        QVERIFY2(one.contains(QStringLiteral("\n%1 calls made on beta ").arg(m_betaCalls)), qPrintable(one.left(2000)));
        QVERIFY2(one.contains(QStringLiteral("\n%1 calls on all machines ").arg(m_betaCalls)), qPrintable(one.right(500)));
        QCOMPARE(runTool(common + QStringList { QStringLiteral("Calls by Machine") }, &all, &err), 2);
        QVERIFY2(err.contains(QLatin1String("is a report of the central log")), qPrintable(err));
        QVERIFY(all.isEmpty());
    }

    // The stream's table holds what a copy holds, value for value and type for type, and is read
    // once, from its first call, in start order; its highest number is known before. Any other
    // order is SQLite's own sort; a second reading, one from the last call and one once the
    // stream is gone fail in words, and so does one given up.
    void streamIsReadOnceInItsOrder()
    {
        // Costs kept as texts that do and do not read as numbers, and amounts at the edges.
        const auto cleanUp = takenAway(QStringLiteral("epsilon"));
        QString error;
        QVERIFY2(m_central->server.exec(QStringLiteral(
                     "INSERT INTO tallicor.calls (\"Name\", \"Start\", \"Finish\", \"Length\", \"TypeOfCall\", "
                     "\"LocalCall\", \"LocalCallText\", machine) VALUES "
                     "('a', 60000.1, 60000.2, 1, 'x', NULL, ' 3.50', 'epsilon'), "
                     "('b', 60000.3, 60000.4, 2, 'x', NULL, '2.00', 'epsilon'), "
                     "('c', 60000.5, 60000.6, 3, 'x', NULL, '1e3', 'epsilon'), "
                     "('d', 60000.7, 60000.8, 4, 'x', NULL, '0x10', 'epsilon'), "
                     "('e', 60000.9, 60001.0, 5, 'x', NULL, '4,5', 'epsilon'), "
                     "('f', 60001.1, 60001.2, 6, 'Ünï', 7, NULL, 'epsilon'), "
                     "('g', 60001.3, 60001.4, 7, NULL, -0.0, NULL, 'epsilon'), "
                     "(NULL, 60001.5, 60001.6, 8, 'x', 123456789012.345678, NULL, 'epsilon'), "
                     "('', 60001.7, 60001.8, NULL, 'x', 1e20, NULL, 'epsilon'), "
                     "('j', 60001.9, NULL, 9, 'x', 9223372036854775807, NULL, 'epsilon')"),
                     {}, nullptr, &error),
            qPrintable(error));
        const qint64 calls = m_central->rows();
        QTemporaryDir dir;
        const QString copy = dir.filePath(QStringLiteral("copy.mdb"));
        QVERIFY2(copyCentralCalls(m_alpha->path(), copy, CentralSelection(), nullptr, &error), qPrintable(error));
        const QStringList copied = everyValue(copy, &error);
        QCOMPARE(copied.size(), qsizetype(calls));

        int made = 0;
        const auto open = [&](std::unique_ptr<CallStream>* stream, QString* path) {
            *path = dir.filePath(QStringLiteral("stream%1.mdb").arg(++made));
            *stream = CallStream::open(m_alpha->path(), *path, CentralSelection(), &error);
            return *stream != nullptr;
        };
        std::unique_ptr<CallStream> stream;
        QString path;
        QVERIFY2(open(&stream, &path), qPrintable(error));
        QCOMPARE(stream->count(), calls);
        {
            LocalFile file(path);
            QSqlQuery q(file.db());
            for (int twice = 0; twice < 2; ++twice) {
                QVERIFY2(q.exec(QStringLiteral("SELECT max(rowid) FROM OutBoundData")) && q.next(),
                    qPrintable(q.lastError().text()));
                QCOMPARE(q.value(0).toLongLong(), calls);
            }
            QVERIFY(!q.exec(QStringLiteral("SELECT Name FROM OutBoundData ORDER BY rowid DESC")) || !q.next());
            QVERIFY2(q.lastError().text().contains(QLatin1String("read from the first")), qPrintable(q.lastError().text()));
        }
        QCOMPARE(everyValue(path, &error), copied);
        QCOMPARE(stream->failure(), QString());
        QVERIFY(everyValue(path, &error).isEmpty());
        QVERIFY2(error.contains(QLatin1String("are read once")), qPrintable(error));

        // Sorted otherwise, by SQLite, with only the columns the statement names sent.
        const QString byName = QStringLiteral("SELECT typeof(Name), Name, typeof(machine), machine, typeof(LocalCall), "
                                              "LocalCall FROM OutBoundData ORDER BY Name DESC, rowid");
        QVERIFY2(open(&stream, &path), qPrintable(error));
        const QStringList sorted = everyValue(path, &error, byName);
        QCOMPARE(sorted.size(), qsizetype(calls));
        QCOMPARE(sorted, everyValue(copy, &error, byName));

        // Given up, the reading fails with the stream's own words.
        QVERIFY2(open(&stream, &path), qPrintable(error));
        stream->cancel();
        QVERIFY(everyValue(path, &error).isEmpty());
        QCOMPARE(stream->failure(), kCopyCancelled);

        // Gone with its stream: the file names a table no one can read.
        QVERIFY2(open(&stream, &path), qPrintable(error));
        stream.reset();
        QVERIFY(everyValue(path, &error).isEmpty());
        QVERIFY2(error.contains(QLatin1String("read for another report")), qPrintable(error));
    }

    // A server lost while it still sends: the reading fails in the stream's words, short of the
    // whole, and so does the command's, which says so in the same words.
    void serverLostWhileStreaming()
    {
        // Far more than the two sides' buffers hold between them: 100 MB of names.
        constexpr int kCalls = 200000;
        const auto cleanUp = takenAway(QStringLiteral("delta"));
        QString error;
        QVERIFY2(m_central->server.exec(
                     QStringLiteral("INSERT INTO tallicor.calls SELECT 'Caller ' || (i % 97) || repeat('.', 480), 70000 + i / 1440.0::float8, "
                                    "70000 + i / 1440.0::float8 + 0.002, i % 61, 'Type ' || (i % 4), '09:00', '09:03', "
                                    "0.25, 'delta', NULL FROM generate_series(0, $1::int - 1) i"),
                     { kCalls }, nullptr, &error),
            qPrintable(error));
        CentralSelection delta;
        delta.machine = QStringLiteral("delta");
        // The server's side of the stream, once it waits for this side to take more rows.
        const QString sending = QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE query LIKE 'COPY%' "
                                               "AND wait_event = 'ClientWrite'");
        const auto waitUntilSending = [&] {
            for (int i = 0; i < 300; ++i) {
                if (m_central->server.scalar(sending) == QLatin1String("1"))
                    return true;
                QThread::msleep(100);
            }
            return false;
        };
        const auto cut = [&] {
            return m_central->server.exec(
                QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE query LIKE 'COPY%'"), {},
                nullptr, &error);
        };

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("stream.mdb"));
        {
            const std::unique_ptr<CallStream> stream = CallStream::open(m_alpha->path(), path, delta, &error);
            QVERIFY2(stream, qPrintable(error));
            QCOMPARE(stream->count(), qint64(kCalls));
            sqlite3* db = nullptr;
            sqlite3_stmt* read = nullptr;
            const auto close = qScopeGuard([&] {
                sqlite3_finalize(read);
                sqlite3_close(db);
            });
            QCOMPARE(sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
            QCOMPARE(sqlite3_prepare_v2(db, "SELECT Name, Start, LocalCall FROM OutBoundData ORDER BY Start, rowid", -1,
                         &read, nullptr),
                SQLITE_OK);
            QCOMPARE(sqlite3_step(read), SQLITE_ROW);
            QVERIFY2(waitUntilSending(), "the server never waited to send more calls");
            QVERIFY2(cut(), qPrintable(error));
            qint64 rows = 1;
            int rc = SQLITE_ROW;
            while ((rc = sqlite3_step(read)) == SQLITE_ROW)
                ++rows;
            QCOMPARE(rc, SQLITE_ERROR);
            QVERIFY2(rows < kCalls, qPrintable(QString::number(rows)));
            QVERIFY2(stream->failure().startsWith(QLatin1String("The central log cannot be read: ")),
                qPrintable(stream->failure()));
            QCOMPARE(QString::fromUtf8(sqlite3_errmsg(db)), stream->failure());
        }

        // The command, its output not taken until the server is cut off.
        QProcess p;
        p.start(QStringLiteral(REPORT_TOOL),
            { QStringLiteral("--database"), m_alpha->path(), QStringLiteral("--central"), QStringLiteral("--machine"),
                QStringLiteral("delta"), QStringLiteral("--from"), QStringLiteral("1990-01-01"), QStringLiteral("--to"),
                QStringLiteral("2199-12-31"), QStringLiteral("Calls by Date") });
        QVERIFY(p.waitForStarted());
        QVERIFY2(waitUntilSending(), "the server never waited to send more calls to the command");
        QVERIFY2(cut(), qPrintable(error));
        QVERIFY(p.waitForFinished(120000));
        const QByteArray written = p.readAllStandardOutput();
        const QString said = QString::fromUtf8(p.readAllStandardError());
        QCOMPARE(p.exitCode(), 1);
        QVERIFY2(said.startsWith(QLatin1String("The central log cannot be read: ")), qPrintable(said));
        QVERIFY2(written.count('\n') < kCalls, qPrintable(QString::number(written.count('\n'))));
    }

    // Last, since it stops the server: a report over a log that cannot be reached is told as
    // such, and leaves nothing half made behind to be reported on.
    void unreachableServerIsTold()
    {
        QString error;
        QVERIFY2(m_central->server.stop(&error), qPrintable(error));
        QTemporaryDir dir;
        const QString copy = dir.filePath(QStringLiteral("central.mdb"));
        QVERIFY(!copyCentralCalls(m_alpha->path(), copy, QString(), nullptr, &error));
        QVERIFY2(error.startsWith(QLatin1String("The central log cannot be read: The central log's server cannot be "
                                                "reached")),
            qPrintable(error));
        QByteArray out;
        QString err;
        QCOMPARE(runTool({ QStringLiteral("--database"), m_alpha->path(), QStringLiteral("--central"),
                             QStringLiteral("Calls by Date") },
                     &out, &err),
            1);
        QVERIFY2(err.contains(QLatin1String("cannot be reached")), qPrintable(err));
        QVERIFY(out.isEmpty());
    }

    void cleanupTestCase()
    {
        m_alpha.reset();
        m_beta.reset();
        m_central.reset();
    }
};

TALLICOR_TEST_MAIN_CORE(TestCentralReports)
#include "test_central_reports.moc"
