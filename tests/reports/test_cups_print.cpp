// Real prints with copies: a CUPS scheduler of the test's own (private configuration and port)
// with a queue using the cups-pdf driver as its default; each report is printed from the report
// window with two copies accepted in "Printer Options", and the PDF made of the job must hold
// every page twice while the job asked the driver for the two copies (so the pages were drawn
// once). As root the queue prints through the cups-pdf backend; any other user's scheduler runs
// as that user and cannot use it (cups-pdf runs as root only), so its queue writes the driver's
// PostScript to a file, made a PDF by Ghostscript. Skips, with the reason, where a tool is missing.
#include "ReportFixture.h"
#include "RunReport.h"
#include "gui/common/MessageBox.h"
#include "gui/common/WindowRegistry.h"
#include "gui/reports/Form1.h"
#include "reports/ReportEngine.h"
#include "reports/ReportOutput.h"
#include "reports/ReportPages.h"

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
using tallicor::reports::ReportPages;

namespace {

const QString kQueue = QStringLiteral("TallicorTestPDF");

// A tool by its full path: a user's PATH often lacks the folders of the administration tools.
QString tool(const char* name)
{
    const QString found = QStandardPaths::findExecutable(QLatin1String(name));
    if (!found.isEmpty())
        return found;
    return QStandardPaths::findExecutable(QLatin1String(name), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
}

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
    // Waits for the queue to finish the job just sent; the PDF made of it, or empty.
    QString waitForPdf(const QStringList& before);
    QString jobId(const QString& pdfName);

    bool m_asRoot = false;
    QTemporaryDir m_conf;
    QProcess m_cupsd;
    QString m_server;
    QString m_pdfDir;
    int m_lastJob = 0; // the queue's last job this run has taken the PDF of
};

void TestCupsPrint::initTestCase()
{
    m_asRoot = geteuid() == 0;
    QStringList tools = {QStringLiteral("cupsd"), QStringLiteral("lpadmin"), QStringLiteral("lpstat"), QStringLiteral("pdfinfo")};
    if (!m_asRoot)
        tools.append(QStringLiteral("ps2pdf"));
    for (const QString& t : tools) {
        if (tool(qPrintable(t)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed (packages cups, cups-client, poppler-utils, ghostscript)").arg(t)));
    }
    const QString ppd = QStringLiteral("/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd");
    if (m_asRoot && !QFileInfo::exists(QStringLiteral("/usr/lib/cups/backend/cups-pdf")))
        QSKIP("the cups-pdf backend is not installed (package printer-driver-cups-pdf)");
    if (!QFileInfo::exists(ppd))
        QSKIP("the cups-pdf driver is not installed (package printer-driver-cups-pdf)");
    QVERIFY(m_conf.isValid());

    // A port of our own, so that a scheduler the machine runs is left alone.
    const int port = 40000 + int(getpid() % 20000);
    m_server = QStringLiteral("127.0.0.1:%1").arg(port);
    const QString root = m_conf.path();
    for (const char* d : {"spool", "cache", "state", "tmp", "log", "ppd", "out"})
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
                               "ErrorLog %1/log/error_log\nAccessLog %1/log/access_log\nPageLog %1/log/page_log\n")
                    .arg(root)
                    .toUtf8());
        // Root's scheduler keeps to the system group; another user's writes its queue to a file.
        f.write(m_asRoot ? "SystemGroup root\n" : "FileDevice Yes\n");
    }
    // Every CUPS client of this process, Qt's included, talks to this scheduler only.
    qputenv("CUPS_SERVER", m_server.toUtf8());
    qunsetenv("PRINTER");
    qunsetenv("LPDEST");

    m_cupsd.setProcessChannelMode(QProcess::MergedChannels);
    m_cupsd.start(tool("cupsd"), {QStringLiteral("-f"), QStringLiteral("-c"), root + QStringLiteral("/cupsd.conf"),
                                  QStringLiteral("-s"), root + QStringLiteral("/cups-files.conf")});
    QVERIFY2(m_cupsd.waitForStarted(10000), qPrintable(m_cupsd.errorString()));
    const bool up = QTest::qWaitFor([] { return run(tool("lpstat"), {QStringLiteral("-r")}).contains(QLatin1String("is running")); },
                                    15000);
    QVERIFY2(up, qPrintable(QString::fromUtf8(m_cupsd.readAll())));
    m_pdfDir = m_asRoot ? QDir::homePath() + QStringLiteral("/PDF") : root + QStringLiteral("/out");
    const QString device = m_asRoot ? QStringLiteral("cups-pdf:/") : QStringLiteral("file://%1/job.ps").arg(m_pdfDir);
    int rc = 0;
    const QString added = run(tool("lpadmin"), {QStringLiteral("-p"), kQueue, QStringLiteral("-v"), device, QStringLiteral("-m"),
                                                QStringLiteral("lsb/usr/cups-pdf/CUPS-PDF_opt.ppd"), QStringLiteral("-E")},
                              &rc);
    QVERIFY2(rc == 0, qPrintable(added));
    QCOMPARE(run(tool("lpadmin"), {QStringLiteral("-d"), kQueue}, &rc), QString());
    QVERIFY(run(tool("lpstat"), {QStringLiteral("-d")}).contains(kQueue));
}

