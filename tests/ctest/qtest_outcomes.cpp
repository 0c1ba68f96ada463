// A Qt Test run whose outcome is chosen by its one argument: pass, skip-all (the whole run
// skips in initTestCase), skip-one (one case skips, another passes), skip-and-fail, fail.
#include "support/TestMain.h"

namespace {
QByteArray g_outcome;
}

class QtestOutcomes : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (g_outcome == "skip-all")
            QSKIP("nothing here can run on this machine");
    }
    void first()
    {
        if (g_outcome.startsWith("skip-"))
            QSKIP("this case cannot run on this machine");
    }
    void second() { QVERIFY(!g_outcome.endsWith("fail")); }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    g_outcome = argc > 1 ? QByteArray(argv[1]) : QByteArray("pass");
    QtestOutcomes tc;
    return QTest::qExec(&tc, QStringList{QString::fromLocal8Bit(argv[0])});
}
#include "qtest_outcomes.moc"
