// SPDX-License-Identifier: MIT
#include "store/record_store.h"

#include "model/clock.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QPromise>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>

#include <limits>

namespace {
qint64 seconds(qint64 ms)
{
    return (ms + 500) / 1000;
}

QString tag(const QString &text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex().left(12));
}

/// Earlier versions kept a spool per database address (spool-HASH in the same
/// folder). The one of the address named now, else the only one that holds
/// records, becomes the site's spool @p own, so nothing it holds is left behind.
void adoptFormerSpool(const QString &folder, const QString &own, const QString &former)
{
    if (QFileInfo::exists(own))
        return;
    static const QRegularExpression name(QStringLiteral("^spool-[0-9a-f]{12}$"));
    QStringList holding;
    for (const QString &entry : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (!name.match(entry).hasMatch())
            continue;
        const QString path = folder + QLatin1Char('/') + entry;
        qint64 bytes = 0;
        for (const QFileInfo &segment : QDir(path).entryInfoList({QStringLiteral("*.spool")}, QDir::Files))
            bytes += segment.size();
        if (bytes > 0 || path == former)
            holding << path;
    }
    const QString from = holding.contains(former) ? former
                         : holding.size() == 1    ? holding.first()
                                                  : QString();
    if (from.isEmpty()) {
        if (!holding.isEmpty())
            qWarning(
                "spools of earlier database addresses hold records: %s; none is taken: stop orlavid-central "
                "and rename the one to keep to %s",
                qUtf8Printable(holding.join(QStringLiteral(", "))), qUtf8Printable(own));
        return;
    }
    if (QDir().rename(from, own))
        qInfo("the spool %s, kept for one database address by an earlier version, is the site's spool %s now",
              qUtf8Printable(from), qUtf8Printable(own));
    else
        qWarning("cannot rename the spool %s of an earlier version to %s: its records wait there",
                 qUtf8Printable(from), qUtf8Printable(own));
}

/// The same record, as the database gave it twice.
bool sameRecord(const StoredRecord &a, const StoredRecord &b)
{
    return a.id == b.id && a.arrivedMs == b.arrivedMs && a.site == b.site && a.desk == b.desk &&
           a.kind == b.kind && a.raw == b.raw;
}
} // namespace

