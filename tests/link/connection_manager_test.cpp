/*
 * Exercises ConnectionManager against a RecordingSocket, which logs each set, get and call as text
 * and answers reads from its values table, and against a real SocketControl on the loopback. Each
 * test builds a manager with a MessageLog sink and calls PrepareLink before ActionButton_Click. It
 * then checks the socket log, the panel's caption, default and enabled flags and four fields, and
 * the messages shown. Socket events are driven by emitting the socket's Connect, Disconnect and
 * LastError signals by hand. ConnectedManager replays the steps up to an open link for the tests
 * that start from "Close".
 */
#include "connection_manager.h"
#include "loopback_peer.h"
#include "recording_socket.h"
#include "socket_control.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

Q_DECLARE_METATYPE(MessageIcon)

namespace {

struct Message
{
    QString text;
    QString title;
    MessageIcon icon;
};

/// Keeps every message the manager shows, as the window's message box would get them.
struct MessageLog
{
    // Messages in the order the sink was called; tests clear it to count only their own.
    QList<Message> shown;
    // The returned callable captures this, so the MessageLog must outlive every manager given the
    // sink.
    MessageSink sink()
    {
        return [this](const QString &text, const QString &title, MessageIcon icon) {
            shown.append({text, title, icon});
        };
    }
};

/// A recording socket that reads back what a central PC called central-pc at
/// 10.1.2.3 on the echo service would give.
void answerAsCentralPc(RecordingSocket &socket)
{
    // Connected is false so the link reads as closed until a test inserts true.
    socket.values = {
        {SocketMember::HostName, QStringLiteral("central-pc")},
        {SocketMember::HostAddress, QStringLiteral("10.1.2.3")},
        {SocketMember::ServiceName, QStringLiteral("echo")},
        {SocketMember::ServicePort, 7},
        {SocketMember::Connected, false},
    };
}

/// A manager whose link to the central PC is open, its "Verbinding OK" already shown.
struct ConnectedManager
{
    // Members are built in declaration order, so socket and messages exist before manager takes
    // them, and panel binds only once manager is built; destruction runs in reverse, so manager
    // goes before the MessageLog its sink points to.
    RecordingSocket socket;
    MessageLog messages;
    ConnectionManager manager{socket, messages.sink()};
    ConnectionPanel &panel = manager.panel();

    // A prepare, a click and a Connect event leave the caption "Close", the action enabled and not
    // default; the socket log is left for each test to clear.
    ConnectedManager()
    {
        answerAsCentralPc(socket);
        manager.PrepareLink();
        manager.ActionButton_Click();
        Q_EMIT socket.Connect();
        // Drops the "Verbinding OK" from the Connect event.
        messages.shown.clear();
    }
};

QStringList panelFields(const ConnectionPanel &panel)
{
    return {panel.hostname(), panel.ipaddress(), panel.servicename(), panel.serviceport()};
}

} // namespace

// QTest runs each private slot as a test function in declaration order, feeding a slot the rows of
// the _data slot of the same name.
class ConnectionManagerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void prepareLinkSetsTheControlInOrder();
    void connectAction_data();
    void connectAction();
    void failingStepsArePassedOver();
    void connectRequestNotMadeIsSilent_data();
    void connectRequestNotMadeIsSilent();
    void actionWhileOpenTakesTheCloseBranch_data();
    void actionWhileOpenTakesTheCloseBranch();
    void connectEventTellsTheAgent();
    void lastErrorDuringAttemptShowsTheMessageThenCloses();
    void lastErrorInAnyOtherStateChangesNothing_data();
    void lastErrorInAnyOtherStateChangesNothing();
    void disconnectEventClosesQuietly_data();
    void disconnectEventClosesQuietly();
    void hostFieldsEnableTheAction_data();
    void hostFieldsEnableTheAction();
    void closeLink_data();
    void closeLink();
    void refusedConnectionOnTheLoopback();
    void connectionOnTheLoopbackThenLost();
};