void TestCupsPrint::cleanupTestCase()
{
    if (m_cupsd.state() != QProcess::NotRunning) {
        run(tool("lpadmin"), {QStringLiteral("-x"), kQueue});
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
    QVERIFY(useAsProgramDirectory(db));
    tallicor::Form1* f1 = tallicor::windows().show<tallicor::Form1>();
    f1->reportname()->setEditText(report);

    // The pages the report has, as the preview counts them.
    std::shared_ptr<ReportPages> shown;
    f1->Report1().setPreviewHandler([&](std::shared_ptr<ReportPages> p, QString*) {
        shown = p;
        return true;
    });
    QVERIFY(runReport(f1));
    QVERIFY(shown && QTest::qWaitFor([&] { return shown->isComplete(); }, 30000));
    const int pages = shown->pageCount();
    shown.reset();
    QVERIFY2(pages >= 3, qPrintable(QString::number(pages)));

    const QStringList before = pdfsIn(m_pdfDir);
    tallicor::reportOutput().Copies = QStringLiteral("2");
    f1->OutputList()->setEditText(QStringLiteral("Printer"));
    QVERIFY(runReport(f1));
    QCOMPARE(tallicor::MessageBox::takeRecorded(), QStringList());
    tallicor::windows().destroyAll();
    tallicor::Form1::setProgramDirectory(QString());

    const QString pdf = waitForPdf(before);
    QVERIFY2(!pdf.isEmpty(), qPrintable(run(tool("lpstat"), {QStringLiteral("-W"), QStringLiteral("all"), QStringLiteral("-o")})));
    const QString info = run(tool("pdfinfo"), {pdf});
    qInfo("the queue printed %s for a report of %d pages", qPrintable(QFileInfo(pdf).fileName()), pages);
    const QString id = jobId(QFileInfo(pdf).fileName());
    m_lastJob = std::max(m_lastJob, id.toInt());
    QFile::remove(pdf);
    QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+%1\\b").arg(2 * pages))), qPrintable(info));

    // The driver made the copies: the job carries copies=2.
    if (!id.isEmpty() && !tool("ipptool").isEmpty()) {
        const QString attrs = run(tool("ipptool"),
                                  {QStringLiteral("-tv"), QStringLiteral("ipp://%1/jobs/%2").arg(m_server, id),
                                   QStringLiteral("get-job-attributes.test")});
        QVERIFY2(attrs.contains(QLatin1String("copies (integer) = 2")), qPrintable(attrs));
    }
}

QString TestCupsPrint::waitForPdf(const QStringList& before)
{
    QString made;
    // The file is taken once it has stopped changing: on a busy machine the driver may still be
    // writing it when the queue already shows the job done. A file of an earlier job (one that
    // was still being written when that job's test took it) is never this job's.
    QString settled;
    QElapsedTimer unchanged;
    const bool done = QTest::qWaitFor(
        [&] {
            if (!run(tool("lpstat"), {QStringLiteral("-o"), kQueue}).trimmed().isEmpty())
                return false;
            made.clear();
            QString state;
            for (const QString& f : pdfsIn(m_pdfDir)) {
                const QString name = f.section(QLatin1Char('|'), 0, 0);
                if (before.contains(f) || jobId(name).toInt() <= m_lastJob)
                    continue;
                made = name;
                state = f + QLatin1Char('|') + QString::number(QFileInfo(m_pdfDir + QLatin1Char('/') + name).size());
            }
            if (!made.isEmpty()) {
                if (state != settled) {
                    settled = state;
                    unchanged.start();
                    return false;
                }
                if (unchanged.elapsed() < 500)
                    return false;
            }
            if (made.isEmpty() && !m_asRoot && QFileInfo::exists(m_pdfDir + QStringLiteral("/job.ps"))) {
                // The driver's PostScript, as cups-pdf would have turned it into a PDF.
                const QString pdf = QStringLiteral("job_%1.pdf").arg(jobId(QString()));
                int rc = 0;
                run(tool("ps2pdf"), {m_pdfDir + QStringLiteral("/job.ps"), m_pdfDir + QLatin1Char('/') + pdf}, &rc);
                QFile::remove(m_pdfDir + QStringLiteral("/job.ps"));
                if (rc == 0)
                    made = pdf;
            }
            return !made.isEmpty();
        },
        90000);
    return done ? m_pdfDir + QLatin1Char('/') + made : QString();
}

QString TestCupsPrint::jobId(const QString& pdfName)
{
    // cups-pdf names its file after the job; for a file queue the job is the last completed.
    const QRegularExpression named(QStringLiteral("job_(\\d+)"));
    if (const auto m = named.match(pdfName); m.hasMatch())
        return m.captured(1);
    const QString done = run(tool("lpstat"), {QStringLiteral("-W"), QStringLiteral("completed"), QStringLiteral("-o"), kQueue});
    int last = 0;
    const QRegularExpression line(QStringLiteral("^%1-(\\d+)\\s").arg(kQueue), QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(done); it.hasNext();)
        last = std::max(last, it.next().captured(1).toInt());
    return last ? QString::number(last) : QString();
}

TALLICOR_TEST_MAIN(TestCupsPrint)
#include "test_cups_print.moc"
