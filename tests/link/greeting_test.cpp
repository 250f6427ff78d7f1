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

// Every test starts a connection with these bytes; the rows treat it as 12 bytes with its LF last,
// so a cut at 12 ends right after it.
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

// A central PC message as the rows write it: the ESC byte then rest, as esc("A 17\n").
QByteArray esc(const char *rest)
{
    return QByteArray("\x1b") + rest;
}

/// What a link tells of the central PC, one entry a signal, as "extended",
/// "version 2" or "acknowledged 5".
struct Told : QObject
{
    // Connections use this object as context, so they end when it is destroyed; tests build it
    // before openTo so no signal of the connection is missed.
    explicit Told(CentralLink &link)
    {
        connect(&link, &CentralLink::extended, this, [this] { list.append(QStringLiteral("extended")); });
        connect(&link, &CentralLink::versionAccepted, this,
                [this](int version) { list.append(QStringLiteral("version %1").arg(version)); });
        connect(&link, &CentralLink::acknowledged, this,
                [this](qint64 seq) { list.append(QStringLiteral("acknowledged %1").arg(seq)); });
    }

    QStringList list;
};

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
    // Any warning, whatever its text, fails the test.
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); }
    void firstBytesDecide_data();
    void firstBytesDecide();
    void eachConnectionIsJudgedOnItsOwn();
    void centralMessagesFound_data();
    void centralMessagesFound();
    void versionIsTheConnectionsOwn();
};

// Rows that split the greeting at any byte, or follow it in the same write, still expect extended;
// a row whose first bytes differ by version digit, a missing CR, case, a leading byte or a wrong
// last byte expects a plain connection.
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
    // Records connected and extended in order; the extended handler also checks isExtended is
    // already true when the signal comes.
    QStringList told;
    connect(&link, &CentralLink::connected, this, [&] { told.append(QStringLiteral("connected")); });
    connect(&link, &CentralLink::extended, this, [&] {
        QVERIFY(link.isExtended());
        told.append(QStringLiteral("extended"));
    });
    QVERIFY(openTo(link, peer));
    QTcpSocket *central = peer.client();

    // Bytes sent so far; byte by byte that runs 1 to 12, and each count under the greeting's size
    // must leave the link plain.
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

// Retry delays of 50 ms make the link reconnect quickly after each close. The extended flag is per
// connection: set by a greeting, cleared on disconnect, left clear by a connection starting
// "hello", set again by the third, for two extended signals in all; link.close() clears it without
// another signal.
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