void ConnectionManagerTest::init()
{
    // Runs before every test function; the pattern matches any text, so any warning logged fails
    // the test.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
}

// Before PrepareLink the panel is enabled, not default, has no caption and already holds
// centralPcAddress, which must parse as an IP address. PrepareLink fills only the service fields
// from what it reads: "echo" and the integer 7 shown as "7", while hostname stays empty though the
// socket would answer "central-pc".
void ConnectionManagerTest::prepareLinkSetsTheControlInOrder()
{
    RecordingSocket socket;
    answerAsCentralPc(socket);
    MessageLog messages;
    ConnectionManager manager(socket, messages.sink());
    ConnectionPanel &panel = manager.panel();
    QCOMPARE(panel.caption(), QString());
    QVERIFY(panel.enabled());
    QVERIFY(!panel.isDefault());
    QCOMPARE(panel.ipaddress(), ConnectionManager::centralPcAddress());
    QVERIFY(!QHostAddress(panel.ipaddress()).isNull());

    manager.PrepareLink();
    // The whole list is compared, so adding, dropping or reordering any access in PrepareLink
    // fails here.
    const QStringList expected{
        QStringLiteral("set 2 = 2"),     QStringLiteral("set 4 = true"), QStringLiteral("set 5 = true"),
        QStringLiteral("set 47 = 1024"), QStringLiteral("set 48 = 0"),   QStringLiteral("set 49 = 1"),
        QStringLiteral("set 16 = echo"), QStringLiteral("get 16"),       QStringLiteral("get 15"),
    };
    QCOMPARE(socket.log, expected);
    QCOMPARE(panel.caption(), QStringLiteral("Connect"));
    QVERIFY(panel.isDefault());
    QVERIFY(panel.enabled());
    QCOMPARE(panelFields(panel), (QStringList{QString(), ConnectionManager::centralPcAddress(),
                                              QStringLiteral("echo"), QStringLiteral("7")}));
    QVERIFY(messages.shown.isEmpty());
}

