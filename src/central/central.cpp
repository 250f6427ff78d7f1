// SPDX-License-Identifier: MIT
#include "central.h"

#include "records.h"
#include "stored_form.h"

#include <QDateTime>

#include <limits>

Central::Central(CentralOptions options, LineSink print, Clock *clock, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_print(std::move(print))
    , m_clock(clock ? *clock : m_systemClock)
    , m_board(m_clock.today())
    , m_store(m_clock)
{
    BoardSources sources;
    m_board.setLogsBounds(true);
    sources.board = &m_board;
    sources.readDay = [this](const QString &day, const QString &site, BoardSources::RecordSink sink,
                             BoardSources::BeforeSink before) {
        return m_store.readDay(day, site, std::move(sink), std::move(before));
    };
    sources.health = [this] {
        const StoreStatus status = m_store.status();
        BoardHealth health;
        health.behind = status.behind;
        health.behindSinceMs = status.behindSinceMs;
        health.queued = status.queued;
        health.lastCommitMs = status.lastCommitMs;
        health.desks = m_desks.connectionCount();
        // Without the password, whatever the string held.
        health.database = m_store.address();
        health.server = m_store.server();
        return boardHealthJson(health);
    };
    sources.now = [this] { return m_clock.nowMs(); };
    sources.site = m_options.site;
    sources.token = m_options.token;
    sources.hostNames = m_options.hostNames;
    sources.pageConfig =
        boardPageConfigJson({m_options.language, m_options.longCallAmberSeconds, m_options.longCallRedSeconds,
                             m_options.longHoldAmberSeconds, m_options.longHoldRedSeconds});
    m_wallboard = std::make_unique<BoardServer>(std::move(sources));
    connect(&m_board, &Board::changed, m_wallboard.get(), &BoardServer::boardChanged);
    connect(&m_board, &Board::dayStarted, m_wallboard.get(), &BoardServer::sendSnapshots);
    // Updates carry the desks there are; one that left is gone only from a whole
    // board, sent once what removed it (a read-back, say) is all done.
    connect(&m_board, &Board::desksLeft, m_wallboard.get(), &BoardServer::sendSnapshots,
            Qt::QueuedConnection);
    if (!m_options.roster.isEmpty()) {
        m_roster = std::make_unique<Roster>(m_options.roster);
        m_board.setRoster(m_roster->table());
        // Names, teams and places may all have changed: every open board gets the whole board again.
        connect(m_roster.get(), &Roster::changed, this, [this] {
            m_board.setRoster(m_roster->table());
            m_wallboard->sendSnapshots();
        });
    }
    connect(&m_desks, &DeskServer::deskConnected, this, &Central::deskConnected);
    connect(&m_desks, &DeskServer::deskDisconnected, this, &Central::deskDisconnected);
    connect(&m_desks, &DeskServer::recordReceived, this, &Central::recordReceived);
    connect(&m_store, &RecordStore::todayRead, this, &Central::todayRead);
    connect(&m_store, &RecordStore::durable, this, &Central::acknowledge);
    connect(&m_store, &RecordStore::otherSitesArrived, this, &Central::otherSitesArrived);
    connect(&m_store, &RecordStore::otherSitesReread, this, &Central::otherSitesReread);
    connect(&m_store, &RecordStore::spoolFull, this, [this](bool full) {
        // While the spool is full, the desks' bytes wait in their TCP connections.
        m_desks.setReading(!full);
        qInfo(full ? "desks are no longer read: their records wait in their connections"
                   : "desks are read again");
    });
    m_midnight.setSingleShot(true);
    connect(&m_midnight, &QTimer::timeout, this, &Central::checkDay);
    connect(&m_clock, &Clock::moved, this, &Central::planMidnight);
}

Central::~Central()
{
    stop();
}

bool Central::start()
{
    // Asked first, so the store reads the day back before it stores any record of this run.
    m_store.readToday(m_board.day(), m_options.site);
    if (!m_store.open(m_options.database, m_options.spoolDirectory(), m_options.spoolLimitBytes,
                      m_options.site)) {
        m_error =
            QStringLiteral("cannot open the %1 database: %2").arg(m_store.kindName(), m_store.errorString());
        return false;
    }

    if (!m_desks.listen(m_options.listenAddress, m_options.listenPort)) {
        m_error = QStringLiteral("cannot listen for desks on %1 port %2: %3")
                      .arg(m_options.listenAddress.toString())
                      .arg(m_options.listenPort)
                      .arg(m_desks.errorString());
        if (m_options.listenPort != 0 && m_options.listenPort < 1024)
            m_error +=
                QStringLiteral(" (ports below 1024 need root or CAP_NET_BIND_SERVICE, as the systemd unit "
                               "gives; or try --listen ADDR:PORT with another port)");
        return false;
    }
    if (!m_wallboard->listen(m_options.httpAddress, m_options.httpPort)) {
        m_desks.close();
        m_error = QStringLiteral("cannot serve the board on %1 port %2: %3")
                      .arg(m_options.httpAddress.toString())
                      .arg(m_options.httpPort)
                      .arg(m_wallboard->errorString());
        return false;
    }
    qInfo("listening for desks on %s port %u", qUtf8Printable(m_options.listenAddress.toString()),
          deskPort());
    const QString host = m_options.httpAddress == QHostAddress::Any ||
                                 m_options.httpAddress == QHostAddress::AnyIPv4 ||
                                 m_options.httpAddress == QHostAddress::AnyIPv6
                             ? QStringLiteral("127.0.0.1")
                             : (m_options.httpAddress.protocol() == QAbstractSocket::IPv6Protocol
                                    ? QLatin1Char('[') + m_options.httpAddress.toString() + QLatin1Char(']')
                                    : m_options.httpAddress.toString());
    qInfo("board at http://%s:%u/%s (listening on %s)%s", qUtf8Printable(host), httpPort(),
          m_options.token.isEmpty() ? "" : "?token=...", qUtf8Printable(m_options.httpAddress.toString()),
          m_options.site.isEmpty() ? ""
                                   : qUtf8Printable(QStringLiteral(", site \"%1\"").arg(m_options.site)));
    planMidnight();
    return true;
}

bool Central::stop()
{
    m_midnight.stop();
    return m_store.stop();
}

void Central::print(qint64 ms, const QString &desk, const QString &text)
{
    if (m_print)
        m_print(QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("HH:mm:ss")) +
                QStringLiteral("  ") + desk + QStringLiteral("  ") + text);
}

