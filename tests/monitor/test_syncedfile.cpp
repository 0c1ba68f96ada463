#include "monitor/SyncedFile.h"
#include "support/PowerCutFs.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace tallicor;
using testsupport::PowerCutFs;

namespace {

std::optional<QByteArray> read(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return f.readAll();
}

// Writes without any sync, as a file the test puts in place; made durable only when asked.
bool write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray text(const char* t)
{
    return QByteArray(t);
}

} // namespace

// The writer of the small files beside the call database, on a filesystem that loses at a power
// cut everything not synced: what it says is written must still be there after the cut.
class TestSyncedFile : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    PowerCutFs m_fs;
    QString m_root;

    QString file(const char* name) const { return m_root + QLatin1Char('/') + QLatin1String(name); }
    // Writes a file and syncs it and the folder, through the writer under test's own plain calls.
    void durable(const char* name, const QByteArray& bytes)
    {
        QString error;
        QVERIFY2(synced::replace(file(name), bytes, &error), qPrintable(error));
        QVERIFY(m_fs.isDurable(QLatin1String(name)));
    }
    void cut()
    {
        QString error;
        QVERIFY2(m_fs.cut(&error), qPrintable(error));
    }

private slots:
    void initTestCase()
    {
        m_root = m_dir.filePath(QStringLiteral("disk"));
        QVERIFY(QDir().mkpath(m_root));
        QString error;
        if (!m_fs.mount(m_root, &error))
            QSKIP(qPrintable(QStringLiteral("the power-cut filesystem cannot run here: ") + error));
    }
    void init()
    {
        // Each case starts on an empty disk whose syncs all succeed.
        m_fs.failNextFsyncs(0);
        for (const QString& name : QDir(m_root).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(m_root + QLatin1Char('/') + name);
        QString error;
        QVERIFY2(synced::remove(file("x"), &error), qPrintable(error)); // syncs the emptied folder
        cut();
        QVERIFY(QDir(m_root).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }

    // The filesystem itself: unsynced data and names go at a cut, synced ones stay.
    void theDiskForgetsWhatWasNotSynced()
    {
        durable("kept", "synced");
        QVERIFY(write(file("loose"), "never synced"));
        QVERIFY(write(file("kept"), "changed, never synced"));
        QVERIFY(!m_fs.isDurable(QStringLiteral("loose")));
        QVERIFY(!m_fs.isDurable(QStringLiteral("kept")));
        cut();
        QVERIFY(!QFile::exists(file("loose")));
        QCOMPARE(read(file("kept")), std::optional(text("synced")));
    }

    // Whatever was there before, what the writer said it wrote is what a cut leaves.
    void survivesACut_data()
    {
        QTest::addColumn<QByteArray>("before"); // the file before, durable; empty: none
        QTest::addColumn<QByteArray>("staleNew"); // a durable ".new" left by an earlier crash
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("a new file") << QByteArray() << QByteArray() << text("start=1\n");
        QTest::newRow("over an older file") << text("start=0\nseen=0\n") << QByteArray() << text("start=1\n");
        QTest::newRow("over a longer .new left by a crash")
            << text("start=0\n") << text("start=0\nseen=0\nname=a long stale record\n") << text("start=2\n");
        QTest::newRow("empty over a file") << text("start=0\n") << QByteArray() << QByteArray();
    }
    void survivesACut()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, staleNew);
        QFETCH(QByteArray, bytes);
        if (!before.isEmpty())
            durable("r", before);
        if (!staleNew.isEmpty())
            durable("r.new", staleNew);
        QString error;
        QVERIFY2(synced::replace(file("r"), bytes, &error), qPrintable(error));
        QVERIFY(!QFile::exists(file("r.new")));
        cut();
        QCOMPARE(read(file("r")), std::optional(bytes));
        QVERIFY(!QFile::exists(file("r.new")));
    }

    void appendSurvivesACut_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::newRow("a new file") << QByteArray();
        QTest::newRow("an existing file") << text("line 1\n");
    }
    void appendSurvivesACut()
    {
        QFETCH(QByteArray, before);
        if (!before.isEmpty())
            durable("a", before);
        QString error;
        QVERIFY2(synced::append(file("a"), "line 2\n", &error), qPrintable(error));
        QVERIFY2(synced::append(file("a"), "line 3\n", &error), qPrintable(error));
        cut();
        QCOMPARE(read(file("a")), std::optional(before + "line 2\nline 3\n"));
    }

    void removeSurvivesACut()
    {
        durable("gone", "x");
        QString error;
        QVERIFY2(synced::remove(file("gone"), &error), qPrintable(error));
        cut();
        QVERIFY(!QFile::exists(file("gone")));
        QVERIFY2(synced::remove(file("never there"), &error), qPrintable(error));
    }

    // A sync that fails is a write that failed: the writer says so, leaves no ".new" behind, an
    // append leaves nothing of itself for the next one to be joined to, and a cut leaves the
    // file as it was before.
    void aFailedSyncIsAFailedWrite_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<int>("passing"); // syncs let through before the one that fails
        QTest::newRow("replace: the file's sync") << QStringLiteral("replace") << 0;
        QTest::newRow("replace: the folder's sync") << QStringLiteral("replace") << 1;
        QTest::newRow("append: the file's sync") << QStringLiteral("append") << 0;
        QTest::newRow("append to a new file: the file's sync") << QStringLiteral("append new") << 0;
        QTest::newRow("append to a new file: the folder's sync") << QStringLiteral("append new") << 1;
        QTest::newRow("remove: the folder's sync") << QStringLiteral("remove") << 0;
    }
    void aFailedSyncIsAFailedWrite()
    {
        QFETCH(QString, call);
        QFETCH(int, passing);
        const bool fresh = call == QLatin1String("append new");
        const QByteArray before = "start=0\n";
        if (!fresh)
            durable("f", before);
        const QByteArray bytes = "start=1\nseen=1\n";
        QString error;
        m_fs.failNextFsyncs(1, passing);
        bool ok = false;
        if (call == QLatin1String("replace"))
            ok = synced::replace(file("f"), bytes, &error);
        else if (call == QLatin1String("remove"))
            ok = synced::remove(file("f"), &error);
        else
            ok = synced::append(file("f"), bytes, &error);
        QCOMPARE(m_fs.failedSyncs(), 1); // the sync meant to fail was made, and failed
        QVERIFY2(!ok, "the writer said a write was safe after a failed sync");
        QVERIFY2(error.contains(QStringLiteral("Input/output error")), qPrintable(error));
        QVERIFY(!QFile::exists(file("f.new")));
        if (call.startsWith(QLatin1String("append")))
            QCOMPARE(read(file("f")), fresh ? std::nullopt : std::optional(before));
        cut();
        QCOMPARE(read(file("f")), fresh ? std::nullopt : std::optional(before));
    }
};

TALLICOR_TEST_MAIN_CORE(TestSyncedFile)
#include "test_syncedfile.moc"