// Each row sets the four fields after PrepareLink, then gives the exact log of one click, the
// message expected (empty for none), the fields after it and whether the action is still enabled.
void ConnectionManagerTest::connectAction_data()
{
    QTest::addColumn<QStringList>("fields"); // hostname, ipaddress, servicename, serviceport
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("fieldsAfter");
    QTest::addColumn<bool>("enabledAfter");

    const QString preset = ConnectionManager::centralPcAddress();
    // The two entries that end every click reaching the request; rows that stop early lack them.
    const QStringList requested{QStringLiteral("set 12 = 0"), QStringLiteral("call 59")};

    // With only an address, it is set and the name read back, so hostname fills with the socket's
    // "central-pc".
    QTest::newRow("preset address")
        << QStringList{QString(), preset, QStringLiteral("echo"), QStringLiteral("7")}
        << QStringList{QStringLiteral("get 28"), QStringLiteral("set 7 = ") + preset, QStringLiteral("get 9"),
                       QStringLiteral("set 16 = echo"), QStringLiteral("get 15")} +
               requested
        << QString()
        << QStringList{QStringLiteral("central-pc"), preset, QStringLiteral("echo"), QStringLiteral("7")}
        << false;
    QTest::newRow("host name wins over the address")
        << QStringList{QStringLiteral("central"), QStringLiteral("10.9.9.9"), QStringLiteral("echo"),
                       QString()}
        << QStringList{QStringLiteral("get 28"), QStringLiteral("set 9 = central"), QStringLiteral("get 7"),
                       QStringLiteral("set 16 = echo"), QStringLiteral("get 15")} +
               requested
        << QString()
        << QStringList{QStringLiteral("central"), QStringLiteral("10.1.2.3"), QStringLiteral("echo"),
                       QStringLiteral("7")}
        << false;
    QTest::newRow("blanks removed") << QStringList{QStringLiteral("   "), QStringLiteral("  10.0.0.5 "),
                                                   QStringLiteral(" echo  "), QString()}
                                    << QStringList{QStringLiteral("get 28"),
                                                   QStringLiteral("set 7 = 10.0.0.5"),
                                                   QStringLiteral("get 9"), QStringLiteral("set 16 = echo"),
                                                   QStringLiteral("get 15")} +
                                           requested
                                    << QString()
                                    << QStringList{QStringLiteral("central-pc"), QStringLiteral("10.0.0.5"),
                                                   QStringLiteral("echo"), QStringLiteral("7")}
                                    << false;
    // With no service name the trimmed port 40999 is set and the name read back as "echo"; the
    // port is not read back, so the field keeps "40999".
    QTest::newRow("port without a service name")
        << QStringList{QString(), preset, QString(), QStringLiteral(" 40999 ")}
        << QStringList{QStringLiteral("get 28"), QStringLiteral("set 7 = ") + preset, QStringLiteral("get 9"),
                       QStringLiteral("set 15 = 40999"), QStringLiteral("get 16")} +
               requested
        << QString()
        << QStringList{QStringLiteral("central-pc"), preset, QStringLiteral("echo"), QStringLiteral("40999")}
        << false;
    // A port that is not a number is not set at all; only the name is read, the field keeps
    // "seven", and the click still goes on to the request.
    QTest::newRow("port that is no number")
        << QStringList{QString(), preset, QString(), QStringLiteral("seven")}
        << QStringList{QStringLiteral("get 28"), QStringLiteral("set 7 = ") + preset, QStringLiteral("get 9"),
                       QStringLiteral("get 16")} +
               requested
        << QString()
        << QStringList{QStringLiteral("central-pc"), preset, QStringLiteral("echo"), QStringLiteral("seven")}
        << false;
    // Both host fields blank after trimming: the click stops after its first read and the address
    // ends empty, so with both host fields empty the action is disabled, as
    // hostFieldsEnableTheAction requires.
    QTest::newRow("both host fields empty")
        << QStringList{QString(), QStringLiteral("  "), QStringLiteral("echo"), QStringLiteral("7")}
        << QStringList{QStringLiteral("get 28")} << QStringLiteral("No system name or address specified")
        << QStringList{QString(), QString(), QStringLiteral("echo"), QStringLiteral("7")} << false;
    // The host step completes, filling "central-pc", then the click stops before any service step
    // or the request, so the action stays enabled.
    QTest::newRow("both service fields empty")
        << QStringList{QString(), preset, QStringLiteral(" "), QString()}
        << QStringList{QStringLiteral("get 28"), QStringLiteral("set 7 = ") + preset, QStringLiteral("get 9")}
        << QStringLiteral("No service name or port specified")
        << QStringList{QStringLiteral("central-pc"), preset, QString(), QString()} << true;
}

// The caption stays "Connect" in every row, since the link opens only on a Connect event. A row
// with a message also expects the program title, no icon and the panel made default; a row without
// one leaves it not default.
void ConnectionManagerTest::connectAction()
{
    QFETCH(QStringList, fields);
    QFETCH(QStringList, log);
    QFETCH(QString, message);
    QFETCH(QStringList, fieldsAfter);
    QFETCH(bool, enabledAfter);

    RecordingSocket socket;
    answerAsCentralPc(socket);
    MessageLog messages;
    ConnectionManager manager(socket, messages.sink());
    ConnectionPanel &panel = manager.panel();
    manager.PrepareLink();
    panel.setHostname(fields.at(0));
    panel.setIpaddress(fields.at(1));
    panel.setServicename(fields.at(2));
    panel.setServiceport(fields.at(3));
    socket.log.clear();

    manager.ActionButton_Click();
    QCOMPARE(socket.log, log);
    QCOMPARE(panelFields(panel), fieldsAfter);
    QCOMPARE(panel.caption(), QStringLiteral("Connect"));
    QCOMPARE(panel.enabled(), enabledAfter);
    if (message.isEmpty()) {
        QVERIFY(messages.shown.isEmpty());
        QVERIFY(!panel.isDefault());
    } else {
        QCOMPARE(messages.shown.size(), 1);
        QCOMPARE(messages.shown.first().text, message);
        QCOMPARE(messages.shown.first().title, ConnectionManager::programTitle());
        QCOMPARE(messages.shown.first().icon, MessageIcon::None);
        QVERIFY(panel.isDefault());
    }
}

