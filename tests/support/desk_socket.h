// SPDX-License-Identifier: MIT
#pragma once

#include "records.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>

#include <memory>
#include <utility>

// A desk as orlavid-central meets it: a plain TCP connection on the loopback
// that reads the central's greeting first and gets back every byte it sends.
// The central may run in another process or in the test's own thread: every
// wait runs the event loop, and wakes as soon as bytes reach the desk.

/// How long a desk waits for what must come; it costs nothing when it comes at once.
inline constexpr int DeskPatienceMs = 30000;

/// Waits until @p done holds, at most the patience; false when it never did.
template <typename Condition> bool waitOnDesk(QTcpSocket &desk, Condition done)
{
    const QDeadlineTimer deadline(DeskPatienceMs);
    for (;;) {
        QCoreApplication::processEvents();
        // As QTest::qWaitFor does: what was closed meanwhile is deleted, not left to the end.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (done())
            return true;
        // Nothing more comes to a closed socket.
        if (deadline.hasExpired() || desk.state() == QAbstractSocket::UnconnectedState)
            return false;
        desk.waitForReadyRead(10);
    }
}

/// Reads the greeting the central writes first on a desk connection; false when another came, or none.
inline bool readGreeting(QTcpSocket &desk)
{
    const QByteArray greeting = Records::Greeting.toByteArray();
    return waitOnDesk(desk, [&] { return desk.bytesAvailable() >= greeting.size(); }) &&
           desk.read(greeting.size()) == greeting;
}

/// A desk connected to the central at @p port from its own loopback address
/// @p from (127.0.0.0/8 is all loopback), past the greeting; null when it could not be.
inline std::unique_ptr<QTcpSocket> connectDesk(quint16 port,
                                               const QString &from = QStringLiteral("127.0.0.1"))
{
    auto socket = std::make_unique<QTcpSocket>();
    if (!socket->bind(QHostAddress(from), 0))
        return nullptr;
    socket->connectToHost(QHostAddress::LocalHost, port);
    if (!socket->waitForConnected(DeskPatienceMs) || !readGreeting(*socket))
        return nullptr;
    return socket;
}

/// The next @p size bytes of echo that reach @p desk, or what came of them in the patience.
inline QByteArray readEcho(QTcpSocket &desk, qsizetype size)
{
    QByteArray echo;
    waitOnDesk(desk, [&] {
        echo += desk.read(size - echo.size());
        return echo.size() >= size;
    });
    return echo;
}

/// Writes @p bytes and waits until their echo came back.
inline bool sendAndAwaitEcho(QTcpSocket &desk, const QByteArray &bytes)
{
    desk.write(bytes);
    return readEcho(desk, bytes.size()) == bytes;
}

/// What comes back to a desk on a greeted connection, taken apart: the echo of
/// what it sent, and the central's own messages (ESC, an upper-case letter, up
/// to LF; longer than 64 bytes ignored), which may come anywhere in the echo,
/// even inside an echoed record. Bytes may come in any pieces.
class CentralReplies
{
public:
    /// Takes the next bytes that came; returns the echo among them.
    QByteArray take(QByteArrayView bytes)
    {
        QByteArray echo;
        for (const char c : bytes) {
            if (m_inMessage) {
                m_message += c;
                if (c == '\n') {
                    if (m_message.size() <= 64)
                        m_messages.append(m_message);
                    m_message.clear();
                    m_inMessage = false;
                }
                continue;
            }
            if (m_escape) {
                m_escape = false;
                if (c >= 'A' && c <= 'Z') {
                    m_inMessage = true;
                    m_message = QByteArray("\x1b") + c;
                    continue;
                }
                echo += '\x1b';
            }
            if (c == '\x1b')
                m_escape = true;
            else
                echo += c;
        }
        return echo;
    }
    /// The whole messages found so far, oldest first; they are handed over once.
    QList<QByteArray> takeMessages() { return std::exchange(m_messages, {}); }

private:
    QByteArray m_message;
    QList<QByteArray> m_messages;
    bool m_inMessage = false;
    bool m_escape = false;
};
