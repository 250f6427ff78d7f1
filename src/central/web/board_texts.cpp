// SPDX-License-Identifier: MIT
#include "web/board_texts.h"

#include <QList>

namespace {
// One message in both languages, found by its tag. A Text with no entry here reaches Q_UNREACHABLE
// in text().
struct Wording
{
    BoardTexts::Text text;
    QString dutch;
    QString english;
};

// A function-local static, so the list is built once, on the first call, and shared by every
// BoardTexts. Entry order does not matter because text() searches by tag.
const QList<Wording> &wordings()
{
    using Text = BoardTexts::Text;
    // Messages that make up a whole HTTP answer end in a newline. The MalformedDate text and the
    // column and row labels do not. Placeholders %1 and %2 stay unfilled here for the caller to
    // fill.
    static const QList<Wording> list{
        {Text::UnknownHost,
         QStringLiteral("Dit overzicht antwoordt alleen op zijn eigen adres en namen (Host); "
                        "de beheerder kan een naam toevoegen.\n"),
         QStringLiteral("This board answers only to its own address and names (Host); "
                        "the administrator can add a name.\n")},
        {Text::ForeignOrigin,
         QStringLiteral("Een pagina van een andere website mag dit overzicht niet lezen.\n"),
         QStringLiteral("A page of another site may not read this board.\n")},
        {Text::NoToken,
         QStringLiteral("Geen toegang. Open het overzicht met de link die u van de beheerder kreeg; "
                        "deze browser onthoudt de toegang daarna.\n"),
         QStringLiteral("No access. Open the overview with the link you got from the administrator; "
                        "this browser then remembers the access.\n")},
        {Text::FramedTwice,
         QStringLiteral("Een verzoek mag niet zowel Content-Length als Transfer-Encoding bevatten.\n"),
         QStringLiteral("A request may not carry both Content-Length and Transfer-Encoding.\n")},
        {Text::OnlyGet, QStringLiteral("Het overzicht beantwoordt alleen GET-verzoeken.\n"),
         QStringLiteral("The board only answers GET.\n")},
        {Text::NoWebSocketHere, QStringLiteral("Geen WebSocket hier: het live overzicht staat op /ws.\n"),
         QStringLiteral("No WebSocket here: the live board is at /ws.\n")},
        {Text::WebSocketOnly, QStringLiteral("Hier kan alleen een WebSocket verbinden.\n"),
         QStringLiteral("Only a WebSocket can connect here.\n")},
        {Text::StoreCannotAnswer,
         QStringLiteral("De opslag kan nu geen antwoord geven; probeer het zo meteen opnieuw.\n"),
         QStringLiteral("The store cannot answer now; try again in a moment.\n")},
        {Text::MalformedDate,
         QStringLiteral("onjuiste datum \"%1\": geef die als JJJJ-MM-DD, bijvoorbeeld %2"),
         QStringLiteral("malformed date \"%1\": give it as YYYY-MM-DD, for example %2")},
        {Text::TooManyWrongTokens,
         QStringLiteral("Te vaak een verkeerde sleutel vanaf dit adres: probeer het over %1 seconden "
                        "opnieuw, met de link die u van de beheerder kreeg.\n"),
         QStringLiteral("Too many wrong tokens from this address: try again in %1 seconds, with the link "
                        "you got from the administrator.\n")},
        {Text::ColumnAgent, QStringLiteral("medewerker"), QStringLiteral("agent")},
        {Text::ColumnInitials, QStringLiteral("initialen"), QStringLiteral("initials")},
        {Text::ColumnTeam, QStringLiteral("team"), QStringLiteral("team")},
        {Text::ColumnWorkplace, QStringLiteral("werkplek"), QStringLiteral("desk")},
        {Text::ColumnCalls, QStringLiteral("calls"), QStringLiteral("calls")},
        {Text::ColumnUnseen, QStringLiteral("buiten beeld"), QStringLiteral("not seen")},
        {Text::ColumnAverageTalk, QStringLiteral("gem. gespreksduur"), QStringLiteral("average talk")},
        {Text::ColumnLongest, QStringLiteral("langste"), QStringLiteral("longest")},
        {Text::ColumnAverageHold, QStringLiteral("gem. wachttijd"), QStringLiteral("average hold")},
        {Text::ColumnHolds, QStringLiteral("keer in de wacht"), QStringLiteral("holds")},
        {Text::ColumnAverageHandle, QStringLiteral("gem. afhandeltijd"),
         QStringLiteral("average handle time")},
        {Text::ColumnFirstCall, QStringLiteral("eerste gesprek"), QStringLiteral("first call")},
        {Text::ColumnLastCall, QStringLiteral("laatste gesprek"), QStringLiteral("last call")},
        {Text::TeamRow, QStringLiteral("team %1"), QStringLiteral("team %1")},
        {Text::NoTeam, QStringLiteral("zonder team"), QStringLiteral("no team")},
        {Text::TotalRow, QStringLiteral("totaal"), QStringLiteral("total")},
    };
    return list;
}
} // namespace

// Only the exact, case-sensitive "en" picks English. "nl", "EN", an empty string or anything else
// gives Dutch.
BoardTexts::BoardTexts(const QString &language)
    : m_english(language == QLatin1String("en"))
{
}

// A linear scan of the 26 entries that returns the first matching tag. If a tag were listed twice,
// its later entry would never be used.
QString BoardTexts::text(Text which) const
{
    for (const Wording &wording : wordings()) {
        if (wording.text == which)
            return m_english ? wording.english : wording.dutch;
    }
    // Each of the 26 enumerators has an entry in wordings(), so the loop returns before this. It
    // is reached only if a new Text is added without wording.
    Q_UNREACHABLE();
    return {};
}