// No answerAsCentralPc here: values holds only Connected false, and the listed members are marked
// failing. The click passes over every failing step without a message, keeps the typed fields and
// still makes the request, leaving the action disabled and not default.
void ConnectionManagerTest::failingStepsArePassedOver()
{
    RecordingSocket socket;
    MessageLog messages;
    ConnectionManager manager(socket, messages.sink());
    ConnectionPanel &panel = manager.panel();
    manager.PrepareLink();
    panel.setServicename(QStringLiteral("echo"));
    panel.setServiceport(QStringLiteral("7"));
    socket.values.insert(SocketMember::Connected, false);
    socket.failing = {SocketMember::HostAddress, SocketMember::HostName, SocketMember::ServiceName,
                      SocketMember::ServicePort, SocketMember::Timeout};
    socket.log.clear();

    manager.ActionButton_Click();
    QCOMPARE(socket.actions(),
             (QStringList{QStringLiteral("set 7 = ") + ConnectionManager::centralPcAddress(),
                          QStringLiteral("set 16 = echo"), QStringLiteral("set 12 = 0"),
                          QStringLiteral("call 59")}));
    QCOMPARE(panelFields(panel), (QStringList{QString(), ConnectionManager::centralPcAddress(),
                                              QStringLiteral("echo"), QStringLiteral("7")}));
    QVERIFY(messages.shown.isEmpty());
    QVERIFY(!panel.enabled());
    QVERIFY(!panel.isDefault());
}

// The rows are put into connectResult: the value 1, or an empty QVariant.
void ConnectionManagerTest::connectRequestNotMadeIsSilent_data()
{
    QTest::addColumn<QVariant>("result");
    QTest::newRow("returns 1") << QVariant(1);
    QTest::newRow("fails") << QVariant();
}

// Either way the request is logged, yet the manager shows nothing and readies the panel for
// another click: caption "Connect", enabled and default.
void ConnectionManagerTest::connectRequestNotMadeIsSilent()
{
    QFETCH(QVariant, result);
    RecordingSocket socket;
    answerAsCentralPc(socket);
    socket.connectResult = result;
    MessageLog messages;
    ConnectionManager manager(socket, messages.sink());
    manager.PrepareLink();

    manager.ActionButton_Click();
    QVERIFY(socket.log.contains(QStringLiteral("call 59")));
    QVERIFY(messages.shown.isEmpty());
    QCOMPARE(manager.panel().caption(), QStringLiteral("Connect"));
    QVERIFY(manager.panel().enabled());
    QVERIFY(manager.panel().isDefault());
}

void ConnectionManagerTest::actionWhileOpenTakesTheCloseBranch_data()
{
    QTest::addColumn<bool>("connectedReadFails");
    QTest::newRow("link open") << false;
    // A test that cannot be read counts as passed: the close branch runs.
    QTest::newRow("connected flag unreadable") << true;
}

// With the link open a click makes only "call 64", reads and sets no field and shows nothing, then
// readies the panel to connect again; in the second row reading Connected fails and the same
// branch runs.
void ConnectionManagerTest::actionWhileOpenTakesTheCloseBranch()
{
    QFETCH(bool, connectedReadFails);
    ConnectedManager connected;
    // Binds by reference to ConnectedManager's members in declaration order, so reordering its
    // fields would swap these names.
    auto &[socket, messages, manager, panel] = connected;
    socket.values.insert(SocketMember::Connected, true);
    if (connectedReadFails)
        socket.failing.insert(SocketMember::Connected);
    socket.log.clear();

    manager.ActionButton_Click();
    QCOMPARE(socket.actions(), QStringList{QStringLiteral("call 64")});
    QCOMPARE(panel.caption(), QStringLiteral("Connect"));
    QVERIFY(panel.isDefault());
    QVERIFY(panel.enabled());
    QVERIFY(messages.shown.isEmpty());
}

