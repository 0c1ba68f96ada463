// The call log is the user's alone: the database, the engine's files beside it and the files
// the program keeps there are read and written by their owner only, and the folder tallicor-mkdb
// makes the database in is entered by its owner only, whatever the umask. A mode the user made
// stricter is kept. A second user of the machine reads none of them.
#include "db/Database.h"
#include "monitor/SyncedFile.h"
#include "support/TestMain.h"
#include "support/ThrowawayUser.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

using namespace tallicor;

namespace {

unsigned modeOf(const QString& path)
{
    struct stat st{};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? unsigned(st.st_mode & 07777) : 01000000;
}

QString octal(unsigned mode)
{
    return QString::number(mode, 8);
}

// The umask of the test process, and so of the programs it starts, for one test.
class Umask
{
public:
    explicit Umask(mode_t mask)
        : m_old(::umask(mask))
    {
    }
    ~Umask() { ::umask(m_old); }

private:
    mode_t m_old;
};

bool writeFile(const QString& path, const QByteArray& bytes, QFile::Permissions permissions)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.setPermissions(permissions);
}

constexpr QFile::Permissions kOpen = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;

} // namespace

class TestFileModes : public QObject
{
    Q_OBJECT
private:
    static void addUmasks()
    {
        QTest::addColumn<int>("mask");
        QTest::newRow("umask 022") << 022;
        QTest::newRow("umask 077") << 077;
        QTest::newRow("umask 002") << 002;
    }

private slots:
    // tallicor-mkdb makes the database 0600 in a folder closed to others; the program's first
    // write makes -wal and -shm with the database's mode.
    void newDatabase_data() { addUmasks(); }
    void newDatabase()
    {
        QFETCH(int, mask);
        const Umask masked{mode_t(mask & 0777)};
        QTemporaryDir dir;
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                                      | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
        const QString path = dir.filePath(QStringLiteral("Modem Calls.mdb"));
        QCOMPARE(QProcess::execute(QStringLiteral(MKDB), {path}), 0);
        QCOMPARE(octal(modeOf(path) & 0777), octal(0600));
        QCOMPARE(octal(modeOf(dir.path()) & 0777), octal(0700));

        QString error;
        {
            QSqlDatabase db = Database::acquire(path, &error);
            QVERIFY2(db.isOpen(), qPrintable(error));
            QVERIFY(QSqlQuery(db).exec(QStringLiteral("INSERT INTO OutBoundData (Name) VALUES ('Ann')")));
            for (const char* suffix : {"-wal", "-shm"})
                QCOMPARE(octal(modeOf(path + QLatin1String(suffix)) & 0777), octal(0600));
        }
        Database::release(path);
    }

