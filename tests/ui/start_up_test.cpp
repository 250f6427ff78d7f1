#include "call_statistics.h"
#include "dialog_answerer.h"
#include "fixed_clock.h"
#include "line_timers.h"
#include "main_window.h"
#include "picture_folder.h"
#include "report_records.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

// The program's start-up and shut-down, with the real dialogs answered as an
// agent would and the link going to a central PC held by the test.

namespace {

/// A central PC on 127.0.0.1 that keeps every byte it receives.
struct CentralPc
{
    QTcpServer server;
    QPointer<QTcpSocket> peer;
    QByteArray received;
    bool closedByDesk = false;

    CentralPc()
    {
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            peer = server.nextPendingConnection();
            QObject::connect(peer, &QTcpSocket::readyRead, peer, [this] { received += peer->readAll(); });
            QObject::connect(peer, &QTcpSocket::disconnected, peer, [this] { closedByDesk = true; });
        });
        server.listen(QHostAddress::LocalHost);
    }
    QString port() const { return QString::number(server.serverPort()); }
};

/// One desk wired as the program wires it, with its window not yet shown.
struct Desk
{
    FixedClock clock{QTime(10, 30)};
    PictureFolder folder;
    PictureReader pictures{folder.folder()};
    CallStatistics statistics{clock.source()};
    LineTimers lines{statistics, pictures};
    DialogAnswerer answerer;
    MainWindow window{lines, statistics, clock.source()};
    ReportRecords records{window.Socket1(), [this] { return window.txtNaam()->text(); }};
    CentralPc central;
    bool visibleAtPrompt = true;

    Desk() { lines.setReportListener(&records); }

    /// Answers the initials prompt with @p answer, pointing the link at the
    /// test's central PC first (the connect action reads the service field
    /// right after the prompt).
    DialogAnswerer::Answer prompt(DialogAnswerer::Answer answer)
    {
        return [this, answer](QWidget *dialog) {
            visibleAtPrompt = window.isVisible();
            window.servicename()->setText(central.port());
            answer(dialog);
        };
    }

    /// Starts up with @p initials typed, through "Verbinding OK".
    void startUp(const QString &initials = QStringLiteral("AB"))
    {
        answerer.then(prompt(DialogAnswerer::type(initials))).then(DialogAnswerer::press(QMessageBox::Ok));
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(answerer.done(), 20000);
        QTRY_VERIFY(central.peer);
    }

    void keypad(Qt::Key key) { QTest::keyClick(window.cmdIni(0), key, Qt::KeypadModifier); }
};

} // namespace

class StartUpTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initialsAreKeptAsTyped_data()
    {
        QTest::addColumn<int>("how"); // 0 typed and OK, 1 Cancel, 2 Escape, 3 close box
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::newRow("two letters") << 0 << QStringLiteral("AB") << QStringLiteral("AB");
        QTest::newRow("lower case with blanks") << 0 << QStringLiteral(" a b ") << QStringLiteral(" a b ");
        QTest::newRow("long") << 0 << QStringLiteral("Annemarie") << QStringLiteral("Annemarie");
        QTest::newRow("nothing typed") << 0 << QString() << QString();
        QTest::newRow("Cancel") << 1 << QStringLiteral("AB") << QString();
        QTest::newRow("Escape") << 2 << QStringLiteral("AB") << QString();
        QTest::newRow("close box") << 3 << QStringLiteral("AB") << QString();
    }

    void initialsAreKeptAsTyped()
    {
        QFETCH(int, how);
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        Desk desk;
        const QList<DialogAnswerer::Answer> answers{
            DialogAnswerer::type(typed),
            [typed](QWidget *dialog) {
                QTest::keyClicks(dialog->findChild<QLineEdit *>(), typed);
                dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
            },
            [typed](QWidget *dialog) {
                QTest::keyClicks(dialog->findChild<QLineEdit *>(), typed);
                QTest::keyClick(dialog, Qt::Key_Escape);
            },
            DialogAnswerer::closeBox()};
        desk.answerer.then(desk.prompt(answers.at(how))).then(DialogAnswerer::press(QMessageBox::Ok));
        desk.window.show();
        QTRY_VERIFY_WITH_TIMEOUT(desk.answerer.done(), 20000);

        const DialogAnswerer::Seen prompt = desk.answerer.seen.first();
        QCOMPARE(prompt.kind, QStringLiteral("input"));
        QCOMPARE(prompt.text, QStringLiteral("Tik de eerste twee letters van je voornaam"));
        QVERIFY2(!desk.visibleAtPrompt, "the prompt comes before the main window");
        QVERIFY(desk.window.isVisible());
        QCOMPARE(desk.window.txtNaam()->text(), kept);

        // The one attempt to connect is made whatever the answer.
        QTRY_VERIFY(desk.central.peer);
        const DialogAnswerer::Seen connected = desk.answerer.seen.at(1);
        QCOMPARE(connected.text, QStringLiteral("Verbinding OK"));
        QCOMPARE(connected.title, QStringLiteral("Verbinding"));
        QCOMPARE(connected.icon, QMessageBox::Information);
        QCOMPARE(desk.window.hostname()->text(), QStringLiteral("localhost"));
        QCOMPARE(desk.window.lblAantCalls()->text(), QStringLiteral("0"));
    }

    // The keypad drives the lines, and the records reach the central PC whole.
    void recordsFromTheKeypad()
    {
        Desk desk;
        desk.startUp(QStringLiteral("AB"));
        desk.keypad(Qt::Key_2);
        QTRY_COMPARE(desk.central.received, QByteArray("li01100:00"));
        desk.keypad(Qt::Key_1); // line 2 pauses without a record
        desk.keypad(Qt::Key_0);
        desk.keypad(Qt::Key_2); // resumes line 2
        desk.keypad(Qt::Key_2); // ends its call
        QTRY_COMPARE(desk.central.received, QByteArray("li01100:00li01000:00li01100:00AB00100:00li00100:00"));
        QCOMPARE(desk.window.lblAantCalls()->text(), QStringLiteral("1"));
    }

    void shutDownQuestion_data()
    {
        QTest::addColumn<int>("how"); // 0 OK, 1 Cancel, 2 Escape, 3 close box, 4 Enter
        QTest::addColumn<bool>("closes");
        QTest::newRow("OK") << 0 << true;
        QTest::newRow("Enter presses OK") << 4 << true;
        QTest::newRow("Cancel") << 1 << false;
        QTest::newRow("Escape") << 2 << false;
        QTest::newRow("close box") << 3 << false;
    }

    void shutDownQuestion()
    {
        QFETCH(int, how);
        QFETCH(bool, closes);
        Desk desk;
        desk.startUp();
        const QList<DialogAnswerer::Answer> answers{
            DialogAnswerer::press(QMessageBox::Ok), DialogAnswerer::press(QMessageBox::Cancel),
            DialogAnswerer::key(Qt::Key_Escape), DialogAnswerer::closeBox(),
            DialogAnswerer::key(Qt::Key_Return)};
        desk.answerer.then(answers.at(how));

        QCOMPARE(desk.window.close(), closes);
        const DialogAnswerer::Seen question = desk.answerer.seen.last();
        QCOMPARE(question.text, QStringLiteral("Ben je zeker dat je wil stoppen ?"));
        QCOMPARE(question.title, QStringLiteral("Afsluiten"));
        QCOMPARE(question.icon, QMessageBox::Question);
        QCOMPARE(question.buttons, QMessageBox::Ok | QMessageBox::Cancel);
        QCOMPARE(question.defaultButton, QMessageBox::Ok);
        QCOMPARE(desk.window.isVisible(), !closes);

        if (closes) {
            // OK closes the link.
            QTRY_VERIFY(desk.central.closedByDesk);
            QVERIFY(!desk.window.Socket1().get(SocketMember::Connected).toBool());
        } else {
            // Cancel leaves the link open: the rest of the day's records still arrive.
            QVERIFY(desk.window.Socket1().get(SocketMember::Connected).toBool());
            desk.keypad(Qt::Key_4);
            QTRY_COMPARE(desk.central.received, QByteArray("li01300:00"));
            QVERIFY(!desk.central.closedByDesk);
        }
    }

    // The question is modal, but the lines keep counting behind it.
    void linesCountOnDuringTheQuestion()
    {
        Desk desk;
        desk.startUp();
        desk.keypad(Qt::Key_2);
        desk.answerer.then([](QWidget *dialog) {
            // The agent thinks it over for a while before Cancel.
            QTimer::singleShot(2500, dialog, [dialog] {
                qobject_cast<QMessageBox *>(dialog)->button(QMessageBox::Cancel)->click();
            });
        });
        QVERIFY(!desk.window.close());
        QVERIFY(desk.lines.elapsedSeconds(1) >= 2);
        QCOMPARE(desk.window.lblTimeSec(1)->text(), QString::number(desk.lines.elapsedSeconds(1)));
        QCOMPARE(desk.lines.lineState(1), LineState::Running);
    }
};

QTEST_MAIN(StartUpTest)
#include "start_up_test.moc"
