// SPDX-License-Identifier: MIT
#include "board_api.h"

#include "clock.h"

#include <QDate>
#include <QHttpServerRequest>
#include <QJsonDocument>
#include <QRegularExpression>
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

QByteArray csvLine(const StoredRecord &r)
{
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(r.arrivedMs);
    const QStringList cells{
        at.toUTC().toString(Qt::ISODateWithMs),
        at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")),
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
    return (quoted.join(QLatin1Char(',')) + QStringLiteral("\r\n")).toUtf8();
}

/// The day of ?date=, today when absent; false with @p error when malformed.
bool requestedDay(const QUrlQuery &query, const QString &today, QString *day, QString *error)
{
    if (!query.hasQueryItem(QStringLiteral("date"))) {
        *day = today;
        return true;
    }
    const QString text = query.queryItemValue(QStringLiteral("date"), QUrl::FullyDecoded);
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    if (!form.match(text).hasMatch() || !QDate::fromString(text, Qt::ISODate).isValid()) {
        *error = QStringLiteral("malformed date \"%1\": give it as YYYY-MM-DD, for example %2")
                     .arg(text.left(40), today);
        return false;
    }
    *day = text;
    return true;
}

QString siteOfStore(const Board::Filter &filter)
{
    return filter.all ? QString() : filter.site;
}
} // namespace

BoardApi::BoardApi(const BoardSources &sources, std::function<int()> boardCount)
    : m_sources(sources)
    , m_boardCount(std::move(boardCount))
{
}

QList<BoardApi::Route> BoardApi::routes() const
{
    return {
        {QStringLiteral("/api/desks"),
         [this](const QHttpServerRequest &r) { return BoardReply::now(desks(r)); }},
        {QStringLiteral("/api/hours"), [this](const QHttpServerRequest &r) { return hours(r); }},
        {QStringLiteral("/api/records.csv"), [this](const QHttpServerRequest &r) { return recordsCsv(r); }},
        {QStringLiteral("/api/health"),
         [this](const QHttpServerRequest &) { return BoardReply::now(health()); }, false},
    };
}

QHttpServerResponse BoardApi::desks(const QHttpServerRequest &request) const
{
    const Board::Filter filter =
        boardFilter(request.query().queryItemValue(QStringLiteral("site")), m_sources.site);
    QJsonObject board = m_sources.board->snapshot(filter, m_sources.now());
    board.remove(QStringLiteral("type"));
    return QHttpServerResponse(board);
}

BoardReply BoardApi::hours(const QHttpServerRequest &request) const
{
    QString day, error;
    if (!requestedDay(request.query(), Clock::day(m_sources.now()), &day, &error))
        return BoardReply::now(QHttpServerResponse(QJsonObject{{QStringLiteral("error"), error}},
                                                   QHttpServerResponse::StatusCode::BadRequest));
    const Board::Filter filter =
        boardFilter(request.query().queryItemValue(QStringLiteral("site")), m_sources.site);
    if (day == m_sources.board->day())
        return BoardReply::now(QHttpServerResponse(m_sources.board->hours(filter)));
    // Another day: the same fold as the live board, over that day's stored
    // records. The store's thread alone folds into it until the read is done.
    auto past = std::make_shared<Board>(day);
    QFuture<void> done = m_sources.readDay(day, siteOfStore(filter), [past](const StoredRecord &record) {
        past->apply(record, Clock::hour(record.arrivedMs));
    });
    return BoardReply::afterStore(std::move(done),
                                  [past, filter] { return QHttpServerResponse(past->hours(filter)); });
}

BoardReply BoardApi::recordsCsv(const QHttpServerRequest &request) const
{
    QString day, error;
    if (!requestedDay(request.query(), Clock::day(m_sources.now()), &day, &error))
        return BoardReply::now(QHttpServerResponse(QByteArrayLiteral("text/plain; charset=utf-8"),
                                                   (error + QLatin1Char('\n')).toUtf8(),
                                                   QHttpServerResponse::StatusCode::BadRequest));
    const Board::Filter filter =
        boardFilter(request.query().queryItemValue(QStringLiteral("site")), m_sources.site);
    // Written on the store's thread, row by row, as the records come.
    auto csv = std::make_shared<QByteArray>(
        QByteArrayLiteral("arrived_utc,local_time,site,desk,kind,line,initials,calls,average_s,raw\r\n"));
    QFuture<void> done = m_sources.readDay(
        day, siteOfStore(filter), [csv](const StoredRecord &record) { csv->append(csvLine(record)); });
    return BoardReply::afterStore(std::move(done), [csv, day] {
        QHttpServerResponse response(QByteArrayLiteral("text/csv; charset=utf-8"), std::move(*csv));
        response.addHeader(QByteArrayLiteral("Content-Disposition"),
                           QStringLiteral("attachment; filename=\"orlavid-%1.csv\"").arg(day).toUtf8());
        return response;
    });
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