    // A database an earlier version left readable by others is closed before the engine makes
    // its files beside it; one the user made stricter stays as it is.
    void existingDatabase_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        QTest::newRow("open to all") << 0644 << 0600;
        QTest::newRow("open to the group") << 0660 << 0600;
        QTest::newRow("already private") << 0600 << 0600;
        QTest::newRow("read-only, by the user's choice") << 0400 << 0400;
    }
    void existingDatabase()
    {
        QFETCH(int, before);
        QFETCH(int, after);
        const Umask masked{022};
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Modem Calls.mdb"));
        QCOMPARE(QProcess::execute(QStringLiteral(MKDB), {path}), 0);
        QVERIFY(writeFile(path + QStringLiteral("-wal"), QByteArray(), kOpen));
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(before)), 0);
        QString error;
        {
            const QSqlDatabase db = Database::acquire(path, &error);
            QVERIFY2(db.isValid(), qPrintable(error));
            // The engine's own file, left by an earlier run, while it is there: the database's mode.
            QCOMPARE(octal(modeOf(path + QStringLiteral("-wal")) & 0777), octal(unsigned(after)));
        }
        Database::release(path);
        QCOMPARE(octal(modeOf(path) & 0777), octal(unsigned(after)));
    }

    // The files the program keeps beside the database: made 0600 whatever the umask, and an
    // older one left readable by others is closed at its next change. The owner keeps writing
    // them beside a database made read-only, since calls wait there while it cannot be written.
    void sideFiles_data()
    {
        QTest::addColumn<int>("mask");
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("existing");
        for (int mask : {022, 077, 0}) {
            for (const char* how : {"replace", "append"}) {
                for (bool existing : {false, true})
                    QTest::addRow("%s, %s, umask %03o", how, existing ? "an older 0644 file" : "new", mask)
                        << mask << QString::fromLatin1(how) << existing;
            }
        }
    }
    void sideFiles()
    {
        QFETCH(int, mask);
        QFETCH(QString, how);
        QFETCH(bool, existing);
        const Umask masked{mode_t(mask)};
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath(QStringLiteral("Modem Calls.mdb")), "db", QFile::ReadOwner));
        const QString path = dir.filePath(QStringLiteral("Modem Calls.mdb.kept.txt"));
        if (existing)
            QVERIFY(writeFile(path, "first\n", kOpen));
        QString error;
        const bool ok = how == QLatin1String("replace") ? synced::replace(path, "call\n", &error)
                                                        : synced::append(path, "call\n", &error);
        QVERIFY2(ok, qPrintable(error));
        QCOMPARE(octal(modeOf(path) & 0777), octal(0600));
        QVERIFY(synced::append(path, "another\n", &error));
        QVERIFY(!QFile::exists(path + QStringLiteral(".new")));
    }

    // A second user of the machine reads neither the database nor a file kept beside it, even
    // where the folder lets them in.
    void anotherUserReadsNothing()
    {
        testsupport::ThrowawayUser other(QStringLiteral("tlcother"));
        if (!other.problem().isEmpty())
            QSKIP(qPrintable(other.problem()));
        const Umask masked{022};
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Modem Calls.mdb"));
        QCOMPARE(QProcess::execute(QStringLiteral(MKDB), {path}), 0);
        QString error;
        QVERIFY(synced::replace(dir.filePath(QStringLiteral("Call in progress.txt")), "Ann\n", &error));
        const QString readable = dir.filePath(QStringLiteral("readable.txt"));
        QVERIFY(writeFile(readable, "x", kOpen));
        // The folder opened on purpose, so that the files' own modes are what is tried.
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                      | QFile::ReadOther | QFile::ExeOther));
        // The check proves something: the same user does read a file left open.
        QCOMPARE(other.run(QStringLiteral("cat"), {readable}), 0);
        for (const QString& file : {path, dir.filePath(QStringLiteral("Call in progress.txt"))}) {
            QByteArray output;
            QVERIFY2(other.run(QStringLiteral("cat"), {file}, &output) != 0, output.constData());
            QVERIFY2(output.contains("Permission denied"), output.constData());
        }
        // A folder tallicor-mkdb made the database in keeps them out altogether.
        QTemporaryDir second;
        QVERIFY(QFile::setPermissions(second.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                         | QFile::ReadOther | QFile::ExeOther));
        QCOMPARE(QProcess::execute(QStringLiteral(MKDB), {second.filePath(QStringLiteral("Modem Calls.mdb"))}), 0);
        QByteArray output;
        QVERIFY(other.run(QStringLiteral("ls"), {second.path()}, &output) != 0);
        QVERIFY2(output.contains("Permission denied"), output.constData());
    }

    // A folder that is not the user's to close, or shared by nature, is left as it is.
    void sharedFolderIsLeftOpen()
    {
        QTemporaryDir dir;
        const QString shared = dir.filePath(QStringLiteral("shared"));
        QVERIFY(QDir().mkdir(shared));
        QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
        QCOMPARE(QProcess::execute(QStringLiteral(MKDB), {shared + QStringLiteral("/Modem Calls.mdb")}), 0);
        QCOMPARE(octal(modeOf(shared)), octal(01777));
        QCOMPARE(octal(modeOf(shared + QStringLiteral("/Modem Calls.mdb")) & 0777), octal(0600));
    }
};

TALLICOR_TEST_MAIN_CORE(TestFileModes)
#include "test_file_modes.moc"
