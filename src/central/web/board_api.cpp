// SPDX-License-Identifier: MIT
#include "web/board_api.h"

#include "model/clock.h"
#include "web/board_json.h"

#include <QDate>
#include <QDateTime>
#include <QHttpServerRequest>
#include <QJsonArray>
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
    // A cell that starts with =, +, -, @, a tab or a carriage return gets a leading apostrophe so
    // a spreadsheet shows it as text; for example =SUM(A1) is written as "'=SUM(A1)". The
    // apostrophe goes in before quoting, so it ends up inside the quotes.
    if (!cell.isEmpty() && QStringLiteral("=+-@\t\r").contains(cell.front()))
        cell.prepend(QLatin1Char('\''));
    // Inner quotes are doubled, as CSV requires inside a quoted cell: He said "hi" becomes "He
    // said ""hi""".
    cell.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + cell + QLatin1Char('"');
}

/// How a day's CSV is written: plain, or for a Dutch spreadsheet (semicolons,
/// decimal commas, CRLF; a byte-order mark before the header).
struct CsvForm
{
    // Defaults give the plain form: comma separator, dot decimal point, no byte-order mark.
    bool excel = false;
    QChar separator = QLatin1Char(',');
    QString decimalPoint = QStringLiteral(".");

    /// The form ?format= asks for: excel, or plain.
    static CsvForm of(const QHttpServerRequest &request)
    {
        CsvForm form;
        // Only the exact value excel switches the form; any other value, or none at all, keeps the
        // plain defaults.
        if (request.query().queryItemValue(QStringLiteral("format")) == QLatin1String("excel")) {
            // What a Dutch spreadsheet opens as columns without asking.
            form.excel = true;
            form.separator = QLatin1Char(';');
            form.decimalPoint = QStringLiteral(",");
        }
        return form;
    }
    /// The header line of @p columns (comma-separated names).
    QByteArray header(QByteArray columns) const
    {
        // The column names are written unquoted and only their commas are swapped, so a name must
        // not contain a comma itself. In excel form "a,b" becomes the UTF-8 byte-order mark
        // followed by "a;b" and CRLF.
        if (excel) {
            columns.replace(',', ';');
            columns.prepend("\xEF\xBB\xBF");
        }
        return columns + "\r\n";
    }
    /// A header line of @p titles, quoted as the cells are.
    QByteArray titles(const QStringList &titles) const
    {
        // Unlike header(), the titles are quoted through line(), because translated titles can
        // hold separators or quotes.
        return (excel ? QByteArrayLiteral("\xEF\xBB\xBF") : QByteArray()) + line(titles);
    }
    QByteArray line(const QStringList &cells) const
    {
        QStringList quoted;
        for (const QString &cell : cells)
            quoted.append(csvCell(cell));
        // Every line ends in CRLF in both forms and is encoded as UTF-8.
        return (quoted.join(separator) + QStringLiteral("\r\n")).toUtf8();
    }
    /// @p csv as a download named orlavid-@p name[-excel].csv.
    QHttpServerResponse response(QByteArray csv, const QString &name) const
    {
        QHttpServerResponse response(QByteArrayLiteral("text/csv; charset=utf-8"), std::move(csv));
        // The suffix -excel in the file name keeps the two forms of the same day apart when both
        // are downloaded.
        response.addHeader(QByteArrayLiteral("Content-Disposition"),
                           QStringLiteral("attachment; filename=\"orlavid-%1%2.csv\"")
                               .arg(name, excel ? QStringLiteral("-excel") : QString())
                               .toUtf8());
        return response;
    }
};

