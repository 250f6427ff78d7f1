// SPDX-License-Identifier: MIT
// The roster: the file the site administrator writes (desks to places and
// teams, initials within a team to names), what a line that cannot be read
// does, and the file read again as an editor changes it.

#include "log_capture.h"
#include "model/roster.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Upper bound in milliseconds for every QTRY wait below.
constexpr int Patience = 30000;

// The fixture covers comma and semicolon separators and a CRLF line ending. It also has quoted
// fields with doubled quotes, a bracketed IPv6 desk, trailing empty columns, a mixed-case host
// name and other words for the two kinds. namesTheAgentAtADesk expects it to parse without a
// single problem.
const QByteArray Fixture = "\xEF\xBB\xBF"
                           "# A floor of two teams\n"
                           "desk,10.0.0.7,Raam 1,Noord\n"
                           "werkplek;10.0.0.8;\"Hoek 4; bij de deur\";Zuid\r\n"
                           "desk,[fd00::9],Balie,\"Team \"\"Oost\"\"\"\n"
                           "desk,10.0.0.10,Gang,,,\n"
                           "desk,Balie-3.Bedrijf.local,Balie 3,Zuid\n"
                           "\n"
                           "agent,Noord,AB,Anna Bakker\n"
                           "medewerker;Zuid;ab;Arjen Brouwer\n"
                           "agent,,SV,Sanne Visser\n"
                           "agent,Noord,SV,Sven Vos\n"
                           "agent,\"Team \"\"Oost\"\"\",JD,Jan-Willem de Jong\n";

// Argument order is name, team, place, matching how Entry is compared below.
RosterTable::Entry entry(const char *name, const char *team, const char *place)
{
    return {QString::fromUtf8(name), QString::fromUtf8(team), QString::fromUtf8(place)};
}

// True only when the file opens and the whole buffer is written; any existing content is cut
// first.
bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

/// Writes @p bytes as an editor that saves by renaming a new file over the old one.
bool writeByRename(const QString &path, const QByteArray &bytes)
{
    // The new content goes to a sibling file first, and the POSIX rename then replaces the old
    // file in one step, giving the roster a new file to watch.
    const QString fresh = path + QStringLiteral(".new");
    return write(fresh, bytes) && ::rename(QFile::encodeName(fresh), QFile::encodeName(path)) == 0;
}
} // namespace

// Lets Entry serve as a QTest data column and be fetched with QFETCH.
Q_DECLARE_METATYPE(RosterTable::Entry)

class RosterTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void namesTheAgentAtADesk_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("initials");
        QTest::addColumn<RosterTable::Entry>("expected");
        // Each row gives an address and initials and the name, team and place the lookup must
        // return.
        QTest::newRow("desk and name") << "10.0.0.7"
                                       << "AB" << entry("Anna Bakker", "Noord", "Raam 1");
        // The same initials in another team are another person.
        QTest::newRow("same initials, other team")
            << "10.0.0.8"
            << "AB" << entry("Arjen Brouwer", "Zuid", "Hoek 4; bij de deur");
        QTest::newRow("initials in lower case")
            << "10.0.0.8"
            << "ab" << entry("Arjen Brouwer", "Zuid", "Hoek 4; bij de deur");
        // The initials are not in the desk's team, so the name listed without a team is used.
        QTest::newRow("initials the team lacks: a name of no team")
            << "10.0.0.8"
            << "SV" << entry("Sanne Visser", "Zuid", "Hoek 4; bij de deur");
        // Both the Noord entry and the no-team entry use these initials; the desk's own team wins.
        QTest::newRow("the team's own name goes first") << "10.0.0.7"
                                                        << "SV" << entry("Sven Vos", "Noord", "Raam 1");
        QTest::newRow("unknown initials") << "10.0.0.7"
                                          << "XY" << entry("", "Noord", "Raam 1");
        QTest::newRow("no initials yet") << "10.0.0.7"
                                         << "" << entry("", "Noord", "Raam 1");
        // Looked up without brackets, although the file writes the address in brackets.
        QTest::newRow("quotes in a team") << "fd00::9"
                                          << "JD" << entry("Jan-Willem de Jong", "Team \"Oost\"", "Balie");
        QTest::newRow("no team, empty columns after") << "10.0.0.10"
                                                      << "SV" << entry("Sanne Visser", "", "Gang");
        // An unknown desk still finds a name listed without a team, but no team or place.
        QTest::newRow("desk not listed") << "10.0.0.99"
                                         << "SV" << entry("Sanne Visser", "", "");
        QTest::newRow("desk not listed, no name") << "10.0.0.99"
                                                  << "AB" << entry("", "", "");
        // A host name counts once it resolves to an address.
        QTest::newRow("host name not resolved") << "balie-3.bedrijf.local"
                                                << "AB" << entry("", "", "");
    }

    void namesTheAgentAtADesk()
    {
        QFETCH(QString, address);
        QFETCH(QString, initials);
        QFETCH(RosterTable::Entry, expected);
        QList<RosterTable::Problem> problems;
        const RosterTable table = RosterTable::parse(Fixture, &problems);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.value(0).why));
        // Five desks and five names, with the host-name desk counted as a desk before it is
        // resolved.
        QCOMPARE(table.deskCount(), 5);
        QCOMPARE(table.nameCount(), 5);
        // The host name is listed in lower case, whatever case the file used.
        QCOMPARE(table.hostNames(), QStringList{QStringLiteral("balie-3.bedrijf.local")});
        const RosterTable::Entry found = table.lookup(address, initials);
        QCOMPARE(found.name, expected.name);
        QCOMPARE(found.team, expected.team);
        QCOMPARE(found.place, expected.place);
    }

    void findsADeskByItsHostNameOnceResolved()
    {
        const RosterTable table =
            RosterTable::parse(Fixture, nullptr)
                .withAddresses(QStringLiteral("balie-3.bedrijf.local"),
                               {QStringLiteral("::ffff:10.0.0.30"), QStringLiteral("10.0.0.7")});
        // The IPv4-mapped IPv6 form is matched by the plain IPv4 address.
        QCOMPARE(table.lookup(QStringLiteral("10.0.0.30"), QStringLiteral("AB")),
                 entry("Arjen Brouwer", "Zuid", "Balie 3"));
        // An address the file gives goes before one a host name resolved to.
        QCOMPARE(table.lookup(QStringLiteral("10.0.0.7"), QStringLiteral("AB")),
                 entry("Anna Bakker", "Noord", "Raam 1"));
    }

    void skipsALineItCannotRead_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("why");
        QTest::newRow("unknown kind") << QByteArray("seat,10.0.0.5,Raam,Noord") << "not desk or agent";
        QTest::newRow("no address") << QByteArray("desk,,Raam,Noord") << "no desk address";
        QTest::newRow("not an address") << QByteArray("desk,10.0.0.5:7,Raam,Noord") << "neither an address";
        QTest::newRow("too many fields") << QByteArray("desk,10.0.0.5,Raam,Noord,extra") << "5 fields";
        QTest::newRow("open quote") << QByteArray("desk,10.0.0.5,\"Raam,Noord") << "quote is not closed";
        QTest::newRow("agent without name") << QByteArray("agent,Noord,CD,") << "initials and a name";
        // Nine letters, one past the limit of 8.
        QTest::newRow("long initials")
            << QByteArray("agent,Noord,ABCDEFGHI,Iemand") << "field 3 is longer than 8";
        // 101 characters, one past the limit of 100.
        QTest::newRow("long name") << "agent,Noord,CD," + QByteArray(101, 'x')
                                   << "field 4 is longer than 100";
        QTest::newRow("control character")
            << QByteArray("agent,Noord,CD,Carla\x1b[2J") << "control character";
        QTest::newRow("desk again") << QByteArray("desk,10.0.0.7,Elders,Zuid") << "already on line 1";
        QTest::newRow("name again") << QByteArray("agent,Noord,ab,Anna Anders") << "already on line 2";
    }

    void skipsALineItCannotRead()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, why);
        QList<RosterTable::Problem> problems;
        const RosterTable table =
            RosterTable::parse("desk,10.0.0.7,Raam 1,Noord\nagent,Noord,AB,Anna Bakker\n# the line below\n" +
                                   line + "\nagent,Noord,EF,Eva Fransen\n",
                               &problems);
        // Exactly one problem, so the bad line does not stop the reading of the lines after it.
        QCOMPARE(problems.size(), 1);
        QCOMPARE(problems.first().line, 4);
        QVERIFY2(problems.first().why.contains(why), qPrintable(problems.first().why));
        // The lines around it count as they are.
        QCOMPARE(table.lookup(QStringLiteral("10.0.0.7"), QStringLiteral("AB")),
                 entry("Anna Bakker", "Noord", "Raam 1"));
        QCOMPARE(table.lookup(QStringLiteral("10.0.0.7"), QStringLiteral("EF")).name,
                 QStringLiteral("Eva Fransen"));
    }

    void readsNoMoreThanItsBounds()
    {
        QByteArray many;
        for (int i = 0; i < RosterTable::MaxLines + 10; ++i)
            many += "agent,Noord,A" + QByteArray::number(i % 1000) + ",Naam " + QByteArray::number(i) + "\n";
        QList<RosterTable::Problem> problems;
        const RosterTable table = RosterTable::parse(many, &problems);
        QVERIFY(!problems.isEmpty());
        // Lines past MaxLines are refused, and the first refused line is MaxLines + 1.
        QCOMPARE(problems.last().line, RosterTable::MaxLines + 1);
        QVERIFY(problems.last().why.contains(QStringLiteral("more than")));
        // The names up to the bound, the later lines of the same initials skipped as given again.
        QCOMPARE(table.nameCount(), 1000);

        // A file beyond the bound in bytes is not read at all: the roster stays as it was.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("roster.csv"));
        QVERIFY(write(path, "desk,10.0.0.7,Raam 1,Noord\n"));
        Roster roster(path);
        LogCapture log;
        QVERIFY(
            writeByRename(path, "desk,10.0.0.7,Raam 2,Noord\n" + QByteArray(RosterTable::MaxFileBytes, '#')));
        roster.reload();
        // The refused file leaves the earlier table in place: still Raam 1, not Raam 2.
        QCOMPARE(roster.table()->lookup(QStringLiteral("10.0.0.7"), QString()).place,
                 QStringLiteral("Raam 1"));
        // Exactly one log line says the file was too large.
        QCOMPARE(log.lines(QStringLiteral("larger than")).size(), 1);
    }

    void readsTheFileAgainWhenItChanges()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("roster.csv"));
        QVERIFY(write(path, "desk,10.0.0.7,Raam 1,Noord\nagent,Noord,AB,Anna Bakker\n"));
        LogCapture log;
        Roster roster(path);
        // Counts reloads so the test can check that one save gives one change.
        QSignalSpy changed(&roster, &Roster::changed);
        const auto name = [&roster] {
            return roster.table()->lookup(QStringLiteral("10.0.0.7"), QStringLiteral("AB"));
        };
        QCOMPARE(name(), entry("Anna Bakker", "Noord", "Raam 1"));

        // Saved as an editor does, with a line that cannot be read: logged with its number.
        QVERIFY(
            writeByRename(path, "desk,10.0.0.7,Raam 2,Noord\nagent,Noord,AB\nagent,Noord,AB,Anna de Boer\n"));
        QTRY_COMPARE_WITH_TIMEOUT(name(), entry("Anna de Boer", "Noord", "Raam 2"), Patience);
        QCOMPARE(changed.size(), 1);
        const QStringList skipped = log.lines(QStringLiteral("line 2 skipped"));
        QCOMPARE(skipped.size(), 1);
        // The log line names the file as well as the line number.
        QVERIFY2(skipped.first().contains(path), qPrintable(skipped.first()));

        // The renamed file is watched too: written in place, it is read again.
        QVERIFY(write(path, "desk,10.0.0.7,Raam 3,Zuid\n"));
        QTRY_COMPARE_WITH_TIMEOUT(name(), entry("", "Zuid", "Raam 3"), Patience);

        // Gone: the roster says nothing; back: read again.
        QVERIFY(QFile::remove(path));
        // A missing file gives an empty table: no desk, team or name.
        QTRY_COMPARE_WITH_TIMEOUT(name(), entry("", "", ""), Patience);
        QVERIFY(write(path, "desk,10.0.0.7,Raam 4,Noord\n"));
        QTRY_COMPARE_WITH_TIMEOUT(name(), entry("", "Noord", "Raam 4"), Patience);

        // Another file of the folder changing is no change of the roster.
        const qsizetype before = changed.size();
        QVERIFY(write(dir.filePath(QStringLiteral("central.token")), "x"));
        // Waits three settle periods, long enough for any pending reload to have fired.
        QTest::qWait(3 * Roster::SettleMs);
        QCOMPARE(changed.size(), before);
    }

    void resolvesTheHostNamesOfDesks()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("roster.csv"));
        QVERIFY(write(path, "desk,localhost,Serverruimte,Beheer\n"));
        Roster roster(path);
        // Resolution runs after construction, so the wait lasts until localhost has resolved and
        // the desk can be found by its loopback address.
        QTRY_COMPARE_WITH_TIMEOUT(roster.table()->lookup(QStringLiteral("127.0.0.1"), QString()).place,
                                  QStringLiteral("Serverruimte"), Patience);
    }
};

QTEST_GUILESS_MAIN(RosterTest)
#include "roster_test.moc"
