// tools/install.sh for real, with HOME and the XDG folders pointed at a temporary home: what an
// installation puts where, what a second installation and an uninstallation keep, and that the
// desktop's own launcher starts the installed program.
#include "db/Schema.h"
#include "gui/common/Icons.h"
#include "support/TestMain.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <csignal>

namespace {

// Edge lengths in pixels. An icon lies in a folder named after its size, so 48 is looked for in
// 48x48/apps.
constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};
// Files expected directly in the installation folder, beside the bundled data and the database.
const QStringList kPrograms = {QStringLiteral("tallicor"), QStringLiteral("libPellwickMon.so"), QStringLiteral("tallicor-line"),
                               QStringLiteral("tallicor-mkdb"), QStringLiteral("tallicor-report")};
// Relative to the installation folder, so callers join it to a prefix or run with that folder as
// the working directory.
const QString kDatabase = QStringLiteral("Modem Calls.mdb");

// A missing or unreadable file gives the same empty array as an empty one. Where that difference
// matters, the caller must check for it, as the uninstall test does before it compares the call
// log.
QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces the whole file, and gives true only if the open succeeded and the full length was
// accepted.
bool write(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

} // namespace

// Runs the real install script as a child process and judges it by its exit code, its messages and
// the files it leaves. Qt Test calls initTestCase() once, then init() before each test slot, so a
// test begins with an empty home and can't see what another one installed. Path helpers and env()
// both build on m_home, which keeps the places the script writes to and the places the checks look
// at the same.
class TestInstall : public QObject
{
    Q_OBJECT
private:
    // Root of the source tree, read from the environment at run time. It supplies both the script
    // and the shipped files that installed ones are compared with.
    QString m_source;
    // Fixed at compile time and handed to the script through the environment by env().
    QString m_buildDir;
    // Replaced by init(). The directory and what was installed in it are deleted when the old
    // object goes.
    std::unique_ptr<QTemporaryDir> m_home;

    QString home() const { return m_home->path(); }
    QString defaultPrefix() const { return home() + QStringLiteral("/.local/share/tallicor"); }
    QString launcher() const { return home() + QStringLiteral("/.local/share/applications/tallicor.desktop"); }
    QString autostart() const { return home() + QStringLiteral("/.config/autostart/tallicor.desktop"); }
    // For example, size 48x48 with ext png gives
    // .local/share/icons/hicolor/48x48/apps/tallicor.png under the home, and scalable with svg
    // gives the vector file.
    QString icon(const QString& size, const QString& ext) const
    {
        return home() + QStringLiteral("/.local/share/icons/hicolor/%1/apps/tallicor.%2").arg(size, ext);
    }
    QString shipped(const QString& name) const { return m_source + QStringLiteral("/data/bundle/") + name; }

    // Starts from the caller's environment so that PATH and the like still work, then redirects
    // only what decides where files go.
    QProcessEnvironment env() const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("HOME"), home());
        // With these two unset, the XDG defaults below HOME apply, which are the folders that
        // launcher(), autostart() and icon() name. A value left over from the developer's session
        // would send the files into the real desktop.
        for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"})
            e.remove(QLatin1String(v));
        e.insert(QStringLiteral("TALLICOR_BUILD_DIR"), m_buildDir);
        return e;
    }

    // Runs the script with the given arguments, the first being the command, and returns its
    // output and error text merged, so a failed check can print the full story. The exit code is
    // optional; -1 stands for a script that crashed or was killed.
    QString install(const QStringList& args, int* exitCode = nullptr)
    {
        QProcess p;
        p.setProcessEnvironment(env());
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("bash"), QStringList{m_source + QStringLiteral("/tools/install.sh")} + args);
        // A script still running after a minute is killed. The second wait then collects the
        // killed process, so that exitStatus() below is final; after a normal end it returns at
        // once.
        if (!p.waitForFinished(60000))
            p.kill();
        p.waitForFinished();
        if (exitCode)
            *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        return QString::fromUtf8(p.readAll());
    }

    // The desktop's own check of an entry; a clean entry gives no output at all.
    static QString validate(const QString& entry)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("desktop-file-validate"), {entry});
        p.waitForFinished(30000);
        // A failing exit code adds text of its own, so comparing with an empty string demands both
        // silence and success.
        return QString::fromUtf8(p.readAll()) + (p.exitCode() == 0 ? QString() : QStringLiteral("(failed)"));
    }

