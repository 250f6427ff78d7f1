// SPDX-License-Identifier: MIT
#include "central_pc.h"
#include "desk.h"
#include "desk_settings.h"
#include "dialog_answerer.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QProcess>
#include <QTest>
#include <QTextStream>

#include <optional>

// The main window on a real X display with a real window manager: centred
// with its frame, title bar included; asked to stay on top, the window manager keeps it above the others
// (_NET_WM_STATE_ABOVE); not asked, it stays a plain window. Run by
// with_window_manager.sh, which gives it the display and the manager.

namespace {

/// A property of the X window @p window as xprop prints it; empty when unset.
QString windowProperty(WId window, const char *property)
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-id"), QString::number(window), QString::fromLatin1(property)});
    if (!xprop.waitForFinished(20000) || xprop.exitCode() != 0)
        return {};
    const QString text = QString::fromLocal8Bit(xprop.readAllStandardOutput()).trimmed();
    return text.contains(QLatin1Char('=')) ? text.section(QLatin1Char('='), 1).trimmed() : QString();
}

/// @p desk's start-up, initials "AB" and OK on the link's message, until its
/// main window shows.
void startUp(Desk &desk)
{
    DialogAnswerer answerer;
    answerer.then(DialogAnswerer::type(QStringLiteral("AB"))).then(DialogAnswerer::press(QMessageBox::Ok));
    desk.start();
    QTRY_VERIFY_WITH_TIMEOUT(answerer.done(), 20000);
    QVERIFY(QTest::qWaitForWindowExposed(&desk.window(), 20000));
}

/// Runs xdotool with @p arguments: what it printed, or nothing when it failed.
std::optional<QString> xdotoolOutput(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForFinished(20000) || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

/// Runs xdotool with @p arguments; true when it succeeded.
bool xdotool(const QStringList &arguments)
{
    return xdotoolOutput(arguments).has_value();
}

/// The name of the X window that has the keyboard's focus now; empty when xdotool cannot tell.
QString focusedWindowName()
{
    return xdotoolOutput({QStringLiteral("getwindowfocus"), QStringLiteral("getwindowname")})
        .value_or(QString());
}

/// The keycode of keypad 1 (KP_End / KP_1) on the X server's own keymap: sent
/// by keycode, as a keyboard sends it, with Num Lock deciding it is a digit.
const QString KeypadOne = QStringLiteral("87");

} // namespace

class StaysOnTopTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != u"xcb")
            QSKIP("needs an X display with a window manager (with_window_manager.sh)");
    }

    void centredWithItsFrame()
    {
        CentralPc central;
        QString output;
        QTextStream out(&output);
        const SettingsOutcome read =
            loadDeskSettings({QStringLiteral("orlavid"), QStringLiteral("--central-pc"),
                              QStringLiteral("127.0.0.1:%1").arg(central.port())},
                             out, out);
        QVERIFY(!read.exitCode);
        Desk desk(read);
        startUp(desk);
        QVERIFY(!QTest::currentTestFailed());

        QWidget &window = desk.window();
        QTRY_VERIFY_WITH_TIMEOUT(!windowProperty(window.winId(), "_NET_FRAME_EXTENTS").isEmpty(), 20000);
        // A title bar, once the window has heard of its frame.
        QTRY_VERIFY_WITH_TIMEOUT(window.frameGeometry().top() < window.geometry().top(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(window.frameGeometry().center(),
                                  window.screen()->availableGeometry().center(), 20000);
    }

    void windowManagerKeepsItAbove_data()
    {
        QTest::addColumn<bool>("onTop");
        QTest::newRow("--on-top") << true;
        QTest::newRow("without") << false;
    }

    void windowManagerKeepsItAbove()
    {
        QFETCH(bool, onTop);
        CentralPc central;
        QStringList arguments{QStringLiteral("orlavid"), QStringLiteral("--central-pc"),
                              QStringLiteral("127.0.0.1:%1").arg(central.port())};
        if (onTop)
            arguments << QStringLiteral("--on-top");
        QString output;
        QTextStream out(&output);
        const SettingsOutcome read = loadDeskSettings(arguments, out, out);
        QVERIFY(!read.exitCode);

        Desk desk(read);
        startUp(desk);
        QVERIFY(!QTest::currentTestFailed());

        const WId window = desk.window().winId();
        // The manager has taken the window in once it tells its frame.
        QTRY_VERIFY_WITH_TIMEOUT(!windowProperty(window, "_NET_FRAME_EXTENTS").isEmpty(), 20000);
        if (onTop)
            QTRY_VERIFY_WITH_TIMEOUT(windowProperty(window, "_NET_WM_STATE").contains(u"_NET_WM_STATE_ABOVE"),
                                     20000);
        else
            QVERIFY2(!windowProperty(window, "_NET_WM_STATE").contains(u"_NET_WM_STATE_ABOVE"),
                     qPrintable(windowProperty(window, "_NET_WM_STATE")));
    }

    // Kept on top, the window still takes the keypad only while it has the
    // focus: keypad 1 typed into another program starts no line.
    void keypadOnlyWithTheFocus()
    {
        CentralPc central;
        QString output;
        QTextStream out(&output);
        const SettingsOutcome read = loadDeskSettings({QStringLiteral("orlavid"), QStringLiteral("--on-top"),
                                                       QStringLiteral("--central-pc"),
                                                       QStringLiteral("127.0.0.1:%1").arg(central.port())},
                                                      out, out);
        Desk desk(read);
        startUp(desk);
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Num_Lock")}));

        // Another program takes the focus, as the agent's CRM would.
        QProcess other;
        other.start(QStringLiteral("xmessage"),
                    {QStringLiteral("-name"), QStringLiteral("crm"), QStringLiteral("another program")});
        QVERIFY(other.waitForStarted(20000));
        QTRY_VERIFY_WITH_TIMEOUT(!QGuiApplication::focusWindow(), 20000);
        // Qt may let go of the focus before the X server gives it to the other
        // program: a key sent in between still reaches Orlavid.
        QTRY_COMPARE_WITH_TIMEOUT(focusedWindowName(), QStringLiteral("crm"), 20000);
        QVERIFY(xdotool({QStringLiteral("key"), KeypadOne}));
        // The key reached the other program: give the system the time a key takes.
        QTest::qWait(500);
        QCOMPARE(desk.lines().state(0), LineState::Idle);
        other.kill();
        other.waitForFinished(20000);

        // Back with Orlavid, the same key starts line 1.
        desk.window().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&desk.window(), 20000));
        QVERIFY(xdotool({QStringLiteral("key"), KeypadOne}));
        QTRY_COMPARE_WITH_TIMEOUT(desk.lines().state(0), LineState::Running, 20000);
    }
};

QTEST_MAIN(StaysOnTopTest)
#include "stays_on_top.moc"