void Central::deskConnected(const QString &desk, quint16 port)
{
    const qint64 now = m_clock.nowMs();
    m_board.connectionOpened(m_options.site, desk, now);
    print(now, desk, QStringLiteral("connection from %1 port %2").arg(desk).arg(port));
}

void Central::deskDisconnected(const QString &desk, quint16 port)
{
    const qint64 now = m_clock.nowMs();
    m_numbered.remove({desk, port});
    m_board.connectionClosed(m_options.site, desk, now);
    print(now, desk, QStringLiteral("connection from port %1 closed").arg(port));
}

void Central::recordReceived(const QString &desk, quint16 port, const WireRecord &record)
{
    const qint64 arrivedMs = m_clock.nowMs();
    print(arrivedMs, desk, record.text());
    if (record.kind == WireRecord::Kind::NoRecord) {
        m_board.countSkipped(m_options.site, desk, record.bytes.size());
        return;
    }
    const std::optional<StoredForm> form = StoredForm::of(record);
    if (!form)
        return; // the offer, answered by the connection; what matters comes next
    if (Clock::day(arrivedMs) != m_board.day())
        checkDay();
    StoredRecord stored =
        StoredRecord::of(*form, arrivedMs, m_options.site, desk, m_board.initialsOf(m_options.site, desk));
    // The store takes the record's bytes escaped and its initials beside them: what
    // that is beyond the bytes it came in is spent from the desk's byte budget too.
    m_desks.charge(desk, stored.raw.toUtf8().size() + stored.initials.toUtf8().size() - record.wire().size());
    if (record.kind == WireRecord::Kind::Run) {
        m_numbered[{desk, port}].run = QString::fromLatin1(record.run);
        if (stored.day < m_board.day())
            m_board.carrySession(stored); // begun on a day before: today's records are of this run
    } else if (record.isNumbered()) {
        numberedReceived(desk, port, record, stored);
        return;
    }
    m_board.apply(stored, Clock::hour(stored.arrivedMs));
    stored.seq = m_store.add(stored);
    keepUntilSeeded(stored);
}

void Central::numberedReceived(const QString &desk, quint16 port, const WireRecord &record,
                               StoredRecord stored)
{
    const auto link = m_numbered.find({desk, port});
    if (link == m_numbered.end())
        return; // a numbered record before its run says nothing sure
    const DeskState *state = nullptr;
    if (const auto it = m_board.desks().constFind(Board::key(m_options.site, desk));
        it != m_board.desks().cend())
        state = &*it;
    const AgentSession *session = state ? state->day.current() : nullptr;
    const bool seen =
        session && session->numbered && session->run == link->run && record.seq <= session->lastSeq;
    if (!seen) {
        if (stored.kind == StoredRecord::Kind::Summary && stored.day < m_board.day())
            m_board.carry(stored, link->run); // of a day before: today counts from the figures it left
        else
            m_board.apply(stored, Clock::hour(stored.arrivedMs));
        stored.seq = m_store.add(stored);
        keepUntilSeeded(stored);
    }
    // A record seen before is acknowledged with the next that becomes durable, or at once.
    if (!seen || !link->unacknowledged.isEmpty()) {
        const qint64 spoolSeq = seen ? link->unacknowledged.last().first : stored.seq;
        link->unacknowledged.append({spoolSeq, record.seq});
    } else if (record.seq > link->acknowledged) {
        link->acknowledged = record.seq;
        m_desks.write(desk, port, Records::acknowledgement(record.seq));
    }
}

