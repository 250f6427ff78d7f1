// SPDX-License-Identifier: MIT
#include "central_pc.h"
#include "desk_program.h"
#include "picture_folder.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

// The built desk program in a Wayland session: a headless Weston for the
// session, and the X display of with_window_manager.sh as its XWayland.
// Asked to stay on top, the desk runs on the X server, where the window
// manager keeps it above; a platform the user chose stands.

namespace {

/// A headless Weston with a socket of its own, in a runtime folder of its own.
class Compositor
{
public:
    Compositor()
    {
        if (!m_runtime.isValid() || QStandardPaths::findExecutable(QStringLiteral("weston")).isEmpty())
            return;
        QFile::setPermissions(m_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        environment.remove(QStringLiteral("DISPLAY"));
        m_weston.setProcessEnvironment(environment);
        m_weston.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_weston.setStandardOutputFile(QProcess::nullDevice());
        m_weston.start(QStringLiteral("weston"),
                       {QStringLiteral("--backend=headless-backend.so"), QStringLiteral("--socket=") + Socket,
                        QStringLiteral("--idle-time=0")});
        m_running = m_weston.waitForStarted(20000) &&
                    QTest::qWaitFor([this] { return QFile::exists(m_runtime.filePath(Socket)); }, 20000);
    }
    ~Compositor()
    {
        m_weston.terminate();
        if (!m_weston.waitForFinished(20000))
            m_weston.kill();
    }

    bool running() const { return m_running; }

    /// The variables of a Wayland session on this compositor.
    QMap<QString, QString> session() const
    {
        return {{QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland")},
                {QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path()},
                {QStringLiteral("WAYLAND_DISPLAY"), Socket},
                {QStringLiteral("QT_QPA_PLATFORM"), QString()}};
    }

private:
    inline static const QString Socket = QStringLiteral("orlavid-test");
    QTemporaryDir m_runtime;
    QProcess m_weston;
    bool m_running = false;
};

/// The Qt platform plugin process @p pid has loaded ("xcb" or "wayland"),
/// once it has loaded one.
QString loadedPlatform(qint64 pid)
{
    QString platform;
    const bool loaded = QTest::qWaitFor(
        [&] {
            // Until the child has become the desk program, its memory is this test's.
            QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
            if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() !=
                    QFileInfo(QStringLiteral(ORLAVID_PATH)).canonicalFilePath() ||
                !maps.open(QIODevice::ReadOnly))
                return false;
            // Loaded means its code is mapped to run: Qt also maps every plugin
            // for a moment, read only, to read what it offers.
            for (const QByteArray &line : maps.readAll().split('\n')) {
                if (!line.contains(" r-xp "))
                    continue;
                if (line.contains("/platforms/libqxcb.so"))
                    platform = QStringLiteral("xcb");
                else if (line.contains("/platforms/libqwayland"))
                    platform = QStringLiteral("wayland");
            }
            return !platform.isEmpty();
        },
        20000);
    return loaded ? platform : QString();
}

/// The X property @p property of the focused window, as xprop prints it.
QString activeWindowProperty(const char *property)
{
    const auto window = xdotool({QStringLiteral("getactivewindow")});
    if (!window)
        return {};
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-id"), QString::fromLatin1(*window), QString::fromLatin1(property)});
    if (!xprop.waitForFinished(20000))
        return {};
    return QString::fromLocal8Bit(xprop.readAllStandardOutput());
}

} // namespace

class WaylandSessionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (const QString missing = whatDrivingADeskLacks(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        if (!m_compositor.running())
            QSKIP("no headless Weston (scripts/install-deps.sh --tests)");
    }

    void platformFollowsTheWindowsNeeds_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("chosen"); // QT_QPA_PLATFORM as the user set it
        QTest::addColumn<bool>("xwayland");  // DISPLAY set
        QTest::addColumn<QString>("platform");
        QTest::newRow("on top, XWayland there")
            << QStringList{QStringLiteral("--on-top")} << QString() << true << QStringLiteral("xcb");
        // The desk centres its windows, which Wayland leaves to the compositor.
        QTest::newRow("centred, XWayland there")
            << QStringList() << QString() << true << QStringLiteral("xcb");
        QTest::newRow("centred, no XWayland")
            << QStringList() << QString() << false << QStringLiteral("wayland");
        QTest::newRow("on top, Wayland chosen by the user")
            << QStringList{QStringLiteral("--on-top")} << QStringLiteral("wayland") << true
            << QStringLiteral("wayland");
        QTest::newRow("on top, no XWayland")
            << QStringList{QStringLiteral("--on-top")} << QString() << false << QStringLiteral("wayland");
    }

    void platformFollowsTheWindowsNeeds()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, chosen);
        QFETCH(bool, xwayland);
        QFETCH(QString, platform);
        QMap<QString, QString> environment = m_compositor.session();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), chosen);
        if (!xwayland)
            environment.insert(QStringLiteral("DISPLAY"), QString());
        CentralPc central;
        DeskProgram desk(QStringLiteral(ORLAVID_PATH), central.port(), m_pictures.folder(), arguments,
                         environment);
        QVERIFY(QTest::qWaitFor([&] { return desk.processId() > 0; }, 20000));
        QCOMPARE(loadedPlatform(desk.processId()), platform);
        if (platform != u"xcb")
            return;
        // On the X server, the window manager keeps it above once it is logged in, when asked.
        QVERIFY(desk.startUp(QStringLiteral("AB")));
        if (arguments.contains(u"--on-top")) {
            QTRY_VERIFY_WITH_TIMEOUT(activeWindowProperty("_NET_WM_STATE").contains(u"_NET_WM_STATE_ABOVE"),
                                     20000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(activeWindowProperty("_NET_FRAME_EXTENTS").contains(u'='), 20000);
            QVERIFY(!activeWindowProperty("_NET_WM_STATE").contains(u"_NET_WM_STATE_ABOVE"));
        }
    }

private:
    Compositor m_compositor;
    PictureFolder m_pictures;
};

QTEST_MAIN(WaylandSessionTest)
#include "wayland_session.moc"