// The constructor gives the spool and the store each a worker object and a thread. Every timer
// except m_watch is created as a child of one of those objects before it is moved, so it moves
// along and fires on that object's thread. m_watch stays on this object's thread. No thread starts
// until open() succeeds.
RecordStore::RecordStore(const Clock &clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_spoolThread(new QThread)
    , m_spoolSide(new QObject)
    , m_storeThread(new QThread)
    , m_storeSide(new QObject)
{
    m_spoolThread->setObjectName(QStringLiteral("spool"));
    m_storeThread->setObjectName(QStringLiteral("store"));
    // The sync timer is single-shot and writeSpool() starts it only when it is idle, so appends
    // are fsynced at most once per SyncIntervalMs. The store is woken only after a sync, because
    // read() gives synced records only.
    m_syncTimer = new QTimer(m_spoolSide);
    m_syncTimer->setSingleShot(true);
    connect(m_syncTimer, &QTimer::timeout, m_spoolSide, [this] {
        if (!m_spool.sync()) {
            // A failure already reported by writeSpool() is not logged again. Nothing is announced
            // and the timer is not restarted here; the next successful writeSpool() starts it
            // again.
            if (m_spoolFailure.isEmpty())
                qWarning("%s", qUtf8Printable(m_spool.errorString()));
            return;
        }
        Q_EMIT durable(m_spool.syncedSeq());
        // Synced records may go to the database now.
        QMetaObject::invokeMethod(
            m_storeSide, [this] { wake(); }, Qt::QueuedConnection);
    });
    m_spoolRetry = new QTimer(m_spoolSide);
    m_spoolRetry->setSingleShot(true);
    // A failed append leaves its records in m_unwritten, and this retry hands them to append()
    // again a second later.
    connect(m_spoolRetry, &QTimer::timeout, m_spoolSide, [this] { writeSpool(); });
    // Once a second, a spool whose records are all stored starts afresh and shrinks.
    m_spoolTidy = new QTimer(m_spoolSide);
    m_spoolTidy->setInterval(1000);
    // The tidy tick does two things. It persists the highest number any database confirmed, then
    // lets the spool begin a fresh segment once everything released is stored. It stops when
    // startAfresh() reports an empty, fully stored spool; writeSpool() starts it again.
    connect(m_spoolTidy, &QTimer::timeout, m_spoolSide, [this] {
        // What a database has: another one named later need not get it.
        if (!m_spool.keepStoredMark(m_confirmedSeq.load()))
            qWarning("%s", qUtf8Printable(m_spool.errorString()));
        // Idle, nothing wakes the thread: it starts again with the next append.
        if (m_spool.startAfresh(releasedSeq()))
            m_spoolTidy->stop();
    });
    m_spoolSide->moveToThread(m_spoolThread);

    m_retry = new QTimer(m_storeSide);
    m_retry->setSingleShot(true);
    connect(m_retry, &QTimer::timeout, m_storeSide, [this] { connectDatabase(); });
    m_gather = new QTimer(m_storeSide);
    m_gather->setSingleShot(true);
    connect(m_gather, &QTimer::timeout, m_storeSide, [this] { drain(); });
    m_ping = new QTimer(m_storeSide);
    m_ping->setInterval(PingMs);
    connect(m_ping, &QTimer::timeout, m_storeSide, [this] {
        // The ping runs only once follow() starts it. A failed ping goes through lost(), which
        // stops the ping and schedules a reconnect.
        if (m_connected && !m_db->ping())
            lost(m_db->errorString());
    });
    m_storeSide->moveToThread(m_storeThread);

    m_watch.setInterval(1000);
    connect(&m_watch, &QTimer::timeout, this, &RecordStore::watch);
}

// stop() joins the spool thread, so its objects can always be deleted. The store's thread and
// object are deleted only when that thread no longer runs. When stop() gave up on a database that
// did not answer, both are left alive, because a QThread must not be destroyed while it runs.
RecordStore::~RecordStore()
{
    stop();
    delete m_spoolSide;
    delete m_spoolThread;
    if (m_storeThread->isFinished() || !m_storeThread->isRunning()) {
        delete m_storeSide;
        delete m_storeThread;
    }
}

QString RecordStore::kindName() const
{
    return isPostgreSql() ? QStringLiteral("PostgreSQL") : QStringLiteral("SQLite");
}

bool RecordStore::open(const QString &database, const QString &spoolDirectory, qint64 spoolLimitBytes,
                       const QString &site)
{
    if (!RecordDatabase::parse(database, &m_address, &m_error))
        return false;
    const QString &folder = spoolDirectory;
    // An empty site gives the plain name "spool"; any other site gets "-site-" and a 12-character
    // hash of its name, so each site has its own folder.
    const QString siteSuffix = site.isEmpty() ? QString() : QStringLiteral("-site-") + tag(site);
    QString own;
    if (!folder.isEmpty()) {
        // A spool per site, whatever the database's address: a new host, a
        // standby or the same string written otherwise keeps it, and what
        // waits in it goes to the database named now. Its lock keeps a second
        // central of the site off it.
        own = folder + QStringLiteral("/spool") + siteSuffix;
        // The former folder is named only when the address has a former name. Otherwise the empty
        // string never matches a listed path, and only a single folder that holds records can be
        // adopted.
        adoptFormerSpool(folder, own,
                         m_address.formerName.isEmpty()
                             ? QString()
                             : folder + QStringLiteral("/spool-") + tag(m_address.formerName));
    } else if (m_address.postgres) {
        m_error = QStringLiteral("a PostgreSQL database needs a folder for its spool");
        return false;
    } else {
        // An SQLite file with no state folder (run by hand): beside the file.
        own = m_address.name + QStringLiteral(".spool") + siteSuffix;
    }
    if (!m_spool.open(own)) {
        m_error = m_spool.errorString();
        return false;
    }
    if (m_address.hasSecret)
        qWarning(
            "the database's connection string holds a password: it is never logged nor shown, but whoever "
            "reads the settings file or the command line has it; keep it in a password file instead "
            "(PGPASSFILE, ~/.pgpass)");
    // Only PostgreSQL keeps stored records in the spool for a while after commit (see
    // releasedSeq()), so a standby that missed the last batches can get them again. SQLite
    // releases records at once.
    m_keepMs = m_address.postgres ? KeepStoredMs : 0;
    m_limitBytes = spoolLimitBytes;
    // Numbering continues after the spool's last record: with lastSeq 41, the next add() gets 42.
    // m_runFirstSeq = 42 then separates this run's records from earlier runs' in answerToday().
    m_nextSeq = m_runFirstSeq = m_spool.lastSeq() + 1;
    m_lastAddedSeq = m_spool.lastSeq();
    // Until the database says how far it is, everything the spool holds may wait.
    m_storedSeq = m_spool.firstSeq() - 1;
    m_storedSeqShared = m_storedSeq;
    m_awaySinceMs = m_clock.nowMs();
    m_progressMs = m_clock.nowMs();
    m_db = std::make_unique<RecordDatabase>(m_address);
    m_spoolThread->start();
    m_storeThread->start();
    // The first connection attempt is queued on the store thread, so open() returns without
    // waiting for the database.
    QMetaObject::invokeMethod(
        m_storeSide, [this] { connectDatabase(); }, Qt::QueuedConnection);
    m_watch.start();
    return true;
}

namespace {
/// The memory a record takes while it waits for the spool, about.
qint64 memoryOf(const StoredRecord &record)
{
    // This is an estimate used only for the memory limit. It counts two bytes per unit of each
    // text field's size, plus the struct itself. add() and writeSpool() must use the same formula
    // so the counter returns to zero.
    return qint64(sizeof(StoredRecord)) + 2 * (record.raw.size() + record.initials.size() +
                                               record.desk.size() + record.site.size() + record.day.size());
}
} // namespace

// add() runs on the caller's thread. It numbers the record, queues it under m_incomingMutex and
// returns its number; the spool thread writes it later.
qint64 RecordStore::add(const StoredRecord &record)
{
    const qint64 now = m_clock.nowMs();
    // When every added record is already stored, the progress clock restarts, so an idle stretch
    // is not counted as the database falling behind.
    if (m_lastAddedSeq.load() == m_storedSeqShared.load())
        m_progressMs = now; // nothing waited: the wait starts now
    StoredRecord r = record;
    r.seq = m_nextSeq++;
    m_lastAddedSeq = r.seq;
    ++m_unspooled;
    m_unspooledBytes += memoryOf(r);
    bool wake = false;
    {
        QMutexLocker lock(&m_incomingMutex);
        m_incoming.append(r);
        // Only the add that finds the queue empty posts writeSpool(). Later adds ride along,
        // because writeSpool() takes the whole queue: three adds before the spool thread runs
        // cause one write of three records.
        wake = m_incoming.size() == 1;
    }
    if (wake)
        QMetaObject::invokeMethod(
            m_spoolSide, [this] { writeSpool(); }, Qt::QueuedConnection);
    if (!m_watch.isActive())
        m_watch.start();
    // m_full is set once, so the warning and spoolFull(true) come once. watch() clears it again.
    // m_fullInMemory records that memory, not the disk, was the reason.
    if (!m_full && m_spool.bytes() >= m_limitBytes) {
        m_full = true;
        qWarning(
            "the spool is full (%lld MB of %lld MB, %lld records wait for the database): no more records "
            "are read from the desks until it has room (their connections hold them)",
            static_cast<long long>(m_spool.bytes() >> 20), static_cast<long long>(m_limitBytes >> 20),
            static_cast<long long>(status().queued));
        Q_EMIT spoolFull(true);
    } else if (!m_full && m_unspooledBytes.load() >= UnspooledLimit) {
        m_full = m_fullInMemory = true;
        qWarning("%lld MB of records wait in memory for the spool: no more records are read from the desks "
                 "until it has them (their connections hold them)",
                 static_cast<long long>(m_unspooledBytes.load() >> 20));
        Q_EMIT spoolFull(true);
    }
    return r.seq;
}

// writeSpool() runs on the spool thread. Records held back by an earlier failure come first and
// new ones after them, so numbers reach append() in ascending order, starting at lastSeq() + 1 as
// it requires.
void RecordStore::writeSpool()
{
    {
        QMutexLocker lock(&m_incomingMutex);
        if (m_unwritten.isEmpty())
            m_unwritten.swap(m_incoming);
        else
            m_unwritten += std::exchange(m_incoming, {});
    }
    if (m_unwritten.isEmpty())
        return;
    // append() writes all or nothing, so on failure the same list is simply offered again in a
    // second, with no duplicates. m_spoolFailing makes watch() stop the desks.
    if (!m_spool.append(m_unwritten)) {
        if (m_spoolFailure.isEmpty())
            qWarning("cannot write the spool: %s; %lld records are held in memory and written when it "
                     "takes them (no more are read from the desks until then)",
                     qUtf8Printable(m_spool.errorString()), static_cast<long long>(m_unwritten.size()));
        m_spoolFailure = m_spool.errorString();
        m_spoolFailing = true;
        m_spoolRetry->start(1000);
        return;
    }
    // The recovery line is logged only when a failure was logged before.
    if (!m_spoolFailure.isEmpty()) {
        qInfo("the spool takes records again: %lld held records written",
              static_cast<long long>(m_unwritten.size()));
        m_spoolFailure.clear();
        m_spoolFailing = false;
    }
    // The in-memory counters drop only after a successful append.
    m_unspooled -= m_unwritten.size();
    qint64 written = 0;
    for (const StoredRecord &r : std::as_const(m_unwritten))
        written += memoryOf(r);
    m_unspooledBytes -= written;
    m_unwritten.clear();
    // Each successful append restarts the tidy tick if it had stopped, and schedules one sync.
    if (!m_spoolTidy->isActive())
        m_spoolTidy->start();
    if (!m_syncTimer->isActive())
        m_syncTimer->start(SyncIntervalMs);
}

// This runs on the store thread, first from open() and then from m_retry. Any failure to open the
// database or to read its stored number for this spool goes through lost(), which schedules the
// next attempt.
void RecordStore::connectDatabase()
{
    if (!m_db || m_connected)
        return;
    qint64 storedSeq = 0;
    bool known = false;
    if (!m_db->open() || !m_db->storedSeq(m_spool.id(), &storedSeq, &known)) {
        lost(m_db->errorString());
        return;
    }
    // A database that knows nothing of this spool, at the start: another one
    // than before (a changed address). What the one named before stored went
    // there; what waits goes here. (Within a run the address is the same: one
    // that lost the spool's mark lacks its records, and gets them again.)
    if (!known && m_committedSeq == 0 && m_spool.storedMark() > m_spool.firstSeq() - 1) {
        qInfo(
            "the %s database has no record of this site's spool: the records up to spool number %lld went to "
            "the database named before, those after it come here",
            qUtf8Printable(kindName()), static_cast<long long>(m_spool.storedMark()));
        // For example, with a stored mark of 120 and a first spool record of 100, records 101 to
        // 120 are taken as delivered to the former database, and only those from 121 on are sent
        // here.
        storedSeq = m_spool.storedMark();
    }
    // Everything before the spool's first record has left it.
    const qint64 left = m_spool.firstSeq() - 1;
    // For example, with 500 committed and the database at 480, records 481 to 500 are read from
    // the spool again. They are still there only because releasedSeq() keeps committed records for
    // m_keepMs and never passes m_storedSeqShared.
    if (storedSeq < m_committedSeq)
        qWarning("the %s database holds this site's records up to spool number %lld, not up to %lld as "
                 "committed before (a standby that took over before it had the last batches, or a copy "
                 "restored): the %lld after "
                 "it are sent again from the spool",
                 qUtf8Printable(kindName()), static_cast<long long>(storedSeq),
                 static_cast<long long>(m_committedSeq), static_cast<long long>(m_committedSeq - storedSeq));
    if (storedSeq < left)
        qWarning(
            "the %s database holds this site's records up to spool number %lld, and the spool only those "
            "after %lld: records %lld to %lld went to another database (an address named before) or to "
            "one it has not caught up with, and are not sent here",
            qUtf8Printable(kindName()), static_cast<long long>(storedSeq), static_cast<long long>(left),
            static_cast<long long>(storedSeq + 1), static_cast<long long>(left));
    // Reading cannot start before the spool's first record: a database at 10 with the spool
    // starting after 29 makes the position 29.
    m_storedSeq = std::max(storedSeq, left);
    m_storedSeqShared = m_storedSeq;
    m_committedSeq = m_storedSeq;
    // Every commit, even this reported position, is timed so releasedSeq() can free it once
    // m_keepMs has passed.
    committed(m_storedSeq);
    m_spool.trim(releasedSeq());
    m_connected = true;
    setServer(m_db->server());
    const qint64 waiting = m_spool.lastSeq() - m_storedSeq;
    // The "open" line is logged only when no outage is being reported; otherwise back() reports
    // the return once drain() stores again.
    if (m_awayCause.isEmpty()) {
        m_away = false;
        qInfo("%s database %s open, %lld records wait in the spool%s", qUtf8Printable(kindName()),
              qUtf8Printable(server()), static_cast<long long>(waiting),
              m_address.postgres ? qUtf8Printable(QStringLiteral(" (%1)").arg(m_address.shown)) : "");
    }
    // Back only once it takes records again: a database that opens but refuses
    // every write (locked, full) stays away, with no line per attempt.
    m_storedSinceBack = waiting > 0 ? 0 : -1;
    // answerToday() and follow() may end in lost(), which clears m_connected, so each step is
    // checked before the next one runs.
    answerToday();
    if (!m_connected)
        return;
    if (m_following)
        follow();
    if (!m_connected)
        return;
    drain();
}

void RecordStore::follow()
{
    if (!m_address.postgres)
        return;
    QSqlDriver *driver = m_db->connection().driver();
    if (!m_subscribed) {
        // The payload's text after its first space is the site. Notifications from this connection
        // or about this board's own site are ignored.
        connect(driver, &QSqlDriver::notification, m_storeSide,
                [this](const QString &, QSqlDriver::NotificationSource source, const QVariant &payload) {
                    // "ID SITE" of a committed batch; this site's own are on the board already.
                    if (source == QSqlDriver::SelfSource ||
                        payload.toString().section(QLatin1Char(' '), 1) == m_todaySite)
                        return;
                    readOtherSites();
                });
        m_subscribed = true;
    }
    const QString channel = QLatin1String(RecordDatabase::Channel);
    // The handler is connected only once, but the subscription is checked on every connect: a
    // reconnected driver may have lost it.
    if (!driver->subscribedToNotifications().contains(channel) && !driver->subscribeToNotification(channel)) {
        lost(QStringLiteral("cannot listen for other sites' records: ") + driver->lastError().text());
        return;
    }
    m_ping->start();
    // Connected again: when the database lost the last record read of the other
    // sites (a standby that took over before it had it), the ids after it are
    // not the ones this board has seen, and the other sites are read anew.
    if (m_otherSitesMarked) {
        StoredRecord now;
        bool found = false;
        if (!m_db->recordAt(m_otherSitesAfterId, &now, &found)) {
            lost(m_db->errorString());
            return;
        }
        if (!found || !sameRecord(now, m_otherSitesMark)) {
            rereadOtherSites();
            return;
        }
    }
    // Whatever was committed while this central was not listening.
    readOtherSites();
}

// This runs when the last record read of other sites is gone or changed at its id. It takes a
// fresh snapshot of today for every other site and sends it to the owner's thread.
void RecordStore::rereadOtherSites()
{
    const QString day = Clock::day(m_clock.nowMs());
    const qint64 lostId = m_otherSitesAfterId;
    qint64 upToId = 0;
    QList<StoredRecord> records, before;
    // Only rows up to the last id read are kept. Rows committed after that snapshot arrive through
    // readOtherSites(), which then continues from upToId, so none is counted twice.
    const auto keep = [this, &records, &upToId](const StoredRecord &r) {
        if (r.id <= upToId && r.site != m_todaySite)
            records.append(r);
    };
    StoredRecord mark;
    bool found = false;
    // lastId() is read first so the bound predates the day's rows. recordAt() runs only when the
    // database holds any row.
    if (!m_db->lastId(&upToId) || !m_db->readDay(day, QString(), keep) ||
        !m_db->countsBefore(day, upToId, &before) || (upToId > 0 && !m_db->recordAt(upToId, &mark, &found))) {
        lost(m_db->errorString());
        return;
    }
    before.removeIf([this](const StoredRecord &r) { return r.site == m_todaySite; });
    qWarning(
        "the %s database no longer holds record %lld of another site as this board read it (a standby "
        "that took over before it had it): the other sites' %lld records of today are read again from it",
        qUtf8Printable(kindName()), static_cast<long long>(lostId), static_cast<long long>(records.size()));
    m_otherSitesAfterId = upToId;
    m_otherSitesMark = mark;
    // With no record at upToId there is no mark, and the next follow() skips the check.
    m_otherSitesMarked = found;
    // The signal is raised from a queued call on this object, so receivers run on its thread with
    // their own copies of the lists.
    QMetaObject::invokeMethod(
        this, [this, day, records, before] { Q_EMIT otherSitesReread(day, records, before); },
        Qt::QueuedConnection);
}

// lost() closes the connection and schedules the next attempt. It logs the first failure of an
// outage in full, and later only a change of cause.
void RecordStore::lost(const QString &cause)
{
    const bool wasConnected = m_connected.exchange(false);
    if (m_db)
        m_db->close();
    setServer(QString());
    // m_lastAddedSeq also counts records still in memory, not yet in the spool.
    const qint64 waiting = m_lastAddedSeq.load() - m_storedSeq;
    if (m_awayCause.isEmpty()) {
        m_away = true;
        m_awaySinceMs = m_clock.nowMs();
        qWarning(
            "the %s database %s: %s; records wait in the spool (%lld now) and the database is tried again "
            "in %d s, then less and less often (at most every %d s)",
            qUtf8Printable(kindName()), wasConnected ? "failed" : "cannot be reached", qUtf8Printable(cause),
            static_cast<long long>(waiting), m_retryMs / 1000, RetryMaxMs / 1000);
    } else if (cause != m_awayCause) {
        qWarning("the %s database is still away, now: %s (%lld records wait in the spool)",
                 qUtf8Printable(kindName()), qUtf8Printable(cause), static_cast<long long>(waiting));
    }
    m_awayCause = cause;
    m_gather->stop();
    m_ping->stop();
    // The wait just started is the one the log line named. Each failure doubles the next wait, up
    // to RetryMaxMs, and back() resets it.
    m_retry->start(m_retryMs);
    m_retryMs = std::min(m_retryMs * 2, RetryMaxMs);
}

// back() does nothing unless an outage was reported. drain() calls it on every pass, so the first
// successful pass after lost() ends the outage.
void RecordStore::back(qint64 waiting)
{
    if (m_awayCause.isEmpty())
        return;
    qInfo("the %s database is back after %lld s, at %s: %lld records waited in the spool, storing them now",
          qUtf8Printable(kindName()), static_cast<long long>(seconds(m_clock.nowMs() - m_awaySinceMs)),
          qUtf8Printable(server()), static_cast<long long>(waiting));
    m_awayCause.clear();
    m_away = false;
    m_awaySinceMs = 0;
    m_retryMs = RetryFirstMs;
}

// The gather delay collects records arriving close together into one batch. A timer that is
// already running is not restarted, so a steady stream cannot postpone the drain indefinitely.
void RecordStore::wake()
{
    if (m_connected && !m_gather->isActive())
        m_gather->start(GatherMs);
}

// drain() reads synced records after m_storedSeq, at most BatchLimit of them and BatchBytes in
// size. Each batch is stored together with the spool's id and is recorded as committed only after
// the database accepts it.
void RecordStore::drain()
{
    if (!m_connected)
        return;
    const QList<StoredRecord> batch = m_spool.read(m_storedSeq, BatchLimit, BatchBytes);
    if (batch.isEmpty()) {
        back(0);
        return;
    }
    if (!m_db->store(batch, m_spool.id(), batch.last().site)) {
        lost(m_db->errorString());
        return;
    }
    // back() runs before m_storedSeq moves, so its count includes this batch: with 150 appended
    // and 100 stored, it reports 50.
    back(m_spool.lastSeq() - m_storedSeq);
    m_storedSeq = batch.last().seq;
    m_storedSeqShared = m_storedSeq;
    m_committedSeq = m_storedSeq;
    // m_confirmedSeq never goes back, even when a database lost records and they are sent again.
    // It is what keepStoredMark() persists for another database.
    m_confirmedSeq = std::max(m_confirmedSeq.load(), m_storedSeq);
    committed(m_storedSeq);
    if (m_ping->isActive())
        m_ping->start(); // it answered: ask again only after a quiet while
    m_lastCommitMs = m_clock.nowMs();
    m_progressMs = m_lastCommitMs.load();
    // trim() gets releasedSeq(), not m_storedSeq, so PostgreSQL batches stay on disk for m_keepMs
    // after their commit.
    m_spool.trim(releasedSeq());
    if (m_storedSinceBack >= 0) {
        m_storedSinceBack += batch.size();
        if (m_spool.lastSeq() == m_storedSeq) {
            qInfo("the spool is drained: %lld records stored since the database came back",
                  static_cast<long long>(m_storedSinceBack));
            m_storedSinceBack = -1;
        }
    }
    // A full batch queues the next drain at once, leaving room for other events between batches. A
    // shorter batch, which includes one cut by BatchBytes, waits for the gather delay when more
    // synced records wait. Otherwise the next sync wakes the store.
    if (batch.size() == BatchLimit)
        QMetaObject::invokeMethod(
            m_storeSide, [this] { drain(); }, Qt::QueuedConnection);
    else if (m_spool.syncedSeq() > m_storedSeq)
        wake();
}

// readToday() may be called from any thread; its state is set on the store thread. While
// disconnected, connectDatabase() answers later, because m_todayDay stays set until answered.
void RecordStore::readToday(const QString &day, const QString &site)
{
    QMetaObject::invokeMethod(
        m_storeSide,
        [this, day, site] {
            m_todayDay = day;
            m_todaySite = site;
            m_following = true;
            if (m_connected)
                answerToday();
            if (m_connected)
                follow();
        },
        Qt::QueuedConnection);
}

// answerToday() takes a snapshot bounded by the last id and gathers the counts before the day,
// plus this spool's unstored records from earlier runs. It sets the other-sites position to the
// snapshot and clears m_todayDay so the request is answered once.
void RecordStore::answerToday()
{
    if (m_todayDay.isEmpty())
        return;
    qint64 upToId = 0;
    QList<StoredRecord> records;
    const auto keep = [&records, &upToId](const StoredRecord &r) {
        if (r.id <= upToId)
            records.append(r);
    };
    if (!m_db->lastId(&upToId) || !m_db->readDay(m_todayDay, QString(), keep)) {
        lost(m_db->errorString());
        return;
    }
    // Where each desk's count stood before the day: the count a run carries
    // over midnight is no call of the new day.
    QList<StoredRecord> before;
    if (!m_db->countsBefore(m_todayDay, upToId, &before)) {
        lost(m_db->errorString());
        return;
    }
    // Records of earlier runs that the database has not had yet: the board counts them too.
    QList<StoredRecord> waiting;
    // read() gives synced records only and may run past this run's first number. That is why the
    // loop filters on seq: with 90 stored and this run starting at 101, records 91 to 100 are
    // collected, and the loop ends once it reaches 100.
    for (qint64 after = m_storedSeq; after < m_runFirstSeq - 1;) {
        const QList<StoredRecord> some = m_spool.read(after, BatchLimit);
        if (some.isEmpty())
            break;
        for (const StoredRecord &r : some) {
            // A record of a day before that came after midnight moves where today starts.
            if (r.seq < m_runFirstSeq && r.day <= m_todayDay)
                waiting.append(r);
        }
        after = some.last().seq;
    }
    StoredRecord mark;
    bool found = false;
    if (upToId > 0 && !m_db->recordAt(upToId, &mark, &found)) {
        lost(m_db->errorString());
        return;
    }
    m_otherSitesAfterId = upToId;
    m_otherSitesMark = mark;
    m_otherSitesMarked = found;
    const QString day = std::exchange(m_todayDay, QString());
    // The stored position goes with the answer, so the receiver can tell which records of this run
    // the database already has.
    const qint64 storedSeq = m_storedSeq;
    QMetaObject::invokeMethod(
        this,
        [this, day, records, before, waiting, storedSeq] {
            Q_EMIT todayRead(day, records, before, waiting, storedSeq);
        },
        Qt::QueuedConnection);
}

void RecordStore::readOtherSites()
{
    // A negative position means answerToday() has not set one, so there is no point to read on
    // from.
    if (!m_connected || !m_following || m_otherSitesAfterId < 0)
        return;
    for (;;) {
        QList<StoredRecord> records;
        if (!m_db->recordsAfter(m_otherSitesAfterId, m_todaySite, BatchLimit, &records)) {
            lost(m_db->errorString());
            return;
        }
        if (records.isEmpty())
            return;
        // The position moves before each page is sent. A failure on a later page keeps the pages
        // already sent, and reading resumes after them.
        m_otherSitesAfterId = records.last().id;
        m_otherSitesMark = records.last();
        m_otherSitesMarked = true;
        QMetaObject::invokeMethod(
            this, [this, records] { Q_EMIT otherSitesArrived(records); }, Qt::QueuedConnection);
        if (records.size() < BatchLimit)
            return;
    }
}

// The work runs on the store thread and the future reports its end. Failures arrive as a
// StoreReadError set on the promise, and finish() is called in every case.
QFuture<void> RecordStore::readDay(const QString &day, const QString &site, RowSink sink, BeforeSink before)
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    QMetaObject::invokeMethod(
        m_storeSide,
        [this, promise, day, site, sink = std::move(sink), before = std::move(before)] {
            const auto failed = [this, promise] {
                promise->setException(StoreReadError(m_db->errorString()));
                lost(m_db->errorString());
            };
            // Every row stored so far counts: this thread stores none while it reads.
            QList<StoredRecord> earlier;
            if (!m_connected) {
                promise->setException(StoreReadError(
                    QStringLiteral("the %1 database is away: %2").arg(kindName(), m_awayCause)));
            } else if (before && !m_db->countsBefore(day, std::numeric_limits<qint64>::max(), &earlier)) {
                failed();
            } else {
                if (before) {
                    if (!site.isEmpty())
                        earlier.removeIf([&site](const StoredRecord &r) { return r.site != site; });
                    before(earlier);
                }
                if (!m_db->readDay(day, site, sink))
                    failed();
            }
            promise->finish();
        },
        Qt::QueuedConnection);
    return future;
}