// The sink notes the panel and the pointer spy as they stand when the message shows, through
// pointers set after construction, since the manager needs its sink before the spy can exist; they
// are still null until then, which holds because no message comes before Connect.
void ConnectionManagerTest::connectEventTellsTheAgent()
{
    RecordingSocket socket;
    answerAsCentralPc(socket);
    MessageLog messages;
    // What the agent has before them when the message comes up.
    QString captionAtMessage;
    bool enabledAtMessage = false;
    // -1 tells a sink never called apart from zero pointer requests.
    int pointerResetsAtMessage = -1;
    ConnectionManager *managerSeen = nullptr;
    QSignalSpy *pointerSeen = nullptr;
    ConnectionManager manager(socket, [&](const QString &text, const QString &title, MessageIcon icon) {
        captionAtMessage = managerSeen->panel().caption();
        enabledAtMessage = managerSeen->panel().enabled();
        pointerResetsAtMessage = static_cast<int>(pointerSeen->count());
        messages.shown.append({text, title, icon});
    });
    QSignalSpy pointer(&manager, &ConnectionManager::defaultPointerRequested);
    managerSeen = &manager;
    pointerSeen = &pointer;
    ConnectionPanel &panel = manager.panel();
    manager.PrepareLink();
    manager.ActionButton_Click();
    QVERIFY(!panel.enabled());

    Q_EMIT socket.Connect();
    QCOMPARE(messages.shown.size(), 1);
    QCOMPARE(messages.shown.first().text, QStringLiteral("Verbinding OK"));
    QCOMPARE(messages.shown.first().title, QStringLiteral("Verbinding"));
    QCOMPARE(messages.shown.first().icon, MessageIcon::Information);
    // When the message shows, the default pointer was already requested once, the caption is
    // "Close" and the action enabled.
    QCOMPARE(pointerResetsAtMessage, 1);
    QCOMPARE(captionAtMessage, QStringLiteral("Close"));
    QVERIFY(enabledAtMessage);
    QCOMPARE(pointer.count(), 1);
    QCOMPARE(panel.caption(), QStringLiteral("Close"));
    QVERIFY(panel.enabled());
    QVERIFY(!panel.isDefault());
}

// With State reading 3, a LastError shows the error's own text titled "Connect" before any socket
// action, then closes with "call 64" and writes 0 into the response.
void ConnectionManagerTest::lastErrorDuringAttemptShowsTheMessageThenCloses()
{
    RecordingSocket socket;
    answerAsCentralPc(socket);
    QStringList actionsAtMessage;
    MessageLog messages;
    ConnectionManager manager(socket, [&](const QString &text, const QString &title, MessageIcon icon) {
        actionsAtMessage = socket.actions();
        messages.shown.append({text, title, icon});
    });
    ConnectionPanel &panel = manager.panel();
    manager.PrepareLink();
    manager.ActionButton_Click();
    socket.values.insert(SocketMember::State, 3);
    socket.log.clear();

    // Starts at -7 so a write by the manager shows.
    qint16 response = -7;
    Q_EMIT socket.LastError(10061, QStringLiteral("Host is down, try later"), &response);
    QCOMPARE(messages.shown.size(), 1);
    QCOMPARE(messages.shown.first().text, QStringLiteral("Host is down, try later"));
    QCOMPARE(messages.shown.first().title, QStringLiteral("Connect"));
    QCOMPARE(messages.shown.first().icon, MessageIcon::None);
    QVERIFY(actionsAtMessage.isEmpty());
    QCOMPARE(socket.actions(), QStringList{QStringLiteral("call 64")});
    QCOMPARE(response, qint16(0));
    QCOMPARE(panel.caption(), QStringLiteral("Connect"));
    QVERIFY(panel.isDefault());
    QVERIFY(panel.enabled());
}

