// Real prints with copies: a CUPS scheduler of the test's own (private configuration and port)
// with a cups-pdf queue as its default; each report is printed from the report window with two
// copies accepted in "Printer Options", and the PDF that the queue writes must hold every page
// twice while the job asked the driver for the two copies (so the pages were drawn once). Runs
// only as root, where a scheduler may be started and a queue added; skips with the reason
// otherwise.
#include "ReportFixture.h"
#include "ui/MessageBox.h"
#include "ui/WindowRegistry.h"
#include "reports/Form1.h"
#include "reports/ReportEngine.h"
#include "reports/ReportOutput.h"

#include <QComboBox>
#include <QPushButton>
#include "support/TestMain.h"

#include <QDateTime>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <unistd.h>

using namespace reportfixture;
using tallicor::reports::ReportDocument;

namespace {

const QString kQueue = QStringLiteral("TallicorTestPDF");

QString run(const QString& program, const QStringList& args, int* exitCode = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
    }
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAll());
}

// The PDF files with the time each was last written: cups-pdf names a job's file from its
// title and job number, which a scheduler started afresh gives out again, so a name alone
// does not tell a new file from one an earlier run left behind.
QStringList pdfsIn(const QString& dir)
{
    QStringList out;
    for (const QFileInfo& f : QDir(dir).entryInfoList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name))
        out.append(f.fileName() + QLatin1Char('|') + QString::number(f.lastModified().toMSecsSinceEpoch()));
    return out;
}

} // namespace

class TestCupsPrint : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void printsEveryPageOfEachCopy_data();
    void printsEveryPageOfEachCopy();

private:
    QTemporaryDir m_conf;
    QProcess m_cupsd;
    QString m_server;
    QString m_pdfDir;
};

