// A long report run from the report window: it runs off the window's thread, so the program's
// timer keeps ticking; its progress window cancels it without leaving a file behind, and the
// window goes on to run the next report.
#include "ReportFixture.h"
#include "RunReport.h"
#include "gui/common/MessageBox.h"
#include "gui/common/WindowRegistry.h"
#include "gui/reports/Form1.h"
#include "reports/ReportOutput.h"
#include "gui/reports/ReportPreview.h"
#include "support/TestMain.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QPointer>
#include <QProgressDialog>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

using namespace tallicor;
using namespace reportfixture;
using tallicor::reports::ReportPreview;

namespace {

// Enough calls that "Calls by Name" to Text Format takes well over the half second after which
// the progress window shows.
constexpr int kCalls = 300000;

QProgressDialog* progressWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* p = qobject_cast<QProgressDialog*>(w);
        if (p && p->objectName() == QLatin1String("reportProgress") && p->isVisible())
            return p;
    }
    return nullptr;
}

// Everything in a folder, below it too, as paths relative to it.
QStringList filesIn(const QString& dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(QDir(dir).relativeFilePath(it.next()));
    out.sort();
    return out;
}

} // namespace

class TestReportRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cancelledRunLeavesNoFile_data();
    void cancelledRunLeavesNoFile();
    void tickGoesOnDuringALongRun_data();
    void tickGoesOnDuringALongRun();

private:
    Form1* reportWindow(const QString& destination);

    std::unique_ptr<TestDatabase> m_db;
};

void TestReportRun::initTestCase()
{
    MessageBox::setRecording(true);
}

void TestReportRun::init()
{
    MessageBox::takeRecorded();
    reportOutput() = ReportOutput{};
    m_db = std::make_unique<TestDatabase>();
    QVERIFY(m_db->exec(QStringLiteral("UPDATE System SET \"Registered Name\" = ?"), {QString::fromLatin1(kOwner)}));
    QVERIFY(addManyCalls(*m_db, kCalls, at(1998, 1, 1), 0.005, 250));
    QVERIFY(useAsProgramDirectory(*m_db));
}

void TestReportRun::cleanup()
{
    closeReportWindows();
    m_db.reset();
    QCOMPARE(MessageBox::takeRecorded(), QStringList());
}

Form1* TestReportRun::reportWindow(const QString& destination)
{
    Form1* f1 = windows().show<Form1>();
    f1->reportname()->setEditText(QStringLiteral("Calls by Name"));
    f1->OutputList()->setEditText(destination);
    return f1;
}

void TestReportRun::cancelledRunLeavesNoFile_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QByteArray>("already");
    QTest::addColumn<bool>("byCloseBox"); // else by the progress window's Cancel
    QTest::newRow("replacing a file") << "calls.txt" << QByteArray("the last report\n") << false;
    QTest::newRow("into a new folder") << "Reports/2024/calls.txt" << QByteArray() << false;
    QTest::newRow("the window closed by its close box") << "Reports/calls.txt" << QByteArray("kept\n") << true;
}

