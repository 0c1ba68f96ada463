// Reports over the central log run on the one report engine: a report of calls fetched from the
// server is byte for byte the report of the same calls run over the machine's own log, in every
// template and file type, and a report can group and select by machine.
#include "../reports/ReportFixture.h"
#include "CentralFixture.h"
#include "central/CentralCopy.h"
#include "central/Sender.h"
#include "support/TestMain.h"

#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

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
        for (const char* t :
            { "ocxmdb.rpt", "All by Date.rpt", "All by Name.rpt", "All by Call Type.rpt", "All by Month.rpt" })
            for (int type : { 0, 1, 2, 3, 4, 6 })
                QTest::addRow("%s, type %d", t, type) << QString::fromLatin1(t) << type;
    }
    void sameReportAsTheLocalLog()
    {
        QFETCH(QString, templ);
        QFETCH(int, type);
        QTemporaryDir dir;
        const QString copy = dir.filePath(QStringLiteral("central.mdb"));
        qint64 copied = 0;
        QString error;
        QVERIFY2(copyCentralCalls(m_alpha->path(), copy, QStringLiteral("alpha"), &copied, &error), qPrintable(error));
        QCOMPARE(copied, m_alpha->scalar(QStringLiteral("SELECT count(*) FROM OutBoundData")).toLongLong());
        const QByteArray local = report(m_alpha->path(), bundledTemplate(templ), type, &error);
        QVERIFY2(!local.isEmpty(), qPrintable(error));
        const QByteArray central = report(copy, bundledTemplate(templ), type, &error);
        QVERIFY2(!central.isEmpty(), qPrintable(error));
        QCOMPARE(central, local);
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

    void cleanupTestCase()
    {
        m_alpha.reset();
        m_beta.reset();
        m_central.reset();
    }
};

TALLICOR_TEST_MAIN_CORE(TestCentralReports)
#include "test_central_reports.moc"
