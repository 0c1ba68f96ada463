// tools/build.sh's answers before it installs or builds anything: a wrong command, no display,
// no way to install the packages, a build folder of another user. The script is copied into a
// folder of its own and given a build folder that must stay untouched.
#include "support/Privileges.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

struct Result
{
    // A process that crashed or was killed has no exit code of its own; -1 lies outside the 0 to
    // 255 a script can return, so it matches no expected code.
    int exitCode = -1;
    QString out;
    QString err;
};

} // namespace

// initTestCase has to fill m_script and m_build before run and baseEnv are of use. A test takes
// baseEnv, changes what its case needs, hands it to run and checks the Result; cleanup then looks
// at m_build. The tests share m_dir, so what one leaves there the next one sees.
class TestSetupScript : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QString m_script;
    QString m_build;

    Result run(const QStringList& args, const QProcessEnvironment& env, bool asNobody = false)
    {
        QProcess p;
        p.setProcessEnvironment(env);
        if (asNobody) {
            // Runs in the forked child before bash replaces it, so only the script loses its
            // rights. _exit ends the child without the exit handlers copied from the test program,
            // and 99 is no code the tests expect, so a failed switch fails the test instead of
            // running the script as root.
            p.setChildProcessModifier([] {
                if (!testsupport::becomeNobody())
                    _exit(99);
            });
        }
        p.start(QStringLiteral("bash"), QStringList{m_script} + args);
        // A script that reads its input gets end of file at once instead of waiting for an answer
        // until the timeout.
        p.closeWriteChannel();
        // A script still running after 30 seconds is killed; the second wait collects it, so the
        // exit status read below is final and gives -1.
        if (!p.waitForFinished(30000))
            p.kill();
        p.waitForFinished();
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }

    QProcessEnvironment baseEnv() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TALLICOR_BUILD_DIR"), m_build);
        return env;
    }

    // A dpkg database with nothing installed: every package the script wants is missing.
    QString emptyDpkg()
    {
        const QString admin = m_dir.filePath(QStringLiteral("dpkg"));
        QDir().mkpath(admin + QStringLiteral("/info"));
        QDir().mkpath(admin + QStringLiteral("/updates"));
        QFile status(admin + QStringLiteral("/status"));
        // WriteOnly creates the file, or empties the one an earlier test made, so repeated calls
        // give the same empty database.
        status.open(QIODevice::WriteOnly);
        return admin;
    }

    // The system's programs without sudo.
    QString pathWithoutSudo()
    {
        const QString bin = m_dir.filePath(QStringLiteral("bin"));
        QDir().mkpath(bin);
        for (const char* dir : {"/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
            for (const QFileInfo& f : QDir(QLatin1String(dir)).entryInfoList(QDir::Files | QDir::Executable)) {
                // Making a link fails where the name exists, so the first folder holding a program
                // wins: one in both /usr/local/bin and /usr/bin comes from /usr/local/bin. Where
                // /bin is itself a link to /usr/bin, its files are passed over the same way.
                if (f.fileName() != QLatin1String("sudo"))
                    QFile::link(f.absoluteFilePath(), bin + QLatin1Char('/') + f.fileName());
            }
        }
        return bin;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString source = qEnvironmentVariable("TALLICOR_SOURCE_DIR");
        if (source.isEmpty())
            QSKIP("TALLICOR_SOURCE_DIR is not set");
        // Open to "nobody" too, for the checks run as another user than root.
        QFile::setPermissions(m_dir.path(), QFileDevice::Permissions(0x7755));
        QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("tools")));
        m_script = m_dir.filePath(QStringLiteral("tools/build.sh"));
        QVERIFY(QFile::copy(source + QStringLiteral("/tools/build.sh"), m_script));
        m_build = m_dir.filePath(QStringLiteral("build"));
    }

    // QtTest calls this after each test and each data row, so a test that makes m_build itself has
    // to remove it before returning, even when it fails.
    void cleanup() { QVERIFY2(!QFileInfo::exists(m_build), "the script made its build folder"); }

    void wrongCommandPrintsTheUsage_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("missing") << QStringList() << 2;
        // One letter more than the real command "test", so matching by prefix would wrongly accept
        // it.
        QTest::newRow("misspelt") << QStringList{QStringLiteral("tests")} << 2;
        QTest::newRow("one too many") << QStringList{QStringLiteral("run"), QStringLiteral("now")} << 2;
        QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << 0;
    }
    void wrongCommandPrintsTheUsage()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QProcessEnvironment env = baseEnv();
        // Were anything installed, this database would make every package missing.
        env.insert(QStringLiteral("DPKG_ADMINDIR"), emptyDpkg());
        const Result r = run(args, env);
        QCOMPARE(r.exitCode, exitCode);
        // Asked for with --help, the usage is the answer and belongs on standard output; after a
        // mistake it goes to standard error.
        const QString usage = exitCode == 0 ? r.out : r.err;
        QVERIFY2(usage.startsWith(QLatin1String("usage: tools/build.sh")), qPrintable(r.out + r.err));
        for (const char* command : {"run", "test", "bundle"})
            QVERIFY2(usage.contains(QLatin1String("\n  ") + QLatin1String(command)), command);
        QVERIFY(!(r.out + r.err).contains(QLatin1String("Installing")));
    }

    void runWithoutADisplaySaysSoInOneLine()
    {
        QProcessEnvironment env = baseEnv();
        // QT_QPA_PLATFORM goes too, because it can choose a Qt platform that needs no display,
        // such as offscreen.
        for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QLatin1String(v));
        env.insert(QStringLiteral("DPKG_ADMINDIR"), emptyDpkg());
        const Result r = run({QStringLiteral("run")}, env);
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.out, QString());
        QCOMPARE(r.err.count(QLatin1Char('\n')), 1);
        QVERIFY2(r.err.contains(QLatin1String("no display")), qPrintable(r.err));
    }

    void missingPackagesWithoutSudoAreNamed()
    {
        QProcessEnvironment env = baseEnv();
        env.insert(QStringLiteral("PATH"), pathWithoutSudo());
        env.insert(QStringLiteral("DPKG_ADMINDIR"), emptyDpkg());
        env.insert(QStringLiteral("HOME"), m_dir.path());
        // Root needs no sudo to install, so when root runs the tests the script is handed to
        // "nobody" to reach this case.
        const Result r = run({QStringLiteral("bundle")}, env, geteuid() == 0);
        QCOMPARE(r.exitCode, 1);
        // The PATH holds nothing but the links; this message would mean the script stumbled over
        // some program other than sudo, and the checks below would prove nothing.
        QVERIFY2(!r.err.contains(QLatin1String("command not found")), qPrintable(r.err));
        QVERIFY2(r.err.contains(QLatin1String("no sudo")), qPrintable(r.err));
        for (const char* package : {"cmake", "g++", "qt6-base-dev", "libqt6sql6-sqlite"})
            QVERIFY2(r.err.contains(QLatin1String(package)), package);
        QVERIFY2(r.err.contains(QLatin1String("su -c 'apt-get update && apt-get install --no-install-recommends cmake g++ ")),
            qPrintable(r.err));
        QVERIFY(!r.out.contains(QLatin1String("Installing")));
    }

    // sudo is there but does not let this user in (as root: "nobody", whom no sudoers entry
    // names): the script says so and gives the command to run as root, without asking for a
    // password it cannot be given and without trying to install.
    void sudoThatRefusesGivesTheRootCommand()
    {
        const QString sudo = QStandardPaths::findExecutable(QStringLiteral("sudo"));
        if (sudo.isEmpty())
            QSKIP("sudo is not installed");
        const bool root = geteuid() == 0;
        if (!root) {
            QProcess probe;
            // With -n sudo fails instead of asking for a password. Exit code 0 means it would let
            // the script install for real, so the test must not go on.
            probe.start(sudo, {QStringLiteral("-n"), QStringLiteral("true")});
            QVERIFY(probe.waitForFinished(30000));
            if (probe.exitCode() == 0)
                QSKIP("this user may use sudo without a password, so sudo cannot refuse here");
        }
        QProcessEnvironment env = baseEnv();
        env.insert(QStringLiteral("DPKG_ADMINDIR"), emptyDpkg());
        env.insert(QStringLiteral("HOME"), m_dir.path());
        const Result r = run({QStringLiteral("bundle")}, env, root);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(QLatin1String("sudo does not let this user install them: cmake g++ ")), qPrintable(r.err));
        QVERIFY2(r.err.contains(QLatin1String("Install them as root (su -c 'apt-get update && apt-get install "
                                              "--no-install-recommends cmake g++ ")),
            qPrintable(r.err));
        // Neither a password prompt nor the report of a failed installation may appear: the
        // refusal has to be noticed before installing is tried.
        QVERIFY2(!r.err.contains(QLatin1String("password")) && !r.err.contains(QLatin1String("could not be installed")),
            qPrintable(r.err));
        QCOMPARE(r.err.count(QLatin1Char('\n')), 2);
        QVERIFY(!r.out.contains(QLatin1String("Installing")));
    }

    // A folder no desktop entry can name is refused before anything is installed or built.
    void aPrefixHoldingAPercentIsRefusedFirst()
    {
        QProcessEnvironment env = baseEnv();
        env.insert(QStringLiteral("DPKG_ADMINDIR"), emptyDpkg());
        const QString prefix = m_dir.filePath(QStringLiteral("100% Tallicor"));
        const Result r = run({QStringLiteral("install"), QStringLiteral("--prefix"), prefix}, env);
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.out, QString());
        // arg replaces only %1; the lone % in the sentence is no place marker and stays, as does
        // the one in the inserted prefix.
        QCOMPARE(r.err, QStringLiteral("tools/build.sh install: the folder \"%1\" holds a % or a line break, which a desktop "
                                       "entry cannot name; choose another with --prefix.\n")
                            .arg(prefix));
        QVERIFY(!QFileInfo::exists(prefix));
    }

    void buildFolderOfAnotherUserIsNamed()
    {
        // As root the folder is made here and the script runs as "nobody"; any other user
        // meets a folder of root's that is always there.
        const bool asRoot = geteuid() == 0;
        const QString build = asRoot ? m_build : QStringLiteral("/usr/share/doc");
        // The entry inside keeps the listing below from being empty, so a script that cleared the
        // folder would be noticed.
        if (asRoot)
            QVERIFY(QDir().mkpath(m_build + QStringLiteral("/CMakeFiles")));
        QProcessEnvironment env = baseEnv();
        env.insert(QStringLiteral("TALLICOR_BUILD_DIR"), build);
        env.insert(QStringLiteral("HOME"), m_dir.path());
        const QStringList before = QDir(build).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        const Result r = run({QStringLiteral("bundle")}, env, asRoot);
        const bool untouched = QDir(build).entryList(QDir::AllEntries | QDir::NoDotAndDotDot) == before;
        // Removed before the first check, since a failing check returns at once and would leave
        // m_build for cleanup and later tests to find.
        if (asRoot)
            QDir(m_build).removeRecursively();
        QCOMPARE(r.exitCode, 1);
        QVERIFY(untouched);
        QVERIFY2(r.err.contains(QStringLiteral("%1 belongs to root").arg(build)), qPrintable(r.err));
        QVERIFY2(r.err.contains(QStringLiteral("sudo chown -R ")) && r.err.contains(QStringLiteral(": '%1'").arg(build)),
                 qPrintable(r.err));
        // The user's name is known only in this case; otherwise the check above tests just the
        // text on both sides of it.
        if (asRoot)
            QVERIFY2(r.err.contains(QStringLiteral("sudo chown -R nobody: '%1'").arg(build)), qPrintable(r.err));
        QVERIFY(!r.out.contains(QLatin1String("Installing")));
    }
};

TALLICOR_TEST_MAIN_CORE(TestSetupScript)
#include "test_setup_script.moc"
