/*
 * Checks how the path of the help file is put together. A table of folders goes through
 * helpFilePathFor and its results are compared as plain text; the second test clears the stored
 * path, runs SetUpHelp from another current folder and reads the outcome back through
 * helpFilePath.
 */
#include "info/HelpFile.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace tallicor;

class TestHelpPath : public QObject
{
    Q_OBJECT
private slots:
    void pathFor_data()
    {
        QTest::addColumn<QString>("dir");
        QTest::addColumn<QString>("expected");
        QTest::newRow("root") << "/" << "/TALLIC~1.HLP";
        QTest::newRow("below the root") << "/opt/tallicor" << "/opt/tallicor/TALLIC~1.HLP";
        QTest::newRow("deeper, with a blank") << "/home/ann/Modem Calls/bin" << "/home/ann/Modem Calls/bin/TALLIC~1.HLP";
        QTest::newRow("closing separator kept single") << "/opt/tallicor/" << "/opt/tallicor/TALLIC~1.HLP";
        QTest::newRow("drive root") << "C:/" << "C:/TALLIC~1.HLP";
        // A closing backslash counts as a separator too, so no slash is put between it and the
        // name.
        QTest::newRow("drive root, backslash") << "C:\\" << "C:\\TALLIC~1.HLP";
        QTest::newRow("below a drive") << "C:/APPS" << "C:/APPS/TALLIC~1.HLP";
        QTest::newRow("empty stays relative") << "" << "TALLIC~1.HLP";
    }
    void pathFor()
    {
        QFETCH(QString, dir);
        QFETCH(QString, expected);
        QCOMPARE(helpFilePathFor(dir), expected);
    }

    // The help file is named from the program's folder, not from wherever it was started.
    void setUpHelpUsesTheProgramsFolder()
    {
        QTemporaryDir elsewhere;
        QVERIFY(elsewhere.isValid());
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(elsewhere.path()));
        setHelpFilePath(QString());

        SetUpHelp();
        // Restored before the checks: a failing one returns from the function at once, which would
        // leave the process in a folder that is about to be deleted.
        QDir::setCurrent(before);

        const QFileInfo help(helpFilePath());
        QCOMPARE(help.fileName(), QStringLiteral("TALLIC~1.HLP"));
        QVERIFY(help.isAbsolute());
        QCOMPARE(help.absolutePath(), QCoreApplication::applicationDirPath());
        QVERIFY(!helpFilePath().contains(QStringLiteral("//")));
    }
};

TALLICOR_TEST_MAIN_CORE(TestHelpPath)
#include "test_helppath.moc"