/// A local time of the central as a spreadsheet reads it.
QString localTime(qint64 ms)
{
    // The conversion uses the process's local time zone, so the text follows the central's clock,
    // not the desk's.
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QByteArray recordLine(const StoredRecord &r, const CsvForm &form)
{
    // Each record gets two time columns: UTC in ISO form with milliseconds, and local time
    // followed by the form's decimal point and the milliseconds. For a record that arrived at
    // 14:05:09.037 local time, the second column ends in 14:05:09,037 in excel form and
    // 14:05:09.037 in plain form.
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(r.arrivedMs);
    // The line, count and average columns are left empty when their values are not positive or are
    // negative, rather than writing 0 or -1.
    return form.line({
        at.toUTC().toString(Qt::ISODateWithMs),
        localTime(r.arrivedMs) + form.decimalPoint + at.toString(QStringLiteral("zzz")),
        r.site,
        r.desk,
        StoredRecord::kindName(r.kind),
        r.line > 0 ? QString::number(r.line) : QString(),
        r.initials,
        r.count >= 0 ? QString::number(r.count) : QString(),
        r.averageSeconds >= 0 ? QString::number(r.averageSeconds) : QString(),
        r.raw,
    });
}

QByteArray callLine(const Board::CallRow &row, const CsvForm &form)
{
    const EndedCall &c = row.call;
    // The column order here must match the header that callsCsv writes.
    return form.line({
        row.initials,
        row.desk,
        row.site,
        c.line > 0 ? QString::number(c.line) : QString(),
        localTime(c.startMs),
        localTime(c.endMs),
        QString::number(c.talkSeconds),
        QString::number(c.holdSeconds),
        QString::number(c.holds),
        row.roster.name,
        row.roster.team,
        row.roster.place,
    });
}

/// A length of time as a spreadsheet reads it (h:mm:ss); empty when there is none.
QString sheetDuration(std::optional<qint64> seconds)
{
    // An absent value yields an empty cell, which is different from 0:00:00.
    if (!seconds)
        return {};
    // Negative values are clamped to zero. Hours do not wrap at 24: 3725 seconds becomes 1:02:05,
    // and 90000 seconds becomes 25:00:00.
    const qint64 s = std::max<qint64>(0, *seconds);
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

/// The day report as a spreadsheet: the page's table, row for row. @p interval
/// (15, 30 or 60 minutes) cuts the calls per interval, from the first hour with calls to the last.
QByteArray daySheet(const DayReport &report, int interval, const CsvForm &form, const BoardTexts &texts)
{
    using Text = BoardTexts::Text;
    // The first and last hours that have any calls bound the interval columns. With no calls at
    // all, firstHour stays 24 and lastHour stays -1, so both loops below run from 96 up to 0 and
    // produce no interval columns.
    int firstHour = 24, lastHour = -1;
    for (int h = 0; h < 24; ++h) {
        if (report.total.hours[h] > 0) {
            firstHour = std::min(firstHour, h);
            lastHour = h;
        }
    }
    // This is the number of quarter hours per column: 1 for 15 minutes, 2 for 30 and 4 for 60.
    // Because it divides 4, a column never reaches past the last hour.
    const int perSlot = interval / 15;
    QStringList titles;
    for (const Text column :
         {Text::ColumnAgent, Text::ColumnInitials, Text::ColumnTeam, Text::ColumnWorkplace, Text::ColumnCalls,
          Text::ColumnUnseen, Text::ColumnAverageTalk, Text::ColumnAverageHold, Text::ColumnHolds,
          Text::ColumnAverageHandle, Text::ColumnLongest, Text::ColumnFirstCall, Text::ColumnLastCall})
        titles.append(texts.text(column));
    // q counts quarter hours from midnight. With calls from 08 to 10 and a 30-minute interval, q
    // runs 32, 34, up to 46, giving titles 08:00, 08:30 and so on up to 11:30.
    for (int q = firstHour * 4; q < (lastHour + 1) * 4; q += perSlot)
        titles.append(QStringLiteral("%1:%2")
                          .arg(q / 4, 2, 10, QLatin1Char('0'))
                          .arg(q % 4 * 15, 2, 10, QLatin1Char('0')));
    // who supplies the four leading cells (label, initials, team, workplace). The figures follow
    // in the same order as the titles above.
    const auto row = [&](const QStringList &who, const DayFigures &f) {
        // Hold, holds, longest call and the first and last call times are left blank when no call
        // was measured. The average talk time is blank only when there were no calls.
        const bool told = f.measured > 0;
        QStringList cells = who;
        cells << QString::number(f.calls) << (f.unseen > 0 ? QString::number(f.unseen) : QString())
              << sheetDuration(f.calls > 0 ? std::optional(f.average()) : std::nullopt)
              << sheetDuration(f.averageHold()) << (told ? QString::number(f.holds) : QString())
              << sheetDuration(f.averageHandle())
              << sheetDuration(told ? std::optional(f.longest) : std::nullopt)
              << (told ? QDateTime::fromMSecsSinceEpoch(f.first).toString(QStringLiteral("HH:mm"))
                       : QString())
              << (told ? QDateTime::fromMSecsSinceEpoch(f.last).toString(QStringLiteral("HH:mm"))
                       : QString());
        // The interval cells sum f.quarters over each slot's quarter hours. Because i stays below
        // (lastHour + 1) * 4, the index never exceeds 95.
        for (int q = firstHour * 4; q < (lastHour + 1) * 4; q += perSlot) {
            qint64 n = 0;
            for (int i = q; i < q + perSlot; ++i)
                n += f.quarters[size_t(i)];
            cells.append(QString::number(n));
        }
        return form.line(cells);
    };
    QByteArray sheet = form.titles(titles);
    // report.agents holds every team's agents one after another, and team.agents says how many
    // belong to each team. next walks that single list across all teams, so it must advance in
    // step with the team loop.
    qsizetype next = 0;
    for (const DayReport::Team &team : report.teams) {
        for (qsizetype i = 0; i < team.agents; ++i, ++next) {
            const DayAgent &a = report.agents.at(next);
            sheet += row({a.label(), a.initials, a.roster.team, a.workplace()}, a.figures);
        }
        // A subtotal row follows each team only when the report has teams. The grand total row
        // always comes last.
        if (report.hasTeams())
            sheet += row(
                {texts.text(Text::TeamRow).arg(team.team.isEmpty() ? texts.text(Text::NoTeam) : team.team),
                 QString(), team.team, QString()},
                team.figures);
    }
    sheet += row({texts.text(Text::TotalRow), QString(), QString(), QString()}, report.total);
    return sheet;
}

/// The day of ?date=, today when absent; false with @p error when malformed.
bool requestedDay(const QUrlQuery &query, const QString &today, const BoardTexts &texts, QString *day,
                  QString *error)
{
    // Without ?date= the answer is for the central's current day.
    if (!query.hasQueryItem(QStringLiteral("date"))) {
        *day = today;
        return true;
    }
    const QString text = query.queryItemValue(QStringLiteral("date"), QUrl::FullyDecoded);
    // The whole text, ASCII digits only: it goes into a file name and a header.
    static const QRegularExpression form(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{4}-[0-9]{2}-[0-9]{2}")));
    // The pattern alone would accept a month 13, so the date must also parse as a real ISO date.
    // The error echoes at most 40 characters of what was given.
    if (!form.match(text).hasMatch() || !QDate::fromString(text, Qt::ISODate).isValid()) {
        *error = texts.text(BoardTexts::Text::MalformedDate).arg(text.left(40), today);
        return false;
    }
    *day = text;
    return true;
}

QString siteOfStore(const Board::Filter &filter)
{
    // A filter that covers all sites asks the store for an empty site. Otherwise the store is
    // asked for the filter's own site.
    return filter.all ? QString() : filter.site;
}
} // namespace

// boardCount is called each time health() answers, so the reported number of open boards is live.
BoardApi::BoardApi(const BoardSources &sources, const BoardTexts &texts, std::function<int()> boardCount)
    : m_sources(sources)
    , m_texts(texts)
    , m_boardCount(std::move(boardCount))
{
}

QList<BoardApi::Route> BoardApi::routes() const
{
    // Every route that takes a date goes through forDay, which checks ?date= before the handler
    // runs. JSON routes report a bad date as JSON and CSV routes report it as plain text, both
    // with status 400.
    return {
        {QStringLiteral("/api/desks"),
         [this](const QHttpServerRequest &r) { return BoardReply::now(desks(r)); }},
        {QStringLiteral("/api/hours"), forDay(&BoardApi::hours, ErrorForm::Json)},
        {QStringLiteral("/api/day"), forDay(&BoardApi::day, ErrorForm::Json)},
        {QStringLiteral("/api/records.csv"), forDay(&BoardApi::recordsCsv, ErrorForm::Text)},
        {QStringLiteral("/api/calls.csv"), forDay(&BoardApi::callsCsv, ErrorForm::Text)},
        {QStringLiteral("/api/day.csv"), forDay(&BoardApi::dayCsv, ErrorForm::Text)},
        {QStringLiteral("/api/config"),
         [this](const QHttpServerRequest &) {
             // The context is built at the time of the request, so now and the UTC offset are
             // current.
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
        // Today is the day of the central's clock at the moment of the request. A malformed date
        // never reaches the handler.
        if (requestedDay(request.query(), Clock::day(m_sources.now()), m_texts, &asked.day, &error)) {
            asked.filter = filterOf(request);
            // This calls the member handler chosen in routes() on this object, with the validated
            // day and the filter.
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
    return boardFilter(request.query(), m_sources.site);
}

// Each stored record of the day is folded into board at its own hour. Records from before the day
// are handed to carryBefore. Both lambdas hold the shared_ptr, which keeps the board alive until
// the read ends.
QFuture<void> BoardApi::readBoard(const AskedDay &asked, const std::shared_ptr<Board> &board) const
{
    return m_sources.readDay(
        asked.day, siteOfStore(asked.filter),
        [board](const StoredRecord &record) { board->apply(record, Clock::hour(record.arrivedMs)); },
        [board](const QList<StoredRecord> &before) { board->carryBefore(before); });
}

QHttpServerResponse BoardApi::desks(const QHttpServerRequest &request) const
{
    QJsonObject board = BoardJson::snapshot(*m_sources.board, filterOf(request), m_sources.now());
    // The type key is removed from the live snapshot; the rest of the snapshot is returned
    // unchanged.
    board.remove(QStringLiteral("type"));
    return QHttpServerResponse(board);
}

BoardReply BoardApi::hours(const QHttpServerRequest &, const AskedDay &asked) const
{
    const QString &day = asked.day;
    const Board::Filter &filter = asked.filter;
    // Today's hours come straight from the live board and need no store read.
    if (day == m_sources.board->day())
        return BoardReply::now(QHttpServerResponse(BoardJson::hours(*m_sources.board, filter)));
    // Another day: the same fold as the live board, over that day's stored
    // records. The store's thread alone folds into it until the read is done.
    auto past = std::make_shared<Board>(day);
    // The past day is judged with the current roster, not the roster as it stood on that day.
    past->setRoster(m_sources.board->roster());
    QFuture<void> done = readBoard(asked, past);
    return BoardReply::afterStore(
        std::move(done), [past, filter] { return QHttpServerResponse(BoardJson::hours(*past, filter)); });
}

BoardReply BoardApi::day(const QHttpServerRequest &, const AskedDay &asked) const
{
    // Today too comes from the store: the same fold as the live board, so the
    // figures are the board's, and the store holds the calls of every run.
    auto board = std::make_shared<Board>(asked.day);
    board->setRoster(m_sources.board->roster());
    QFuture<void> done = readBoard(asked, board);
    return BoardReply::afterStore(
        std::move(done), [board, filter = asked.filter, context = pageContext(m_sources, m_sources.now())] {
            QJsonObject answer = BoardJson::hours(*board, filter);
            answer.insert(QStringLiteral("config"), context);
            return QHttpServerResponse(answer);
        });
}

BoardReply BoardApi::recordsCsv(const QHttpServerRequest &request, const AskedDay &asked) const
{
    const CsvForm form = CsvForm::of(request);
    // Written on the store's thread, row by row, as the records come.
    auto csv = std::make_shared<QByteArray>(
        form.header("arrived_utc,local_time,site,desk,kind,line,initials,calls,average_s,raw"));
    // One team's: the records of the desks the roster puts in it.
    QFuture<void> done = m_sources.readDay(asked.day, siteOfStore(asked.filter),
                                           [csv, form, team = asked.filter.team,
                                            roster = m_sources.board->roster()](const StoredRecord &record) {
                                               // Records are kept by team through the roster; the
                                               // site filtering has already happened in the store
                                               // read.
                                               if (roster->inTeam(record.desk, team))
                                                   csv->append(recordLine(record, form));
                                           },
                                           {});
    return BoardReply::afterStore(
        std::move(done), [csv, form, day = asked.day] { return form.response(std::move(*csv), day); });
}

BoardReply BoardApi::callsCsv(const QHttpServerRequest &request, const AskedDay &asked) const
{
    const CsvForm form = CsvForm::of(request);
    // The calls that count, as the day's fold keeps them: an undone call is not among them.
    auto board = std::make_shared<Board>(asked.day);
    board->setRoster(m_sources.board->roster());
    QFuture<void> done = readBoard(asked, board);
    return BoardReply::afterStore(std::move(done), [board, form, asked] {
        // The header is written only once the fold is complete, and then every counted call
        // follows in a single pass.
        QByteArray csv = form.header("agent,desk,site,line,start,end,talk_s,hold_s,holds,name,team,place");
        for (const Board::CallRow &row : board->calls(asked.filter))
            csv.append(callLine(row, form));
        return form.response(std::move(csv), QStringLiteral("calls-") + asked.day);
    });
}

BoardReply BoardApi::dayCsv(const QHttpServerRequest &request, const AskedDay &asked) const
{
    const CsvForm form = CsvForm::of(request);
    const int asks = request.query().queryItemValue(QStringLiteral("interval")).toInt();
    // Any value other than 15 or 30, including a missing, zero or 45-minute interval, falls back
    // to 60.
    const int interval = asks == 15 || asks == 30 ? asks : 60;
    // The same fold as /api/day's: the report's figures are the page's.
    auto board = std::make_shared<Board>(asked.day);
    board->setRoster(m_sources.board->roster());
    QFuture<void> done = readBoard(asked, board);
    // The texts are copied into the lambda, so the sheet does not depend on this object once the
    // read finishes.
    return BoardReply::afterStore(std::move(done), [board, form, asked, interval, texts = m_texts] {
        return form.response(daySheet(board->report(asked.filter), interval, form, texts),
                             QStringLiteral("day-") + asked.day);
    });
}

QJsonObject BoardApi::pageContext(const BoardSources &sources, qint64 nowMs)
{
    QJsonObject context = sources.pageConfig;
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(nowMs);
    context.insert(QStringLiteral("now"), nowMs);
    // offsetFromUtc() is in seconds, so +7200 becomes 120 minutes.
    context.insert(QStringLiteral("utcOffsetMinutes"), local.offsetFromUtc() / 60);
    context.insert(QStringLiteral("localNow"),
                   local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate));
    return context;
}

QHttpServerResponse BoardApi::health() const
{
    QJsonObject state = m_sources.health ? m_sources.health() : QJsonObject{};
    // behindSinceMs is taken out of the reply and is only used here. When it is absent it defaults
    // to -1, which never counts as failing.
    const qint64 behindSince = state.take(QStringLiteral("behindSinceMs")).toInteger(-1);
    state.insert(QStringLiteral("boards"), m_boardCount());
    // The check answers 503 only when the store reports behind and has been behind for longer than
    // MaxBehindMs. A store that has only just fallen behind still answers 200.
    const bool failing = state.value(QStringLiteral("store")).toString() == QLatin1String("behind") &&
                         behindSince >= 0 && m_sources.now() - behindSince > MaxBehindMs;
    return QHttpServerResponse(state, failing ? QHttpServerResponse::StatusCode::ServiceUnavailable
                                              : QHttpServerResponse::StatusCode::Ok);
}
