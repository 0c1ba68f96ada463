/*
 * Runs the program's main object inside a real event loop and counts the OutBoundData rows left
 * once the loop returns. Each test gets a new TestDatabase from init(), then inACall() starts a
 * Tallicor on it with a fake clock and probe and brings a call up. The test queues its way of
 * ending, enters exec(), and reads the table while the Tallicor still exists, so a row found there
 * cannot come from its destructor.
 */
#include "gui/common/MessageBox.h"
#include "gui/app/Tallicor.h"
#include "gui/common/WindowRegistry.h"
#include "db/Values.h"
#include "gui/info/Form4.h"
#include "monitor/MonitorFakes.h"
#include "support/TestDatabase.h"
#include "support/TestMain.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <memory>

using namespace tallicor;
using namespace tallicor::test;

// The program's end through the event loop: whatever ends the loop, aboutToQuit logs the call
// in progress, unless the licence agreement was refused.
class TestSessionEnd : public QObject
{
    Q_OBJECT
private:
    // init() replaces only the database; the clock runs on from test to test, so expected times
    // come from now().
    std::unique_ptr<TestDatabase> m_db;
    FakeClock m_clock;
    FakeProbe m_probe;

    std::unique_ptr<Tallicor> inACall()
    {
        Tallicor::Options o;
        o.programDir = m_db->dir();
        o.lockPath = m_db->dir() + QStringLiteral("/test.lock");
        o.clock = &m_clock;
        o.probe = &m_probe;
        auto w = std::make_unique<Tallicor>(o);
        // QVERIFY returns without a value and cannot be used here, so a failed start gives null
        // for the caller to check.
        if (w->start() != Tallicor::StartResult::Running)
            return nullptr;
        m_probe.answer = VbTrue;
        // Called directly, so the call begins before the clock moves on by 125, which the first
        // test expects as a Length of 2.
        w->onTimer1();
        m_clock.advance(125);
        return w;
    }
    int rows() const { return m_db->scalar(QStringLiteral("SELECT COUNT(*) FROM OutBoundData")).toInt(); }

private slots:
    void init()
    {
        MessageBox::setRecording(true);
        m_db = std::make_unique<TestDatabase>();
        QVERIFY(m_db->isValid());
        QVERIFY(m_db->exec(QStringLiteral("UPDATE System SET \"New Install\" = 0, \"Registered Name\" = 'Owner'")));
    }
    void cleanup()
    {
        windows().destroyAll();
        m_db.reset();
    }

    void theLoopEndingLogsTheCall()
    {
        std::unique_ptr<Tallicor> w = inACall();
        QVERIFY(w);
        // Queued because an exit() made before exec() would have no effect.
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        QCOMPARE(QCoreApplication::exec(), 0);
        QCOMPARE(rows(), 1);
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT Length FROM OutBoundData")).toDouble(), 2.0);
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT Finish FROM OutBoundData")).toDouble(), toDateDouble(m_clock.now()));
    }

    void endingWithoutLoggingWritesNothing()
    {
        std::unique_ptr<Tallicor> w = inACall();
        QVERIFY(w);
        QTimer::singleShot(0, w.get(), [&w] { w->endWithoutLogging(); });
        QCOMPARE(QCoreApplication::exec(), 0);
        QCOMPARE(rows(), 0);
        QVERIFY(MessageBox::takeRecorded().isEmpty());
    }

    // "I DO NOT Accept" on a first run, while a call is up: the program ends, logging nothing.
    void refusingTheLicenceWritesNothing()
    {
        // Must precede inACall(), since the licence form is expected as soon as that returns.
        QVERIFY(m_db->exec(QStringLiteral("UPDATE System SET \"New Install\" = -1")));
        std::unique_ptr<Tallicor> w = inACall();
        QVERIFY(w);
        Form4* licence = windows().find<Form4>();
        QVERIFY(licence && licence->isVisible());
        QTimer::singleShot(0, licence->Command2(), &QPushButton::click);
        QCOMPARE(QCoreApplication::exec(), 0);
        QCOMPARE(rows(), 0);
    }
};

TALLICOR_TEST_MAIN(TestSessionEnd)
#include "test_sessionend.moc"
