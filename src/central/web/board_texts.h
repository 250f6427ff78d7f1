// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

/// Everything the board's HTTP side says in words to whoever asked, in the
/// board's language: Dutch, or English for "en". The log stays English.
class BoardTexts
{
public:
    enum class Text {
        UnknownHost,
        ForeignOrigin,
        NoToken,
        FramedTwice,
        OnlyGet,
        NoWebSocketHere,
        WebSocketOnly,
        StoreCannotAnswer,
        /// %1 the date as given, %2 today as an example.
        MalformedDate,
        /// %1 the seconds until the address may try again.
        TooManyWrongTokens,
        /// The day report's columns, as its page heads them.
        ColumnAgent,
        ColumnInitials,
        ColumnTeam,
        ColumnWorkplace,
        ColumnCalls,
        ColumnUnseen,
        ColumnAverageTalk,
        ColumnLongest,
        ColumnAverageHold,
        ColumnHolds,
        ColumnAverageHandle,
        ColumnFirstCall,
        ColumnLastCall,
        /// The row of a team's figures: %1 the team.
        TeamRow,
        /// The team of the desks the roster puts in none.
        NoTeam,
        TotalRow,
    };

    /// @p language as the page's settings give it ("nl", "en"); anything but "en" is Dutch.
    explicit BoardTexts(const QString &language);

    /// The text of @p which, in this board's language.
    QString text(Text which) const;

private:
    bool m_english = false;
};