void TestCupsPrint::initTestCase()
{
    if (geteuid() != 0)
        QSKIP("printing through CUPS is tested as root only: the test starts its own scheduler and adds a queue");
    for (const char* tool : {"cupsd", "lpadmin", "lpstat", "pdfinfo"}) {
        const QString found = QStandardPaths::findExecutable(QLatin1String(tool), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"),
                                                                                    QStringLiteral("/sbin"), QStringLiteral("/bin")});
        if (found.isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed (packages cups, cups-client, poppler-utils)").arg(QLatin1String(tool))));
    }
    if (!QFileInfo::exists(QStringLiteral("/usr/lib/cups/backend/cups-pdf")))
        QSKIP("the cups-pdf backend is not installed (package printer-driver-cups-pdf)");
    QVERIFY(m_conf.isValid());

    // A port of our own, so that a scheduler the machine runs is left alone.
    const int port = 40000 + int(getpid() % 20000);
    m_server = QStringLiteral("127.0.0.1:%1").arg(port);
    const QString root = m_conf.path();
    for (const char* d : {"spool", "cache", "state", "tmp", "log", "ppd"})
        QVERIFY(QDir(root).mkdir(QLatin1String(d)));
    // The filters run as an unprivileged user and need somewhere to write.
    QFile::setPermissions(root, QFileDevice::Permissions(0x7755));
    QVERIFY(QFile::setPermissions(root + QStringLiteral("/tmp"), QFileDevice::Permissions(0x7777)));
    {
        QFile f(root + QStringLiteral("/cupsd.conf"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("Listen %1\nBrowsing No\nWebInterface No\nLogLevel info\nDefaultAuthType None\n"
                               "<Location />\nOrder allow,deny\nAllow all\n</Location>\n"
                               "<Policy default>\n<Limit All>\nOrder allow,deny\nAllow all\n</Limit>\n</Policy>\n")
                    .arg(m_server)
                    .toUtf8());
    }
    {
        QFile f(root + QStringLiteral("/cups-files.conf"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("ServerRoot %1\nRequestRoot %1/spool\nCacheDir %1/cache\nStateDir %1/state\nTempDir %1/tmp\n"
                               "ErrorLog %1/log/error_log\nAccessLog %1/log/access_log\nPageLog %1/log/page_log\nSystemGroup root\n")
                    .arg(root)
                    .toUtf8());
    }
    // Every CUPS client of this process, Qt's included, talks to this scheduler only.
    qputenv("CUPS_SERVER", m_server.toUtf8());
    qunsetenv("PRINTER");
    qunsetenv("LPDEST");

    m_cupsd.setProcessChannelMode(QProcess::MergedChannels);
    m_cupsd.start(QStringLiteral("cupsd"), {QStringLiteral("-f"), QStringLiteral("-c"), root + QStringLiteral("/cupsd.conf"),
                                            QStringLiteral("-s"), root + QStringLiteral("/cups-files.conf")});
    QVERIFY2(m_cupsd.waitForStarted(10000), qPrintable(m_cupsd.errorString()));
    const bool up = QTest::qWaitFor([] { return run(QStringLiteral("lpstat"), {QStringLiteral("-r")}).contains(QLatin1String("is running")); },
                                    15000);
    QVERIFY2(up, qPrintable(QString::fromUtf8(m_cupsd.readAll())));
    int rc = 0;
    const QString added = run(QStringLiteral("lpadmin"), {QStringLiteral("-p"), kQueue, QStringLiteral("-v"), QStringLiteral("cups-pdf:/"),
                                                          QStringLiteral("-m"), QStringLiteral("lsb/usr/cups-pdf/CUPS-PDF_opt.ppd"),
                                                          QStringLiteral("-E")},
                              &rc);
    QVERIFY2(rc == 0, qPrintable(added));
    QCOMPARE(run(QStringLiteral("lpadmin"), {QStringLiteral("-d"), kQueue}, &rc), QString());
    QVERIFY(run(QStringLiteral("lpstat"), {QStringLiteral("-d")}).contains(kQueue));

    // cups-pdf writes a job into the PDF folder of its owner's home.
    m_pdfDir = QDir::homePath() + QStringLiteral("/PDF");
}

void TestCupsPrint::cleanupTestCase()
{
    if (m_cupsd.state() != QProcess::NotRunning) {
        run(QStringLiteral("lpadmin"), {QStringLiteral("-x"), kQueue});
        m_cupsd.terminate();
        if (!m_cupsd.waitForFinished(10000)) {
            m_cupsd.kill();
            m_cupsd.waitForFinished();
        }
    }
}

void TestCupsPrint::printsEveryPageOfEachCopy_data()
{
    QTest::addColumn<QString>("report");
    QTest::newRow("Calls by Date") << "Calls by Date";
    QTest::newRow("Calls by Name") << "Calls by Name";
    QTest::newRow("Calls by Call Type") << "Calls by Call Type";
    QTest::newRow("Calls by Month") << "Calls by Month";
    QTest::newRow("every call (ocxmdb)") << "All calls";
}

void TestCupsPrint::printsEveryPageOfEachCopy()
{
    QFETCH(QString, report);
    tallicor::MessageBox::setRecording(true);
    TestDatabase db;
    QVERIFY(db.exec(QStringLiteral("UPDATE System SET \"Registered Name\" = ?"), {QString::fromLatin1(kOwner)}));
    QVERIFY(addManyCalls(db, 300, at(1999, 5, 1), 0.2, 11));
    for (const char* t : {"ocxmdb.rpt", "All by Date.rpt", "All by Name.rpt", "All by Call Type.rpt", "All by Month.rpt"})
        QVERIFY(QFile::copy(bundledTemplate(QLatin1String(t)), db.dir() + QLatin1Char('/') + QLatin1String(t)));
    tallicor::Form1::setProgramDirectory(db.dir());
    tallicor::Form1* f1 = tallicor::windows().show<tallicor::Form1>();
    f1->reportname()->setEditText(report);

    // The pages the report has, as the preview counts them.
    int pages = 0;
    f1->Report1().setPreviewHandler([&](std::shared_ptr<ReportDocument> doc, QString*) {
        pages = doc->pageCount();
        return true;
    });
    f1->Print_Report()->click();
    QVERIFY2(pages >= 3, qPrintable(QString::number(pages)));

    const QStringList before = pdfsIn(m_pdfDir);
    tallicor::reportOutput().Copies = QStringLiteral("2");
    f1->OutputList()->setEditText(QStringLiteral("Printer"));
    f1->Print_Report()->click();
    QCOMPARE(tallicor::MessageBox::takeRecorded(), QStringList());
    tallicor::windows().destroyAll();
    tallicor::Form1::setProgramDirectory(QString());

    // Wait for the queue to finish the job and cups-pdf to write it.
    QString made;
    const bool done = QTest::qWaitFor(
        [&] {
            if (!run(QStringLiteral("lpstat"), {QStringLiteral("-o"), kQueue}).trimmed().isEmpty())
                return false;
            for (const QString& f : pdfsIn(m_pdfDir)) {
                if (!before.contains(f))
                    made = f.section(QLatin1Char('|'), 0, 0);
            }
            return !made.isEmpty();
        },
        90000);
    QVERIFY2(done, qPrintable(run(QStringLiteral("lpstat"), {QStringLiteral("-W"), QStringLiteral("all"), QStringLiteral("-o")})));
    const QString pdf = m_pdfDir + QLatin1Char('/') + made;
    const QString info = run(QStringLiteral("pdfinfo"), {pdf});
    qInfo("cups-pdf wrote %s for a report of %d pages", qPrintable(made), pages);
    QFile::remove(pdf);
    QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+%1\\b").arg(2 * pages))), qPrintable(info));

    // The driver made the copies: the job carries copies=2.
    const QRegularExpression job(QStringLiteral("job_(\\d+)"));
    const auto m = job.match(made);
    if (m.hasMatch() && !QStandardPaths::findExecutable(QStringLiteral("ipptool")).isEmpty()) {
        const QString attrs = run(QStringLiteral("ipptool"),
                                  {QStringLiteral("-tv"), QStringLiteral("ipp://%1/jobs/%2").arg(m_server, m.captured(1)),
                                   QStringLiteral("get-job-attributes.test")});
        QVERIFY2(attrs.contains(QLatin1String("copies (integer) = 2")), qPrintable(attrs));
    }
}

TALLICOR_TEST_MAIN(TestCupsPrint)
#include "test_cups_print.moc"
