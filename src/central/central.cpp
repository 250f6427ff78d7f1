// SPDX-License-Identifier: MIT
#include "central.h"

#include "clock.h"

#include <QDateTime>

namespace {
/// Records of other sites are read again this far back, since their batches
/// commit up to a moment after their arrival.
constexpr qint64 OtherSitesOverlapMs = 10000;
} // namespace

Central::Central(CentralOptions options, LineSink print, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_print(std::move(print))
    , m_board(CentralClock::day(CentralClock::nowMs()))
{
    BoardSources sources;
    sources.board = &m_board;
    // Until the store has a thread of its own, a day is read here, at once.
    sources.readDay = [this](const QString &day, const QString &site, const BoardSources::RecordSink &sink) {
        for (const StoredRecord &record : m_store.recordsOfDay(day, site))
            sink(record);
        return QtFuture::makeReadyFuture();
    };
    sources.health = [this] {
        return QJsonObject{{QStringLiteral("store"), QStringLiteral("ok")},
                           {QStringLiteral("queued"), m_store.queued()},
                           {QStringLiteral("desks"), m_board.desks().size()}};
    };
    sources.now = &CentralClock::nowMs;
    sources.site = m_options.site;
    sources.token = m_options.token;
    m_wallboard = std::make_unique<BoardServer>(std::move(sources));
    connect(&m_desks, &DeskServer::deskConnected, this, &Central::deskConnected);
    connect(&m_desks, &DeskServer::deskDisconnected, this, &Central::deskDisconnected);
    connect(&m_desks, &DeskServer::recordReceived, this, &Central::recordReceived);
    m_dayTimer.setInterval(5000);
    connect(&m_dayTimer, &QTimer::timeout, this, &Central::checkDay);
    m_otherSites.setInterval(1000);
    connect(&m_otherSites, &QTimer::timeout, this, &Central::pollOtherSites);
}

Central::~Central() = default;

bool Central::start(QString *error)
{
    if (!m_store.open(m_options.database, error))
        return false;
    const QString today = CentralClock::day(CentralClock::nowMs());
    m_board.startDay(today);
    const QList<StoredRecord> stored = m_store.recordsOfDay(today, QString());
    for (const StoredRecord &record : stored) {
        m_board.apply(record, CentralClock::hour(record.arrivedMs));
        if (record.site != m_options.site)
            m_otherSitesSeen.insert(record.id);
    }
    // Desks of other sites: their connections are not known here.
    QList<std::pair<QString, QString>> otherSites;
    for (const Board::Desk &desk : m_board.desks()) {
        if (desk.site != m_options.site)
            otherSites.append({desk.site, desk.address});
    }
    for (const auto &[site, address] : otherSites)
        m_board.markConnectionUnknown(site, address);
    m_board.dropOpenCallsOfUnheardDesks();
    qInfo("%s database %s: %lld records of today (%s) read back, %lld desks on the board",
          qUtf8Printable(m_store.kindName()),
          qUtf8Printable(m_store.isPostgreSql() ? m_options.database.section(QLatin1Char('@'), -1)
                                                : m_options.database),
          static_cast<long long>(stored.size()), qUtf8Printable(today),
          static_cast<long long>(m_board.desks().size()));
    m_board.takeChanged();

    if (!m_desks.listen(m_options.listenAddress, m_options.listenPort)) {
        *error = QStringLiteral("cannot listen for desks on %1 port %2: %3")
                     .arg(m_options.listenAddress.toString())
                     .arg(m_options.listenPort)
                     .arg(m_desks.errorString());
        if (m_options.listenPort != 0 && m_options.listenPort < 1024)
            *error +=
                QStringLiteral(" (ports below 1024 need root or CAP_NET_BIND_SERVICE, as the systemd unit "
                               "gives; or try --listen ADDR:PORT with another port)");
        return false;
    }
    if (!m_wallboard->listen(m_options.httpAddress, m_options.httpPort)) {
        m_desks.close();
        *error = QStringLiteral("cannot serve the board on %1 port %2: %3")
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
    m_dayTimer.start();
    if (m_store.isPostgreSql()) {
        m_otherSitesSince = CentralClock::nowMs() - OtherSitesOverlapMs;
        m_otherSites.start();
    }
    return true;
}

void Central::stop()
{
    m_store.commit();
}

void Central::print(qint64 ms, const QString &desk, const QString &text)
{
    if (m_print)
        m_print(QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("HH:mm:ss")) +
                QStringLiteral("  ") + desk + QStringLiteral("  ") + text);
}

void Central::deskConnected(const QString &desk, quint16 port)
{
    m_board.connectionOpened(m_options.site, desk);
    m_wallboard->boardChanged();
    print(CentralClock::nowMs(), desk, QStringLiteral("connection from %1 port %2").arg(desk).arg(port));
}

void Central::deskDisconnected(const QString &desk, quint16 port)
{
    m_board.connectionClosed(m_options.site, desk);
    m_wallboard->boardChanged();
    print(CentralClock::nowMs(), desk, QStringLiteral("connection from port %1 closed").arg(port));
}

void Central::recordReceived(const QString &desk, const DeskRecord &record, qint64 arrivedMs)
{
    print(arrivedMs, desk, record.text());
    if (record.kind == DeskRecord::Kind::Raw) {
        m_board.countSkipped(m_options.site, desk, record.bytes.size());
        m_wallboard->boardChanged();
        return;
    }
    StoredRecord stored;
    stored.arrivedMs = arrivedMs;
    stored.day = CentralClock::day(arrivedMs);
    if (stored.day != m_board.day())
        checkDay();
    stored.site = m_options.site;
    stored.desk = desk;
    stored.raw = DeskRecord::escaped(record.wire());
    if (record.kind == DeskRecord::Kind::LineStatus) {
        stored.kind = record.started ? StoredRecord::Kind::LineStarted : StoredRecord::Kind::CallEnded;
        stored.line = record.lineIndex + 1;
        stored.initials = m_board.initialsOf(m_options.site, desk);
    } else {
        stored.kind = StoredRecord::Kind::Summary;
        stored.initials = record.initialsText();
        bool countOk = false, minutesOk = false;
        const qint64 count = record.count.toLongLong(&countOk);
        const qint64 minutes = record.minutes.toLongLong(&minutesOk);
        const qint64 seconds = record.seconds.toLongLong();
        if (countOk)
            stored.count = count;
        if (minutesOk && minutes < (std::numeric_limits<qint64>::max() - 59) / 60)
            stored.averageSeconds = minutes * 60 + seconds;
    }
    m_board.apply(stored, CentralClock::hour(arrivedMs));
    m_store.add(stored);
    m_wallboard->boardChanged();
}

void Central::pollOtherSites()
{
    const qint64 now = CentralClock::nowMs();
    const QList<StoredRecord> records = m_store.recordsOfOtherSites(m_options.site, m_otherSitesSince);
    bool changed = false;
    for (const StoredRecord &record : records) {
        if (m_otherSitesSeen.contains(record.id))
            continue;
        m_otherSitesSeen.insert(record.id);
        const bool known = m_board.desks().contains(Board::key(record.site, record.desk));
        m_board.apply(record, CentralClock::hour(record.arrivedMs));
        if (!known)
            m_board.markConnectionUnknown(record.site, record.desk);
        changed = true;
    }
    // Ids seen before the overlap window can no longer come back.
    m_otherSitesSince = now - OtherSitesOverlapMs;
    if (m_otherSitesSeen.size() > 200000) {
        QSet<qint64> recent;
        for (const StoredRecord &record : records)
            recent.insert(record.id);
        m_otherSitesSeen.swap(recent);
    }
    if (changed)
        m_wallboard->boardChanged();
}

void Central::checkDay()
{
    const QString today = CentralClock::day(CentralClock::nowMs());
    if (today == m_board.day())
        return;
    m_store.commit();
    m_board.startDay(today);
    m_otherSitesSeen.clear();
    m_wallboard->sendSnapshots();
    qInfo("a new day, %s: the board starts from zero", qUtf8Printable(today));
}
