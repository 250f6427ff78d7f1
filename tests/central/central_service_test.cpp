// SPDX-License-Identifier: MIT
#include "central_fixture.h"
#include "notify_socket.h"

#include <QFile>

using namespace central_test;

/// orlavid-central started as its unit has systemd start it: the state directory, the token as
/// a credential, the notification socket and the watchdog in its environment.
class CentralServiceTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // No settings file of this machine may change what the tests start.
        qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_CONFIG_DIRS", m_dir.filePath(QStringLiteral("site")).toUtf8());
    }

    void runsAsItsUnitStartsIt_data()
    {
        QTest::addColumn<QByteArray>("credential");
        QTest::addColumn<QByteArray>("token"); // empty: the board asks for none
        QTest::newRow("/etc/orlavid/central.token")
            << QByteArray("token-of-the-credential-4567\n") << QByteArray("token-of-the-credential-4567");
        // SetCredential=token:\n stands in when the file does not exist.
        QTest::newRow("no token file") << QByteArray("\n") << QByteArray();
    }

    void runsAsItsUnitStartsIt()
    {
        QFETCH(QByteArray, credential);
        QFETCH(QByteArray, token);
        const QString row =
            QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char('/'), QLatin1Char('_'));
        const QString credentials = m_dir.filePath(QStringLiteral("credentials-") + row);
        const QString state = m_dir.filePath(QStringLiteral("state-") + row);
        QVERIFY(QDir().mkpath(credentials) && QDir().mkpath(state));
        QFile file(credentials + QStringLiteral("/token"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(credential);
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner));

        NotifySocket systemd;
        QVERIFY(systemd.isBound());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CREDENTIALS_DIRECTORY"), credentials);
        env.insert(QStringLiteral("STATE_DIRECTORY"), state);
        env.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("1000000"));
        env.insert(QStringLiteral("QT_ENABLE_REGEXP_JIT"), QStringLiteral("0"));
        CentralProcess central({}, env);
        QVERIFY2(central.waitUntilListening(), qPrintable(central.errors()));

        QList<QByteArray> messages;
        QTRY_VERIFY_WITH_TIMEOUT((messages += systemd.received()).count("WATCHDOG=1") >= 2, Patience);
        QCOMPARE(messages.first(), QByteArray("READY=1"));
        QCOMPARE(messages.count("READY=1"), 1);

        // The default database is in the state directory systemd gives.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(state + QStringLiteral("/central.sqlite")), Patience);
        const QString desks = QStringLiteral("/api/desks");
        if (token.isEmpty()) {
            QCOMPARE(httpGet(central.httpPort, desks).status, 200);
        } else {
            QCOMPARE(httpGet(central.httpPort, desks).status, 401);
            QCOMPARE(httpGet(central.httpPort, desks, {{"Authorization", "Bearer " + token}}).status, 200);
            QVERIFY(!central.errors().contains(QString::fromLatin1(token)));
        }
        // No warning about the token: it is where it belongs.
        static const QRegularExpression tokenWarning(QStringLiteral("warning: .*token"));
        QVERIFY2(!central.errors().contains(tokenWarning), qPrintable(central.errors()));

        QCOMPARE(central.stop(), 0);
        QVERIFY(systemd.received().contains("STOPPING=1"));
    }
};

QTEST_GUILESS_MAIN(CentralServiceTest)
#include "central_service_test.moc"