void ConnectionManagerTest::lastErrorInAnyOtherStateChangesNothing_data()
{
    QTest::addColumn<QVariant>("state");
    QTest::newRow("closed") << QVariant(0);
    QTest::newRow("connected") << QVariant(4);
    QTest::newRow("unreadable") << QVariant();
}

// Closed (0), connected (4) or unreadable, a LastError is ignored: no message, no socket action,
// the response keeps -7 and the panel still offers "Close".
void ConnectionManagerTest::lastErrorInAnyOtherStateChangesNothing()
{
    QFETCH(QVariant, state);
    ConnectedManager connected;
    auto &[socket, messages, manager, panel] = connected;
    socket.values.insert(SocketMember::State, state);
    socket.log.clear();

    qint16 response = -7;
    Q_EMIT socket.LastError(10054, QStringLiteral("Connection reset by peer"), &response);
    QVERIFY(messages.shown.isEmpty());
    QCOMPARE(socket.actions(), QStringList());
    QCOMPARE(response, qint16(-7));
    QCOMPARE(panel.caption(), QStringLiteral("Close"));
    QVERIFY(panel.enabled());
    QVERIFY(!panel.isDefault());
}

void ConnectionManagerTest::disconnectEventClosesQuietly_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::newRow("action enabled") << true;
    QTest::newRow("action disabled") << false;
}

// A Disconnect event closes with one "call 64" and no message, readies the panel, and leaves the
// enabled flag and the host name filled by the click as they were.
void ConnectionManagerTest::disconnectEventClosesQuietly()
{
    QFETCH(bool, enabled);
    ConnectedManager connected;
    auto &[socket, messages, manager, panel] = connected;
    panel.setEnabled(enabled);
    socket.log.clear();

    Q_EMIT socket.Disconnect();
    QCOMPARE(socket.actions(), QStringList{QStringLiteral("call 64")});
    QVERIFY(messages.shown.isEmpty());
    QCOMPARE(panel.caption(), QStringLiteral("Connect"));
    QVERIFY(panel.isDefault());
    QCOMPARE(panel.enabled(), enabled);
    QCOMPARE(panel.hostname(), QStringLiteral("central-pc"));
}

void ConnectionManagerTest::hostFieldsEnableTheAction_data()
{
    QTest::addColumn<QString>("hostname");
    QTest::addColumn<QString>("ipaddress");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("both empty") << QString() << QString() << false;
    QTest::newRow("name only") << QStringLiteral("central") << QString() << true;
    QTest::newRow("address only") << QString() << QStringLiteral("10.0.0.5") << true;
    QTest::newRow("both") << QStringLiteral("central") << QStringLiteral("10.0.0.5") << true;
    QTest::newRow("blanks count as text") << QStringLiteral(" ") << QString() << true;
}

// The enabled flag follows the host fields alone: any text in either, blanks included since
// nothing is trimmed here, enables; both empty disables.
void ConnectionManagerTest::hostFieldsEnableTheAction()
{
    QFETCH(QString, hostname);
    QFETCH(QString, ipaddress);
    QFETCH(bool, enabled);

    RecordingSocket socket;
    MessageLog messages;
    ConnectionManager manager(socket, messages.sink());
    ConnectionPanel &panel = manager.panel();
    // Start from the opposite state, so the rule must act to get there.
    panel.setEnabled(!enabled);
    panel.setHostname(hostname);
    panel.setIpaddress(ipaddress);
    // Changing hostname to another text and back makes the rule run after the final pair of values
    // is in place, even when hostname already held that value.
    panel.setHostname(hostname + QLatin1Char('x'));
    panel.setHostname(hostname);
    QCOMPARE(panel.enabled(), enabled);
}

void ConnectionManagerTest::closeLink_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QStringList>("actions");
    QTest::newRow("open") << true << QStringList{QStringLiteral("call 64")};
    QTest::newRow("not open") << false << QStringList();
}

