// The program's own entry points of libpq: with the library there, each call is the library's;
// where it cannot be loaded, each answers as a connection that failed does and says why. The
// program itself starts without libpq among its libraries.
#include "support/TestMain.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <libpq-fe.h>

namespace {

const char* kWithout = "TALLICOR_TEST_WITHOUT_LIBPQ";

} // namespace

class TestLazyPq : public QObject
{
    Q_OBJECT

private slots:
    void callsAreTheLibrarys()
    {
        if (qEnvironmentVariableIsSet(kWithout))
            QSKIP("run without the library, for the test below");
        char* error = nullptr;
        PQconninfoOption* options = PQconninfoParse("host=/nowhere port=5999 dbname=calls", &error);
        QVERIFY(options);
        QVERIFY(!error);
        QString dbname;
        for (PQconninfoOption* o = options; o->keyword; ++o) {
            if (qstrcmp(o->keyword, "dbname") == 0)
                dbname = QString::fromUtf8(o->val);
        }
        PQconninfoFree(options);
        QCOMPARE(dbname, QStringLiteral("calls"));
        QVERIFY(!PQconninfoParse("nonsense", &error));
        QVERIFY2(error && QByteArray(error).contains("missing \"=\""), error);
        PQfreemem(error);

        PGconn* c = PQconnectdb("host=/nonexistent-tallicor-socket port=5999 dbname=x user=x connect_timeout=2");
        QVERIFY(c);
        QCOMPARE(PQstatus(c), CONNECTION_BAD);
        QVERIFY2(QByteArray(PQerrorMessage(c)).contains("/nonexistent-tallicor-socket"), PQerrorMessage(c));
        PQfinish(c);
    }

    // Run again as a child whose library path finds a "libpq.so.5" that is no library.
    void withoutTheLibraryEachCallSaysWhy()
    {
        if (!qEnvironmentVariableIsSet(kWithout)) {
            QTemporaryDir dir;
            QVERIFY(dir.isValid());
            QFile broken(dir.filePath(QStringLiteral("libpq.so.5")));
            QVERIFY(broken.open(QIODevice::WriteOnly) && broken.write("not a library\n") > 0);
            broken.close();
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QString::fromLatin1(kWithout), QStringLiteral("1"));
            env.insert(QStringLiteral("LD_LIBRARY_PATH"), dir.path());
            child.setProcessEnvironment(env);
            child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("withoutTheLibraryEachCallSaysWhy")});
            QVERIFY(child.waitForFinished(60000));
            const QByteArray out = child.readAllStandardOutput() + child.readAllStandardError();
            QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, out.constData());
            QVERIFY2(out.contains("PASS   : TestLazyPq::withoutTheLibraryEachCallSaysWhy()"), out.constData());
            return;
        }
        PGconn* c = PQconnectdb("host=/nowhere dbname=x");
        QVERIFY(!c);
        QCOMPARE(PQstatus(c), CONNECTION_BAD);
        const QByteArray why = PQerrorMessage(c);
        QVERIFY2(why.startsWith("the PostgreSQL client library (libpq.so.5) could not be loaded: "), why.constData());
        QVERIFY2(why.contains("libpq.so.5"), why.constData());
        char* error = nullptr;
        QVERIFY(!PQconninfoParse("host=/nowhere", &error));
        QCOMPARE(QByteArray(error), why);
        PQfreemem(error);
        QVERIFY(!PQgetResult(c));
        QCOMPARE(PQsocket(c), -1);
        PQfinish(c);
        PQclear(nullptr);
    }

    // A libpq function called from the program that has no entry point of its own here brings
    // libpq back among the libraries every start maps; a Qt Network class used again brings Qt
    // Network back, and Kerberos and the proxy library with it.
    void theProgramStartsWithout_data()
    {
        QTest::addColumn<QByteArray>("library");
        QTest::newRow("libpq") << QByteArray("libpq");
        QTest::newRow("Qt Network") << QByteArray("libQt6Network");
    }
    void theProgramStartsWithout()
    {
        QFETCH(QByteArray, library);
        if (qEnvironmentVariableIsSet(kWithout))
            QSKIP("run without the library, for the test above");
        const QString readelf = QStandardPaths::findExecutable(QStringLiteral("readelf"));
        if (readelf.isEmpty())
            QSKIP("readelf (binutils) is not installed to read the program's libraries");
        QProcess p;
        p.start(readelf, {QStringLiteral("-d"), QStringLiteral(TALLICOR_EXE)});
        QVERIFY(p.waitForFinished(60000));
        const QByteArray dynamic = p.readAllStandardOutput();
        QVERIFY2(dynamic.contains("(NEEDED)") && dynamic.contains("libQt6Core"), dynamic.constData());
        QVERIFY2(!dynamic.contains(library), dynamic.constData());
    }
};

TALLICOR_TEST_MAIN_CORE(TestLazyPq)
#include "test_lazy_pq.moc"