void GreetingTest::centralMessagesFound_data()
{
    // Each row gives a stream, the cuts splitting it into writes, and the signals expected in
    // order.
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QList<qsizetype>>("cuts");
    QTest::addColumn<QStringList>("told");

    const QString extended = QStringLiteral("extended");
    const QString version2 = QStringLiteral("version 2");
    const QByteArray accepted = esc("V 2\n");
    // Lower-case v and b messages after a record; the row "the desk's own offer echoed" expects
    // nothing told for them.
    const QByteArray echoed = "li01000:00" + esc("v 2\n") + esc("b 1 0 0 0\n");
    // ESC, "X ", 62 bytes and LF make 66 bytes, past the limit the row name gives, so it is
    // dropped and the next message still found.
    const QByteArray overlong = esc("X ") + QByteArray(62, 'x') + '\n';

    QTest::newRow("version") << greeting + accepted << QList<qsizetype>{12}
                             << QStringList{extended, version2};
    QTest::newRow("version in the greeting's write")
        << greeting + accepted << QList<qsizetype>{} << QStringList{extended, version2};
    QTest::newRow("version byte by byte")
        << greeting + accepted << QList<qsizetype>{12, 13, 14, 15} << QStringList{extended, version2};
    QTest::newRow("acknowledgement") << greeting + esc("A 17\n") << QList<qsizetype>{12}
                                     << QStringList{extended, QStringLiteral("acknowledged 17")};
    // The second cut falls one byte into accepted, right after its ESC.
    QTest::newRow("amid the echo, cut after its ESC")
        << greeting + echoed + accepted + echoed << QList<qsizetype>{12, 12 + echoed.size() + 1}
        << QStringList{extended, version2};
    // esc("b 12 ") is 6 bytes, so the cut at 20 falls after the ESC and "A" of the message nested
    // inside the record.
    QTest::newRow("inside an echoed record")
        << greeting + esc("b 12 ") + esc("A 11\n") + "0 3 75\n"
        << QList<qsizetype>{12, 20} << QStringList{extended, QStringLiteral("acknowledged 11")};
    // Two acknowledgements read together tell only 5, the higher.
    QTest::newRow("version and acknowledgements in one write, the highest told")
        << greeting + accepted + esc("A 3\n") + esc("A 5\n") << QList<qsizetype>{12}
        << QStringList{extended, version2, QStringLiteral("acknowledged 5")};
    QTest::newRow("only the first version counts")
        << greeting + accepted + esc("V 3\n") << QList<qsizetype>{12, 12 + accepted.size()}
        << QStringList{extended, version2};
    QTest::newRow("64 bytes at most, the next one found")
        << greeting + overlong + accepted << QList<qsizetype>{12, 40} << QStringList{extended, version2};
    // The 19-digit number is ignored and the 18-digit one told.
    QTest::newRow("18 digits at most")
        << greeting + esc("A 1234567890123456789\n") + esc("A 123456789012345678\n") << QList<qsizetype>{12}
        << QStringList{extended, QStringLiteral("acknowledged 123456789012345678")};
    // A sign, a trailing blank or a missing number makes each message ignored.
    QTest::newRow("not a number") << greeting + esc("A -1\n") + esc("A +1\n") + esc("A 1 \n") + esc("A\n")
                                  << QList<qsizetype>{12} << QStringList{extended};
    QTest::newRow("unknown letter") << greeting + esc("Q 1\n") << QList<qsizetype>{12}
                                    << QStringList{extended};
    QTest::newRow("the desk's own offer echoed")
        << greeting + echoed << QList<qsizetype>{12} << QStringList{extended};
    // Without the greeting first, later messages are never looked for.
    QTest::newRow("plain connection")
        << "li01000:00" + accepted + esc("A 5\n") << QList<qsizetype>{10} << QStringList{};
    QTest::newRow("greeting later than first")
        << "x" + greeting + accepted << QList<qsizetype>{1} << QStringList{};
}

// The central PC's messages are found wherever they sit in what comes back
// on an extended connection, and nowhere else.
void GreetingTest::centralMessagesFound()
{
    QFETCH(QByteArray, stream);
    QFETCH(QList<qsizetype>, cuts);
    QFETCH(QStringList, told);

    LoopbackPeer peer;
    CentralLink link;
    Told heard(link);
    QVERIFY(openTo(link, peer));
    for (const QByteArray &piece : cut(stream, cuts))
        QVERIFY(deliver(link, peer.client(), piece));

    QCOMPARE(heard.list, told);
    // acceptedVersion is 2 exactly when "version 2" was told and 0 otherwise, and nothing goes
    // back to the peer.
    QCOMPARE(link.acceptedVersion(), told.contains(QStringLiteral("version 2")) ? 2 : 0);
    QCOMPARE(peer.received(), QByteArray());
}

// The accepted version belongs to one connection: it returns to 0 on disconnect, stays 0 after the
// next greeting, and becomes 2 only when that connection sends V 2 anew, so the signals repeat in
// full.
void GreetingTest::versionIsTheConnectionsOwn()
{
    LoopbackPeer peer;
    CentralLink link;
    link.setRetryDelays(50, 50);
    Told heard(link);
    QSignalSpy disconnected(&link, &CentralLink::disconnected);
    QVERIFY(openTo(link, peer));
    QVERIFY(deliver(link, peer.client(), greeting + esc("V 2\n")));
    QCOMPARE(link.acceptedVersion(), 2);

    peer.client()->close();
    QVERIFY(disconnected.wait(20000));
    QCOMPARE(link.acceptedVersion(), 0);

    // Greeted again, the new connection is version 1 until it is answered anew.
    QTRY_VERIFY_WITH_TIMEOUT(peer.connectionCount() == 2 && link.isConnected(), 20000);
    QVERIFY(deliver(link, peer.client(), greeting));
    QCOMPARE(link.acceptedVersion(), 0);
    QVERIFY(deliver(link, peer.client(), esc("V 2\n")));
    QCOMPARE(link.acceptedVersion(), 2);
    const QString extended = QStringLiteral("extended");
    const QString version2 = QStringLiteral("version 2");
    QCOMPARE(heard.list, (QStringList{extended, version2, extended, version2}));
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(GreetingTest)
#include "greeting_test.moc"
