// SPDX-License-Identifier: MIT
#include "greeted_desk.h"
#include "records.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

// What the session sends on a connection that speaks version 2: the run, the
// numbered records the central PC does not hold yet and how the desk stands,
// then each numbered record as it happens.

namespace {

const QByteArray greeting = Records::Greeting.toByteArray();
const QByteArray offer = Records::VersionOffer.toByteArray();
const QByteArray accepted = "\x1bV 2\n";
/// How long the test's central PC may leave records unacknowledged.
constexpr int AnswerTimeoutMs = 2000;

QByteArray esc(const QByteArray &rest)
{
    return '\x1b' + rest;
}

QByteArray runHex(const DeskSession &session)
{
    return QByteArray::number(session.runId(), 16).rightJustified(16, '0');
}

/// The last record of @p sent.
QByteArray lastRecord(const QByteArray &sent)
{
    return sent.sliced(sent.lastIndexOf('\x1b'));
}

/// A desk on a greeted connection that speaks version 2, and what it sent
/// until then taken.
struct NumberedDesk : GreetedDesk
{
    explicit NumberedDesk(GreetingPeer &peer)
        : GreetedDesk(peer)
    {
    }

    bool switchOver()
    {
        if (!waitForOpening(1) || !tell(accepted))
            return false;
        takeSent();
        return true;
    }
};

} // namespace

class NumberedRecordsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); }
    void offerThenNumberedRecords_data();
    void offerThenNumberedRecords();
    void replayAfterReconnect();
    void keepsTheNewestTenThousand();
    void callTellsItsHolds_data();
    void callTellsItsHolds();
    void presentTellsWhereTheDeskStands_data();
    void presentTellsWhereTheDeskStands();
    void unacknowledgedRecordsEndTheConnection_data();
    void unacknowledgedRecordsEndTheConnection();
};

void NumberedRecordsTest::offerThenNumberedRecords_data()
{
    QTest::addColumn<QString>("initials");
    QTest::addColumn<QByteArray>("sessionHex");
    QTest::addColumn<QByteArray>("runHex");

    QTest::newRow("AB") << QStringLiteral("AB") << QByteArray("4142") << QByteArray("4142");
    // The run tells the initials as typed; the session record as the summaries go.
    QTest::newRow("beyond latin-1") << QStringLiteral(u"Łukasz") << QByteArray("3f756b61737a")
                                    << QByteArray("c581756b61737a");
    QTest::newRow("none") << QString() << QByteArray("-") << QByteArray("-");
}

void NumberedRecordsTest::offerThenNumberedRecords()
{
    QFETCH(QString, initials);
    QFETCH(QByteArray, sessionHex);
    QFETCH(QByteArray, runHex);

    GreetingPeer central({greeting});
    GreetedDesk desk(central, initials);
    QVERIFY(desk.waitForOpening(1));
    const QByteArray run = ::runHex(desk.session);
    desk.play("s0 +5000");
    QCOMPARE(desk.takeSent(), offer + esc("s " + run + ' ' + sessionHex + '\n') + "li01000:00");

    // Accepted amid the echo and in pieces: the run, the call begun, where the desk stands.
    QVERIFY(desk.tell("li0\x1b"));
    QVERIFY(desk.tell("V 2\n"));
    QCOMPARE(desk.session.link().acceptedVersion(), 2);
    QCOMPARE(desk.takeSent(),
             esc("n " + run + ' ' + runHex + " 1 5000\n") + esc("b 1 5000 0 0\n") + esc("w - 0 r 5 5000\n"));

    // From then on numbered records only: no start, summary or hold records.
    desk.play("+2500 p0 +1000 s0 +500 s0 u");
    QCOMPARE(desk.takeSent(),
             esc("p 2 0 0 7\n") + esc("b 3 0 0 7\n") + esc("e 4 0 0 7 1 1 1 7\n") + esc("u 5 0 0 0\n"));
    // Undo Last with no call to take back is no record.
    desk.play("s1 u");
    QCOMPARE(desk.takeSent(), esc("b 6 0 1 0\n"));
}