// CloseLink makes the close call only when Connected reads true; either way it readies the panel
// to connect and shows nothing.
void ConnectionManagerTest::closeLink()
{
    QFETCH(bool, connected);
    QFETCH(QStringList, actions);
    RecordingSocket socket;
    answerAsCentralPc(socket);
    MessageLog messages;
    ConnectionManager manager(socket, messages.sink());
    manager.PrepareLink();
    socket.values.insert(SocketMember::Connected, connected);
    socket.log.clear();

    manager.CloseLink();
    QCOMPARE(socket.actions(), actions);
    QCOMPARE(manager.panel().caption(), QStringLiteral("Connect"));
    QVERIFY(manager.panel().isDefault());
    QVERIFY(messages.shown.isEmpty());
}

// A real SocketControl: PrepareLink reads port 7 from it, and closedPort() gives a loopback port
// with no listener. Right after the click the host name reads "localhost" and the action is
// disabled; the refusal arrives later from the event loop, so the test polls up to 20 s for it.
void ConnectionManagerTest::refusedConnectionOnTheLoopback()
{
    SocketControl socket;
    MessageLog messages;
    ConnectionManager manager(socket, messages.sink());
    ConnectionPanel &panel = manager.panel();
    manager.PrepareLink();
    QCOMPARE(panel.serviceport(), QStringLiteral("7"));
    panel.setIpaddress(QStringLiteral("127.0.0.1"));
    panel.setServicename(QString());
    panel.setServiceport(QString::number(closedPort()));

    manager.ActionButton_Click();
    QCOMPARE(panel.hostname(), QStringLiteral("localhost"));
    QVERIFY(!panel.enabled());
    QVERIFY(messages.shown.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(messages.shown.size(), 1, 20000);
    QCOMPARE(messages.shown.first().text, QStringLiteral("Connection refused"));
    QCOMPARE(messages.shown.first().title, QStringLiteral("Connect"));
    QCOMPARE(messages.shown.first().icon, MessageIcon::None);
    QVERIFY(!socket.get(SocketMember::Connected).toBool());
    QCOMPARE(panel.caption(), QStringLiteral("Connect"));
    QVERIFY(panel.enabled());
    QVERIFY(panel.isDefault());
}

// Once "Verbinding OK" shows, the peer closes its side and the manager readies the panel by
// itself. A write and CloseLink after the loss, with 100 ms for late events, must add no message,
// no second connection and no bytes at the peer.
void ConnectionManagerTest::connectionOnTheLoopbackThenLost()
{
    LoopbackPeer peer;
    SocketControl socket;
    MessageLog messages;
    ConnectionManager manager(socket, messages.sink());
    ConnectionPanel &panel = manager.panel();
    manager.PrepareLink();
    panel.setIpaddress(QStringLiteral("127.0.0.1"));
    panel.setServicename(QString());
    panel.setServiceport(QString::number(peer.port()));

    manager.ActionButton_Click();
    QTRY_COMPARE_WITH_TIMEOUT(messages.shown.size(), 1, 20000);
    QCOMPARE(messages.shown.first().text, QStringLiteral("Verbinding OK"));
    QCOMPARE(messages.shown.first().title, QStringLiteral("Verbinding"));
    QCOMPARE(messages.shown.first().icon, MessageIcon::Information);
    QVERIFY(socket.get(SocketMember::Connected).toBool());
    QCOMPARE(panel.caption(), QStringLiteral("Close"));
    QVERIFY(panel.enabled());

    peer.client()->close();
    QTRY_VERIFY_WITH_TIMEOUT(panel.isDefault(), 20000);
    QCOMPARE(panel.caption(), QStringLiteral("Connect"));
    QCOMPARE(panel.hostname(), QStringLiteral("localhost"));
    socket.write(QStringLiteral("li01000:00"), 10);
    manager.CloseLink();
    QTest::qWait(100);
    QCOMPARE(messages.shown.size(), 1);
    QCOMPARE(peer.connectionCount(), 1);
    QVERIFY(peer.received().isEmpty());
}

// Runs the tests under a QCoreApplication, not a GUI one; the .moc include is needed because a
// Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(ConnectionManagerTest)
#include "connection_manager_test.moc"
