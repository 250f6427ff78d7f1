// SPDX-License-Identifier: MIT
#pragma once

#include "desk_socket.h"
#include "http_get.h"
#include "records.h"
#include "wire_record.h"

// Fixtures of the orlavid-central tests: the real program in a process of its
// own, desks over loopback TCP, plain HTTP requests and a look into its database.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>

namespace central_test {
/// How long a test waits for what must come: the program's start, a record
/// in the database, an answer. It costs nothing when things come at once and
/// leaves a busy machine, or a sanitizer build, all the time it needs.
constexpr int Patience = 30000;

/// How late a record may reach an open board before a test fails. The board
/// is to show it within a second, and the benchmark of record to board holds
/// that figure; the tests print what they measure. They fail only beyond
/// five seconds, which no pause of a busy machine comes near, and which a
/// board that misses the record (showing it only when the page loads again,
/// or never) does not meet.
constexpr int BoardBoundMs = 5000;

/// orlavid-central started with ports the system chooses (unless given).
class CentralProcess
{
public:
    /// @p stateDirectory: where its spool lives (else next to an SQLite database).
    /// @p wrapper: a program and its arguments that start it (prlimit, say), if any.
    explicit CentralProcess(QStringList arguments, const QProcessEnvironment &environment = {},
                            const QString &stateDirectory = QString(), const QStringList &wrapper = {})
    {
        QProcessEnvironment env =
            environment.isEmpty() ? QProcessEnvironment::systemEnvironment() : environment;
        if (!stateDirectory.isEmpty())
            env.insert(QStringLiteral("STATE_DIRECTORY"), stateDirectory);
        m_process.setProcessEnvironment(env);
        if (!arguments.contains(QStringLiteral("--listen")))
            arguments << QStringLiteral("--listen") << QStringLiteral("127.0.0.1:0");
        if (!arguments.contains(QStringLiteral("--http")))
            arguments << QStringLiteral("--http") << QStringLiteral("127.0.0.1:0");
        if (wrapper.isEmpty())
            m_process.start(QStringLiteral(ORLAVID_CENTRAL_PATH), arguments);
        else
            m_process.start(wrapper.first(),
                            wrapper.mid(1) + QStringList{QStringLiteral(ORLAVID_CENTRAL_PATH)} + arguments);
    }
    ~CentralProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(Patience))
                m_process.kill();
            m_process.waitForFinished(Patience);
        }
    }

    /// Waits until both ports are known; false when the program ended first.
    bool waitUntilListening()
    {
        static const QRegularExpression desks(QStringLiteral("listening for desks on \\S+ port (\\d+)"));
        static const QRegularExpression board(QStringLiteral("board at http://[^:]+:(\\d+)/"));
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < Patience) {
            const QString log = errors();
            const auto d = desks.match(log), b = board.match(log);
            if (d.hasMatch() && b.hasMatch()) {
                deskPort = d.captured(1).toUShort();
                httpPort = b.captured(1).toUShort();
                return true;
            }
            if (m_process.state() == QProcess::NotRunning)
                return false;
            m_process.waitForReadyRead(100);
        }
        return false;
    }

    /// Waits until today's board was read back from the database; false when it ended first.
    bool waitUntilReadBack()
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < Patience) {
            if (errors().contains(QStringLiteral(" read back from the ")))
                return true;
            if (m_process.state() == QProcess::NotRunning)
                return false;
            m_process.waitForReadyRead(100);
        }
        return false;
    }

    /// Waits until the records its spool held at the start are in the database.
    bool waitUntilSpoolDrained()
    {
        static const QRegularExpression done(
            QStringLiteral("database \\S+ open, 0 records wait in the spool|the spool is drained"));
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < Patience) {
            if (done.match(errors()).hasMatch())
                return true;
            if (m_process.state() == QProcess::NotRunning)
                return false;
            m_process.waitForReadyRead(100);
        }
        return false;
    }

    QString errors()
    {
        m_errors += m_process.readAllStandardError();
        return QString::fromUtf8(m_errors);
    }
    QString output()
    {
        m_output += m_process.readAllStandardOutput();
        return QString::fromUtf8(m_output);
    }
    void killHard()
    {
        ::kill(static_cast<pid_t>(m_process.processId()), SIGKILL);
        m_process.waitForFinished(Patience);
    }
    /// Ends it as systemd does (SIGTERM) and returns its exit code.
    int stop()
    {
        m_process.terminate();
        m_process.waitForFinished(Patience);
        errors();
        return m_process.exitCode();
    }
    qint64 pid() const { return m_process.processId(); }
    QProcess &process() { return m_process; }

    quint16 deskPort = 0;
    quint16 httpPort = 0;

private:
    QProcess m_process;
    QByteArray m_errors;
    QByteArray m_output;
};

/// The records the central at @p httpPort took and has not stored yet (its health's
/// "queued"); -1 when it does not answer.
inline qint64 queuedRecords(quint16 httpPort)
{
    return QJsonDocument::fromJson(httpGet(httpPort, QStringLiteral("/api/health")).body)
        .object()
        .value(QStringLiteral("queued"))
        .toInteger(-1);
}

/// The rows of the records table, "kind|line|initials|calls|average_s|raw" in storage order,
/// of one desk or of all.
inline QStringList storedRows(QSqlDatabase db, const QString &desk = QString())
{
    QStringList rows;
    QSqlQuery query(db);
    query.prepare(
        QStringLiteral("SELECT kind, line, initials, calls, average_s, raw, desk FROM records %1 ORDER BY id")
            .arg(desk.isEmpty() ? QString() : QStringLiteral("WHERE desk = ?")));
    if (!desk.isEmpty())
        query.bindValue(0, desk);
    if (!query.exec())
        return {QStringLiteral("query failed")};
    while (query.next()) {
        QStringList cells;
        for (int i = 0; i < 6; ++i)
            cells << (query.value(i).isNull() ? QString() : query.value(i).toString());
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}
} // namespace central_test
