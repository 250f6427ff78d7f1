// SPDX-License-Identifier: MIT
#pragma once

// Desks that keep sending while a test does something to the central's
// database, and what the database and the board hold of them.

#include "central_fixture.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <vector>

namespace central_test {
/// Desks that each send one summary every TickMs (its count one higher each
/// time, so every record is unique) and time their echo.
class DeskLoad : public QObject
{
public:
    static constexpr int TickMs = 100;
    static constexpr int Desks = 4;

    bool connect(quint16 port, int group)
    {
        for (int i = 0; i < Desks; ++i) {
            Desk desk;
            desk.socket = connectDesk(port, QStringLiteral("127.0.%1.%2").arg(group).arg(i + 1));
            if (!desk.socket)
                return false;
            QTcpSocket *socket = desk.socket.get();
            m_desks.push_back(std::move(desk));
            const std::size_t index = m_desks.size() - 1;
            QObject::connect(socket, &QTcpSocket::readyRead, this, [this, index] { readEcho(index); });
        }
        QObject::connect(&m_tick, &QTimer::timeout, this, [this] { send(); });
        m_clock.start();
        return true;
    }
    void start() { m_tick.start(TickMs); }
    void stop() { m_tick.stop(); }
    /// Waits until every record sent was echoed.
    bool allEchoed()
    {
        QElapsedTimer waited;
        waited.start();
        while (echoed() < sent() && waited.elapsed() < Patience)
            QTest::qWait(20);
        return echoed() == sent();
    }
    qint64 sent() const { return m_sent; }
    qint64 echoed() const { return m_echoed; }
    qint64 worstEchoMs() const { return m_worst; }
    /// The calls the board shows for all desks together: each desk's last count.
    qint64 calls() const { return m_sent; }

private:
    struct Desk
    {
        std::unique_ptr<QTcpSocket> socket;
        int count = 0;
        QList<qint64> sentAt;
        qint64 pending = 0;
    };
    void send()
    {
        for (Desk &desk : m_desks) {
            ++desk.count;
            desk.socket->write("OU" + QByteArray::number(desk.count).rightJustified(3, '0') + "01:05");
            desk.sentAt.append(m_clock.elapsed());
            ++m_sent;
        }
    }
    void readEcho(std::size_t index)
    {
        Desk &desk = m_desks[index];
        desk.pending += desk.socket->readAll().size();
        while (desk.pending >= 10 && !desk.sentAt.isEmpty()) {
            desk.pending -= 10;
            m_worst = std::max(m_worst, m_clock.elapsed() - desk.sentAt.takeFirst());
            ++m_echoed;
        }
    }

    std::vector<Desk> m_desks;
    QTimer m_tick;
    QElapsedTimer m_clock;
    qint64 m_sent = 0;
    qint64 m_echoed = 0;
    qint64 m_worst = 0;
};

/// Rows stored, and distinct records among them (a record stored twice counts once).
inline std::pair<qint64, qint64> stored(QSqlDatabase db)
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT COUNT(*), COUNT(DISTINCT desk || raw) FROM records")) ||
        !query.next())
        return {-1, -1};
    return {query.value(0).toLongLong(), query.value(1).toLongLong()};
}

/// The calls the board shows for its own site's desks, or for those @p query selects (?site=all).
inline qint64 boardCalls(quint16 httpPort, const QString &query = QString())
{
    const QJsonObject board =
        QJsonDocument::fromJson(httpGet(httpPort, QStringLiteral("/api/desks") + query).body).object();
    return board.value(QStringLiteral("centre")).toObject().value(QStringLiteral("calls")).toInteger(-1);
}

} // namespace central_test