// Commits are appended with the current time, so the list stays in time order, which releasedSeq()
// relies on.
void RecordStore::committed(qint64 seq)
{
    QMutexLocker lock(&m_commitsMutex);
    m_commits.append({m_clock.nowMs(), seq});
}

// releasedSeq() is called from both threads, hence the mutex. Example: with m_keepMs 60000,
// commits (0, 50) and (50000, 80), and now 70000, the bound is 10000 and only 50 is released. Once
// the spool passes half its limit the bound is now, so every commit is released.
qint64 RecordStore::releasedSeq()
{
    QMutexLocker lock(&m_commitsMutex);
    // Kept while they take at most half the spool's room: what waits for the
    // database never finds the spool full because of what it already has.
    const qint64 before = m_clock.nowMs() - (m_spool.bytes() > m_limitBytes / 2 ? 0 : m_keepMs);
    while (!m_commits.isEmpty() && m_commits.first().first <= before)
        m_releasedSeq = std::max(m_releasedSeq, m_commits.takeFirst().second);
    // Never one the database now named lacks (after a standby took over).
    return std::min(m_releasedSeq, m_storedSeqShared.load());
}

// The server name is written on the store thread and read from others.
void RecordStore::setServer(const QString &server)
{
    QMutexLocker lock(&m_serverMutex);
    m_server = server;
}

