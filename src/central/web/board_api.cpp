// SPDX-License-Identifier: MIT
#include "board_api.h"

#include "clock.h"

#include <QDate>
#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QUrlQuery>

#include <memory>

namespace {
/// A spreadsheet cell: always quoted; a cell a spreadsheet would take for a
/// formula gets a leading apostrophe.
QString csvCell(const QString &text)
{
    QString cell = text;
    if (!cell.isEmpty() && QStringLiteral("=+-@\t\r").contains(cell.front()))
        cell.prepend(QLatin1Char('\''));
    cell.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + cell + QLatin1Char('"');
}

/// How a day's records are written: plain CSV, or for a Dutch spreadsheet
/// (semicolons, decimal commas; the byte-order mark goes before the header).
struct CsvForm
{
    QChar separator = QLatin1Char(',');
    QString decimalPoint = QStringLiteral(".");
};

QByteArray csvLine(const StoredRecord &r, const CsvForm &form)
{
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(r.arrivedMs);
    const QStringList cells{
        at.toUTC().toString(Qt::ISODateWithMs),
        at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + form.decimalPoint +
            at.toString(QStringLiteral("zzz")),
        r.site,
        r.desk,
        StoredRecord::kindName(r.kind),
        r.line > 0 ? QString::number(r.line) : QString(),
        r.initials,
        r.count >= 0 ? QString::number(r.count) : QString(),
        r.averageSeconds >= 0 ? QString::number(r.averageSeconds) : QString(),
        r.raw,
    };
    QStringList quoted;
    for (const QString &cell : cells)
        quoted.append(csvCell(cell));
    return (quoted.join(form.separator) + QStringLiteral("\r\n")).toUtf8();
}

/// The day of ?date=, today when absent; false with @p error when malformed.
bool requestedDay(const QUrlQuery &query, const QString &today, const BoardTexts &texts, QString *day,
                  QString *error)
{
    if (!query.hasQueryItem(QStringLiteral("date"))) {
        *day = today;
        return true;
    }
    const QString text = query.queryItemValue(QStringLiteral("date"), QUrl::FullyDecoded);
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    if (!form.match(text).hasMatch() || !QDate::fromString(text, Qt::ISODate).isValid()) {
        *error = texts.text(BoardTexts::Text::MalformedDate).arg(text.left(40), today);
        return false;
    }
    *day = text;
    return true;
}

/// The calls of a day as the line records show them: per agent (the initials,
/// or the desk for a desk without), how many ended, their total and longest
/// length, the first start and the last end.
class DayCalls
{
public:
    void apply(const StoredRecord &r)
    {
        const QString line = r.site + QLatin1Char('/') + r.desk + QLatin1Char('/') + QString::number(r.line);
        if (r.kind == StoredRecord::Kind::LineStarted) {
            if (!m_open.contains(line))
                m_open.insert(line, r.arrivedMs);
            return;
        }
        if (r.kind != StoredRecord::Kind::CallEnded)
            return;
        const auto started = m_open.constFind(line);
        if (started == m_open.cend())
            return; // its start was on another day, or before a restart of the desk
        const qint64 length = r.arrivedMs - *started;
        Agent &a = m_agents[r.initials.isEmpty() ? QLatin1Char('\x01') + r.desk : r.initials];
        a.calls += 1;
        a.totalMs += length;
        a.longestMs = std::max(a.longestMs, length);
        a.firstMs = a.firstMs == 0 ? *started : std::min(a.firstMs, *started);
        a.lastMs = std::max(a.lastMs, r.arrivedMs);
        m_open.remove(line);
    }

