// SPDX-License-Identifier: MIT
#include "board.h"

#include <QJsonArray>

namespace {
QJsonArray hoursJson(const std::array<qint64, 24> &hours)
{
    QJsonArray array;
    for (qint64 n : hours)
        array.append(n);
    return array;
}
} // namespace

Board::Board(QString day, QObject *parent)
    : QObject(parent)
    , m_day(std::move(day))
{
}

void Board::touch(const QString &key)
{
    m_changed.insert(key);
    Q_EMIT changed();
}

void Board::startDay(const QString &day)
{
    m_day = day;
    for (auto it = m_desks.begin(); it != m_desks.end();) {
        if (it->connections == 0 && it->openCalls.isEmpty()) {
            it = m_desks.erase(it);
            continue;
        }
        DeskState &d = *it;
        d.earlierCalls = d.earlierSeconds = d.runCount = d.runAverage = 0;
        d.skippedBytes = 0;
        d.hours.fill(0);
        ++it;
    }
    m_changed.clear();
    for (auto it = m_desks.cbegin(); it != m_desks.cend(); ++it)
        m_changed.insert(it.key());
    Q_EMIT dayStarted(m_day);
}

void Board::restore(const QList<DeskState> &desks)
{
    for (auto it = m_desks.begin(); it != m_desks.end(); ++it) {
        DeskState &d = *it;
        d.earlierCalls = d.earlierSeconds = d.runCount = d.runAverage = d.lastRecordMs = 0;
        d.hours.fill(0);
        d.openCalls.clear();
        m_changed.insert(it.key());
    }
    for (const DeskState &stored : desks) {
        const QString k = key(stored.site, stored.address);
        auto it = m_desks.find(k);
        if (it == m_desks.end()) {
            m_desks.insert(k, stored);
        } else {
            const int connections = it->connections;
            const qint64 skipped = it->skippedBytes;
            *it = stored;
            it->connections = stored.connections < 0 ? -1 : connections;
            it->skippedBytes = skipped;
        }
        m_changed.insert(k);
    }
    Q_EMIT changed();
}

DeskState &Board::desk(const QString &site, const QString &address)
{
    const QString k = key(site, address);
    touch(k);
    auto it = m_desks.find(k);
    if (it == m_desks.end()) {
        it = m_desks.insert(k, DeskState());
        it->site = site;
        it->address = address;
    }
    return *it;
}

void Board::apply(const StoredRecord &record, int localHour)
{
    if (record.day != m_day)
        return;
    DeskState &d = desk(record.site, record.desk);
    d.lastRecordMs = std::max(d.lastRecordMs, record.arrivedMs);
    switch (record.kind) {
    case StoredRecord::Kind::LineStarted:
        if (!d.openCalls.contains(record.line))
            d.openCalls.insert(record.line, record.arrivedMs);
        break;
    case StoredRecord::Kind::CallEnded:
        d.openCalls.remove(record.line);
        break;
    case StoredRecord::Kind::Summary: {
        d.initials = record.initials;
        if (record.count < 0 || record.averageSeconds < 0)
            break; // digits beyond any real count: kept in the store, left out of the figures
        const qint64 before = d.calls();
        if (record.count < d.runCount) {
            // The count went down: the desk program was started again.
            d.earlierCalls += d.runCount;
            d.earlierSeconds += d.runCount * d.runAverage;
        }
        d.runCount = record.count;
        d.runAverage = record.averageSeconds;
        // An undo followed by a new call leaves the count as it was: no new call.
        const qint64 added = d.calls() - before;
        if (added > 0 && localHour >= 0 && localHour < 24)
            d.hours[localHour] += added;
        break;
    }
    }
}

QString Board::initialsOf(const QString &site, const QString &address) const
{
    const auto it = m_desks.constFind(key(site, address));
    return it == m_desks.cend() ? QString() : it->initials;
}

void Board::connectionOpened(const QString &site, const QString &address)
{
    DeskState &d = desk(site, address);
    d.connections = std::max(d.connections, 0) + 1;
}

void Board::connectionClosed(const QString &site, const QString &address)
{
    DeskState &d = desk(site, address);
    d.connections = std::max(d.connections - 1, 0);
    // A desk that is no longer heard may have been switched off in the middle
    // of a call: its calls would count up on the board for the rest of the
    // day. Only what it says once it is back is shown.
    if (d.connections == 0)
        d.openCalls.clear();
}

void Board::dropOpenCallsOfUnheardDesks()
{
    for (auto it = m_desks.begin(); it != m_desks.end(); ++it) {
        if (it->connections == 0 && !it->openCalls.isEmpty()) {
            it->openCalls.clear();
            touch(it.key());
        }
    }
}

void Board::markConnectionUnknown(const QString &site, const QString &address)
{
    desk(site, address).connections = -1;
}

void Board::countSkipped(const QString &site, const QString &address, qint64 bytes)
{
    desk(site, address).skippedBytes += bytes;
}

QSet<QString> Board::takeChanged()
{
    QSet<QString> changed;
    changed.swap(m_changed);
    return changed;
}

