// SPDX-License-Identifier: MIT
#pragma once

#include <QHash>
#include <QHostAddress>
#include <QString>

#include <list>
#include <utility>

/// A peer's address as the board's log and tables write it: an IPv4 address
/// mapped into IPv6 as plain IPv4.
inline QString peerText(const QHostAddress &address)
{
    bool ok = false;
    const QHostAddress v4(address.toIPv4Address(&ok));
    return ok ? v4.toString() : address.toString();
}

/// Something kept per peer address for at most a given number of addresses:
/// the one seen longest ago is forgotten first, so a flood of addresses costs
/// bounded memory.
template <typename T> class PeerTable
{
public:
    explicit PeerTable(int capacity)
        : m_capacity(capacity)
    {
    }

    /// The entry of @p address, made when new; it becomes the most recently seen.
    T &touch(const QString &address)
    {
        auto found = m_index.find(address);
        if (found != m_index.end()) {
            m_order.splice(m_order.begin(), m_order, *found);
            return m_order.front().second;
        }
        m_order.emplace_front(address, T());
        m_index.insert(address, m_order.begin());
        if (int(m_order.size()) > m_capacity) {
            m_index.remove(m_order.back().first);
            m_order.pop_back();
        }
        return m_order.front().second;
    }
    /// The entry of @p address, or null; not counted as seen.
    const T *find(const QString &address) const
    {
        const auto found = m_index.constFind(address);
        return found == m_index.cend() ? nullptr : &(*found)->second;
    }
    int size() const { return int(m_order.size()); }

private:
    using Order = std::list<std::pair<QString, T>>;
    int m_capacity;
    /// Most recently seen first.
    Order m_order;
    QHash<QString, typename Order::iterator> m_index;
};

/// Lets an event of one address be logged at most once an interval: the first
/// at once, those after it within the interval counted and told with the next line.
class PeerLog
{
public:
    static constexpr qint64 IntervalMs = 60 * 1000;
    static constexpr int MaxAddresses = 10000;

    /// An event of @p address at @p nowMs: how many to tell now (this one and
    /// those held back since the last line), or 0 to stay quiet.
    int note(const QString &address, qint64 nowMs)
    {
        Entry &entry = m_entries.touch(address);
        ++entry.held;
        // A clock set back does not silence an address.
        if (entry.loggedMs >= 0 && nowMs - entry.loggedMs < IntervalMs && nowMs >= entry.loggedMs)
            return 0;
        entry.loggedMs = nowMs;
        return std::exchange(entry.held, 0);
    }

private:
    struct Entry
    {
        qint64 loggedMs = -1;
        int held = 0;
    };
    PeerTable<Entry> m_entries{MaxAddresses};
};
