// SPDX-License-Identifier: MIT
#include "service_port.h"

#include <QFile>
#include <QTest>

// Data-driven tests of servicePort, splitHostAndPort and isHostNameOrAddress, each comparing the
// result with the table.
class ServicePortTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void servicePort_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("port"); // -1: no port

        // "echo" must give 7 whether or not the system's services database lists it.
        QTest::newRow("echo, known or not to the system") << QStringLiteral("echo") << 7;
        QTest::newRow("a number") << QStringLiteral("7007") << 7007;
        // Leading zeros are accepted and dropped.
        QTest::newRow("leading zeros") << QStringLiteral("0007") << 7;
        QTest::newRow("the highest port") << QStringLiteral("65535") << 65535;
        QTest::newRow("a name from the services database") << QStringLiteral("http") << 80;
        // Port 0 and anything above 65535 give no port.
        QTest::newRow("port 0") << QStringLiteral("0") << -1;
        QTest::newRow("beyond 65535") << QStringLiteral("65536") << -1;
        // A number far too large for any integer type must still be refused rather than wrap into
        // range.
        QTest::newRow("far beyond") << QStringLiteral("99999999999999999999") << -1;
        // A leading sign is refused in either direction.
        QTest::newRow("a sign") << QStringLiteral("+7") << -1;
        QTest::newRow("negative") << QStringLiteral("-7") << -1;
        QTest::newRow("empty") << QString() << -1;
        QTest::newRow("an unknown name") << QStringLiteral("ehco") << -1;
        // A name with trailing digits matches neither a number nor a known name.
        QTest::newRow("a name and a number") << QStringLiteral("echo7") << -1;
    }
    // The http row needs /etc/services and is skipped on a system without it.
    void servicePort()
    {
        QFETCH(QString, name);
        QFETCH(int, port);
        if (name == u"http" && !QFile::exists(QStringLiteral("/etc/services")))
            QSKIP("this system has no services database");
        const std::optional<quint16> found = ::servicePort(name);
        // A port is expected exactly when the table gives one of 0 or more.
        QCOMPARE(found.has_value(), port >= 0);
        if (found)
            QCOMPARE(int(*found), port);
    }

    // The port stays text here; turning it into a number is left to servicePort.
    void splitHostAndPort_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");

        QTest::newRow("host") << QStringLiteral("centrale.example.lan") << true
                              << QStringLiteral("centrale.example.lan") << QString();
        QTest::newRow("host and port") << QStringLiteral("10.20.0.5:7007") << true
                                       << QStringLiteral("10.20.0.5") << QStringLiteral("7007");
        QTest::newRow("host and service") << QStringLiteral("localhost:echo") << true
                                          << QStringLiteral("localhost") << QStringLiteral("echo");
        QTest::newRow("IPv6 in brackets with port") << QStringLiteral("[fd00::5]:7007") << true
                                                    << QStringLiteral("fd00::5") << QStringLiteral("7007");
        QTest::newRow("IPv6 in brackets")
            << QStringLiteral("[::1]") << true << QStringLiteral("::1") << QString();
        // A bare IPv6 address is taken whole as the host with no port, rather than split at its
        // last colon.
        QTest::newRow("bare IPv6 has no port")
            << QStringLiteral("fd00::5") << true << QStringLiteral("fd00::5") << QString();
        QTest::newRow("empty") << QString() << false << QString() << QString();
        QTest::newRow("no host") << QStringLiteral(":7") << false << QString() << QString();
        // A colon followed by nothing is invalid, not a host without a port.
        QTest::newRow("colon without port") << QStringLiteral("host:") << false << QString() << QString();
        QTest::newRow("unclosed bracket") << QStringLiteral("[::1:7") << false << QString() << QString();
        // Only a colon may follow a closing bracket.
        QTest::newRow("text after bracket") << QStringLiteral("[::1]7") << false << QString() << QString();
        QTest::newRow("empty brackets") << QStringLiteral("[]:7") << false << QString() << QString();
    }
    // When a split is valid, the host and the port text are compared with the row's columns.
    void splitHostAndPort()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        const auto parts = ::splitHostAndPort(text);
        QCOMPARE(parts.has_value(), valid);
        if (parts) {
            QTEST(parts->host, "host");
            QTEST(parts->port, "port");
        }
    }

    void isHostNameOrAddress_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("valid");

        QTest::newRow("dotted address") << QStringLiteral("10.20.0.5") << true;
        QTest::newRow("IPv6 address") << QStringLiteral("fd00::5") << true;
        QTest::newRow("single label") << QStringLiteral("centrale") << true;
        QTest::newRow("domain name") << QStringLiteral("centrale.example.lan") << true;
        QTest::newRow("hyphen inside") << QStringLiteral("centrale-pc.lan") << true;
        // Four dotted numbers with a part over 255 are neither an address nor a valid name.
        QTest::newRow("address out of range") << QStringLiteral("10.20.0.500") << false;
        QTest::newRow("space") << QStringLiteral("centrale pc") << false;
        QTest::newRow("underscore") << QStringLiteral("centrale_pc") << false;
        QTest::newRow("leading hyphen") << QStringLiteral("-centrale") << false;
        QTest::newRow("empty label") << QStringLiteral("centrale..lan") << false;
        // A label of 64 characters exceeds the 63 that DNS allows per label.
        QTest::newRow("label of 64") << QString(64, u'a') + QStringLiteral(".lan") << false;
        QTest::newRow("empty") << QString() << false;
    }
    // The result must equal the row's valid column.
    void isHostNameOrAddress()
    {
        QFETCH(QString, host);
        QTEST(::isHostNameOrAddress(host), "valid");
    }
};

// Runs the tests with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(ServicePortTest)
#include "service_port_test.moc"