// Records made while the link was down reach the next connection once it
// speaks version 2, with their ages; those the central PC holds do not.
void NumberedRecordsTest::replayAfterReconnect()
{
    GreetingPeer central({greeting});
    NumberedDesk desk(central);
    QVERIFY(desk.switchOver());
    DeskSession &s = desk.session;
    QSignalSpy disconnected(&s.link(), &CentralLink::disconnected);
    const QByteArray run = runHex(s);

    desk.play("s0 +4000 s1");
    QCOMPARE(desk.takeSent(), esc("b 1 0 0 0\n") + esc("p 2 0 0 4\n") + esc("b 3 0 1 0\n"));
    QVERIFY(desk.tell(esc("A 2\n")));
    central.dropClient();
    QVERIFY(disconnected.wait(20000));

    desk.play("+3000 s0 +2000 s0 u +1000");
    QCOMPARE(s.firstKept(), 3);
    QVERIFY(desk.waitForOpening(2));
    // A new connection is version 1 until it is answered again.
    QCOMPARE(desk.takeSent(), offer + esc("s " + run + " 4142\n") + esc("t 1 h 3\n"));
    QVERIFY(desk.tell(accepted));
    QCOMPARE(desk.takeSent(), esc("n " + run + " 4142 3 10000\n") + esc("b 3 6000 1 0\n") +
                                  esc("p 4 3000 1 3\n") + esc("b 5 3000 0 4\n") +
                                  esc("e 6 1000 0 6 3 1 1 6\n") + esc("u 7 1000 0 0\n") +
                                  esc("w - 1 h 3 3000\n"));

    // Once the central PC holds them all, the next connection gets none of them.
    QVERIFY(desk.tell(esc("A 7\n")));
    QCOMPARE(s.firstKept(), 8);
    central.dropClient();
    QVERIFY(disconnected.wait(20000));
    QVERIFY(desk.waitForOpening(3));
    desk.takeSent();
    QVERIFY(desk.tell(accepted));
    QCOMPARE(desk.takeSent(), esc("n " + run + " 4142 8 10000\n") + esc("w - 1 h 3 3000\n"));
}

void NumberedRecordsTest::keepsTheNewestTenThousand()
{
    GreetingPeer central({greeting});
    GreetedDesk desk(central);
    DeskSession &s = desk.session;
    // Numbered before any connection is up: a start, then holds and resumes.
    s.toggle(0);
    for (int i = 0; i < 5002; ++i) {
        s.pause(0);
        s.toggle(0);
    }
    QCOMPARE(s.firstKept(), 6);

    QVERIFY(desk.waitForOpening(1));
    QVERIFY(desk.takeSent().startsWith(offer));
    QVERIFY(desk.tell(accepted));
    const QList<QByteArray> records = desk.takeSent().split('\n');
    QCOMPARE(records.size(), 1 + DeskSession::MaxKept + 1 + 1); // the run, the records, the present, ""
    QCOMPARE(records.first(), esc("n " + runHex(s) + " 4142 6 0"));
    QCOMPARE(records.at(1), esc("p 6 0 0 0"));
    QCOMPARE(records.at(DeskSession::MaxKept), esc("b 10005 0 0 0"));
    QCOMPARE(records.at(DeskSession::MaxKept + 1), esc("w - 0 r 0 0"));
}

void NumberedRecordsTest::callTellsItsHolds_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QByteArray>("ended");

    QTest::newRow("no hold") << QByteArray("s0 +65400 s0") << esc("e 2 0 0 65 0 0 1 65\n");
    QTest::newRow("held by Pause") << QByteArray("s0 +10000 p0 +3500 s0 +4000 s0")
                                   << esc("e 4 0 0 14 3 1 1 14\n");
    QTest::newRow("held by other lines and by Pause, the time summed")
        << QByteArray("s0 +10000 s1 +2700 s0 +1000 p0 +3500 s0 +1000 s0") << esc("e 8 0 0 12 6 2 1 12\n");
    QTest::newRow("under a second on hold")
        << QByteArray("s0 +1000 p0 +999 s0 s0") << esc("e 4 0 0 1 0 1 1 1\n");
    QTest::newRow("the next call starts without holds")
        << QByteArray("s0 +1000 p0 +5000 s0 s0 s0 +2000 s0") << esc("e 6 0 0 2 0 0 2 2\n");
}

void NumberedRecordsTest::callTellsItsHolds()
{
    QFETCH(QByteArray, script);
    QFETCH(QByteArray, ended);

    GreetingPeer central({greeting});
    NumberedDesk desk(central);
    QVERIFY(desk.switchOver());
    desk.play(script);
    QCOMPARE(lastRecord(desk.takeSent()), ended);
}

