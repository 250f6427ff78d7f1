// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QTemporaryDir>

#include <algorithm>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace central_test {
/// The socket systemd listens on for a service's state (READY=1, WATCHDOG=1, ...): a real
/// AF_UNIX datagram socket, named in this process's NOTIFY_SOCKET as systemd names it to a
/// service, so the notifier in this process and a program started from it both find it.
class NotifySocket
{
public:
    NotifySocket()
    {
        m_path = m_dir.filePath(QStringLiteral("notify")).toLocal8Bit();
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (m_fd < 0 || std::size_t(m_path.size()) >= sizeof address.sun_path)
            return;
        std::copy(m_path.cbegin(), m_path.cend(), address.sun_path);
        if (::bind(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
            qputenv("NOTIFY_SOCKET", m_path);
    }
    ~NotifySocket()
    {
        qunsetenv("NOTIFY_SOCKET");
        if (m_fd >= 0)
            ::close(m_fd);
    }
    NotifySocket(const NotifySocket &) = delete;
    NotifySocket &operator=(const NotifySocket &) = delete;

    bool isBound() const { return qgetenv("NOTIFY_SOCKET") == m_path; }

    /// Every message that has come since the last call, in order.
    QList<QByteArray> received()
    {
        QList<QByteArray> messages;
        char buffer[4096];
        for (ssize_t size; (size = ::recv(m_fd, buffer, sizeof buffer, 0)) >= 0;)
            messages << QByteArray(buffer, size);
        return messages;
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_path;
    int m_fd = -1;
};
} // namespace central_test
