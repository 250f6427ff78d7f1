// SPDX-License-Identifier: MIT
#include "model/roster.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <QRegularExpression>
#include <QStringDecoder>

namespace {
/// The fields of one line, split at @p separator outside double quotes ("" is a quote).
/// False when a quote is left open.
bool splitLine(const QString &line, QChar separator, QStringList *fields)
{
    // Builds one field at a time, and a quote may open anywhere in a field, so `ab"c,d"e` gives
    // the single field `abc,de`; each field is trimmed when the separator or the line end closes
    // it.
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quoted) {
            if (c != QLatin1Char('"'))
                field.append(c);
            else if (i + 1 < line.size() && line.at(i + 1) == QLatin1Char('"'))
                field.append(line.at(++i));
            else
                quoted = false;
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == separator) {
            fields->append(field.trimmed());
            field.clear();
        } else {
            field.append(c);
        }
    }
    // The last field is appended even when empty, so `a,` gives two fields, the second empty.
    fields->append(field.trimmed());
    return !quoted;
}

/// The separator of a line: the first comma or semicolon outside quotes (a comma when there is none).
QChar separatorOf(const QString &line)
{
    bool quoted = false;
    for (const QChar c : line) {
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        else if (!quoted && (c == QLatin1Char(',') || c == QLatin1Char(';')))
            return c;
    }
    // A line without any separator is one field, so which separator is chosen makes no difference.
    return QLatin1Char(',');
}

bool hasControl(const QString &text)
{
    // A tab is Other_Control, so a tab-separated line is rejected here rather than split; parse
    // chops a trailing carriage return before calling this, so CRLF files pass.
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
            c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return true;
    }
    return false;
}

QString nameKey(const QString &team, const QString &initials)
{
    // Lines are split at '\n' before parsing, so no field holds one and the key cannot be misread
    // between team and initials; only the initials are case-folded, the team stays as written.
    return team + QLatin1Char('\n') + initials.toUpper();
}

/// The text of a roster file: UTF-8 (a byte-order mark allowed); a file a
/// spreadsheet saved in its old Western encoding is read as Latin-1.
QString decoded(const QByteArray &bytes)
{
    // The whole buffer is decoded at once; any invalid UTF-8 sequence sends the entire file to
    // Latin-1, which maps every byte to a character.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        text = QString::fromLatin1(bytes);
    // Dropped so the mark does not become part of the first line's kind field.
    if (text.startsWith(QChar::ByteOrderMark))
        text.remove(0, 1);
    return text;
}
} // namespace

QString RosterTable::normalAddress(const QString &address)
{
    const QHostAddress parsed(address);
    // Text that is no address, such as a host name, comes back unchanged.
    if (parsed.isNull())
        return address;
    bool v4 = false;
    const quint32 ip4 = parsed.toIPv4Address(&v4);
    return v4 ? QHostAddress(ip4).toString() : parsed.toString();
}

