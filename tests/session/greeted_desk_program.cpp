// SPDX-License-Identifier: MIT
#include "greeting_peer.h"
#include "picture_folder.h"
#include "records.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

// The built orlavid on an X display of its own, driven through its windows
// with xdotool as an agent would, reporting to a central PC of the test's that
// greets as orlavid-central does.

namespace {

/// Runs xdotool with @p arguments; its output, or nothing when it failed.
std::optional<QByteArray> xdotool(const QStringList &arguments)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForFinished(20000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        qDebug() << "xdotool" << arguments << "failed:" << tool.readAllStandardError();
        return std::nullopt;
    }
    return tool.readAllStandardOutput().trimmed();
}

QByteArray activeWindowName()
{
    return xdotool({QStringLiteral("getactivewindow"), QStringLiteral("getwindowname")})
        .value_or(QByteArray());
}

bool waitForActiveWindow(const QByteArray &name)
{
    return QTest::qWaitFor([&] { return activeWindowName() == name; }, 20000);
}

bool key(const char *name)
{
    return xdotool({QStringLiteral("key"), QString::fromLatin1(name)}).has_value();
}

/// One run of the desk program, started up to its main window with @p initials.
class DeskProgram
{
public:
    DeskProgram(quint16 centralPort, const QString &pictures)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path());
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(ORLAVID_PATH),
                        {QStringLiteral("--central-pc"), QStringLiteral("127.0.0.1:%1").arg(centralPort),
                         QStringLiteral("--pictures"), pictures});
    }
    ~DeskProgram()
    {
        m_process.kill();
        m_process.waitForFinished(20000);
    }

    /// Types @p initials at the prompt and closes the link's message.
    bool startUp(const QString &initials)
    {
        if (!m_process.waitForStarted(20000))
            return false;
        const QString pid = QString::number(m_process.processId());
        // The prompt comes first, before the main window.
        if (!xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                      QStringLiteral("--pid"), pid}) ||
            !waitForActiveWindow("Orlavid"))
            return false;
        if (!xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("50"), initials}) ||
            !key("Return") || !waitForActiveWindow("Verbinding") || !key("Return"))
            return false;
        return waitForActiveWindow("Orlavid");
    }

    void end()
    {
        m_process.terminate();
        m_process.waitForFinished(20000);
    }

private:
    QTemporaryDir m_home;
    QProcess m_process;
};

QByteArray esc(const QByteArray &rest)
{
    return '\x1b' + rest;
}

/// The session record at the start of @p stream, and its run id.
QByteArray runOf(const QByteArray &stream, const QByteArray &initialsHex)
{
    static const QRegularExpression session(QStringLiteral("^\x1bs ([0-9a-f]{16}) ([0-9a-f]+|-)\n"));
    const QRegularExpressionMatch match = session.match(QString::fromLatin1(stream));
    if (!match.hasMatch() || match.captured(2).toLatin1() != initialsHex)
        return {};
    return match.captured(1).toLatin1();
}

} // namespace

class GreetedDeskProgramTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("no X display");
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("xdotool is missing (scripts/install-deps.sh --tests)");
    }

    void runsHoldsAndReconnects()
    {
        GreetingPeer central({Records::Greeting.toByteArray()});
        PictureFolder pictures;
        QElapsedTimer clock;
        clock.start();

        auto desk = std::make_unique<DeskProgram>(central.port(), pictures.folder());
        QVERIFY(desk->startUp(QStringLiteral("AN")));
        QVERIFY(central.waitForConnection(1));
        QTRY_VERIFY_WITH_TIMEOUT(!runOf(central.received(), "414e").isEmpty(), 20000);
        const QByteArray run = runOf(central.received(), "414e");
        const QByteArray session = esc("s " + run + " 414e\n");
        QCOMPARE(central.received(), session);

        // A call on line 1, put on hold with keypad 0: the hold record follows its start.
        const qint64 startSent = clock.elapsed();
        QVERIFY(key("KP_1"));
        QTRY_COMPARE_WITH_TIMEOUT(central.received(), session + "li01000:00", 20000);
        const qint64 started = clock.elapsed();
        QTest::qWait(2200);
        const qint64 holdSent = clock.elapsed();
        QVERIFY(key("KP_0"));
        QTRY_COMPARE_WITH_TIMEOUT(central.received(), session + "li01000:00" + esc("h 0\n"), 20000);
        const qint64 held = clock.elapsed();

        // The central PC restarts: the next connection is told the same run
        // and the held call with the seconds it ran, no more, no less.
        central.dropClient();
        QVERIFY(central.waitForConnection(2));
        static const QRegularExpression heldLine(QStringLiteral("^\x1bt 0 h (\\d+)\n$"));
        QTRY_VERIFY_WITH_TIMEOUT(central.received().startsWith(session) &&
                                     central.received().endsWith('\n') && central.received() != session,
                                 20000);
        const QRegularExpressionMatch state =
            heldLine.match(QString::fromLatin1(central.received().sliced(session.size())));
        QVERIFY2(state.hasMatch(), central.received().constData());
        const qint64 seconds = state.captured(1).toLongLong();
        qInfo("told again: line 1 held, %lld s", seconds);
        QVERIFY2(seconds >= (holdSent - started) / 1000 && seconds <= (held - startSent) / 1000,
                 qPrintable(QStringLiteral("%1 s held, started %2 ms, held %3 ms")
                                .arg(seconds)
                                .arg(started - startSent)
                                .arg(held - holdSent)));

        // The program is started again, by another agent: another run.
        desk->end();
        desk = std::make_unique<DeskProgram>(central.port(), pictures.folder());
        QVERIFY(desk->startUp(QStringLiteral("BO")));
        QVERIFY(central.waitForConnection(3));
        QTRY_VERIFY_WITH_TIMEOUT(!runOf(central.received(), "424f").isEmpty(), 20000);
        QVERIFY(runOf(central.received(), "424f") != run);
        QCOMPARE(central.received().size(), session.size());
    }
};

QTEST_GUILESS_MAIN(GreetedDeskProgramTest)
#include "greeted_desk_program.moc"