void Central::acknowledge(qint64 spoolSeq)
{
    for (auto it = m_numbered.begin(); it != m_numbered.end(); ++it) {
        NumberedLink &link = *it;
        qint64 upTo = 0;
        while (!link.unacknowledged.isEmpty() && link.unacknowledged.first().first <= spoolSeq)
            upTo = std::max(upTo, link.unacknowledged.takeFirst().second);
        if (upTo > link.acknowledged) {
            link.acknowledged = upTo;
            m_desks.write(it.key().first, it.key().second, Records::acknowledgement(upTo));
        }
    }
}

void Central::keepUntilSeeded(const StoredRecord &stored)
{
    if (m_seeded)
        return;
    if (m_unseededFull)
        return;
    if (m_unseeded.size() < UnseededLimit && m_unseededCharacters < UnseededCharacters) {
        m_unseeded.append(stored);
        m_unseededCharacters += stored.raw.size() + stored.initials.size();
    } else {
        m_unseededFull = true;
        qWarning("the database has not been read since the start and %lld records came in: the board "
                 "will show only the stored day and the records from now on",
                 static_cast<long long>(m_unseeded.size()));
    }
}

void Central::todayRead(const QString &day, const QList<StoredRecord> &records,
                        const QList<StoredRecord> &before, const QList<StoredRecord> &waiting,
                        qint64 storedSeq)
{
    if (m_seeded)
        return;
    m_seeded = true;
    const QList<StoredRecord> unseeded = std::exchange(m_unseeded, {});
    if (day != m_board.day())
        return; // a new day began meanwhile: nothing of that day is on the board
    // The same fold as live: where each desk's count stood the day before (kept
    // aside for the desks not heard today), the stored day, then in order what
    // the database did not have yet.
    m_board.clearFigures();
    // A desk's figures of a day before that came after midnight and are not in
    // the database yet (a call or an undo sent again late) move where today
    // starts, as they do live and as the database would tell once it has them.
    QList<StoredRecord> carried = before;
    const auto ofDayBefore = [&](const StoredRecord &record) {
        return record.day < day &&
               (record.kind == StoredRecord::Kind::Summary || record.kind == StoredRecord::Kind::Session);
    };
    for (const StoredRecord &record : waiting) {
        if (ofDayBefore(record))
            carried.append(record);
    }
    for (const StoredRecord &record : unseeded) {
        if (record.seq > storedSeq && ofDayBefore(record))
            carried.append(record);
    }
    m_board.carryBefore(carried);
    for (const StoredRecord &record : records)
        m_board.apply(record, Clock::hour(record.arrivedMs));
    for (const StoredRecord &record : waiting)
        m_board.apply(record, Clock::hour(record.arrivedMs));
    for (const StoredRecord &record : unseeded) {
        if (record.seq > storedSeq)
            m_board.apply(record, Clock::hour(record.arrivedMs));
    }
    for (const DeskState &desk : m_board.desks()) {
        if (desk.site != m_options.site)
            m_board.markConnectionUnknown(desk.site, desk.address);
    }
    m_board.dropOpenCallsOfUnheardDesks();
    qInfo("today (%s) read back from the %s database: %lld desks on the board", qUtf8Printable(day),
          qUtf8Printable(m_store.kindName()), static_cast<long long>(m_board.desks().size()));
}

void Central::applyOtherSite(const StoredRecord &record)
{
    const bool known = m_board.desks().contains(Board::key(record.site, record.desk));
    m_board.apply(record, Clock::hour(record.arrivedMs));
    if (!known && m_board.desks().contains(Board::key(record.site, record.desk)))
        m_board.markConnectionUnknown(record.site, record.desk);
}

void Central::otherSitesArrived(const QList<StoredRecord> &records)
{
    for (const StoredRecord &record : records)
        applyOtherSite(record);
}

void Central::otherSitesReread(const QString &day, const QList<StoredRecord> &records,
                               const QList<StoredRecord> &before)
{
    if (day != m_board.day())
        return; // a new day began meanwhile: the other sites start from zero anyway
    m_board.forgetOtherSites(m_options.site);
    m_board.carryBefore(before);
    for (const StoredRecord &record : records)
        applyOtherSite(record);
}

void Central::planMidnight()
{
    // A little after midnight, so the clock surely reads the new day.
    m_midnight.start(std::chrono::milliseconds(std::min<qint64>(m_clock.untilMidnightMs() + 10, 3600000)));
}

void Central::checkDay()
{
    const QString today = m_clock.today();
    if (today != m_board.day()) {
        m_board.startDay(today);
        qInfo("a new day, %s: the board starts from zero", qUtf8Printable(today));
    }
    planMidnight();
}
