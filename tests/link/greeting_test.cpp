// SPDX-License-Identifier: MIT
#include "central_link.h"
#include "greeting_peer.h"
#include "loopback_peer.h"
#include "records.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

// Which connections the link takes for an Orlavid central PC's: exactly those
// whose first bytes are its greeting.

namespace {

const QByteArray greeting = Records::Greeting.toByteArray();

/// The greeting cut into pieces that end at @p cuts.
QList<QByteArray> cut(const QByteArray &bytes, const QList<qsizetype> &cuts)
{
    QList<QByteArray> pieces;
    qsizetype from = 0;
    for (qsizetype at : cuts) {
        pieces.append(bytes.sliced(from, at - from));
        from = at;
    }
    pieces.append(bytes.sliced(from));
    return pieces;
}

/// Writes @p bytes to the link from @p central's side and returns once the
/// link has read them, with whatever it made of them told.
bool deliver(CentralLink &link, QTcpSocket *central, const QByteArray &bytes)
{
    central->write(bytes);
    central->flush();
    if (!QTest::qWaitFor([&] { return allReadBy(socketOf(link), central); }, 20000))
        return false;
    // What the link tells, it tells from the event loop right after.
    QCoreApplication::sendPostedEvents(&link, QEvent::MetaCall);
    return true;
}

} // namespace

class GreetingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); }
    void firstBytesDecide_data();
    void firstBytesDecide();
    void eachConnectionIsJudgedOnItsOwn();
};

void GreetingTest::firstBytesDecide_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<bool>("extended");

    QTest::newRow("greeting") << QList<QByteArray>{greeting} << true;
    QTest::newRow("greeting and the echo in one write") << QList<QByteArray>{greeting + "li01000:00"} << true;
    QTest::newRow("split after ESC") << cut(greeting, {1}) << true;
    QTest::newRow("split in the middle") << cut(greeting, {6}) << true;
    QTest::newRow("split before LF") << cut(greeting, {11}) << true;
    QTest::newRow("byte by byte") << cut(greeting, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}) << true;
    QTest::newRow("split, the echo after")
        << QList<QByteArray>{greeting.left(4), greeting.mid(4), "AB"} << true;

    QTest::newRow("hello") << QList<QByteArray>{"hello"} << false;
    QTest::newRow("echo of a record") << QList<QByteArray>{"li01000:00"} << false;
    QTest::newRow("another version") << QList<QByteArray>{"\x1bORLAVID 2\r\n"} << false;
    QTest::newRow("without CR") << QList<QByteArray>{"\x1bORLAVID 1\n"} << false;
    QTest::newRow("lower case") << QList<QByteArray>{"\x1borlavid 1\r\n"} << false;
    QTest::newRow("its start, then something else") << QList<QByteArray>{greeting.left(5), "x"} << false;
    QTest::newRow("a byte before it") << QList<QByteArray>{' ' + greeting} << false;
    QTest::newRow("its start and a wrong byte in one write")
        << QList<QByteArray>{greeting.left(11) + 'x'} << false;
}

void GreetingTest::firstBytesDecide()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(bool, extended);

    LoopbackPeer peer;
    CentralLink link;
    QStringList told;
    connect(&link, &CentralLink::connected, this, [&] { told.append(QStringLiteral("connected")); });
    connect(&link, &CentralLink::extended, this, [&] {
        QVERIFY(link.isExtended());
        told.append(QStringLiteral("extended"));
    });
    QVERIFY(openTo(link, peer));
    QTcpSocket *central = peer.client();

    qsizetype sent = 0;
    for (const QByteArray &piece : std::as_const(pieces)) {
        QVERIFY(deliver(link, central, piece));
        sent += piece.size();
        // Never before the whole greeting came.
        if (sent < greeting.size())
            QVERIFY2(!link.isExtended(), qPrintable(QStringLiteral("extended after %1 bytes").arg(sent)));
    }
    // A greeting that comes later than first counts for nothing.
    if (!extended)
        QVERIFY(deliver(link, central, greeting));

    QCOMPARE(link.isExtended(), extended);
    const QStringList expected = extended
                                     ? QStringList{QStringLiteral("connected"), QStringLiteral("extended")}
                                     : QStringList{QStringLiteral("connected")};
    QCOMPARE(told, expected);
    // Nothing the peer sent ever goes back to it.
    link.send("|");
    QVERIFY(peer.waitForBytes(1));
    QCOMPARE(peer.received(), QByteArray("|"));
}

void GreetingTest::eachConnectionIsJudgedOnItsOwn()
{
    LoopbackPeer peer;
    CentralLink link;
    link.setRetryDelays(50, 50);
    QSignalSpy connected(&link, &CentralLink::connected);
    QSignalSpy extended(&link, &CentralLink::extended);
    QSignalSpy disconnected(&link, &CentralLink::disconnected);
    QVERIFY(openTo(link, peer));

    // Greeted, then dropped: a link between connections is not extended.
    QVERIFY(deliver(link, peer.client(), greeting));
    QVERIFY(link.isExtended());
    peer.client()->close();
    QVERIFY(disconnected.wait(20000));
    QVERIFY(!link.isExtended());

    // The next connection is answered by another program: plain.
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 2, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(peer.connectionCount() == 2, 20000);
    QVERIFY(deliver(link, peer.client(), "hello"));
    QVERIFY(!link.isExtended());
    peer.client()->close();
    QTRY_COMPARE_WITH_TIMEOUT(disconnected.count(), 2, 20000);

    // And the one after that is greeted again.
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 3, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(peer.connectionCount() == 3, 20000);
    QVERIFY(deliver(link, peer.client(), greeting));
    QVERIFY(link.isExtended());
    QCOMPARE(extended.count(), 2);

    // Closed by the desk: no longer extended, and nothing more is told.
    link.close();
    QVERIFY(!link.isExtended());
    QCOMPARE(extended.count(), 2);
}

QTEST_GUILESS_MAIN(GreetingTest)
#include "greeting_test.moc"