RosterTable RosterTable::parse(const QByteArray &bytes, QList<Problem> *problems)
{
    RosterTable table;
    // With null @p problems the bad lines are still skipped, only unreported.
    const auto problem = [problems](int line, const QString &why) {
        if (problems)
            problems->append(Problem{line, why});
    };
    // Where each desk and each name was first given, for a line that gives it again.
    QHash<QString, int> deskLines;
    QHash<QString, int> nameLines;
    // Lower-case labels of 1 to 63 letters, digits or hyphens, neither starting nor ending with a
    // hyphen, joined by dots; static, so it is compiled once.
    static const QRegularExpression hostForm(
        QStringLiteral("^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?(?:\\.[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?)*$"));
    const QStringList lines = decoded(bytes).split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        // The physical line number, blank and comment lines included.
        const int number = i + 1;
        QString line = lines.at(i);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // Blank and comment lines are skipped before the MaxLines test, so the file is cut only at
        // the first real line numbered above MaxLines.
        if (line.trimmed().isEmpty() || line.trimmed().startsWith(QLatin1Char('#')))
            continue;
        if (number > MaxLines) {
            problem(number,
                    QStringLiteral("more than %1 lines: the rest of the file is left out").arg(MaxLines));
            break;
        }
        if (hasControl(line)) {
            problem(number, QStringLiteral("holds a control character"));
            continue;
        }
        QStringList fields;
        // The separator is chosen per line, so a file may mix comma and semicolon lines.
        if (!splitLine(line, separatorOf(line), &fields)) {
            problem(number, QStringLiteral("a quote is not closed"));
            continue;
        }
        // A spreadsheet may add empty columns after the last.
        while (fields.size() > 4 && fields.last().isEmpty())
            fields.removeLast();
        // Padding makes fields 1 to 3 always present, so a short line such as `agent,,JD` reaches
        // the checks below and fails with "needs initials and a name".
        while (fields.size() < 4)
            fields.append(QString());
        const QString kind = fields.at(0).toLower();
        const bool desk = kind == QLatin1String("desk") || kind == QLatin1String("werkplek");
        const bool agent = kind == QLatin1String("agent") || kind == QLatin1String("medewerker");
        // The kind is tested before the field count, so a foreign line is reported by its first
        // word.
        if (!desk && !agent) {
            problem(number,
                    QStringLiteral("starts with \"%1\", not desk or agent").arg(fields.at(0).left(20)));
            continue;
        }
        // Reached only when non-empty fields remain beyond the fourth, since trailing empty ones
        // were dropped.
        if (fields.size() > 4) {
            problem(number, QStringLiteral("has %1 fields, not 4").arg(fields.size()));
            continue;
        }
        // Only the first field over its limit is reported: the || chains below stop at it.
        const auto tooLong = [&](int index, int limit) {
            if (fields.at(index).size() <= limit)
                return false;
            problem(number,
                    QStringLiteral("field %1 is longer than %2 characters").arg(index + 1).arg(limit));
            return true;
        };
        if (desk) {
            const QString where = fields.at(1);
            if (where.isEmpty()) {
                problem(number, QStringLiteral("names no desk address or host name"));
                continue;
            }
            if (tooLong(1, MaxHostNameLength) || tooLong(2, MaxFieldLength) || tooLong(3, MaxFieldLength))
                continue;
            // Brackets as in "[::1]" are stripped for the address test; a bracketed text that is
            // no address keeps them and then fails the host form.
            const QString bare = where.startsWith(QLatin1Char('[')) && where.endsWith(QLatin1Char(']'))
                                     ? where.mid(1, where.size() - 2)
                                     : where;
            const bool isAddress = !QHostAddress(bare).isNull();
            const QString key = isAddress ? normalAddress(bare) : where.toLower();
            if (!isAddress && !hostForm.match(key).hasMatch()) {
                problem(number,
                        QStringLiteral("\"%1\" is neither an address nor a host name").arg(where.left(40)));
                continue;
            }
            // Addresses and host names share deskLines, and host names are lower-cased, so one
            // host in two cases is a duplicate.
            if (const int first = deskLines.value(key); first > 0) {
                problem(number, QStringLiteral("desk %1 is already on line %2").arg(key).arg(first));
                continue;
            }
            // The Desk aggregate takes field 3 as place and field 4 as team, the struct's order;
            // addresses and host names go to separate tables.
            deskLines.insert(key, number);
            (isAddress ? table.m_desks : table.m_hosts).insert(key, Desk{fields.at(2), fields.at(3)});
        } else {
            const QString &team = fields.at(1);
            const QString &initials = fields.at(2);
            const QString &name = fields.at(3);
            // The team may be empty: such a line is the fallback for desks whose team does not
            // list the initials.
            if (initials.isEmpty() || name.isEmpty()) {
                problem(number, QStringLiteral("an agent line needs initials and a name"));
                continue;
            }
            if (tooLong(1, MaxFieldLength) || tooLong(2, MaxInitialsLength) || tooLong(3, MaxFieldLength))
                continue;
            // Duplicates match initials in any case but the team exactly as written.
            const QString key = nameKey(team, initials);
            if (const int first = nameLines.value(key); first > 0) {
                problem(number, QStringLiteral("%1 of team \"%2\" is already on line %3")
                                    .arg(initials.toUpper(), team)
                                    .arg(first));
                continue;
            }
            nameLines.insert(key, number);
            table.m_names.insert(key, name);
        }
    }
    return table;
}