void TestReportRun::cancelledRunLeavesNoFile()
{
    QFETCH(QString, output);
    QFETCH(QByteArray, already);
    QFETCH(bool, byCloseBox);
    QTemporaryDir dir;
    const QString path = dir.filePath(output);
    if (!already.isEmpty()) {
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(already) == already.size());
    }
    const QStringList before = filesIn(dir.path());
    reportOutput().FileName = path;
    reportOutput().FileType = 2; // Text Format
    Form1* f1 = reportWindow(QStringLiteral("File"));

    QTest::mouseClick(f1->Print_Report(), Qt::LeftButton);
    QVERIFY(f1->Report1().isRunning());
    // The progress window comes up once the run has lasted half a second; its Cancel stops it.
    QVERIFY(QTest::qWaitFor([] { return progressWindow() != nullptr; }, 20000));
    // Fixed in size, so that the window manager gives it no resize handle or maximise, and
    // wide enough for its line.
    QCOMPARE(progressWindow()->minimumSize(), progressWindow()->maximumSize());
    if (auto* label = progressWindow()->findChild<QLabel*>())
        QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->width());
    if (byCloseBox) {
        // Closing the window stops its run before the window goes.
        QPointer<Form1> closing(f1);
        QVERIFY(f1->close());
        QVERIFY(QTest::qWaitFor([&] { return closing.isNull(); }, 20000));
        f1 = reportWindow(QStringLiteral("File"));
    } else {
        QPushButton* cancel = progressWindow()->findChild<QPushButton*>();
        QVERIFY(cancel);
        QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
        cancel->click();
        QVERIFY(QTest::qWaitFor([&] { return !f1->Report1().isRunning(); }, 20000));
        QCOMPARE(f1->Report1().lastError(), reports::ReportError::Cancelled);
    }

    QVERIFY(!progressWindow());
    QCOMPARE(filesIn(dir.path()), before);
    QCOMPARE(readAll(path), already);
    if (already.isEmpty())
        QCOMPARE(QFileInfo::exists(dir.filePath(QStringLiteral("Reports"))), false);

    // The window is as it was, and the next run (the same report as data) runs to its end.
    QVERIFY(f1->isVisible() && f1->Print_Report()->isEnabled());
    QCOMPARE(f1->OutputList()->currentText(), QStringLiteral("File"));
    reportOutput().FileType = 4; // Comma Separated
    QVERIFY(runReport(f1));
    QCOMPARE(f1->Report1().lastError(), reports::ReportError::None);
    const QByteArray csv = readAll(path);
    QVERIFY(csv.startsWith("\xEF\xBB\xBFName,Started,Finished,Call Type,Minutes,Cost\r\n"));
    QCOMPARE(csv.count('\n'), kCalls + 1);
    // The one message says where the file went.
    QCOMPARE(MessageBox::takeRecorded(),
             QStringList{QStringLiteral("Tallicor: The report was written to %1").arg(QDir::toNativeSeparators(path))});
}

void TestReportRun::tickGoesOnDuringALongRun_data()
{
    QTest::addColumn<QString>("destination");
    QTest::newRow("to a file") << "File";
    QTest::newRow("to the window, its pages counted") << "Window";
}

void TestReportRun::tickGoesOnDuringALongRun()
{
    QFETCH(QString, destination);
    QTemporaryDir dir;
    reportOutput().FileName = dir.filePath(QStringLiteral("calls.txt"));
    reportOutput().FileType = 2; // Text Format
    Form1* f1 = reportWindow(destination);

    // A timer on the program's thread, as the call monitor's once-a-second tick is.
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    int ticks = 0;
    QTimer tick;
    tick.setInterval(50);
    connect(&tick, &QTimer::timeout, this, [&] {
        const qint64 now = clock.elapsed();
        longest = qMax(longest, now - last);
        last = now;
        ++ticks;
    });
    clock.start();
    tick.start();
    const auto over = [&] {
        if (f1->Report1().isRunning())
            return false;
        ReportPreview* p = openPreview();
        return destination != QLatin1String("Window") || (p && p->pages().isComplete());
    };
    // The report again and again until the runs have lasted long enough for a held timer to
    // show, however fast one run is.
    int runs = 0;
    do {
        QTest::mouseClick(f1->Print_Report(), Qt::LeftButton);
        ++runs;
        QVERIFY(QTest::qWaitFor(over, 120000));
        QCOMPARE(f1->Report1().lastError(), reports::ReportError::None);
    } while (clock.elapsed() < 1000 && runs < 50);
    tick.stop();
    const qint64 ran = clock.elapsed();
    longest = qMax(longest, ran - last);

    if (destination == QLatin1String("File")) {
        QVERIFY(readAll(dir.filePath(QStringLiteral("calls.txt"))).contains("300000 calls in all"));
        const QString written = QStringLiteral("Tallicor: The report was written to %1")
                                    .arg(QDir::toNativeSeparators(dir.filePath(QStringLiteral("calls.txt"))));
        QCOMPARE(MessageBox::takeRecorded(), QStringList(qsizetype(runs), written));
    }
    else
        QVERIFY(openPreview()->pageCount() > 1000);
    // Bounds far wider than the timer's interval, for a busy machine. Work done on the program's
    // thread would hold the timer for all of the run, so no wait may come near its length.
    QVERIFY2(ran > 400, qPrintable(QString::number(ran)));
    QVERIFY2(longest < qMin<qint64>(1000, ran / 2),
             qPrintable(QStringLiteral("the timer waited %1 ms in a run of %2 ms").arg(longest).arg(ran)));
    QVERIFY2(ticks >= ran / 50 / 4, qPrintable(QStringLiteral("%1 ticks in %2 ms").arg(ticks).arg(ran)));
}

TALLICOR_TEST_MAIN(TestReportRun)
#include "test_report_run.moc"