    /// @p hours (Board::hours()) with each agent's lengths and times added.
    QJsonObject addTo(QJsonObject hours) const
    {
        QJsonArray agents = hours.value(QStringLiteral("agents")).toArray();
        QSet<QString> listed;
        for (qsizetype i = 0; i < agents.size(); ++i) {
            QJsonObject agent = agents[i].toObject();
            const QString initials = agent.value(QStringLiteral("initials")).toString();
            const QString key =
                initials.isEmpty()
                    ? QLatin1Char('\x01') + agent.value(QStringLiteral("desks")).toArray().first().toString()
                    : initials;
            listed.insert(key);
            fill(agent, m_agents.value(key));
            agents[i] = agent;
        }
        // Calls that ended without a summary the board counted still have a row.
        for (auto it = m_agents.cbegin(); it != m_agents.cend(); ++it) {
            if (listed.contains(it.key()))
                continue;
            const bool named = !it.key().startsWith(QLatin1Char('\x01'));
            QJsonObject agent{{QStringLiteral("initials"), named ? it.key() : QString()},
                              {QStringLiteral("desks"), QJsonArray{named ? QString() : it.key().mid(1)}},
                              {QStringLiteral("calls"), it->calls},
                              {QStringLiteral("hours"), QJsonArray()}};
            fill(agent, *it);
            agents.append(agent);
        }
        hours.insert(QStringLiteral("agents"), agents);
        return hours;
    }

private:
    struct Agent
    {
        qint64 calls = 0;
        qint64 totalMs = 0;
        qint64 longestMs = 0;
        qint64 firstMs = 0;
        qint64 lastMs = 0;
    };

    static void fill(QJsonObject &agent, const Agent &a)
    {
        agent.insert(QStringLiteral("measuredCalls"), a.calls);
        agent.insert(QStringLiteral("average"),
                     a.calls > 0 ? QJsonValue((a.totalMs / a.calls + 500) / 1000) : QJsonValue());
        agent.insert(QStringLiteral("longest"),
                     a.calls > 0 ? QJsonValue((a.longestMs + 500) / 1000) : QJsonValue());
        agent.insert(QStringLiteral("first"), a.firstMs > 0 ? QJsonValue(a.firstMs) : QJsonValue());
        agent.insert(QStringLiteral("last"), a.lastMs > 0 ? QJsonValue(a.lastMs) : QJsonValue());
    }

    QHash<QString, qint64> m_open;
    QMap<QString, Agent> m_agents;
};

QString siteOfStore(const Board::Filter &filter)
{
    return filter.all ? QString() : filter.site;
}
} // namespace

BoardApi::BoardApi(const BoardSources &sources, const BoardTexts &texts, std::function<int()> boardCount)
    : m_sources(sources)
    , m_texts(texts)
    , m_boardCount(std::move(boardCount))
{
}

QList<BoardApi::Route> BoardApi::routes() const
{
    return {
        {QStringLiteral("/api/desks"),
         [this](const QHttpServerRequest &r) { return BoardReply::now(desks(r)); }},
        {QStringLiteral("/api/hours"), forDay(&BoardApi::hours, ErrorForm::Json)},
        {QStringLiteral("/api/day"), forDay(&BoardApi::day, ErrorForm::Json)},
        {QStringLiteral("/api/records.csv"), forDay(&BoardApi::recordsCsv, ErrorForm::Text)},
        {QStringLiteral("/api/config"),
         [this](const QHttpServerRequest &) {
             return BoardReply::now(QHttpServerResponse(pageContext(m_sources, m_sources.now())));
         }},
        {QStringLiteral("/api/health"),
         [this](const QHttpServerRequest &) { return BoardReply::now(health()); }, false},
    };
}

std::function<BoardReply(const QHttpServerRequest &request)> BoardApi::forDay(DayAnswer answer,
                                                                              ErrorForm form) const
{
    return [this, answer, form](const QHttpServerRequest &request) {
        AskedDay asked;
        QString error;
        if (requestedDay(request.query(), Clock::day(m_sources.now()), m_texts, &asked.day, &error)) {
            asked.filter = filterOf(request);
            return (this->*answer)(request, asked);
        }
        if (form == ErrorForm::Text)
            return BoardReply::now(QHttpServerResponse(QByteArrayLiteral("text/plain; charset=utf-8"),
                                                       (error + QLatin1Char('\n')).toUtf8(),
                                                       QHttpServerResponse::StatusCode::BadRequest));
        return BoardReply::now(QHttpServerResponse(QJsonObject{{QStringLiteral("error"), error}},
                                                   QHttpServerResponse::StatusCode::BadRequest));
    };
}

Board::Filter BoardApi::filterOf(const QHttpServerRequest &request) const
{
    return boardFilter(request.query().queryItemValue(QStringLiteral("site")), m_sources.site);
}

QFuture<void> BoardApi::readBoard(const AskedDay &asked, const std::shared_ptr<Board> &board,
                                  BoardSources::RecordSink also) const
{
    return m_sources.readDay(
        asked.day, siteOfStore(asked.filter),
        [board, also = std::move(also)](const StoredRecord &record) {
            board->apply(record, Clock::hour(record.arrivedMs));
            if (also)
                also(record);
        },
        [board](const QList<StoredRecord> &before) { board->carryBefore(before); });
}

