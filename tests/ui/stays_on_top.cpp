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

// The main window on a real X display with a real window manager: asked to
// stay on top, the window manager keeps it above the others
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
        DialogAnswerer answerer;
        answerer.then(DialogAnswerer::type(QStringLiteral("AB")))
            .then(DialogAnswerer::press(QMessageBox::Ok));
        desk.start();
        QTRY_VERIFY_WITH_TIMEOUT(answerer.done(), 20000);
        QVERIFY(QTest::qWaitForWindowExposed(&desk.window(), 20000));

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
};

QTEST_MAIN(StaysOnTopTest)
#include "stays_on_top.moc"
