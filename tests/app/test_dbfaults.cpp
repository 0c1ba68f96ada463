#include "gui/common/MessageBox.h"
#include "gui/app/Tallicor.h"
#include "gui/common/WindowRegistry.h"
#include "db/Values.h"
#include "monitor/CallWriter.h"
#include "monitor/MonitorFakes.h"
#include "monitor/KeptCalls.h"
#include "support/ShellLock.h"
#include "support/TestDatabase.h"
#include "support/TestMain.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>

using namespace tallicor;
using namespace tallicor::test;

namespace {

bool run(const QString& program, const QStringList& args, QString* output = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    const bool ok = p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (output)
        *output = QString::fromLocal8Bit(p.readAll());
    return ok;
}

} // namespace

// The call database refusing a write as a call ends, made to by the real thing: a file the
// system will not let anyone write, another program holding the write lock past the busy
// timeout, a disk with no room left. Each time the user is told once, the calls are kept, and
// once the fault is gone they are stored, in order, each once.
class TestDbFaults : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_scratch;
    QString m_mount;   // the small filesystem, while mounted
    std::unique_ptr<ShellLock> m_holder; // the other program holding the lock
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<Tallicor> m_w;
    FakeClock m_clock;
    FakeProbe m_probe;

    void tick(qint16 answer, int seconds = 1)
    {
        m_probe.answer = answer;
        m_clock.advance(seconds);
        m_w->onTimer1();
    }
    QList<QVariantMap> log() const { return m_db->rows(QStringLiteral("SELECT * FROM OutBoundData ORDER BY ID")); }
    QString file(const char* suffix) const { return m_db->path() + QLatin1String(suffix); }

    // A small ext4 filesystem of its own, mounted as root; empty when that cannot be done here.
    QString mountSmallDisk()
    {
        const QString image = m_scratch.filePath(QStringLiteral("disk.img"));
        const QString mount = m_scratch.filePath(QStringLiteral("disk"));
        QDir().mkpath(mount);
        QFile f(image);
        if (!f.open(QIODevice::WriteOnly) || !f.resize(4 * 1024 * 1024))
            return {};
        f.close();
        // No blocks reserved for root: the test runs as root, and the disk must be full for it.
        if (!run(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-m"),
                                               QStringLiteral("0"), image})
            || !run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), image, mount}))
            return {};
        m_mount = mount;
        return mount;
    }
    // Writes to the small disk until it takes no more.
    bool fillDisk() const
    {
        QFile filler(m_mount + QStringLiteral("/filler"));
        if (!filler.open(QIODevice::WriteOnly))
            return false;
        const QByteArray block(64 * 1024, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        // Whatever small pieces are left.
        const QByteArray small(512, 'x');
        while (filler.write(small) == small.size() && filler.flush()) {
        }
        filler.close();
        return true;
    }

    bool apply(const QString& fault, QString* skip)
    {
        if (fault == QLatin1String("read-only")) {
            // Root writes whatever the permissions say; the immutable flag stops every writer.
            // The write-ahead log is where a commit writes.
            for (const char* suffix : {"", "-wal"}) {
                QString out;
                if (!run(QStringLiteral("chattr"), {QStringLiteral("+i"), file(suffix)}, &out)) {
                    *skip = QStringLiteral("the file cannot be made read-only here (chattr +i: %1)").arg(out.trimmed());
                    return false;
                }
            }
            return true;
        }
        if (fault == QLatin1String("locked")) {
            m_holder = std::make_unique<ShellLock>();
            QString why;
            bool cannotRun = false;
            if (!m_holder->start(m_db->path(), &why, &cannotRun)) {
                if (cannotRun)
                    *skip = why;
                else
                    qWarning("%s", qPrintable(why));
                return false;
            }
            return true;
        }
        return fillDisk();
    }
    void remove(const QString& fault)
    {
        if (fault == QLatin1String("read-only")) {
            for (const char* suffix : {"", "-wal"})
                run(QStringLiteral("chattr"), {QStringLiteral("-i"), file(suffix)});
        } else if (fault == QLatin1String("locked")) {
            if (m_holder)
                m_holder->release();
            m_holder.reset();
        } else {
            QFile::remove(m_mount + QStringLiteral("/filler"));
        }
    }

private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom)); }
    void cleanup()
    {
        m_w.reset();
        windows().destroyAll();
        m_db.reset();
        m_holder.reset();
        if (!m_mount.isEmpty()) {
            run(QStringLiteral("umount"), {m_mount});
            m_mount.clear();
        }
    }

    void aWriteRefused_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a read-only file") << "read-only" << "read-only";
        QTest::newRow("another program holding the write lock") << "locked" << "locked";
        QTest::newRow("a full disk") << "full" << "full";
    }
    void aWriteRefused()
    {
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        QString folder;
        if (fault == QLatin1String("full")) {
            folder = mountSmallDisk();
            if (folder.isEmpty())
                QSKIP("a small filesystem cannot be mounted here (it needs root and a loop device)");
        }
        MessageBox::setRecording(true);
        m_db = std::make_unique<TestDatabase>(folder);
        QVERIFY(m_db->isValid());
        QVERIFY(m_db->exec(QStringLiteral("UPDATE System SET \"New Install\" = 0, \"Registered Name\" = 'Owner'")));
        QVERIFY(m_db->addContact(QStringLiteral("Ann"), QStringLiteral("0.5"), -1));
        m_clock.set(QDateTime(QDate(2024, 3, 5), QTime(10, 0, 0)));
        Tallicor::Options o;
        o.programDir = m_db->dir();
        o.lockPath = m_scratch.filePath(QStringLiteral("test.lock"));
        o.clock = &m_clock;
        o.probe = &m_probe;
        m_w = std::make_unique<Tallicor>(o);
        QCOMPARE(m_w->start(), Tallicor::StartResult::Running);
        // One call is logged before the fault, so that the log's file is there as in a long run.
        tick(VbTrue);
        tick(VbFalse, 30);
        QCOMPARE(log().size(), 1);

        tick(VbTrue); // the first call of the fault
        tick(VbTrue, 125);
        QString skip;
        if (!apply(fault, &skip)) {
            remove(fault);
            if (!skip.isEmpty())
                QSKIP(qPrintable(skip));
            QFAIL("the fault could not be made");
        }
        tick(VbFalse); // the call ends: it cannot be stored
        QStringList messages = MessageBox::takeRecorded();
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].contains(reason), qPrintable(messages[0]));
        QVERIFY(messages[0].contains(QStringLiteral("Ann, 05/03/2024 10:00:32 to 05/03/2024 10:02:38")));
        // On the disk beside the database, even when the disk is full: a kill now loses nothing.
        QVERIFY2(messages[0].contains(QStringLiteral("The call is kept in the file")), qPrintable(messages[0]));
        QCOMPARE(m_w->state().InCall, VbFalse);

        // A second call while the fault lasts is kept behind the first, told no more.
        tick(VbTrue, 10);
        tick(VbTrue, 60);
        tick(VbFalse);
        tick(VbFalse);
        messages = MessageBox::takeRecorded();
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('\n'))));
        QCOMPARE(m_w->writer()->kept().size(), 2);
        {
            // What a run killed now would find.
            KeptCalls onDisk;
            onDisk.setPath(KeptCalls::pathFor(m_db->path()));
            QString error;
            QVERIFY2(onDisk.load(&error), qPrintable(error));
            QCOMPARE(onDisk.calls().size(), 2);
            QCOMPARE(onDisk.calls()[0].start, toDateDouble(QDate(2024, 3, 5), QTime(10, 0, 32)));
        }

        remove(fault);
        tick(VbFalse);
        const QList<QVariantMap> rows = log();
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[1].value("Start").toDouble(), toDateDouble(QDate(2024, 3, 5), QTime(10, 0, 32)));
        QCOMPARE(rows[1].value("Length").toDouble(), 2.0);
        QCOMPARE(rows[1].value("LocalCall").toDouble(), 1.0);
        QCOMPARE(rows[2].value("Start").toDouble(), toDateDouble(QDate(2024, 3, 5), QTime(10, 2, 48)));
        QCOMPARE(rows[2].value("Length").toDouble(), 1.0);
        tick(VbFalse);
        m_w->quit();
        QCOMPARE(log().size(), 3);
        QVERIFY(MessageBox::takeRecorded().isEmpty());
        QCOMPARE(m_db->scalar(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
    }
};

TALLICOR_TEST_MAIN(TestDbFaults)
#include "test_dbfaults.moc"
