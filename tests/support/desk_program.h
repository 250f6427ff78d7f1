// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QDebug>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

// The built desk program on an X display, driven through its windows with
// xdotool as an agent would.

/// What this machine lacks to drive the desk program (an X display, xdotool); empty when nothing.
inline QString whatDrivingADeskLacks()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return QStringLiteral("no X display");
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        return QStringLiteral("xdotool is missing (scripts/install-deps.sh --tests)");
    return {};
}

/// Runs xdotool with @p arguments; its output, or nothing when it failed.
inline std::optional<QByteArray> xdotool(const QStringList &arguments)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForFinished(20000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        qDebug() << "xdotool" << arguments << "failed:" << tool.readAllStandardError();
        return std::nullopt;
    }
    return tool.readAllStandardOutput().trimmed();
}

/// The title of the window that has the focus, or nothing.
inline QByteArray activeWindowName()
{
    return xdotool({QStringLiteral("getactivewindow"), QStringLiteral("getwindowname")})
        .value_or(QByteArray());
}

/// Waits until the window titled @p name has the focus.
inline bool waitForActiveWindow(const QByteArray &name)
{
    return QTest::qWaitFor([&] { return activeWindowName() == name; }, 20000);
}

/// Presses and releases the key @p name (an X keysym name) in the focused window.
inline bool pressKey(const char *name)
{
    return xdotool({QStringLiteral("key"), QString::fromLatin1(name)}).has_value();
}

/// One run of the desk program at @p program, with a settings folder of its own.
class DeskProgram
{
public:
    /// Started with @p moreArguments after the central PC and the pictures,
    /// in this process's environment changed by @p environment (an empty
    /// value takes the variable away).
    DeskProgram(const QString &program, quint16 centralPort, const QString &pictures,
                const QStringList &moreArguments = {}, const QMap<QString, QString> &environment = {})
    {
        QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
        variables.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path());
        for (auto it = environment.cbegin(); it != environment.cend(); ++it) {
            if (it->isEmpty())
                variables.remove(it.key());
            else
                variables.insert(it.key(), *it);
        }
        m_process.setProcessEnvironment(variables);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, QStringList{QStringLiteral("--central-pc"),
                                             QStringLiteral("127.0.0.1:%1").arg(centralPort),
                                             QStringLiteral("--pictures"), pictures} +
                                     moreArguments);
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
            !pressKey("Return") || !waitForActiveWindow("Verbinding") || !pressKey("Return"))
            return false;
        return waitForActiveWindow("Orlavid");
    }

    /// The program's process id, once it started.
    qint64 processId() const { return m_process.processId(); }

    /// Ends the program as the session does at log-off (SIGTERM).
    void end()
    {
        m_process.terminate();
        m_process.waitForFinished(20000);
    }

private:
    QTemporaryDir m_home;
    QProcess m_process;
};