void NumberedRecordsTest::presentTellsWhereTheDeskStands_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QByteArray>("present");

    QTest::newRow("free since the run began") << QByteArray("+7000") << esc("w 7000\n");
    QTest::newRow("free since the last call ended") << QByteArray("s0 +3000 s0 +2000") << esc("w 2000\n");
    QTest::newRow("free since a held call resumed and ended")
        << QByteArray("s0 +1000 p0 +1000 s0 s0 +500 u +300") << esc("w 800\n");
    QTest::newRow("one held, one running")
        << QByteArray("s0 +3000 s2 +2500") << esc("w - 0 h 3 2500 2 r 2 2500\n");
    QTest::newRow("held by Pause") << QByteArray("s1 +61000 p1 +4000") << esc("w - 1 h 61 4000\n");
    QTest::newRow("running since its resume")
        << QByteArray("s3 +2000 p3 +1000 s3 +1500") << esc("w - 3 r 3 1500\n");
}

void NumberedRecordsTest::presentTellsWhereTheDeskStands()
{
    QFETCH(QByteArray, script);
    QFETCH(QByteArray, present);

    GreetingPeer central({greeting});
    GreetedDesk desk(central);
    QVERIFY(desk.waitForOpening(1));
    desk.play(script);
    QVERIFY(desk.tell(accepted));
    QCOMPARE(lastRecord(desk.takeSent()), present);
}

void NumberedRecordsTest::unacknowledgedRecordsEndTheConnection_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QByteArray>("acknowledgement");
    QTest::addColumn<QByteArray>("sentAgain"); // empty: the connection holds

    QTest::newRow("unacknowledged") << QByteArray("s0 +1000") << QByteArray() << esc("b 1 1000 0 0\n");
    QTest::newRow("acknowledged in part")
        << QByteArray("s0 +1000 s1") << QByteArray("A 1") << esc("p 2 0 0 1\n") + esc("b 3 0 1 0\n");
    QTest::newRow("acknowledged") << QByteArray("s0 +1000 s1") << QByteArray("A 3") << QByteArray();
    // The central PC takes no record older than a day, nor acknowledges it.
    QTest::newRow("older than a day unacknowledged")
        << QByteArray("s0 +86400001") << QByteArray() << QByteArray();
}

// A central PC that takes the records into its system but no further looks
// alive to TCP; only its missing acknowledgements tell.
void NumberedRecordsTest::unacknowledgedRecordsEndTheConnection()
{
    QFETCH(QByteArray, script);
    QFETCH(QByteArray, acknowledgement);
    QFETCH(QByteArray, sentAgain);

    GreetingPeer central({greeting});
    GreetedDesk desk(central);
    CentralLink &link = desk.session.link();
    link.setAnswerTimeout(AnswerTimeoutMs);
    QSignalSpy lost(&link, &CentralLink::disconnected);
    QVERIFY(desk.waitForOpening(1));
    desk.play(script);
    QElapsedTimer since;
    since.start();
    QVERIFY(desk.tell(accepted));
    desk.takeSent();
    if (!acknowledgement.isEmpty())
        QVERIFY(desk.tell(esc(acknowledgement + '\n')));

    if (sentAgain.isEmpty()) {
        QTest::qWait(AnswerTimeoutMs * 3 / 2);
        QCOMPARE(lost.count(), 0);
        QVERIFY(link.isConnected());
        QCOMPARE(central.connectionCount(), 1);
        return;
    }
    QVERIFY(lost.wait(30000));
    QVERIFY2(since.elapsed() >= AnswerTimeoutMs / 2, qPrintable(QString::number(since.elapsed())));
    QCOMPARE(desk.session.linkStatus().state, LinkStatus::State::Waiting);
    // What was not acknowledged is kept and goes out again.
    QVERIFY(desk.waitForOpening(2));
    desk.takeSent();
    QVERIFY(desk.tell(accepted));
    const QByteArray replayed = desk.takeSent();
    QVERIFY2(replayed.contains(sentAgain), replayed.constData());
}

QTEST_GUILESS_MAIN(NumberedRecordsTest)
#include "numbered_records_test.moc"