QHttpServerResponse BoardApi::desks(const QHttpServerRequest &request) const
{
    QJsonObject board = m_sources.board->snapshot(filterOf(request), m_sources.now());
    board.remove(QStringLiteral("type"));
    return QHttpServerResponse(board);
}

BoardReply BoardApi::hours(const QHttpServerRequest &, const AskedDay &asked) const
{
    const QString &day = asked.day;
    const Board::Filter &filter = asked.filter;
    if (day == m_sources.board->day())
        return BoardReply::now(QHttpServerResponse(m_sources.board->hours(filter)));
    // Another day: the same fold as the live board, over that day's stored
    // records. The store's thread alone folds into it until the read is done.
    auto past = std::make_shared<Board>(day);
    QFuture<void> done = readBoard(asked, past);
    return BoardReply::afterStore(std::move(done),
                                  [past, filter] { return QHttpServerResponse(past->hours(filter)); });
}

BoardReply BoardApi::day(const QHttpServerRequest &, const AskedDay &asked) const
{
    const QString &day = asked.day;
    const Board::Filter &filter = asked.filter;
    // Today too comes from the store: only the stored records hold each call's length.
    auto board = std::make_shared<Board>(day);
    auto calls = std::make_shared<DayCalls>();
    QFuture<void> done =
        readBoard(asked, board, [calls](const StoredRecord &record) { calls->apply(record); });
    return BoardReply::afterStore(std::move(done),
                                  [board, calls, filter, context = pageContext(m_sources, m_sources.now())] {
                                      QJsonObject answer = calls->addTo(board->hours(filter));
                                      answer.insert(QStringLiteral("config"), context);
                                      return QHttpServerResponse(answer);
                                  });
}

BoardReply BoardApi::recordsCsv(const QHttpServerRequest &request, const AskedDay &asked) const
{
    const QString &day = asked.day;
    const Board::Filter &filter = asked.filter;
    const bool excel = request.query().queryItemValue(QStringLiteral("format")) == QLatin1String("excel");
    CsvForm form;
    QByteArray header =
        QByteArrayLiteral("arrived_utc,local_time,site,desk,kind,line,initials,calls,average_s,raw\r\n");
    if (excel) {
        // What a Dutch spreadsheet opens as columns without asking.
        form.separator = QLatin1Char(';');
        form.decimalPoint = QStringLiteral(",");
        header.replace(',', ';');
        header.prepend("\xEF\xBB\xBF");
    }
    // Written on the store's thread, row by row, as the records come.
    auto csv = std::make_shared<QByteArray>(header);
    QFuture<void> done = m_sources.readDay(
        day, siteOfStore(filter),
        [csv, form](const StoredRecord &record) { csv->append(csvLine(record, form)); }, {});
    return BoardReply::afterStore(std::move(done), [csv, day, excel] {
        QHttpServerResponse response(QByteArrayLiteral("text/csv; charset=utf-8"), std::move(*csv));
        response.addHeader(QByteArrayLiteral("Content-Disposition"),
                           QStringLiteral("attachment; filename=\"orlavid-%1%2.csv\"")
                               .arg(day, excel ? QStringLiteral("-excel") : QString())
                               .toUtf8());
        return response;
    });
}

QJsonObject BoardApi::pageContext(const BoardSources &sources, qint64 nowMs)
{
    QJsonObject context = sources.pageConfig;
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(nowMs);
    context.insert(QStringLiteral("now"), nowMs);
    context.insert(QStringLiteral("utcOffsetMinutes"), local.offsetFromUtc() / 60);
    context.insert(QStringLiteral("localNow"),
                   local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate));
    return context;
}

QHttpServerResponse BoardApi::health() const
{
    QJsonObject state = m_sources.health ? m_sources.health() : QJsonObject{};
    const qint64 behindSince = state.take(QStringLiteral("behindSinceMs")).toInteger(-1);
    state.insert(QStringLiteral("boards"), m_boardCount());
    const bool failing = state.value(QStringLiteral("store")).toString() == QLatin1String("behind") &&
                         behindSince >= 0 && m_sources.now() - behindSince > MaxBehindMs;
    return QHttpServerResponse(state, failing ? QHttpServerResponse::StatusCode::ServiceUnavailable
                                              : QHttpServerResponse::StatusCode::Ok);
}
