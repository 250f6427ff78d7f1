#pragma once

#include "socket_control_interface.h"

#include <QHash>
#include <QSet>
#include <QStringList>

/// A socket control that makes no connection: it logs every member set, read
/// and called, in order, and reads back what it was given. For the cases a
/// real socket cannot produce.
class RecordingSocket : public SocketControlInterface
{
public:
    struct Written
    {
        QString text;
        qint64 length;
    };

    /// Entries like "set 2 = 2", "get 9", "call 59".
    QStringList log;
    /// What each member reads; set() stores here too.
    QHash<SocketMember, QVariant> values;
    /// Members whose set() is refused and whose get() fails.
    QSet<SocketMember> failing;
    /// What the request to connect returns.
    QVariant connectResult = 0;
    QList<Written> writes;

    bool set(SocketMember member, const QVariant &value) override
    {
        log.append(QStringLiteral("set %1 = %2").arg(static_cast<int>(member)).arg(value.toString()));
        if (failing.contains(member))
            return false;
        values.insert(member, value);
        return true;
    }

    QVariant get(SocketMember member) override
    {
        log.append(QStringLiteral("get %1").arg(static_cast<int>(member)));
        if (failing.contains(member))
            return {};
        return values.value(member);
    }

    QVariant call(SocketMember member, const QVariantList &arguments = {}) override
    {
        log.append(QStringLiteral("call %1").arg(static_cast<int>(member)));
        switch (member) {
        case SocketMember::Connect:
            return connectResult;
        case SocketMember::Write:
            writes.append({arguments.value(0).toString(), arguments.value(1).toLongLong()});
            return 0;
        case SocketMember::Disconnect:
            values.insert(SocketMember::Connected, false);
            return 0;
        default:
            return {};
        }
    }

    /// The log entries that change something or act: sets and calls.
    QStringList actions() const
    {
        QStringList acted;
        for (const QString &entry : log) {
            if (!entry.startsWith(QLatin1String("get ")))
                acted.append(entry);
        }
        return acted;
    }
};