QJsonObject Board::deskJson(const QString &key, const DeskState &d) const
{
    QJsonArray open;
    for (auto it = d.openCalls.cbegin(); it != d.openCalls.cend(); ++it)
        open.append(QJsonObject{{QStringLiteral("line"), it.key()}, {QStringLiteral("since"), it.value()}});
    return QJsonObject{
        {QStringLiteral("id"), key},
        {QStringLiteral("site"), d.site},
        {QStringLiteral("desk"), d.address},
        {QStringLiteral("initials"), d.initials},
        {QStringLiteral("connected"), d.connections < 0 ? QJsonValue() : QJsonValue(d.connections > 0)},
        {QStringLiteral("openCalls"), open},
        {QStringLiteral("calls"), d.calls()},
        {QStringLiteral("average"), d.averageSeconds()},
        {QStringLiteral("lastRecord"), d.lastRecordMs > 0 ? QJsonValue(d.lastRecordMs) : QJsonValue()},
        {QStringLiteral("skippedBytes"), d.skippedBytes},
    };
}

QJsonObject Board::centreJson(const Filter &filter) const
{
    qint64 calls = 0, seconds = 0, open = 0, desks = 0, connected = 0;
    for (const DeskState &d : m_desks) {
        if (!filter.accepts(d.site))
            continue;
        ++desks;
        if (d.connections > 0)
            ++connected;
        if (d.connections != 0)
            open += d.openCalls.size();
        calls += d.calls();
        seconds += d.earlierSeconds + d.runCount * d.runAverage;
    }
    return QJsonObject{
        {QStringLiteral("calls"), calls},
        {QStringLiteral("average"), calls > 0 ? (seconds + calls / 2) / calls : 0},
        {QStringLiteral("desks"), desks},
        {QStringLiteral("connected"), connected},
        {QStringLiteral("openCalls"), open},
    };
}

QJsonArray Board::centreHours(const Filter &filter) const
{
    std::array<qint64, 24> sum{};
    for (const DeskState &d : m_desks) {
        if (!filter.accepts(d.site))
            continue;
        for (int h = 0; h < 24; ++h)
            sum[h] += d.hours[h];
    }
    return hoursJson(sum);
}

QJsonObject Board::snapshot(const Filter &filter, qint64 nowMs) const
{
    QJsonArray desks;
    for (auto it = m_desks.cbegin(); it != m_desks.cend(); ++it) {
        if (filter.accepts(it->site))
            desks.append(deskJson(it.key(), *it));
    }
    return QJsonObject{
        {QStringLiteral("type"), QStringLiteral("snapshot")},
        {QStringLiteral("day"), m_day},
        {QStringLiteral("now"), nowMs},
        {QStringLiteral("site"), filter.all ? QStringLiteral("all") : filter.site},
        {QStringLiteral("desks"), desks},
        {QStringLiteral("centre"), centreJson(filter)},
        {QStringLiteral("hours"), centreHours(filter)},
    };
}

QJsonObject Board::update(const Filter &filter, const QSet<QString> &changed, qint64 nowMs) const
{
    QJsonArray desks;
    for (const QString &k : changed) {
        const auto it = m_desks.constFind(k);
        if (it != m_desks.cend() && filter.accepts(it->site))
            desks.append(deskJson(k, *it));
    }
    return QJsonObject{
        {QStringLiteral("type"), QStringLiteral("update")},
        {QStringLiteral("day"), m_day},
        {QStringLiteral("now"), nowMs},
        {QStringLiteral("desks"), desks},
        {QStringLiteral("centre"), centreJson(filter)},
        {QStringLiteral("hours"), centreHours(filter)},
    };
}

QJsonObject Board::hours(const Filter &filter) const
{
    // Per agent: desks grouped by the initials they last sent; a desk without
    // initials stands for itself.
    struct Agent
    {
        QStringList desks;
        std::array<qint64, 24> hours{};
        qint64 calls = 0;
    };
    QMap<QString, Agent> agents;
    for (const DeskState &d : m_desks) {
        if (!filter.accepts(d.site))
            continue;
        qint64 total = 0;
        for (qint64 n : d.hours)
            total += n;
        if (total == 0)
            continue;
        Agent &a = agents[d.initials.isEmpty() ? QLatin1Char('\x01') + d.address : d.initials];
        a.desks.append(d.address);
        for (int h = 0; h < 24; ++h)
            a.hours[h] += d.hours[h];
        a.calls += total;
    }
    QJsonArray list;
    for (auto it = agents.cbegin(); it != agents.cend(); ++it) {
        const bool named = !it.key().startsWith(QLatin1Char('\x01'));
        list.append(QJsonObject{
            {QStringLiteral("initials"), named ? it.key() : QString()},
            {QStringLiteral("desks"), QJsonArray::fromStringList(it->desks)},
            {QStringLiteral("calls"), it->calls},
            {QStringLiteral("hours"), hoursJson(it->hours)},
        });
    }
    return QJsonObject{
        {QStringLiteral("date"), m_day},
        {QStringLiteral("site"), filter.all ? QStringLiteral("all") : filter.site},
        {QStringLiteral("centre"), centreHours(filter)},
        {QStringLiteral("agents"), list},
    };
}
