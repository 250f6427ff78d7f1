// SPDX-License-Identifier: MIT
#pragma once

// A PostgreSQL 15 server of the test's own: initdb and pg_ctl in a temporary
// folder, on a free port of 127.0.0.1, run as the postgres user when the tests
// run as root (as CI does: PostgreSQL refuses to run as root). Stopped at the end.
// It may also be a streaming standby of another (pg_basebackup -R), promoted
// when the test says.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>

#include <csignal>
#include <pwd.h>
#include <unistd.h>

namespace central_test {
class PrivatePostgres
{
public:
    static constexpr const char *BinDir = "/usr/lib/postgresql/15/bin";

    ~PrivatePostgres() { stop(); }

    /// Makes and starts the server with one database; false with error() set when it cannot.
    bool start(const QString &database)
    {
        if (!prepare())
            return false;
        const QString data = m_dir.filePath(QStringLiteral("data"));
        if (!run(QStringLiteral("initdb"),
                 {QStringLiteral("-D"), data, QStringLiteral("-A"), QStringLiteral("trust"),
                  QStringLiteral("-U"), QStringLiteral("postgres"), QStringLiteral("-E"),
                  QStringLiteral("UTF8"), QStringLiteral("--no-sync")}))
            return false;
        if (!run(QStringLiteral("pg_ctl"), startArguments()))
            return false;
        m_started = true;

        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"),
                                                    QStringLiteral("private-postgres-admin-%1").arg(port));
        db.setHostName(QStringLiteral("127.0.0.1"));
        db.setPort(port);
        db.setUserName(QStringLiteral("postgres"));
        db.setDatabaseName(QStringLiteral("postgres"));
        if (!db.open()) {
            m_error = QStringLiteral("cannot connect to the private PostgreSQL: ") + db.lastError().text();
            return false;
        }
        QSqlQuery create(db);
        if (!create.exec(QStringLiteral("CREATE DATABASE %1").arg(database))) {
            m_error = create.lastError().text();
            return false;
        }
        db.close();
        return true;
    }

    /// Makes and starts a streaming standby of @p primary: a base backup of it
    /// (pg_basebackup -R) on a port of its own, read-only until promote().
    bool startStandbyOf(const PrivatePostgres &primary)
    {
        if (!prepare())
            return false;
        if (!run(QStringLiteral("pg_basebackup"),
                 {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                  QString::number(primary.port), QStringLiteral("-U"), QStringLiteral("postgres"),
                  QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")), QStringLiteral("-R"),
                  QStringLiteral("-X"), QStringLiteral("stream"), QStringLiteral("--checkpoint=fast"),
                  QStringLiteral("--no-sync")}))
            return false;
        m_started = run(QStringLiteral("pg_ctl"), startArguments());
        return m_started;
    }

    /// The standby takes over: it leaves recovery and takes writes.
    bool promote()
    {
        return run(QStringLiteral("pg_ctl"),
                   {QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")), QStringLiteral("-w"),
                    QStringLiteral("-t"), QStringLiteral("30"), QStringLiteral("promote")});
    }

    /// Sets @p settings (name, value) with ALTER SYSTEM and has the server read them again.
    bool configure(const QList<std::pair<QString, QString>> &settings)
    {
        QSqlDatabase db = connect(QStringLiteral("postgres"));
        QSqlQuery query(db);
        for (const auto &[name, value] : settings) {
            if (!query.exec(QStringLiteral("ALTER SYSTEM SET %1 = '%2'").arg(name, value))) {
                m_error = query.lastError().text();
                return false;
            }
        }
        if (!query.exec(QStringLiteral("SELECT pg_reload_conf()"))) {
            m_error = query.lastError().text();
            return false;
        }
        return true;
    }

    /// Copies @p file into the server's data folder as @p name, readable by the server alone.
    bool install(const QString &file, const QString &name)
    {
        const QString target = m_dir.filePath(QStringLiteral("data/") + name);
        QFile::remove(target);
        if (!QFile::copy(file, target) ||
            !QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            m_error = QStringLiteral("cannot install %1").arg(target);
            return false;
        }
        if (m_asPostgres) {
            const passwd *user = ::getpwnam("postgres");
            if (!user || ::chown(QFile::encodeName(target).constData(), user->pw_uid, user->pw_gid) != 0) {
                m_error = QStringLiteral("cannot give %1 to the postgres user").arg(target);
                return false;
            }
        }
        return true;
    }

