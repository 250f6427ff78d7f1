// SPDX-License-Identifier: MIT
#pragma once

#include "desk_session.h"
#include "fixed_clock.h"
#include "greeting_peer.h"

#include <QTest>

/// A session on clocks of the test's own, reporting as @p initials (AB
/// unless given) to a central PC of the test's.
struct GreetedDesk
{
    explicit GreetedDesk(GreetingPeer &peer, const QString &initials = QStringLiteral("AB"))
        : central(peer)
    {
        session.link().setRetryDelays(50, 50);
        session.setPeer(QStringLiteral("127.0.0.1"), peer.port());
        session.open(initials);
    }

    /// Waits until the desk has read what the central PC wrote on the last
    /// connection, and has handled it.
    bool settle()
    {
        QTcpSocket *socket = session.link().findChild<QTcpSocket *>();
        if (!QTest::qWaitFor([&] { return allReadBy(socket, central.client()); }, 20000))
            return false;
        QCoreApplication::sendPostedEvents(&session.link(), QEvent::MetaCall);
        return true;
    }

    /// Waits for connection number @p count and its opening, read by the
    /// desk and handled.
    bool waitForOpening(qsizetype count) { return central.waitForConnection(count) && settle(); }

    /// The central PC writes @p message to the desk, which handles it.
    bool tell(const QByteArray &message)
    {
        central.tell(message);
        return settle();
    }

    /// What the session sent on the last connection since the last call:
    /// a byte of the test's own goes after it, so once that byte is in,
    /// everything before it is, and nothing else.
    QByteArray takeSent()
    {
        if (central.connectionCount() != m_connection) {
            m_connection = central.connectionCount();
            m_taken = 0;
        }
        session.link().send("|");
        if (!QTest::qWaitFor(
                [&] { return central.received().size() > m_taken && central.received().endsWith('|'); },
                20000))
            return "(no marker) " + central.received();
        const QByteArray sent = central.received().sliced(m_taken).chopped(1);
        m_taken = central.received().size();
        return sent;
    }

    void run(qint64 seconds) { monotonic.advanceMs(seconds * 1000); }

    /// Plays @p script, blank-separated steps: "s<line>" Start/Stop, "p<line>"
    /// Pause, "u" Undo Last, "+<ms>" time passes.
    void play(const QByteArray &script)
    {
        for (const QByteArray &step : script.split(' ')) {
            if (step.startsWith('s'))
                session.toggle(step.sliced(1).toInt());
            else if (step.startsWith('p'))
                session.pause(step.sliced(1).toInt());
            else if (step == "u")
                session.undoLast();
            else if (step.startsWith('+'))
                monotonic.advanceMs(step.sliced(1).toLongLong());
            else
                qFatal("unknown step %s", step.constData());
        }
    }

    GreetingPeer &central;
    qsizetype m_connection = 0;
    qsizetype m_taken = 0;
    FixedClock clock{QTime(10, 30)};
    ManualMonotonic monotonic;
    DeskSession session{{clock.source(), monotonic.source()}};
};
