// SPDX-License-Identifier: MIT
#include "display_platform.h"

#include <QScopeGuard>
#include <QTest>

// The platform a desk starts on, from what its environment tells of the display.

Q_DECLARE_METATYPE(PlatformChoice::Platform)
Q_DECLARE_METATYPE(PlatformChoice::Note)

class DisplayPlatformTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Columns follow DisplayEnvironment's fields in order, then the onTop request and the expected
    // platform and note.
    void choosePlatform_data()
    {
        QTest::addColumn<bool>("platformChosen");
        QTest::addColumn<bool>("x11Display");
        QTest::addColumn<bool>("waylandDisplay");
        QTest::addColumn<QString>("sessionType");
        QTest::addColumn<bool>("onTop");
        QTest::addColumn<PlatformChoice::Platform>("platform");
        QTest::addColumn<PlatformChoice::Note>("note");

        using P = PlatformChoice::Platform;
        using N = PlatformChoice::Note;
        const QString x11 = QStringLiteral("x11");
        const QString wayland = QStringLiteral("wayland");
        // Under an X11 session no platform is forced, whether or not on top is asked.
        QTest::newRow("X11 session") << false << true << false << x11 << false << P::Default << N::None;
        QTest::newRow("X11 session, on top")
            << false << true << false << x11 << true << P::Default << N::None;
        QTest::newRow("X display, no session type")
            << false << true << false << QString() << true << P::Default << N::None;
        // With an X display available under Wayland, Xcb is chosen whether or not on top is asked.
        QTest::newRow("Wayland with XWayland, on top")
            << false << true << true << wayland << true << P::Xcb << N::None;
        QTest::newRow("Wayland with XWayland, centred only")
            << false << true << true << wayland << false << P::Xcb << N::None;
        QTest::newRow("Wayland display, no session type")
            << false << true << true << QString() << true << P::Xcb << N::None;
        // A Wayland session type with only an X display still leads to Xcb.
        QTest::newRow("Wayland session type, X display only")
            << false << true << false << wayland << true << P::Xcb << N::None;
        // With Wayland and no X display the platform stays Default; the note depends on onTop:
        // KeepAboveByHand when it is asked, CompositorPlaces otherwise.
        QTest::newRow("Wayland without XWayland, on top")
            << false << false << true << wayland << true << P::Default << N::KeepAboveByHand;
        QTest::newRow("Wayland without XWayland")
            << false << false << true << wayland << false << P::Default << N::CompositorPlaces;
        // A platform already chosen overrides everything: Default with no note, even when there is
        // no display.
        QTest::newRow("platform chosen in Wayland")
            << true << true << true << wayland << true << P::Default << N::None;
        QTest::newRow("platform chosen, Wayland only")
            << true << false << true << wayland << true << P::Default << N::None;
        QTest::newRow("platform chosen, no display")
            << true << false << false << QString() << false << P::Default << N::None;
        // No display and no choice give Offscreen, even when the session type says Wayland.
        QTest::newRow("no display") << false << false << false << QString() << false << P::Offscreen
                                    << N::None;
        QTest::newRow("Wayland session type, no display")
            << false << false << false << wayland << true << P::Offscreen << N::None;
    }

    // Builds DisplayEnvironment directly, so no environment variables are read.
    void choosePlatform()
    {
        QFETCH(bool, platformChosen);
        QFETCH(bool, x11Display);
        QFETCH(bool, waylandDisplay);
        QFETCH(QString, sessionType);
        QFETCH(bool, onTop);
        QFETCH(PlatformChoice::Platform, platform);
        QFETCH(PlatformChoice::Note, note);

        const DisplayEnvironment environment{platformChosen, x11Display, waylandDisplay, sessionType};
        // The leading :: calls the free function rather than this slot of the same name.
        const PlatformChoice choice = ::choosePlatform(environment, onTop);
        QCOMPARE(choice.platform, platform);
        QCOMPARE(choice.note, note);
    }

    // What Qt is given, and what the agent reads in the log.
    void namesAndNotes()
    {
        // Default maps to an empty name, unlike the two platforms that are forced.
        QCOMPARE(platformName(PlatformChoice::Platform::Xcb), QByteArray("xcb"));
        QCOMPARE(platformName(PlatformChoice::Platform::Offscreen), QByteArray("offscreen"));
        QVERIFY(platformName(PlatformChoice::Platform::Default).isEmpty());
        QVERIFY(platformNoteText(PlatformChoice::Note::None).isEmpty());
        QVERIFY(platformNoteText(PlatformChoice::Note::CompositorPlaces).contains(u"compositor places"));
        const QString keepAbove = platformNoteText(PlatformChoice::Note::KeepAboveByHand);
        QVERIFY(keepAbove.contains(u"\"Always on Top\""));
        QVERIFY(keepAbove.contains(u"\"Keep Above Others\""));
    }

    // A platform counts as chosen through QT_QPA_PLATFORM or through a -platform or --platform
    // argument.
    void environmentOfTheProcess_data()
    {
        QTest::addColumn<QByteArray>("qpaPlatform");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("chosen");
        const QString program = QStringLiteral("orlavid");
        // An empty QT_QPA_PLATFORM value must count as no choice.
        QTest::newRow("nothing") << QByteArray() << QStringList{program} << false;
        QTest::newRow("QT_QPA_PLATFORM") << QByteArray("wayland") << QStringList{program} << true;
        QTest::newRow("-platform") << QByteArray()
                                   << QStringList{program, QStringLiteral("-platform"), QStringLiteral("xcb")}
                                   << true;
        QTest::newRow("--platform") << QByteArray()
                                    << QStringList{program, QStringLiteral("--platform"),
                                                   QStringLiteral("xcb")}
                                    << true;
    }

    // Sets the process environment, then checks what DisplayEnvironment::current reads from it
    // together with the given arguments.
    void environmentOfTheProcess()
    {
        QFETCH(QByteArray, qpaPlatform);
        QFETCH(QStringList, arguments);
        QFETCH(bool, chosen);
        const QByteArray saved = qgetenv("QT_QPA_PLATFORM");
        // The guard puts QT_QPA_PLATFORM back when the row ends, including when a QCOMPARE returns
        // early.
        const auto restore = qScopeGuard([&saved] { qputenv("QT_QPA_PLATFORM", saved); });
        qputenv("QT_QPA_PLATFORM", qpaPlatform);
        // The other three variables are the same in every row, so only the platform choice varies
        // from row to row.
        qputenv("DISPLAY", ":7");
        qunsetenv("WAYLAND_DISPLAY");
        qputenv("XDG_SESSION_TYPE", "wayland");

        const DisplayEnvironment environment = DisplayEnvironment::current(arguments);
        QCOMPARE(environment.platformChosen, chosen);
        QVERIFY(environment.x11Display);
        QVERIFY(!environment.waylandDisplay);
        QCOMPARE(environment.sessionType, QStringLiteral("wayland"));
    }
};

QTEST_GUILESS_MAIN(DisplayPlatformTest)
#include "display_platform_test.moc"