QString RecordStore::server() const
{
    QMutexLocker lock(&m_serverMutex);
    return m_server;
}

// A record is behind once it has waited BehindAfterMs with no commit; behindSinceMs is the moment
// that happened, not when progress stopped.
StoreStatus RecordStore::status() const
{
    StoreStatus s;
    const qint64 now = m_clock.nowMs();
    s.queued = m_lastAddedSeq.load() - m_storedSeqShared.load();
    s.lastCommitMs = m_lastCommitMs.load();
    if (m_away.load()) {
        s.behind = true;
        s.behindSinceMs = m_awaySinceMs.load();
    } else if (s.queued > 0 && now - m_progressMs.load() > BehindAfterMs) {
        s.behind = true;
        s.behindSinceMs = m_progressMs.load() + BehindAfterMs;
    }
    return s;
}

void RecordStore::watch()
{
    const StoreStatus s = status();
    // A database that takes no records but has not failed (frozen, or slow):
    // the store's thread waits on it, so this thread says so.
    const bool stalled = s.behind && !m_away.load();
    // Only changes are logged, so a stall gives one warning and one recovery line.
    if (stalled != m_behindLogged) {
        m_behindLogged = stalled;
        if (stalled)
            qWarning("the %s database has taken no records for %lld s: %lld records wait in the spool",
                     qUtf8Printable(kindName()),
                     static_cast<long long>(seconds(m_clock.nowMs() - m_progressMs)),
                     static_cast<long long>(s.queued));
        else
            qInfo("the %s database takes records again: %lld wait in the spool", qUtf8Printable(kindName()),
                  static_cast<long long>(s.queued));
    }
    // Hysteresis keeps the desks from flapping. Stopping happens at the limit, but resuming needs
    // the spool below 90% of it and memory below half of UnspooledLimit: with a 1000 MB limit, the
    // desks resume below 900 MB.
    const bool full = m_spoolFailing.load() || m_spool.bytes() >= m_limitBytes;
    const bool roomy = !m_spoolFailing.load() && m_spool.bytes() < m_limitBytes - m_limitBytes / 10 &&
                       m_unspooledBytes.load() < UnspooledLimit / 2;
    if (m_full && m_fullInMemory && roomy) {
        m_full = m_fullInMemory = false;
        qInfo("the spool has the records that waited in memory: desks are read again");
        Q_EMIT spoolFull(false);
    } else if (m_full && roomy) {
        m_full = false;
        qInfo("the spool has room again (%lld MB of %lld MB): desks are read again",
              static_cast<long long>(m_spool.bytes() >> 20), static_cast<long long>(m_limitBytes >> 20));
        Q_EMIT spoolFull(false);
    } else if (!m_full && full) {
        m_full = true;
        qWarning("the spool takes no more records: no more are read from the desks until it does");
        Q_EMIT spoolFull(true);
    }
    // Nothing waits and nothing is wrong: no reason to wake up until the next record.
    if (s.queued == 0 && !m_full && !m_behindLogged && !m_spoolFailing.load())
        m_watch.stop();
}