RosterTable::Entry RosterTable::lookup(const QString &address, const QString &initials) const
{
    Entry entry;
    const Desk *desk = nullptr;
    // An address listed in the file wins over the same address reached by resolving a host name.
    if (const auto it = m_desks.constFind(address); it != m_desks.cend())
        desk = &*it;
    else if (const auto resolved = m_resolved.constFind(address); resolved != m_resolved.cend())
        desk = &*resolved;
    if (desk) {
        entry.team = desk->team;
        entry.place = desk->place;
    }
    if (!initials.isEmpty()) {
        // A desk of team "Sales" with initials "jd" tries "Sales\nJD", then "\nJD"; a desk of no
        // team tries only "\nJD".
        entry.name = m_names.value(nameKey(entry.team, initials));
        if (entry.name.isEmpty() && !entry.team.isEmpty())
            entry.name = m_names.value(nameKey(QString(), initials));
    }
    return entry;
}

QString RosterTable::teamOf(const QString &address) const
{
    // Empty initials skip the name lookup entirely.
    return lookup(address, QString()).team;
}

RosterTable RosterTable::withAddresses(const QString &host, const QStringList &addresses) const
{
    RosterTable table = *this;
    const auto desk = m_hosts.constFind(host);
    if (desk == m_hosts.cend())
        return table;
    for (const QString &address : addresses) {
        const QString key = normalAddress(address);
        // An address already taken by a host folded in earlier keeps that host's desk.
        if (!table.m_resolved.contains(key))
            table.m_resolved.insert(key, *desk);
    }
    return table;
}

Roster::Roster(QString path, QObject *parent)
    : QObject(parent)
    , m_path(std::move(path))
    , m_table(std::make_shared<const RosterTable>())
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(SettleMs);
    connect(&m_settle, &QTimer::timeout, this, &Roster::reload);
    // Each change event restarts the single-shot timer, so a burst of events gives one reload
    // SettleMs after the last; qOverload picks start() without arguments.
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, &m_settle, qOverload<>(&QTimer::start));
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, &m_settle, qOverload<>(&QTimer::start));
    // Only resolve() starts this timer, once the roster lists a host name.
    m_refresh.setInterval(ResolveEveryMs);
    connect(&m_refresh, &QTimer::timeout, this, &Roster::resolve);
    if (!QFileInfo::exists(m_path))
        qWarning("roster %s does not exist: the board shows no names, teams or places until it does",
                 qUtf8Printable(m_path));
    // Reading here also sets up the watches and, when hosts are listed, the first lookups.
    reload();
}

Roster::~Roster() = default;

void Roster::watch()
{
    // An editor that saves by renaming a new file over the old one leaves the
    // old one watched, gone: the path is watched anew, and its folder for a file
    // that comes back.
    const QString folder = QFileInfo(m_path).absolutePath();
    // Reload calls this on every change, so each path is added only when not yet watched and only
    // when it exists.
    if (!m_watcher.directories().contains(folder) && QFileInfo(folder).isDir())
        m_watcher.addPath(folder);
    if (!m_watcher.files().contains(m_path) && QFileInfo::exists(m_path))
        m_watcher.addPath(m_path);
}

