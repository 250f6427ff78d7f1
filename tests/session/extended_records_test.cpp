// SPDX-License-Identifier: MIT
#include "greeted_desk.h"
#include "records.h"

#include <QRegularExpression>
#include <QTest>

// What the session sends on a connection an Orlavid central PC greeted, and
// that it sends nothing more to any other peer.

namespace {

const QByteArray greeting = Records::Greeting.toByteArray();

QByteArray extended(const char *rest)
{
    return QByteArray("\x1b") + rest;
}

QByteArray withoutExtendedRecords(QByteArray stream)
{
    static const QRegularExpression record(QStringLiteral("\x1b[^\n]*\n"));
    return QString::fromLatin1(stream).remove(record).toLatin1();
}

} // namespace

class ExtendedRecordsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); }
    void scriptedDay_data();
    void scriptedDay();
    void reconnectTellsTheLinesAgain();
};

void ExtendedRecordsTest::scriptedDay_data()
{
    QTest::addColumn<QList<QByteArray>>("opening");
    QTest::addColumn<bool>("greeted");

    QTest::newRow("echo service") << QList<QByteArray>{} << false;
    QTest::newRow("hello first") << QList<QByteArray>{"hello"} << false;
    QTest::newRow("another version's greeting") << QList<QByteArray>{"\x1bORLAVID 2\r\n"} << false;
    QTest::newRow("half a greeting") << QList<QByteArray>{greeting.left(6)} << false;
    QTest::newRow("greeting") << QList<QByteArray>{greeting} << true;
    QTest::newRow("greeting in two writes") << QList<QByteArray>{greeting.left(5), greeting.mid(5)} << true;
}

// The same working day on every kind of peer: the plain peers get exactly
// today's records; a greeted connection that never answers the offer of
// version 2 gets the same records after the offer, with the session and the
// holds among them.
void ExtendedRecordsTest::scriptedDay()
{
    QFETCH(QList<QByteArray>, opening);
    QFETCH(bool, greeted);

    GreetingPeer central(opening);
    GreetedDesk desk(central);
    QVERIFY(desk.waitForOpening(1));
    QCOMPARE(desk.session.link().isExtended(), greeted);

    DeskSession &s = desk.session;
    s.toggle(0);
    desk.run(5);
    s.pause(0);
    s.pause(0); // already held: nothing more
    s.toggle(1);
    desk.run(7);
    s.toggle(0); // line 2 is put on hold as line 1 resumes
    desk.run(3);
    s.toggle(0);
    s.undoLast();
    s.toggle(1);
    desk.run(4);
    s.toggle(1);
    s.pauseAll(); // nothing runs

    const QByteArray hold0 = greeted ? extended("h 0\n") : QByteArray();
    const QByteArray hold1 = greeted ? extended("h 1\n") : QByteArray();
    // A greeted connection is offered version 2 first; unanswered, it stays as it was.
    const QByteArray offerAndSession =
        greeted ? Records::VersionOffer.toByteArray() + extended("s ") +
                      QByteArray::number(s.runId(), 16).rightJustified(16, '0') + " 4142\n"
                : QByteArray();
    const QByteArray expected = offerAndSession + "li01000:00" + hold0 + "li01100:00" + hold1 +
                                "li01000:00AB00100:08li00000:00li01100:00AB00100:11li00100:00";
    const QByteArray received = desk.takeSent();
    QCOMPARE(received, expected);
    QCOMPARE(withoutExtendedRecords(received),
             QByteArray("li01000:00li01100:00li01000:00AB00100:08li00000:00li01100:00AB00100:11li00100:00"));
    QCOMPARE(central.connectionCount(), 1);
}

// A central PC that restarts hears at once whose run it is and where its
// lines stand, with their true seconds; then the day goes on.
void ExtendedRecordsTest::reconnectTellsTheLinesAgain()
{
    GreetingPeer central({greeting.left(3), greeting.mid(3)});
    GreetedDesk desk(central);
    QVERIFY(desk.waitForOpening(1));
    DeskSession &s = desk.session;
    const QByteArray session =
        extended("s ") + QByteArray::number(s.runId(), 16).rightJustified(16, '0') + " 4142\n";
    QCOMPARE(Records::session(s.runId(), u"AB"), session);
    const QByteArray opening = Records::VersionOffer.toByteArray() + session;

    s.toggle(0);
    desk.run(65);
    s.toggle(2); // line 1 on hold
    desk.run(10);
    QCOMPARE(desk.takeSent(), opening + "li01000:00" + extended("h 0\n") + "li01200:00");

    // The central PC goes away; the calls go on while the link is down.
    central.dropClient();
    desk.run(20);
    s.pause(0);
    QVERIFY(desk.waitForOpening(2));
    QVERIFY(s.link().isExtended());
    QCOMPARE(desk.takeSent(), opening + extended("t 0 h 65\n") + extended("t 2 r 30\n"));

    s.toggle(2);
    s.pause(0);
    QCOMPARE(desk.takeSent(), QByteArray("AB00100:30li00200:00"));

    // Another run of the program is another run id.
    DeskSession other({desk.clock.source(), desk.monotonic.source()});
    QVERIFY(other.runId() != s.runId());
}

QTEST_GUILESS_MAIN(ExtendedRecordsTest)
#include "extended_records_test.moc"
