// The central log over TLS, with a certificate authority the test makes with openssl: the
// machine checks the server's certificate and name (sslmode=verify-full), and a server it
// cannot trust gets no call.
#include "CentralFixture.h"
#include "central/Sender.h"
#include "support/TestMain.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace tallicor::central;

// The certificates, the server and the password file are made once in initTestCase and shared by
// all the data rows; each row has its own local call database and starts with an empty calls table
// on the server.
class TestCentralTls : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<PgServer> m_server;
    QString m_passFile;

    QString file(const QString& name) const { return m_dir.filePath(name); }

    // Runs in m_dir, so the bare file names in the arguments land in the temporary directory. A
    // program that does not start, takes over a minute or exits with an error gives false, with
    // its output in the warning.
    bool openssl(const QStringList& args)
    {
        QProcess p;
        // The openssl program reports errors on standard error, which readAll would otherwise
        // leave out.
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.setWorkingDirectory(m_dir.path());
        p.start(QStringLiteral("openssl"), args);
        if (!p.waitForFinished(60000) || p.exitCode() != 0) {
            qWarning("openssl %s: %s", qPrintable(args.join(QLatin1Char(' '))), p.readAll().constData());
            return false;
        }
        return true;
    }

    // A certificate authority named name, with its key and certificate in NAME.key / NAME.crt.
    bool makeAuthority(const QString& name)
    {
        // With -x509 the certificate is signed by its own key, and -nodes leaves that key without
        // a passphrase, so nothing waits for input.
        return openssl({ QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
            QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"),
            QStringLiteral("-subj"), QStringLiteral("/CN=%1").arg(name), QStringLiteral("-keyout"),
            name + QStringLiteral(".key"), QStringLiteral("-out"), name + QStringLiteral(".crt") });
    }

    QString conninfo(const QString& root, const QString& host) const
    {
        // libpq connects to hostaddr but checks the certificate against host, so "db.invalid"
        // reaches the same server without a name lookup and fails on the name alone. The two paths
        // are filled in by one arg call, so a percent sign in the first is not taken for a
        // placeholder.
        return QStringLiteral("host=%1 hostaddr=127.0.0.1 port=%2 dbname=postgres user=alpha passfile='%3' "
                              "sslmode=verify-full sslrootcert='%4'")
            .arg(host)
            .arg(m_server->port())
            .arg(m_passFile, file(root));
    }

private slots:
    void initTestCase()
    {
        // A skip here skips the whole run.
        SKIP_WITHOUT_POSTGRES();
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
            QSKIP("openssl is not installed here (tools/build.sh test installs it)");
        QVERIFY(m_dir.isValid());
        QVERIFY(makeAuthority(QStringLiteral("ca")));
        QVERIFY(makeAuthority(QStringLiteral("stranger")));
        // The name goes in by an extension file because x509 -req does not by default copy
        // extensions from the request.
        QFile ext(file(QStringLiteral("server.ext")));
        QVERIFY(ext.open(QIODevice::WriteOnly));
        ext.write("subjectAltName=DNS:localhost\n");
        ext.close();
        QVERIFY(openssl(
            { QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
                QStringLiteral("-subj"), QStringLiteral("/CN=localhost"), QStringLiteral("-keyout"),
                QStringLiteral("server.key"), QStringLiteral("-out"), QStringLiteral("server.csr") }));
        // Only "ca" signs the server's certificate; "stranger" is an equally well-formed authority
        // that did not.
        QVERIFY(openssl({ QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
            QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.crt"), QStringLiteral("-CAkey"),
            QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("2"),
            QStringLiteral("-extfile"), QStringLiteral("server.ext"), QStringLiteral("-out"),
            QStringLiteral("server.crt") }));
        // The certificate files must exist by now, and the server must be running before the
        // schema, the machine and its password can be set up.
        m_server = std::make_unique<PgServer>();
        m_server->useTls(file(QStringLiteral("server.crt")), file(QStringLiteral("server.key")));
        QString error;
        QVERIFY2(m_server->start(&error), qPrintable(error));
        PgLink admin;
        QStringList done;
        QVERIFY(admin.open(m_server->adminConninfo()));
        QVERIFY2(initialize(admin, &done, &error), qPrintable(error));
        QVERIFY2(addMachine(admin, QStringLiteral("alpha"), &error), qPrintable(error));
        QVERIFY(m_server->setPassword(QStringLiteral("alpha"), QStringLiteral("pw-alpha"), &error));
        m_passFile = PgServer::writePassFile(
            m_dir.path(), { { QStringLiteral("alpha"), QStringLiteral("pw-alpha") } }, m_server->port());
    }

    // Only a server whose certificate the given authority signed, for the name asked for, gets
    // the calls; the connection they go over is encrypted.
    void onlyTheTrustedServerGetsCalls_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("delivered");
        QTest::newRow("its authority, its name") << "ca.crt"
                                                 << "localhost" << true;
        QTest::newRow("another authority") << "stranger.crt"
                                           << "localhost" << false;
        QTest::newRow("another name") << "ca.crt"
                                      << "db.invalid" << false;
    }
    void onlyTheTrustedServerGetsCalls()
    {
        QFETCH(QString, root);
        QFETCH(QString, host);
        QFETCH(bool, delivered);
        // The first row leaves three calls on the server, which would spoil the count of 0 that
        // the later rows expect.
        QVERIFY(m_server->exec(QStringLiteral("TRUNCATE tallicor.calls")));
        TestDatabase db;
        QVERIFY(addCalls(db, 0, 3));
        qint64 count = 0;
        QString error;
        // Joining must succeed in the refused rows too: the untrusted server is to show up at
        // delivery, not here.
        QVERIFY(join(db.path(), conninfo(root, host), QStringLiteral("alpha"), &count, &error));
        Sender sender(db.path());
        const Sender::Outcome o = sender.deliver();
        QCOMPARE(o.ok, delivered);
        // The calls are in one place or the other: three on the server and none queued, or none
        // there and three still waiting.
        QCOMPARE(m_server->scalar(QStringLiteral("SELECT count(*) FROM tallicor.calls")).toInt(), delivered ? 3 : 0);
        QCOMPARE(queued(db), delivered ? 0 : 3);
        if (delivered) {
            PgLink link;
            QVERIFY2(link.open(conninfo(root, host)), qPrintable(link.error()));
            // The view has a row for each connection, so the query picks its own by process
            // number. This is a new link with the same settings as the sender's.
            QCOMPARE(link.scalar(QStringLiteral("SELECT ssl::text FROM pg_stat_ssl WHERE pid = pg_backend_pid()"))
                         .toString(),
                QStringLiteral("true"));
        } else {
            // The message must speak of the certificate, so a login refused for another reason
            // does not pass.
            QCOMPARE(o.fault, Fault::Login);
            QVERIFY2(o.error.contains(QLatin1String("certificate")), qPrintable(o.error));
        }
    }

    // Also correct after a skipped set-up, when there is no server to reset.
    void cleanupTestCase() { m_server.reset(); }
};

TALLICOR_TEST_MAIN_CORE(TestCentralTls)
#include "test_central_tls.moc"
