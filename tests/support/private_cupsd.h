// SPDX-License-Identifier: MIT
#pragma once

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

/// A CUPS scheduler of the test's own: its own configuration, spool and logs in a temporary folder, reached
/// only through a Unix socket in that folder. It runs in the foreground and is killed with the fixture.
///
/// useForThisProcess() points this process (and the CUPS commands it runs) at it, and keeps the user's own
/// printer choices (PRINTER, LPDEST, lpoptions files, client.conf) out of the test. libcups reads these
/// settings once per thread, so threads that used libcups before the call keep their old server.
class PrivateCupsd
{
public:
    PrivateCupsd() { start(); }

    ~PrivateCupsd()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        resume();
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    PrivateCupsd(const PrivateCupsd &) = delete;
    PrivateCupsd &operator=(const PrivateCupsd &) = delete;

    /// Whether the scheduler runs and answers; otherwise error() says why.
    bool isRunning() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }

    QString socketPath() const { return m_dir.filePath(QStringLiteral("cups.sock")); }
    QString folder() const { return m_dir.path(); }

    /// Points libcups (in threads that have not used it yet) at this scheduler, with no printer chosen by
    /// the environment, the lpoptions files or client.conf.
    void useForThisProcess() const
    {
        qputenv("CUPS_SERVER", socketPath().toUtf8());
        qputenv("CUPS_SERVERROOT", m_dir.path().toUtf8());
        qputenv("HOME", homePath().toUtf8());
        qunsetenv("PRINTER");
        qunsetenv("LPDEST");
    }

    /// Runs a CUPS command (lpadmin, cupsdisable, lpoptions, ...) against this scheduler; true when it
    /// exits with 0. Its output lands in @p output when given.
    bool run(const QString &command, const QStringList &arguments, QString *output = nullptr) const
    {
        QProcess process;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("CUPS_SERVER"), socketPath());
        environment.insert(QStringLiteral("CUPS_SERVERROOT"), m_dir.path());
        environment.insert(QStringLiteral("HOME"), homePath());
        environment.remove(QStringLiteral("PRINTER"));
        environment.remove(QStringLiteral("LPDEST"));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(tool(command), arguments);
        const bool ok = process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
                        process.exitCode() == 0;
        if (output)
            *output = QString::fromLocal8Bit(process.readAll());
        return ok;
    }

    /// Adds (or replaces) a raw queue, enabled and accepting, whose device sends each job's bytes unchanged
    /// to 127.0.0.1:@p port.
    bool addRawQueue(const QString &name, quint16 port) const
    {
        return run(QStringLiteral("lpadmin"),
                   {QStringLiteral("-p"), name, QStringLiteral("-E"), QStringLiteral("-v"),
                    QStringLiteral("socket://127.0.0.1:%1").arg(port)});
    }

    /// Forgets the printer choices made with lpoptions: the user's (root's too) and the system-wide file.
    void removeLpoptions() const
    {
        QFile::remove(homePath() + QStringLiteral("/.cups/lpoptions"));
        QFile::remove(m_dir.filePath(QStringLiteral("lpoptions")));
    }

    /// Back to a running scheduler with no jobs, no queue @p queue and no default printer: the
    /// state each test starts from.
    void startAfresh(const QString &queue)
    {
        resume();
        useForThisProcess();
        run(QStringLiteral("cancel"), {QStringLiteral("-a"), QStringLiteral("-x")});
        run(QStringLiteral("lpadmin"), {QStringLiteral("-x"), queue});
        removeLpoptions();
    }

    /// Freezes the scheduler (SIGSTOP): the kernel still accepts connections, but nothing answers them.
    void freeze() { signal(SIGSTOP); }
    /// Lets a frozen scheduler go on (SIGCONT).
    void resume() { signal(SIGCONT); }

    /// The scheduler's error log, for failure messages.
    QString log() const
    {
        QFile file(m_dir.filePath(QStringLiteral("log/error_log")));
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    }