// stop() reports whether the store thread ended. A second call repeats that answer without
// stopping anything again.
bool RecordStore::stop()
{
    if (m_stopped || !m_spoolThread->isRunning())
        return m_storeThread->isFinished() || !m_storeThread->isRunning();
    m_stopped = true;
    m_watch.stop();
    // The caller blocks while the spool thread writes what is queued, syncs and keeps the stored
    // mark, so this must never be called from the spool thread. Records that still cannot be
    // written are logged as lost.
    QMetaObject::invokeMethod(
        m_spoolSide,
        [this] {
            writeSpool();
            m_syncTimer->stop();
            m_spoolRetry->stop();
            m_spoolTidy->stop();
            if (!m_spool.sync())
                qWarning("%s", qUtf8Printable(m_spool.errorString()));
            m_spool.keepStoredMark(m_confirmedSeq.load());
            if (!m_unwritten.isEmpty())
                qCritical("%lld records could not be written to the spool (%s): they are lost",
                          static_cast<long long>(m_unwritten.size()), qUtf8Printable(m_spoolFailure));
        },
        Qt::BlockingQueuedConnection);
    m_spoolThread->quit();
    m_spoolThread->wait();
    // The store thread quits itself after closing the database. When it is stuck in a database
    // call, this closing step never runs and the wait below times out.
    QMetaObject::invokeMethod(
        m_storeSide,
        [this] {
            m_retry->stop();
            m_gather->stop();
            m_ping->stop();
            m_connected = false;
            m_db.reset();
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    // This count is taken before the wait; the store thread may still change m_storedSeqShared
    // during it.
    const qint64 waiting = m_lastAddedSeq.load() - m_storedSeqShared.load();
    if (!m_storeThread->wait(StopWaitMs)) {
        qWarning("the %s database does not answer: its connection is left behind; %lld records stay in the "
                 "spool for the next start",
                 qUtf8Printable(kindName()), static_cast<long long>(waiting));
        return false;
    }
    if (waiting > 0)
        qInfo("%lld records wait in the spool for the next start", static_cast<long long>(waiting));
    return true;
}
