// SPDX-License-Identifier: MIT
#pragma once

#include "web/board_reply.h"
#include "web/board_sources.h"
#include "web/board_texts.h"

#include <functional>
#include <memory>

class QHttpServerRequest;

/// The JSON and CSV API: today's board, the calls per hour of any day, a day's
/// records and its calls as spreadsheet files, and the central's health. Past days come
/// from the store through BoardSources::readDay: they are folded and written
/// on the store's thread, and the answer goes out when the store is done, so
/// a slow database holds neither the live board nor other requests.
class BoardApi
{
public:
    /// The store counts as failing when it has been behind this long.
    static constexpr qint64 MaxBehindMs = 60 * 1000;

    struct Route
    {
        QString path;
        std::function<BoardReply(const QHttpServerRequest &request)> answer;
        /// Whether a request from this machine (loopback) needs the token too.
        bool tokenOnLoopback = true;
    };

    /// @p texts word the errors; @p boardCount: how many live boards are open, for the health answer.
    BoardApi(const BoardSources &sources, const BoardTexts &texts, std::function<int()> boardCount);

    /// The API's paths and their answers.
    QList<Route> routes() const;
    /// What a page needs besides the board: the language, the thresholds, and
    /// the central's local time (now, utcOffsetMinutes, localNow).
    static QJsonObject pageContext(const BoardSources &sources, qint64 nowMs);

private:
    /// The day (?date=, today when absent) and the view (?site=) a request asks for.
    struct AskedDay
    {
        QString day;
        Board::Filter filter;
    };
    /// How a malformed ?date= is told: as JSON, or as plain text (beside a CSV).
    enum class ErrorForm { Json, Text };
    using DayAnswer = BoardReply (BoardApi::*)(const QHttpServerRequest &request,
                                               const AskedDay &asked) const;

    /// @p answer once the request's day and view are read; a malformed date answers 400 in @p form.
    std::function<BoardReply(const QHttpServerRequest &request)> forDay(DayAnswer answer,
                                                                        ErrorForm form) const;
    Board::Filter filterOf(const QHttpServerRequest &request) const;
    /// Folds the asked day's stored records into @p board on the store's thread,
    /// as the live board folds them: from where each desk stood before the day.
    QFuture<void> readBoard(const AskedDay &asked, const std::shared_ptr<Board> &board) const;
    QHttpServerResponse desks(const QHttpServerRequest &request) const;
    BoardReply hours(const QHttpServerRequest &request, const AskedDay &asked) const;
    BoardReply day(const QHttpServerRequest &request, const AskedDay &asked) const;
    BoardReply recordsCsv(const QHttpServerRequest &request, const AskedDay &asked) const;
    /// The day's calls that count, one row each, from the same fold as the board.
    BoardReply callsCsv(const QHttpServerRequest &request, const AskedDay &asked) const;
    /// The day report's table as a spreadsheet (?interval=15|30 for the calls per quarter or half hour).
    BoardReply dayCsv(const QHttpServerRequest &request, const AskedDay &asked) const;
    QHttpServerResponse health() const;

    const BoardSources &m_sources;
    const BoardTexts &m_texts;
    std::function<int()> m_boardCount;
};
