// SPDX-License-Identifier: MIT
#include "appearance.h"
#include "central_pc.h"
#include "started_desk.h"
#include "stats_window.h"

#include <QDialogButtonBox>

#include <memory>

// The program's start-up and shut-down, with the real dialogs answered as an
// agent would and the link going to a central PC held by the test.

Q_DECLARE_METATYPE(DialogAnswerer::Answer)

namespace {

/// A desk reporting to the test's central PC, not started yet.
struct StartUpDesk
{
    CentralPc central;
    StartedDesk desk{central.port()};
    bool visibleAtPrompt = true;

    /// Answers the initials prompt with @p answer, noting first whether the
    /// main window was already on screen.
    DialogAnswerer::Answer prompt(DialogAnswerer::Answer answer)
    {
        return [this, answer](QWidget *dialog) {
            visibleAtPrompt = desk.window().isVisible();
            answer(dialog);
        };
    }

    /// Starts up with @p initials typed, through "Verbinding OK".
    void startUp(const QString &initials = QStringLiteral("AB"))
    {
        desk.answerer.then(prompt(DialogAnswerer::type(initials)))
            .then(DialogAnswerer::press(QMessageBox::Ok));
        desk.desk().start();
        QTRY_VERIFY_WITH_TIMEOUT(desk.answerer.done(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(central.peer, 20000);
    }

    void keypad(Qt::Key key) { QTest::keyClick(desk.startButton(0), key, Qt::KeypadModifier); }
};

} // namespace

class StartUpTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initialsAreKeptAsTyped_data()
    {
        QTest::addColumn<DialogAnswerer::Answer>("answer");
        QTest::addColumn<QString>("kept");
        const auto typeThen = [](const QString &typed, std::function<void(QWidget *)> leave) {
            return DialogAnswerer::Answer([typed, leave](QWidget *dialog) {
                QTest::keyClicks(dialog->findChild<QLineEdit *>(), typed);
                leave(dialog);
            });
        };
        const QString ab = QStringLiteral("AB");
        QTest::newRow("two letters") << DialogAnswerer::type(ab) << ab;
        QTest::newRow("lower case with blanks")
            << DialogAnswerer::type(QStringLiteral(" a b ")) << QStringLiteral(" a b ");
        QTest::newRow("long") << DialogAnswerer::type(QStringLiteral("Annemarie"))
                              << QStringLiteral("Annemarie");
        QTest::newRow("nothing typed") << DialogAnswerer::type({}) << QString();
        QTest::newRow("Cancel") << typeThen(ab, [](QWidget *dialog) {
            dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
        }) << QString();
        QTest::newRow("Escape") << typeThen(ab, [](QWidget *dialog) {
            QTest::keyClick(dialog, Qt::Key_Escape);
        }) << QString();
        QTest::newRow("close box") << typeThen(ab, [](QWidget *dialog) { dialog->close(); }) << QString();
    }

    void initialsAreKeptAsTyped()
    {
        QFETCH(DialogAnswerer::Answer, answer);
        QFETCH(QString, kept);
        StartUpDesk s;
        s.desk.answerer.then(s.prompt(answer)).then(DialogAnswerer::press(QMessageBox::Ok));
        s.desk.desk().start();
        QTRY_VERIFY_WITH_TIMEOUT(s.desk.answerer.done(), 20000);

        const DialogAnswerer::Seen prompt = s.desk.answerer.seen.first();
        QCOMPARE(prompt.kind, QStringLiteral("input"));
        QCOMPARE(prompt.text, QStringLiteral("Tik de eerste twee letters van je voornaam"));
        QVERIFY2(!s.visibleAtPrompt, "the prompt comes before the main window");
        QVERIFY(s.desk.window().isVisible());
        QCOMPARE(s.desk.field("txtNaam")->text(), kept);

        // The attempt to connect is made whatever the answer.
        QTRY_VERIFY_WITH_TIMEOUT(s.central.peer, 20000);
        const DialogAnswerer::Seen connected = s.desk.answerer.seen.at(1);
        QCOMPARE(connected.text, QStringLiteral("Verbinding OK"));
        QCOMPARE(connected.title, QStringLiteral("Verbinding"));
        QCOMPARE(connected.icon, QMessageBox::Information);
        QCOMPARE(s.desk.field("hostname")->text(), QStringLiteral("localhost"));
        QCOMPARE(s.desk.label("lblAantCalls")->text(), QStringLiteral("0"));
    }