private:
    void start()
    {
        if (!m_dir.isValid())
            return fail(QStringLiteral("no temporary folder: ") + m_dir.errorString());
        const QString cupsd = tool(QStringLiteral("cupsd"));
        if (cupsd.isEmpty())
            return fail(QStringLiteral("cupsd is not installed (Debian package cups-daemon)"));
        if (::geteuid() != 0)
            return fail(QStringLiteral("cupsd must be started as root so that its backends run as user lp"));
        if (socketPath().toUtf8().size() > 100)
            return fail(QStringLiteral("the temporary folder's path is too long for a Unix socket"));
        // The backends run as lp and read the spooled document, so every folder on the way must be open to
        // it.
        QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                QFile::ExeOther);
        for (const char *sub : {"cache", "state/certs", "spool/tmp", "log", "ppd", "home"})
            QDir(m_dir.path()).mkpath(QString::fromLatin1(sub));
        const QString cupsdConf = QStringLiteral("Listen %1\n"
                                                 "LogLevel warn\n"
                                                 "Browsing No\n"
                                                 "WebInterface No\n"
                                                 "DefaultAuthType None\n"
                                                 "<Location />\n"
                                                 "  Order allow,deny\n"
                                                 "  Allow all\n"
                                                 "</Location>\n"
                                                 "<Policy default>\n"
                                                 "  <Limit All>\n"
                                                 "    Order deny,allow\n"
                                                 "  </Limit>\n"
                                                 "</Policy>\n")
                                      .arg(socketPath());
        // cupsd refuses to run its backends as root, hence User lp.
        const QString filesConf = QStringLiteral("User lp\n"
                                                 "Group lp\n"
                                                 "SystemGroup root\n"
                                                 "ServerRoot %1\n"
                                                 "CacheDir %1/cache\n"
                                                 "StateDir %1/state\n"
                                                 "RequestRoot %1/spool\n"
                                                 "TempDir %1/spool/tmp\n"
                                                 "AccessLog %1/log/access_log\n"
                                                 "ErrorLog %1/log/error_log\n"
                                                 "PageLog %1/log/page_log\n")
                                      .arg(m_dir.path());
        if (!write(QStringLiteral("cupsd.conf"), cupsdConf) ||
            !write(QStringLiteral("cups-files.conf"), filesConf))
            return fail(QStringLiteral("cannot write the configuration in ") + m_dir.path());

        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(cupsd, {QStringLiteral("-f"), QStringLiteral("-c"),
                                m_dir.filePath(QStringLiteral("cupsd.conf")), QStringLiteral("-s"),
                                m_dir.filePath(QStringLiteral("cups-files.conf"))});
        if (!m_process.waitForStarted(10000))
            return fail(QStringLiteral("cupsd did not start: ") + m_process.errorString());
        // Answering means a client gets a reply over the socket, not merely that the process exists.
        const QDeadlineTimer deadline(30000);
        QString status;
        while (!run(QStringLiteral("lpstat"), {QStringLiteral("-r")}, &status) ||
               !status.contains(QStringLiteral("scheduler is running"))) {
            if (m_process.state() != QProcess::Running || deadline.hasExpired())
                return fail(QStringLiteral("cupsd does not answer: ") +
                            QString::fromLocal8Bit(m_process.readAll()) + log());
            QThread::msleep(100);
        }
    }

    QString homePath() const { return m_dir.filePath(QStringLiteral("home")); }

    static QString tool(const QString &name)
    {
        const QString found = QStandardPaths::findExecutable(name);
        return found.isEmpty() ? QStandardPaths::findExecutable(
                                     name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")})
                               : found;
    }

    bool write(const QString &name, const QString &text) const
    {
        QFile file(m_dir.filePath(name));
        const QByteArray bytes = text.toUtf8();
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

    void fail(const QString &why) { m_error = why; }

    void signal(int number)
    {
        if (m_process.state() == QProcess::Running)
            ::kill(pid_t(m_process.processId()), number);
    }

    QTemporaryDir m_dir{QDir::tempPath() + QStringLiteral("/cupsd-XXXXXX")};
    QProcess m_process;
    QString m_error;
};