private slots:
    // A skip here skips the whole class, since no test can run without the source tree or the
    // entry checker.
    void initTestCase()
    {
        m_source = qEnvironmentVariable("TALLICOR_SOURCE_DIR");
        if (m_source.isEmpty())
            QSKIP("TALLICOR_SOURCE_DIR is not set");
        m_buildDir = QStringLiteral(TALLICOR_BUILD_DIR);
        if (QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty())
            QSKIP("desktop-file-validate is not installed (package desktop-file-utils)");
    }
    void init()
    {
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid());
    }

    void installPutsEverythingInPlace()
    {
        int rc = -1;
        const QString said = install({QStringLiteral("install")}, &rc);
        QVERIFY2(rc == 0, qPrintable(said));
        QVERIFY2(said.contains(QStringLiteral("Installed Tallicor in ") + defaultPrefix()), qPrintable(said));

        for (const QString& f : kPrograms)
            QVERIFY2(QFileInfo(defaultPrefix() + QLatin1Char('/') + f).isExecutable() || f.endsWith(QLatin1String(".so")), qPrintable(f));
        // Byte for byte, and taken from the folder listing, so a newly bundled file is covered
        // without a change here.
        for (const QString& f : QDir(m_source + QStringLiteral("/data/bundle")).entryList(QDir::Files))
            QCOMPARE(contents(defaultPrefix() + QLatin1Char('/') + f), contents(shipped(f)));
        QCOMPARE(tallicor::schema::checkDatabase(defaultPrefix() + QLatin1Char('/') + kDatabase), QString());
        // The call log is the user's alone, though the folders above it are open to all.
        QCOMPARE(QFileInfo(defaultPrefix()).permissions() & 0x0777, QFileDevice::Permissions(0x0700));
        QCOMPARE(QFileInfo(defaultPrefix() + QLatin1Char('/') + kDatabase).permissions() & 0x0777,
                 QFileDevice::Permissions(0x0600));
        // The installed tallicor-mkdb runs from its folder and refuses to make a database over one.
        {
            const QByteArray before = contents(defaultPrefix() + QLatin1Char('/') + kDatabase);
            QProcess mkdb;
            mkdb.setWorkingDirectory(defaultPrefix());
            // The name is relative, so it is the working directory set above that makes it mean
            // the installed database.
            mkdb.start(defaultPrefix() + QStringLiteral("/tallicor-mkdb"), {kDatabase});
            QVERIFY(mkdb.waitForFinished(30000));
            QCOMPARE(mkdb.exitCode(), 1);
            QVERIFY(mkdb.readAllStandardError().contains("already exists"));
            QCOMPARE(contents(defaultPrefix() + QLatin1Char('/') + kDatabase), before);
        }

        for (const QString& entry : {launcher(), autostart()}) {
            QCOMPARE(validate(entry), QString());
            const QString text = QString::fromUtf8(contents(entry));
            // The menu's start shows the window; the start at log-in stays in the notification area.
            const QString show = entry == launcher() ? QStringLiteral(" --show") : QString();
            // The newlines on both sides make this match a whole line, so a stray argument after
            // the command would fail. The quotes around the path are part of what is expected.
            QVERIFY2(text.contains(QStringLiteral("\nExec=\"%1/tallicor\"%2\n").arg(defaultPrefix(), show)),
                     qPrintable(text));
            QVERIFY(text.contains(QStringLiteral("\nIcon=tallicor\n")));
            QVERIFY(text.contains(QStringLiteral("\nName=Tallicor\n")));
        }

        // The icon is the tray's picture: the same painting at every size, and as SVG.
        for (int size : kIconSizes) {
            const QImage png(icon(QStringLiteral("%1x%1").arg(size), QStringLiteral("png")));
            QCOMPARE(png.size(), QSize(size, size));
            // These two sizes are compared pixel for pixel with the icon the program paints. Both
            // sides are converted first, because images in different formats don't compare as
            // equal.
            if (size == 16 || size == 32)
                QCOMPARE(png.convertToFormat(QImage::Format_ARGB32),
                         tallicor::icons::wristWatch().pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32));
        }
        QSvgRenderer svg(icon(QStringLiteral("scalable"), QStringLiteral("svg")));
        QVERIFY(svg.isValid());
        QImage drawn(64, 64, QImage::Format_ARGB32);
        // A new QImage holds uninitialised memory, and the painting leaves the background
        // untouched, so its alpha must be set to zero first.
        drawn.fill(Qt::transparent);
        {
            // The inner block ends the painter before the image is read.
            QPainter p(&drawn);
            svg.render(&p);
        }
        const QImage png64(icon(QStringLiteral("64x64"), QStringLiteral("png")));
        // Rendered apart, the two agree but for the odd pixel along the edges.
        int differ = 0;
        // Only opacity is compared, not colour. A pixel counts when its alpha differs by more than
        // 128: 255 against 100 counts, 200 against 100 doesn't. Fewer than 64 of the 4096 pixels
        // may do so.
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                differ += qAbs(qAlpha(drawn.pixel(x, y)) - qAlpha(png64.pixel(x, y))) > 128;
        QVERIFY2(differ < 64, qPrintable(QString::number(differ)));
    }

    // Prepares one case of each kind between two installations: a call in the database, a settings
    // file, an edited template, an outdated but unedited template, and a deleted program. The
    // first three must survive; the last two must be brought up to date.
    void secondInstallKeepsWhatTheUserHas()
    {
        QVERIFY(install({QStringLiteral("install")}).contains(QLatin1String("Installed")));
        const QString prefix = defaultPrefix();
        {
            // A call in the log.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("calls"));
            db.setDatabaseName(prefix + QLatin1Char('/') + kDatabase);
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.prepare(QStringLiteral("INSERT INTO OutBoundData (Name, TypeOfCall) VALUES (?, ?)")));
            q.addBindValue(QStringLiteral("Ann"));
            q.addBindValue(QStringLiteral("Business"));
            QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        }
        // The connection may only be removed once the database and query objects are gone, hence
        // the block above. The file is read after that, when the new row is in it and nothing
        // holds it open.
        QSqlDatabase::removeDatabase(QStringLiteral("calls"));
        const QByteArray calls = contents(prefix + QLatin1Char('/') + kDatabase);
        const QByteArray ini = "[PellwickMon]\nline=simulated\n";
        QVERIFY(write(prefix + QStringLiteral("/PellwickMon.ini"), ini));
        const QByteArray template_ = contents(shipped(QStringLiteral("All by Date.rpt"))) + "# my own line\n";
        QVERIFY(write(prefix + QStringLiteral("/All by Date.rpt"), template_));
        // A template the user left alone, as an older version shipped it.
        const QByteArray older = "report: Calls, as they were\ncolumn: Name | Name | 20 | text\n";
        QVERIFY(write(prefix + QStringLiteral("/ocxmdb.rpt"), older));
        QString manifest = QString::fromUtf8(contents(prefix + QStringLiteral("/.tallicor-installed")));
        // A manifest line is a SHA-256 in hex, a tab and the file name. Putting the older
        // content's hash there makes the file match its record, which is what sets it apart from
        // the edited template, whose record no longer fits.
        manifest.replace(QRegularExpression(QStringLiteral("^[0-9a-f]+\\tocxmdb\\.rpt$"), QRegularExpression::MultilineOption),
                         QString::fromLatin1(QCryptographicHash::hash(older, QCryptographicHash::Sha256).toHex())
                             + QStringLiteral("\tocxmdb.rpt"));
        QVERIFY(write(prefix + QStringLiteral("/.tallicor-installed"), manifest.toUtf8()));
        QVERIFY(QFile::remove(prefix + QStringLiteral("/tallicor")));

        int rc = -1;
        const QString said = install({QStringLiteral("install")}, &rc);
        QVERIFY2(rc == 0, qPrintable(said));
        QVERIFY(QFileInfo(prefix + QStringLiteral("/tallicor")).isExecutable());
        QCOMPARE(contents(prefix + QLatin1Char('/') + kDatabase), calls);
        QCOMPARE(contents(prefix + QStringLiteral("/PellwickMon.ini")), ini);
        QCOMPARE(contents(prefix + QStringLiteral("/All by Date.rpt")), template_);
        QCOMPARE(contents(prefix + QStringLiteral("/ocxmdb.rpt")), contents(shipped(QStringLiteral("ocxmdb.rpt"))));
        QVERIFY2(said.contains(QLatin1String("kept your changed All by Date.rpt")), qPrintable(said));
        QVERIFY2(said.contains(QLatin1String("kept your changed PellwickMon.ini")), qPrintable(said));
        // An untouched template is replaced without a word, and the existing database must not be
        // announced as new.
        QVERIFY2(!said.contains(QLatin1String("ocxmdb.rpt")) && !said.contains(QLatin1String("new call database")), qPrintable(said));

        // Still the user's at the next installation too.
        QVERIFY(install({QStringLiteral("install")}).contains(QLatin1String("kept your changed All by Date.rpt")));
        // The second run must not have recorded the edited text as the shipped one, or this run
        // would take the file for untouched and replace it.
        QCOMPARE(contents(prefix + QStringLiteral("/All by Date.rpt")), template_);
    }

    void uninstallKeepsTheCallLogAndChangedFiles()
    {
        QVERIFY(install({QStringLiteral("install")}).contains(QLatin1String("Installed")));
        const QString prefix = defaultPrefix();
        const QByteArray calls = contents(prefix + QLatin1Char('/') + kDatabase);
        QVERIFY(!calls.isEmpty());
        const QByteArray changed = "report: Mine\ncolumn: Name | Name | 20 | text\n";
        QVERIFY(write(prefix + QStringLiteral("/All by Name.rpt"), changed));

        int rc = -1;
        const QString said = install({QStringLiteral("uninstall")}, &rc);
        QVERIFY2(rc == 0, qPrintable(said));
        for (const QString& gone : {launcher(), autostart(), icon(QStringLiteral("scalable"), QStringLiteral("svg")),
                                    icon(QStringLiteral("48x48"), QStringLiteral("png")), prefix + QStringLiteral("/.tallicor-installed")})
            QVERIFY2(!QFileInfo::exists(gone), qPrintable(gone));
        // Hidden files are listed too, so a forgotten dot file would show up. The comparison is
        // with the exact list, and sorting makes it independent of the directory's order.
        QStringList left = QDir(prefix).entryList(QDir::Files | QDir::Hidden);
        left.sort();
        QCOMPARE(left, (QStringList{QStringLiteral("All by Name.rpt"), kDatabase}));
        QCOMPARE(contents(prefix + QLatin1Char('/') + kDatabase), calls);
        QCOMPARE(contents(prefix + QStringLiteral("/All by Name.rpt")), changed);
        QVERIFY2(said.contains(QStringLiteral("Kept in %1:").arg(prefix)), qPrintable(said));
        QVERIFY2(said.contains(QStringLiteral("Modem Calls.mdb (your call log")), qPrintable(said));
        QVERIFY2(said.contains(QStringLiteral("All by Name.rpt (changed")), qPrintable(said));

        // Nothing more to remove; the kept files stay.
        QVERIFY(install({QStringLiteral("uninstall")}).contains(QLatin1String("not installed")));
        QCOMPARE(contents(prefix + QLatin1Char('/') + kDatabase), calls);
    }

    // A folder of any name: the desktop's own launcher finds the program there, and uninstall
    // finds the folder from the launcher.
    void launcherStartsTheProgramInAnyFolder()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("gio")).isEmpty())
            QSKIP("gio is not installed (package libglib2.0-bin)");
        // These characters have a meaning of their own inside a quoted Exec value or in a shell.
        // The folder name must come through literally, with $HOME not expanded and a single
        // backslash before "more".
        const QString prefix = home() + QStringLiteral("/Call log $HOME \"one\" `two` & \\more");
        int rc = -1;
        const QString said = install({QStringLiteral("install"), QStringLiteral("--prefix"), prefix}, &rc);
        QVERIFY2(rc == 0, qPrintable(said));
        QCOMPARE(validate(launcher()), QString());
        QCOMPARE(validate(autostart()), QString());

        QTemporaryDir runtime;
        QProcessEnvironment e = env();
        // Lets the program run without a display. The private runtime folder keeps its lock apart
        // from that of a copy the user may have running.
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        e.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        QProcess gio;
        gio.setProcessEnvironment(e);
        // The program inherits the output: a file, since a pipe closed behind it would end it.
        const QString output = runtime.filePath(QStringLiteral("output"));
        gio.setStandardOutputFile(output);
        gio.setStandardErrorFile(output);
        // The autostart entry has no --show. gio ends by itself after launching, while the program
        // goes on running.
        gio.start(QStringLiteral("gio"), {QStringLiteral("launch"), autostart()});
        QVERIFY(gio.waitForFinished(30000));
        QVERIFY2(gio.exitCode() == 0, contents(output).constData());
        // The program holds its lock once it runs; the lock names its process.
        const QString lock = runtime.filePath(QStringLiteral("tallicor-%1.lock").arg(getuid()));
        // Waiting for the newline, not just for the file, makes sure the first line is complete
        // and the process number isn't read half written.
        QTRY_VERIFY_WITH_TIMEOUT(contents(lock).contains('\n'), 15000);
        const qint64 pid = contents(lock).split('\n').value(0).toLongLong();
        // Needed before the signal below: text that isn't a number converts to 0, and kill() with
        // 0 or a negative number addresses whole groups of processes.
        QVERIFY(pid > 0);
        // Both links vanish with the process, so they are read before it is told to end. They are
        // compared only after it has gone, so that a mismatch doesn't leave the program running.
        const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
        const QString cwd = QFile::symLinkTarget(QStringLiteral("/proc/%1/cwd").arg(pid));
        ::kill(pid_t(pid), SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(QStringLiteral("/proc/%1/exe").arg(pid)), 15000);
        QCOMPARE(exe, prefix + QStringLiteral("/tallicor"));
        QCOMPARE(cwd, prefix);

        // No --prefix is given here: the script has to recover the folder, with its special
        // characters, from the entry it wrote.
        const QString removed = install({QStringLiteral("uninstall")}, &rc);
        QVERIFY2(rc == 0 && removed.contains(QStringLiteral("Kept in %1:").arg(prefix)), qPrintable(removed));
        QVERIFY(!QFileInfo::exists(prefix + QStringLiteral("/tallicor")));
    }

    // In a desktop entry's Exec line a percent sign introduces a field code. The script must
    // refuse such a folder with exit code 1 before it creates anything, so neither the folder nor
    // the launcher may exist afterwards.
    void folderNoEntryCanNameIsRefused()
    {
        int rc = -1;
        const QString prefix = home() + QStringLiteral("/100% calls");
        const QString said = install({QStringLiteral("install"), QStringLiteral("--prefix"), prefix}, &rc);
        QCOMPARE(rc, 1);
        QVERIFY2(said.contains(QStringLiteral("the folder \"%1\" holds a %").arg(prefix)), qPrintable(said));
        QVERIFY(!QFileInfo::exists(prefix));
        QVERIFY(!QFileInfo::exists(launcher()));
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so its generated moc code has to be included
// here, after the class is complete.
TALLICOR_TEST_MAIN(TestInstall)
#include "test_install.moc"
