// SPDX-License-Identifier: MIT
#pragma once

#include "board.h"
#include "central_options.h"
#include "desk_server.h"
#include "record_store.h"
#include "web/board_server.h"

#include <QObject>
#include <QSet>
#include <QTimer>

#include <functional>
#include <memory>

/// Wires orlavid-central together: the desks' server feeds the store and the
/// board, the board feeds the wallboard. main() and the tests build the same one.
class Central : public QObject
{
    Q_OBJECT

public:
    /// Receives each line of --print output.
    using LineSink = std::function<void(const QString &line)>;

    explicit Central(CentralOptions options, LineSink print = {}, QObject *parent = nullptr);
    ~Central() override;

    /// Opens the store, rebuilds today's board from it and starts listening.
    /// False with @p error set (and nothing left listening) when it cannot.
    bool start(QString *error);
    /// Writes what is queued; for a clean end.
    void stop();

    quint16 deskPort() const { return m_desks.serverPort(); }
    quint16 httpPort() const { return m_wallboard->port(); }

private:
    void deskConnected(const QString &desk, quint16 port);
    void deskDisconnected(const QString &desk, quint16 port);
    void recordReceived(const QString &desk, const DeskRecord &record, qint64 arrivedMs);
    void pollOtherSites();
    void checkDay();
    void print(qint64 ms, const QString &desk, const QString &text);

    CentralOptions m_options;
    LineSink m_print;
    RecordStore m_store;
    Board m_board;
    DeskServer m_desks;
    std::unique_ptr<BoardServer> m_wallboard;
    QTimer m_dayTimer;
    QTimer m_otherSites;
    qint64 m_otherSitesSince = 0;
    QSet<qint64> m_otherSitesSeen;
};