void Roster::reload()
{
    watch();
    const QByteArray path = QFile::encodeName(m_path);
    QFile file(m_path);
    if (!file.exists()) {
        // Warned only when a roster had been read, so a file that stays missing is not reported at
        // each folder event.
        if (!m_read.isEmpty())
            qWarning("roster %s is gone: the board shows no names, teams or places", path.constData());
        m_read = RosterTable();
        // With the file gone, resolved addresses go too, so the published table holds nothing
        // stale.
        m_addresses.clear();
        publish();
        return;
    }
    if (file.size() > RosterTable::MaxFileBytes) {
        qWarning("roster %s is larger than %lld bytes: not read, the roster stays as it was",
                 path.constData(), RosterTable::MaxFileBytes);
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("cannot read the roster %s: %s; the roster stays as it was", path.constData(),
                 qUtf8Printable(file.errorString()));
        return;
    }
    // Reading one byte past the bound catches a file that grew after the size check above.
    const QByteArray bytes = file.read(RosterTable::MaxFileBytes + 1);
    if (bytes.size() > RosterTable::MaxFileBytes) {
        qWarning("roster %s is larger than %lld bytes: not read, the roster stays as it was",
                 path.constData(), RosterTable::MaxFileBytes);
        return;
    }
    QList<RosterTable::Problem> problems;
    RosterTable read = RosterTable::parse(bytes, &problems);
    for (qsizetype i = 0; i < problems.size() && i < MaxLoggedProblems; ++i)
        qWarning("roster %s line %d skipped: %s", path.constData(), problems.at(i).line,
                 qUtf8Printable(problems.at(i).why));
    if (problems.size() > MaxLoggedProblems)
        qWarning("roster %s: %lld more lines skipped", path.constData(),
                 static_cast<long long>(problems.size() - MaxLoggedProblems));
    // When equal, nothing downstream changes, so neither publishing nor looking up is repeated.
    const bool same = read == m_read;
    m_read = std::move(read);
    if (same)
        return;
    qInfo("roster %s read: %lld desks, %lld names", path.constData(),
          static_cast<long long>(m_read.deskCount()), static_cast<long long>(m_read.nameCount()));
    // The addresses of the host names still listed stay until they are looked up again.
    const QStringList hosts = m_read.hostNames();
    // Addresses of hosts dropped from the file go now; those of remaining hosts stay until a new
    // lookup replaces them.
    m_addresses.removeIf([&hosts](const auto &it) { return !hosts.contains(it.key()); });
    publish();
    // New host names are looked up at once instead of after the refresh interval.
    resolve();
}

void Roster::resolve()
{
    const QStringList hosts = m_read.hostNames();
    if (hosts.isEmpty()) {
        m_refresh.stop();
        return;
    }
    // Starting an active QTimer would restart its interval, so a reload does not postpone the next
    // periodic lookup.
    if (!m_refresh.isActive())
        m_refresh.start();
    for (const QString &host : hosts)
        QHostInfo::lookupHost(host, this, [this, host](const QHostInfo &info) { resolved(host, info); });
}

void Roster::resolved(const QString &host, const QHostInfo &info)
{
    // A lookup started before the host left the file may answer afterwards; its result is dropped.
    if (!m_read.hostNames().contains(host))
        return; // no longer in the roster
    if (info.error() != QHostInfo::NoError) {
        // A name that does not resolve now keeps the addresses it had.
        qWarning("roster %s: the desk %s cannot be found: %s", qUtf8Printable(m_path), qUtf8Printable(host),
                 qUtf8Printable(info.errorString()));
        return;
    }
    QStringList addresses;
    for (const QHostAddress &address : info.addresses())
        addresses.append(address.toString());
    // Replaces the host's earlier addresses, so one the name no longer resolves to drops out.
    m_addresses.insert(host, addresses);
    publish();
}

void Roster::publish()
{
    // Rebuilt from the file's reading each time, so addresses of removed hosts never accumulate.
    RosterTable table = m_read;
    for (auto it = m_addresses.cbegin(); it != m_addresses.cend(); ++it)
        table = table.withAddresses(it.key(), it.value());
    // Same content emits nothing, as when a periodic lookup returns the same addresses.
    if (table == *m_table)
        return;
    // A new shared object, not a changed one: holders of the previous table keep it as it was.
    m_table = std::make_shared<const RosterTable>(std::move(table));
    Q_EMIT changed();
}