    void stop()
    {
        if (!m_started)
            return;
        m_started = false;
        run(QStringLiteral("pg_ctl"),
            {QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")), QStringLiteral("-m"),
             QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")});
    }

    /// Starts the stopped server again, on the same port with the same data.
    bool startAgain()
    {
        if (m_started)
            return true;
        m_started = run(QStringLiteral("pg_ctl"), startArguments());
        return m_started;
    }

    /// Freezes every process of the server (SIGSTOP), or thaws them (SIGCONT):
    /// connections stay open and the kernel still takes their bytes, but nothing answers.
    bool freeze(bool frozen)
    {
        QFile pidFile(m_dir.filePath(QStringLiteral("data/postmaster.pid")));
        if (!pidFile.open(QIODevice::ReadOnly))
            return false;
        const pid_t postmaster = pid_t(pidFile.readLine().trimmed().toInt());
        if (postmaster <= 0)
            return false;
        QList<pid_t> pids{postmaster};
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QList<QByteArray> fields = stat.readAll().split(')').value(1).trimmed().split(' ');
            if (fields.value(1).toInt() == postmaster)
                pids.append(pid_t(entry.toInt()));
        }
        bool ok = true;
        for (pid_t pid : pids)
            ok = ::kill(pid, frozen ? SIGSTOP : SIGCONT) == 0 && ok;
        return ok;
    }

    /// A connection of the test's own to @p database.
    QSqlDatabase connect(const QString &database)
    {
        const QString name = QStringLiteral("private-postgres-%1-%2").arg(port).arg(database);
        QSqlDatabase db = QSqlDatabase::contains(name)
                              ? QSqlDatabase::database(name)
                              : QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(QStringLiteral("127.0.0.1"));
        db.setPort(port);
        db.setUserName(QStringLiteral("postgres"));
        db.setDatabaseName(database);
        db.open();
        return db;
    }

    QString url(const QString &database) const
    {
        return QStringLiteral("postgresql://postgres@127.0.0.1:%1/%2").arg(port).arg(database);
    }
    QString error() const { return m_error; }

    quint16 port = 0;

private:
    /// The folder (the postgres user's when root) and a free port.
    bool prepare()
    {
        if (!QFile::exists(QStringLiteral("%1/initdb").arg(QLatin1String(BinDir)))) {
            m_error = QStringLiteral("%1/initdb is missing: install postgresql (PostgreSQL 15)")
                          .arg(QLatin1String(BinDir));
            return false;
        }
        if (!m_dir.isValid()) {
            m_error = QStringLiteral("no temporary folder");
            return false;
        }
        if (::geteuid() == 0) {
            const passwd *user = ::getpwnam("postgres");
            if (!user) {
                m_error =
                    QStringLiteral("running as root, but there is no postgres user to run PostgreSQL as");
                return false;
            }
            if (::chown(QFile::encodeName(m_dir.path()).constData(), user->pw_uid, user->pw_gid) != 0) {
                m_error = QStringLiteral("cannot give %1 to the postgres user").arg(m_dir.path());
                return false;
            }
            m_asPostgres = true;
        }
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
        probe.close();
        return true;
    }

    QStringList startArguments() const
    {
        return {QStringLiteral("-D"),
                m_dir.filePath(QStringLiteral("data")),
                QStringLiteral("-l"),
                m_dir.filePath(QStringLiteral("log")),
                QStringLiteral("-w"),
                QStringLiteral("-t"),
                QStringLiteral("30"),
                QStringLiteral("-o"),
                QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=50")
                    .arg(port)
                    .arg(m_dir.path()),
                QStringLiteral("start")};
    }

    bool run(const QString &tool, const QStringList &arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setWorkingDirectory(m_dir.path());
        const QString program = QStringLiteral("%1/%2").arg(QLatin1String(BinDir), tool);
        if (m_asPostgres)
            process.start(
                QStringLiteral("runuser"),
                QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"), program} +
                    arguments);
        else
            process.start(program, arguments);
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0) {
            m_error = QStringLiteral("%1 failed: %2")
                          .arg(tool, QString::fromLocal8Bit(process.readAll()).right(2000));
            return false;
        }
        return true;
    }

    QTemporaryDir m_dir;
    bool m_asPostgres = false;
    bool m_started = false;
    QString m_error;
};
} // namespace central_test