    // The clock ticks from the program's start, before the prompt, and reads
    // the time the moment the window first shows.
    void clockReadsFromTheFirstMoment()
    {
        StartUpDesk s;
        bool tickingAtPrompt = false;
        s.desk.answerer
            .then([&s, &tickingAtPrompt](QWidget *dialog) {
                tickingAtPrompt = s.desk.desk().clockTick().isActive();
                DialogAnswerer::type(QStringLiteral("AB"))(dialog);
            })
            .then(DialogAnswerer::press(QMessageBox::Ok));
        s.desk.desk().start();
        QVERIFY(s.desk.window().isVisible());
        QCOMPARE(s.desk.label("lblRealTime")->text(),
                 QLocale().toString(QTime(10, 30), clockFormat(QLocale())));
        QVERIFY(tickingAtPrompt);
        QTRY_VERIFY_WITH_TIMEOUT(s.desk.answerer.done(), 20000);
    }

    // The keypad drives the lines, and the records reach the central PC whole.
    void recordsFromTheKeypad()
    {
        StartUpDesk s;
        s.startUp(QStringLiteral("AB"));
        s.keypad(Qt::Key_2);
        QTRY_COMPARE_WITH_TIMEOUT(s.central.received, QByteArray("li01100:00"), 20000);
        s.keypad(Qt::Key_1); // line 2 pauses without a record
        s.keypad(Qt::Key_0);
        s.keypad(Qt::Key_2); // resumes line 2
        s.keypad(Qt::Key_2); // ends its call
        QTRY_COMPARE_WITH_TIMEOUT(s.central.received,
                                  QByteArray("li01100:00li01000:00li01100:00AB00100:00li00100:00"), 20000);
        QCOMPARE(s.desk.label("lblAantCalls")->text(), QStringLiteral("1"));
    }

    void shutDownQuestion_data()
    {
        QTest::addColumn<DialogAnswerer::Answer>("answer");
        QTest::addColumn<bool>("closes");
        QTest::newRow("OK") << DialogAnswerer::press(QMessageBox::Ok) << true;
        QTest::newRow("Enter presses OK") << DialogAnswerer::key(Qt::Key_Return) << true;
        QTest::newRow("Cancel") << DialogAnswerer::press(QMessageBox::Cancel) << false;
        QTest::newRow("Escape") << DialogAnswerer::key(Qt::Key_Escape) << false;
        QTest::newRow("close box") << DialogAnswerer::closeBox() << false;
    }

    void shutDownQuestion()
    {
        QFETCH(DialogAnswerer::Answer, answer);
        QFETCH(bool, closes);
        StartUpDesk s;
        s.startUp();
        s.desk.desk().showStatistics();
        QPointer<QWidget> stats(s.desk.desk().statsWindow());
        s.desk.answerer.then(answer);

        QCOMPARE(s.desk.window().close(), closes);
        const DialogAnswerer::Seen question = s.desk.answerer.seen.last();
        QCOMPARE(question.text, QStringLiteral("Ben je zeker dat je wil stoppen ?"));
        QCOMPARE(question.title, QStringLiteral("Afsluiten"));
        QCOMPARE(question.icon, QMessageBox::Question);
        QCOMPARE(question.buttons, QMessageBox::Ok | QMessageBox::Cancel);
        QCOMPARE(question.defaultButton, QMessageBox::Ok);
        QCOMPARE(s.desk.window().isVisible(), !closes);

        if (closes) {
            // OK closes the link, and the statistics window with the main one.
            QTRY_VERIFY_WITH_TIMEOUT(s.central.closedByDesk, 20000);
            QVERIFY(!s.desk.desk().link().isConnected());
            QTRY_VERIFY_WITH_TIMEOUT(stats.isNull(), 20000);
        } else {
            // Cancel leaves the link open: the rest of the day's records still arrive.
            QVERIFY(s.desk.desk().link().isConnected());
            QVERIFY(stats && stats->isVisible());
            s.keypad(Qt::Key_4);
            QTRY_COMPARE_WITH_TIMEOUT(s.central.received, QByteArray("li01300:00"), 20000);
            QVERIFY(!s.central.closedByDesk);
        }
    }

