// A report file goes where the user meant it: a file is replaced once the new one is whole and
// takes the umask (it is the user's document), a device or a FIFO is written to directly and
// stays what it is, and a symbolic link another user planted in a shared sticky folder is
// refused rather than followed to a file of the user's.
#include "reports/ReportOutput.h"
#include "support/TestMain.h"
#include "support/ThrowawayUser.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using tallicor::OutputFile;

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

bool writeThrough(OutputFile& out, const QByteArray& bytes, QString* error)
{
    if (!out.open(error))
        return false;
    if (out.device()->write(bytes) != bytes.size()) {
        *error = out.device()->errorString();
        return false;
    }
    return out.commit(error);
}

mode_t lmode(const QString& path)
{
    struct stat st{};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

} // namespace

class TestReportOutput : public QObject
{
    Q_OBJECT
private slots:
    void newFileTakesTheUmask_data()
    {
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("mode");
        QTest::newRow("umask 022") << 022 << 0644;
        QTest::newRow("umask 077") << 077 << 0600;
    }
    void newFileTakesTheUmask()
    {
        QFETCH(int, mask);
        QFETCH(int, mode);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("calls.csv"));
        const mode_t old = ::umask(mode_t(mask));
        OutputFile out(path);
        QString error;
        const bool ok = writeThrough(out, "a,b\r\n", &error);
        ::umask(old);
        QVERIFY2(ok, qPrintable(error));
        QVERIFY(!out.isDirect());
        QCOMPARE(readAll(path), QByteArray("a,b\r\n"));
        QCOMPARE(QString::number(lmode(path) & 0777, 8), QString::number(mode, 8));
    }

    // A file already there stays as it was until the new one is whole.
    void fileReplacedOnlyWhenWhole()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("calls.csv"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("old\n") == 4);
        }
        QString error;
        {
            OutputFile out(path);
            QVERIFY2(out.open(&error), qPrintable(error));
            QCOMPARE(out.device()->write("half"), qint64(4));
            out.cancel();
        }
        QCOMPARE(readAll(path), QByteArray("old\n"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("calls.csv")});
        OutputFile again(path);
        QVERIFY2(writeThrough(again, "new\n", &error), qPrintable(error));
        QCOMPARE(readAll(path), QByteArray("new\n"));
    }

    // A device stays a device, whoever writes to it (as root the old way put a file there). As
    // root the device is a null device of the test's own, so that a fault could not replace
    // the machine's /dev/null.
    void deviceIsWrittenDirectly()
    {
        QTemporaryDir dir;
        QString device = QStringLiteral("/dev/null");
        if (::geteuid() == 0) {
            device = dir.filePath(QStringLiteral("null"));
            QCOMPARE(::mknod(QFile::encodeName(device).constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
        }
        OutputFile out(device);
        QString error;
        QVERIFY2(writeThrough(out, QByteArray(100000, 'x'), &error), qPrintable(error));
        QVERIFY(S_ISCHR(lmode(device)));
        QCOMPARE(QFileInfo(device).size(), qint64(0));
        QCOMPARE(QDir(QFileInfo(device).absolutePath()).entryList({QStringLiteral("null?*")}, QDir::AllEntries | QDir::Hidden | QDir::System),
                 QStringList());
    }

    void fifoIsWrittenDirectly()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("pipe"));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        {
            // Nobody reads it: told at once rather than waited on.
            OutputFile out(path);
            QString error;
            QVERIFY(!out.open(&error));
            QVERIFY2(error.contains(QLatin1String("no program is reading from it")), qPrintable(error));
        }
        // A reader that has it open before the report starts.
        const int reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
        OutputFile out(path);
        QString error;
        QVERIFY2(writeThrough(out, "Name,Started\r\n", &error), qPrintable(error));
        char buffer[64] = {};
        const ssize_t n = ::read(reader, buffer, sizeof buffer);
        ::close(reader);
        QCOMPARE(QByteArray(buffer, int(qMax<ssize_t>(n, 0))), QByteArray("Name,Started\r\n"));
        QVERIFY(S_ISFIFO(lmode(path)));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                 QStringList{QStringLiteral("pipe")});
    }

    // A symbolic link in a shared sticky folder: followed when the user made it, or the
    // folder's owner did; refused when another user did. Outside such a folder it is followed.
    void symlinks_data()
    {
        QTest::addColumn<bool>("sticky");
        QTest::addColumn<QString>("linkOwner"); // "self" or "other"
        QTest::addColumn<bool>("followed");
        QTest::newRow("shared folder, another user's link") << true << "other" << false;
        QTest::newRow("shared folder, the user's own link") << true << "self" << true;
        QTest::newRow("folder of the user's, another user's link") << false << "other" << true;
    }
    void symlinks()
    {
        QFETCH(bool, sticky);
        QFETCH(QString, linkOwner);
        QFETCH(bool, followed);
        std::unique_ptr<testsupport::ThrowawayUser> other;
        if (linkOwner == QLatin1String("other")) {
            other = std::make_unique<testsupport::ThrowawayUser>(QStringLiteral("tlcplant"));
            if (!other->problem().isEmpty())
                QSKIP(qPrintable(other->problem()));
        }
        QTemporaryDir dir;
        const QString shared = dir.filePath(QStringLiteral("shared"));
        QVERIFY(QDir().mkdir(shared));
        QCOMPARE(::chmod(QFile::encodeName(shared).constData(), sticky ? 01777 : 0755), 0);
        const QString victim = dir.filePath(QStringLiteral("precious.txt"));
        {
            QFile f(victim);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("the user's own\n") == 15);
        }
        const QString link = shared + QStringLiteral("/x.csv");
        QVERIFY(QFile::link(victim, link));
        if (other)
            QCOMPARE(::lchown(QFile::encodeName(link).constData(), other->uid(), other->gid()), 0);

        OutputFile out(link);
        QString error;
        const bool ok = writeThrough(out, "report\n", &error);
        QCOMPARE(ok, followed);
        QVERIFY(S_ISLNK(lmode(link)));
        if (followed) {
            QCOMPARE(readAll(victim), QByteArray("report\n"));
        } else {
            QVERIFY2(error.contains(QLatin1String("symbolic link that another user made")) && error.contains(shared),
                     qPrintable(error));
            QCOMPARE(readAll(victim), QByteArray("the user's own\n"));
        }
    }
};

TALLICOR_TEST_MAIN_CORE(TestReportOutput)
#include "test_report_output.moc"