    // The question is modal, but the lines keep counting behind it.
    void linesCountOnDuringTheQuestion()
    {
        CentralPc central;
        StartedDesk desk(central.port(), {}, systemMonotonicSource());
        desk.answerStartUp(DialogAnswerer::type(QStringLiteral("AB")), false);
        desk.start();
        QTest::keyClick(desk.startButton(0), Qt::Key_2, Qt::KeypadModifier);
        desk.answerer.then([](QWidget *dialog) {
            // The agent thinks it over for a while before Cancel.
            QTimer::singleShot(2500, dialog, [dialog] {
                qobject_cast<QMessageBox *>(dialog)->button(QMessageBox::Cancel)->click();
            });
        });
        QVERIFY(!desk.window().close());
        // The ticks of the first two seconds came while the question was
        // open; the one that is due as it closes may still be on its way.
        QVERIFY(desk.lines().elapsedSeconds(1) >= 2);
        QVERIFY2(desk.shownSeconds(1) >= 2 && desk.shownSeconds(1) <= desk.lines().elapsedSeconds(1),
                 qPrintable(QStringLiteral("%1 s shown after %2 s")
                                .arg(desk.shownSeconds(1))
                                .arg(desk.lines().elapsedSeconds(1))));
        QCOMPARE(desk.lines().state(1), LineState::Running);
    }

    /// A central PC that is away at start-up, comes, goes and comes back: the
    /// start-up's message says it was refused and nothing more is said; the
    /// host field's tooltip follows the link; records flow whenever it is up.
    void linkComesBackQuietly()
    {
        quint16 port = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            port = probe.serverPort();
        }
        StartedDesk desk(port);
        desk.desk().link().setRetryDelays(300, 600);
        desk.answerStartUp(DialogAnswerer::type(QStringLiteral("AB")));
        desk.start();
        QCOMPARE(desk.answerer.seen.at(1).title, QStringLiteral("Connect"));
        QCOMPARE(desk.answerer.seen.at(1).text, QStringLiteral("Verbinding is geweigerd"));
        QLineEdit *host = desk.field("hostname");
        const QRect geometry = host->geometry();
        QTRY_VERIFY_WITH_TIMEOUT(host->toolTip().startsWith(QStringLiteral(
                                     "Niet verbonden met de centrale PC; volgende poging om 10:30:00")),
                                 20000);
        QCOMPARE(host->accessibleDescription(), host->toolTip());

        for (int round = 0; round < 2; ++round) {
            auto central = std::make_unique<QTcpServer>();
            QVERIFY2(central->listen(QHostAddress::LocalHost, port), "the port was taken meanwhile");
            QTRY_VERIFY_WITH_TIMEOUT(central->hasPendingConnections(), 10000);
            QTcpSocket *peer = central->nextPendingConnection();
            QTRY_COMPARE_WITH_TIMEOUT(host->toolTip(), QStringLiteral("Verbonden met de centrale PC"), 20000);
            desk.call(round, 3);
            QByteArray received;
            const QByteArray expected = "li01" + QByteArray::number(round) + "00:00AB" +
                                        QByteArray::number(round + 1).rightJustified(3, '0') + "00:03li00" +
                                        QByteArray::number(round) + "00:00";
            QTRY_VERIFY_WITH_TIMEOUT((received += peer->readAll()).size() >= expected.size(), 20000);
            QCOMPARE(received, expected);
            // The central PC goes away.
            delete peer;
            central.reset();
            QTRY_VERIFY_WITH_TIMEOUT(host->toolTip().contains(QStringLiteral("volgende poging om")), 20000);
        }
        QCOMPARE(host->geometry(), geometry);
        QCOMPARE(desk.laterDialogs(), QStringList());
    }
};

QTEST_MAIN(StartUpTest)
#include "start_up_test.moc"
