// SPDX-License-Identifier: MIT
// Central in this process, on a clock the test sets: the board starts a new
// day at midnight by itself, and each record counts for the day it came on.
#include "board_lines.h"
#include "central.h"
#include "options_in.h"
#include "records.h"
#include "web/board_json.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebSocket>

#include <cstdio>
#include <map>
#include <memory>

namespace {
constexpr int Patience = 30000;

qint64 calls(const Board &board)
{
    return BoardJson::snapshot(board, {QString(), true}, 0)
        .value(QStringLiteral("centre"))
        .toObject()
        .value(QStringLiteral("calls"))
        .toInteger();
}

qint64 inHour(const Board &board, int hour)
{
    return BoardJson::hours(board, {QString(), true})
        .value(QStringLiteral("centre"))
        .toArray()
        .at(hour)
        .toInteger();
}

/// A desk on its own loopback address (127.0.0.N), so several desks are several peers.
struct Desk
{
    std::unique_ptr<QTcpSocket> socket;
    qint64 echoed = 0;
    qint64 sent = 0;
};

/// A day's figures (BoardJson::hours(), /api/hours, /api/day): per agent, then the centre.
QStringList dayFigures(const QJsonObject &hours)
{
    QStringList centre;
    for (const QJsonValue &n : hours.value(QStringLiteral("centre")).toArray())
        centre << QString::number(n.toInteger());
    return agentLines(hours) << QStringLiteral("centre %1 unseen %2")
                                    .arg(centre.join(QLatin1Char(' ')))
                                    .arg(hours.value(QStringLiteral("unseen")).toInteger());
}

/// The board in a few comparable lines: per agent, the centre, and the desks' calls in progress.
QStringList summary(const Board &board)
{
    const Board::Filter all{QString(), true};
    QStringList lines = agentLines(BoardJson::hours(board, all));
    const QJsonObject snapshot = BoardJson::snapshot(board, all, 0);
    const QJsonObject centre = snapshot.value(QStringLiteral("centre")).toObject();
    lines << QStringLiteral("centre calls %1 unseen %2 open %3 held %4 doubtful %5")
                 .arg(centre.value(QStringLiteral("calls")).toInteger())
                 .arg(centre.value(QStringLiteral("unseen")).toInteger())
                 .arg(centre.value(QStringLiteral("openCalls")).toInteger())
                 .arg(centre.value(QStringLiteral("held")).toInteger())
                 .arg(centre.value(QStringLiteral("doubtful")).toInteger());
    QStringList cards;
    for (const QJsonValue &value : snapshot.value(QStringLiteral("desks")).toArray()) {
        const QJsonObject desk = value.toObject();
        QString line = QStringLiteral("card %1 %2 calls %3")
                           .arg(desk.value(QStringLiteral("desk")).toString(),
                                desk.value(QStringLiteral("initials")).toString())
                           .arg(desk.value(QStringLiteral("calls")).toInteger());
        for (const QJsonValue &open : desk.value(QStringLiteral("openCalls")).toArray()) {
            const QJsonObject call = open.toObject();
            line +=
                QStringLiteral(" line %1 since %2%3")
                    .arg(call.value(QStringLiteral("line")).toInt())
                    .arg(QDateTime::fromMSecsSinceEpoch(call.value(QStringLiteral("since")).toInteger())
                             .toString(QStringLiteral("HH:mm:ss")),
                         call.value(QStringLiteral("held")).toBool() ? QStringLiteral(" held") : QString());
        }
        cards << line;
    }
    cards.sort();
    return lines + cards;
}

/// orlavid-central in this process on a clock the test sets, driven by steps:
/// "@HH:MM:SS" sets the clock on 13 December ("@@" on the 14th); "c D" connects
/// desk D from 127.0.0.N, N being D's digits ("1b" is a second connection of
/// desk 1), and waits for the greeting; "s D bytes" sends and waits for the
/// echo; "x D" closes and waits until the central saw it; "r" stops
/// orlavid-central and starts it again; "b" opens a board page's WebSocket
/// and waits for its first snapshot.
class CentralRun
{
public:
    /// @p roster: the roster file it reads, if any.
    explicit CentralRun(const QTemporaryDir &dir, const QString &roster = QString())
        : m_options(withRoster(optionsIn(dir), roster))
        , m_central(std::make_unique<Central>(m_options, Central::LineSink(), &m_clock))
    {
    }

    const Central &central() const { return *m_central; }

    /// The JSON answer of the central's API at @p pathAndQuery; empty when it gives none.
    QJsonObject ask(const QString &pathAndQuery)
    {
        QNetworkAccessManager manager;
        QNetworkReply *reply = manager.get(QNetworkRequest(
            QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_central->httpPort()) + pathAndQuery)));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(Patience, &loop, &QEventLoop::quit);
        loop.exec();
        const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
        delete reply;
        return answer;
    }

    /// Moves the clock to just before midnight and waits until the board starts the next day.
    void nextDay()
    {
        const QDate day = QDate::fromString(m_central->board().day(), Qt::ISODate);
        m_clock.setNow(QDateTime(day, QTime(23, 59, 59, 800)).toMSecsSinceEpoch());
        QTRY_COMPARE_WITH_TIMEOUT(m_central->board().day(), day.addDays(1).toString(Qt::ISODate), Patience);
    }

    /// The desks the open board page shows, as it builds them from the
    /// snapshots (the whole board) and the updates (the desks changed) it got.
    QStringList shownOnPage() const
    {
        QStringList desks = m_page.values();
        desks.sort();
        return desks;
    }
    /// The name the open board page shows on the desk at @p address, and how many whole boards it got.
    QString nameOnPage(const QString &address) const { return m_names.value(address); }
    int snapshots() const { return m_snapshots; }

    /// Runs @p steps; a failure is the test's (QTest::currentTestFailed()).
    void run(const QStringList &steps)
    {
        for (const QString &step : steps) {
            this->step(step);
            if (QTest::currentTestFailed())
                return;
        }
    }

private:
    static CentralOptions withRoster(CentralOptions options, const QString &roster)
    {
        options.roster = roster;
        return options;
    }

    static QString addressOf(const QString &desk)
    {
        QString digits = desk;
        digits.removeIf([](QChar c) { return !c.isDigit(); });
        return QStringLiteral("127.0.0.") + digits;
    }

    void step(const QString &step)
    {
        const auto at = [](int day, const QString &time) {
            return QDateTime(QDate(2026, 12, day), QTime::fromString(time, QStringLiteral("HH:mm:ss")))
                .toMSecsSinceEpoch();
        };
        if (step.startsWith(QLatin1String("@@"))) {
            m_clock.setNow(at(14, step.mid(2)));
            return;
        }
        if (step.startsWith(QLatin1Char('@'))) {
            m_clock.setNow(at(13, step.mid(1)));
            return;
        }
        if (!m_started) {
            QVERIFY2(m_central->start(), qPrintable(m_central->errorString()));
            m_started = true;
        }
        const QString name = step.section(QLatin1Char(' '), 1, 1);
        const QString address = addressOf(name);
        const auto connections = [&] {
            return m_central->board().desks().value(Board::key(QString(), address)).connections;
        };
        if (step.startsWith(QLatin1String("c "))) {
            Desk &desk = m_desks[name];
            desk = Desk{std::make_unique<QTcpSocket>(), 0, 0};
            QVERIFY(desk.socket->bind(QHostAddress(address)));
            desk.socket->connectToHost(QHostAddress::LocalHost, m_central->deskPort());
            QVERIFY(desk.socket->waitForConnected(Patience));
            QTRY_VERIFY_WITH_TIMEOUT(desk.socket->bytesAvailable() >= 12, Patience);
            QCOMPARE(desk.socket->read(12), Records::Greeting.toByteArray());
        } else if (step.startsWith(QLatin1String("s "))) {
            Desk &desk = m_desks[name];
            const QByteArray bytes = step.section(QLatin1Char(' '), 2).toLatin1();
            desk.socket->write(bytes);
            desk.sent += bytes.size();
            // The echo comes back after the central took the records in.
            QTRY_VERIFY_WITH_TIMEOUT((desk.echoed += desk.socket->readAll().size()) >= desk.sent, Patience);
        } else if (step.startsWith(QLatin1String("x "))) {
            const int before = connections();
            m_desks[name].socket->disconnectFromHost();
            QTRY_COMPARE_WITH_TIMEOUT(connections(), before - 1, Patience);
            m_desks.erase(name);
        } else if (step == QLatin1String("b")) {
            m_board = std::make_unique<QWebSocket>();
            m_snapshots = 0;
            QWebSocket *board = m_board.get();
            QObject::connect(board, &QWebSocket::textMessageReceived, board, [this](const QString &text) {
                const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
                if (message.value(QStringLiteral("type")) == QLatin1String("snapshot")) {
                    m_page.clear();
                    ++m_snapshots;
                }
                for (const QJsonValue &desk : message.value(QStringLiteral("desks")).toArray()) {
                    const QJsonObject d = desk.toObject();
                    m_page.insert(d.value(QStringLiteral("id")).toString(),
                                  d.value(QStringLiteral("desk")).toString());
                    m_names.insert(d.value(QStringLiteral("desk")).toString(),
                                   d.value(QStringLiteral("name")).toString());
                }
            });
            board->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(m_central->httpPort())));
            QTRY_VERIFY_WITH_TIMEOUT(m_snapshots > 0, Patience);
        } else if (step == QLatin1String("r")) {
            QTRY_COMPARE_WITH_TIMEOUT(m_central->store().status().queued, 0, Patience);
            m_board.reset();
            m_central.reset();
            m_desks.clear();
            m_central = std::make_unique<Central>(m_options, Central::LineSink(), &m_clock);
            QVERIFY2(m_central->start(), qPrintable(m_central->errorString()));
            QTRY_VERIFY_WITH_TIMEOUT(m_central->seeded(), Patience);
        } else {
            QFAIL(qPrintable(QStringLiteral("unknown step: ") + step));
        }
    }

    Clock m_clock;
    CentralOptions m_options;
    std::unique_ptr<Central> m_central;
    std::map<QString, Desk> m_desks;
    bool m_started = false;
    /// id -> address of the desks on the open page.
    QHash<QString, QString> m_page;
    /// address -> the name the page shows there.
    QHash<QString, QString> m_names;
    int m_snapshots = 0;
    std::unique_ptr<QWebSocket> m_board;
};
} // namespace

class CentralTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startsANewDayAtMidnight()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QDate day(2026, 12, 13);
        Clock clock;
        clock.setNow(QDateTime(day, QTime(23, 59, 58, 500)).toMSecsSinceEpoch());
        const CentralOptions options = optionsIn(dir);
        Central central(options, {}, &clock);
        QVERIFY2(central.start(), qPrintable(central.errorString()));
        QCOMPARE(central.board().day(), QStringLiteral("2026-12-13"));

        QTcpSocket desk;
        desk.connectToHost(QHostAddress::LocalHost, central.deskPort());
        QVERIFY(desk.waitForConnected(Patience));
        desk.write("MN00101:05");
        QTRY_COMPARE_WITH_TIMEOUT(calls(central.board()), 1, Patience);
        QCOMPARE(inHour(central.board(), 23), 1);

        // Midnight passes on the clock alone: no record is needed to start the day.
        QTRY_COMPARE_WITH_TIMEOUT(central.board().day(), QStringLiteral("2026-12-14"), Patience);
        QCOMPARE(calls(central.board()), 0);
        // The desk stays on the board, connected; its next call counts for the new
        // day, and the count it carried over midnight does not.
        QCOMPARE(central.board().desks().size(), 1);
        QCOMPARE(central.board().desks().cbegin()->connections, 1);
        desk.write("MN00202:05");
        QTRY_COMPARE_WITH_TIMEOUT(inHour(central.board(), 0), 1, Patience);
        QCOMPARE(calls(central.board()), 1);

        QTRY_COMPARE_WITH_TIMEOUT(central.store().status().queued, 0, Patience);
        central.stop();
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("look"));
        db.setDatabaseName(options.database);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("SELECT day, raw FROM records ORDER BY id")));
        QStringList rows;
        while (query.next())
            rows << query.value(0).toString() + QLatin1Char(' ') + query.value(1).toString();
        QCOMPARE(rows, (QStringList{QStringLiteral("2026-12-13 MN00101:05"),
                                    QStringLiteral("2026-12-14 MN00202:05")}));
    }

    void countsEachCallOnceForItsAgent_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("board");
        // Steps as CentralRun takes them.
        const QString call = QStringLiteral("li01000:00%1li00000:00");
        QTest::newRow("midnight: the count carried over is no call of the new day")
            << QStringList{QStringLiteral("@23:57:00"),
                           QStringLiteral("c 1"),
                           QStringLiteral("s 1 ") + call.arg(QStringLiteral("LA00101:00")),
                           QStringLiteral("s 1 ") + call.arg(QStringLiteral("LA00201:00")),
                           QStringLiteral("@@00:00:50"),
                           QStringLiteral("s 1 ") + call.arg(QStringLiteral("LA00301:00"))}
            << QStringList{QStringLiteral("LA@127.0.0.1 calls 1 unseen 0 0h:1"),
                           QStringLiteral("centre calls 1 unseen 0 open 0 held 0 doubtful 0"),
                           QStringLiteral("card 127.0.0.1 LA calls 1")};
        QTest::newRow("a run carried over midnight: its count before is no call of the day")
            << QStringList{QStringLiteral("@23:50:00"),
                           QStringLiteral("c 1"),
                           QStringLiteral("s 1 \x1bs 0123456789abcdef 4142\n"),
                           QStringLiteral("s 1 AB02001:00"),
                           QStringLiteral("@@09:00:00"),
                           QStringLiteral("s 1 AB02201:00")}
            << QStringList{QStringLiteral("AB@127.0.0.1 calls 2 unseen 1 9h:1"),
                           QStringLiteral("centre calls 2 unseen 1 open 0 held 0 doubtful 0"),
                           QStringLiteral("card 127.0.0.1 AB calls 2")};
        QTest::newRow("a new run today after yesterday's run")
            << QStringList{QStringLiteral("@23:50:00"),
                           QStringLiteral("c 1"),
                           QStringLiteral("s 1 \x1bs 0123456789abcdef 4142\n"),
                           QStringLiteral("s 1 AB02001:00"),
                           QStringLiteral("x 1"),
                           QStringLiteral("@@09:00:00"),
                           QStringLiteral("c 1"),
                           QStringLiteral("s 1 \x1bs fedcba9876543210 4142\n"),
                           QStringLiteral("s 1 AB00101:00")}
            << QStringList{QStringLiteral("AB@127.0.0.1 calls 1 unseen 0 9h:1"),
                           QStringLiteral("centre calls 1 unseen 0 open 0 held 0 doubtful 0"),
                           QStringLiteral("card 127.0.0.1 AB calls 1")};
        QTest::newRow("midnight, then orlavid-central restarted")
            << QStringList{QStringLiteral("@23:57:00"),
                           QStringLiteral("c 1"),
                           QStringLiteral("s 1 ") + call.arg(QStringLiteral("LA00201:00")),
                           QStringLiteral("@@00:00:50"),
                           QStringLiteral("s 1 ") + call.arg(QStringLiteral("LA00301:00")),
                           QStringLiteral("r")}
            << QStringList{QStringLiteral("LA@127.0.0.1 calls 1 unseen 0 0h:1"),
                           QStringLiteral("centre calls 1 unseen 0 open 0 held 0 doubtful 0"),
                           QStringLiteral("card 127.0.0.1 LA calls 1")};
        // Two desks call once late on the 13th; desk 1 is switched off before midnight.
        const QStringList lateOnThe13th{QStringLiteral("@23:50:00"),
                                        QStringLiteral("c 1"),
                                        QStringLiteral("c 2"),
                                        QStringLiteral("s 1 ") + call.arg(QStringLiteral("LA00101:00")),
                                        QStringLiteral("s 2 ") + call.arg(QStringLiteral("BO00101:00")),
                                        QStringLiteral("x 1")};
        const QStringList onlyDesk2Today{QStringLiteral("BO@127.0.0.2 calls 1 unseen 0 0h:1"),
                                         QStringLiteral("centre calls 1 unseen 0 open 0 held 0 doubtful 0"),
                                         QStringLiteral("card 127.0.0.2 BO calls 1")};
        QTest::newRow("restarted the next morning: yesterday's desks are not today's")
            << lateOnThe13th +
                   QStringList{QStringLiteral("x 2"), QStringLiteral("@@08:00:00"), QStringLiteral("r")}
            << QStringList{QStringLiteral("centre calls 0 unseen 0 open 0 held 0 doubtful 0")};
        QTest::newRow("restarted, then back: the count carried over is no call of today")
            << lateOnThe13th + QStringList{QStringLiteral("x 2"), QStringLiteral("@@08:00:00"),
                                           QStringLiteral("r"), QStringLiteral("c 1"),
                                           QStringLiteral("s 1 ") + call.arg(QStringLiteral("LA00201:00"))}
            << QStringList{QStringLiteral("LA@127.0.0.1 calls 1 unseen 0 8h:1"),
                           QStringLiteral("centre calls 1 unseen 0 open 0 held 0 doubtful 0"),
                           QStringLiteral("card 127.0.0.1 LA calls 1")};
        QTest::newRow("midnight: the desk not connected leaves, the connected one stays")
            << lateOnThe13th + QStringList{QStringLiteral("@@00:00:10"),
                                           QStringLiteral("s 2 ") + call.arg(QStringLiteral("BO00201:00"))}
            << onlyDesk2Today;
        QTest::newRow("midnight, then restarted: the same board")
            << lateOnThe13th + QStringList{QStringLiteral("@@00:00:10"),
                                           QStringLiteral("s 2 ") + call.arg(QStringLiteral("BO00201:00")),
                                           QStringLiteral("r")}
            << onlyDesk2Today;
        QTest::newRow("midnight, then the desk that left is back")
            << lateOnThe13th + QStringList{QStringLiteral("@@00:00:10"),
                                           QStringLiteral("s 2 ") + call.arg(QStringLiteral("BO00201:00")),
                                           QStringLiteral("c 1"),
                                           QStringLiteral("s 1 ") + call.arg(QStringLiteral("LA00201:00"))}
            << QStringList{QStringLiteral("BO@127.0.0.2 calls 1 unseen 0 0h:1"),
                           QStringLiteral("LA@127.0.0.1 calls 1 unseen 0 0h:1"),
                           QStringLiteral("centre calls 2 unseen 0 open 0 held 0 doubtful 0"),
                           QStringLiteral("card 127.0.0.1 LA calls 1"),
                           QStringLiteral("card 127.0.0.2 BO calls 1")};
        QTest::newRow("connected today, closed before a record: not today's either")
            << QStringList{QStringLiteral("@10:00:00"), QStringLiteral("c 1"), QStringLiteral("c 2"),
                           QStringLiteral("s 2 ") + call.arg(QStringLiteral("BO00101:00")),
                           QStringLiteral("x 1")}
            << QStringList{QStringLiteral("BO@127.0.0.2 calls 1 unseen 0 10h:1"),
                           QStringLiteral("centre calls 1 unseen 0 open 0 held 0 doubtful 0"),
                           QStringLiteral("card 127.0.0.2 BO calls 1")};
        QTest::newRow("first contact: the calls before it are out of sight, not in this hour")
            << QStringList{QStringLiteral("@10:20:00"), QStringLiteral("c 1"),
                           QStringLiteral("s 1 ZZ04203:30")}
            << QStringList{QStringLiteral("ZZ@127.0.0.1 calls 42 unseen 41 10h:1"),
                           QStringLiteral("centre calls 42 unseen 41 open 0 held 0 doubtful 0"),
                           QStringLiteral("card 127.0.0.1 ZZ calls 42")};
        QTest::newRow("desk program started again after exactly one call")
            << QStringList{QStringLiteral("@10:00:00"),
                           QStringLiteral("c 1"),
                           QStringLiteral("s 1 ") + call.arg(QStringLiteral("CC00102:00")),
                           QStringLiteral("x 1"),
                           QStringLiteral("c 1"),
                           QStringLiteral("s 1 ") + call.arg(QStringLiteral("CC00103:00"))}
            << QStringList{QStringLiteral("CC@127.0.0.1 calls 2 unseen 0 10h:2"),
                           QStringLiteral("centre calls 2 unseen 0 open 0 held 0 doubtful 0"),
                           QStringLiteral("card 127.0.0.1 CC calls 2")};
        QTest::newRow("shift change on one PC: two agents")
            << QStringList{QStringLiteral("@11:00:00"),
                           QStringLiteral("c 1"),
                           QStringLiteral("s 1 ") + call.arg(QStringLiteral("AN00101:00")),
                           QStringLiteral("s 1 ") + call.arg(QStringLiteral("AN00201:00")),
                           QStringLiteral("s 1 ") + call.arg(QStringLiteral("AN00301:00")),
                           QStringLiteral("x 1"),
                           QStringLiteral("@12:00:00"),
                           QStringLiteral("c 1"),
                           QStringLiteral("s 1 ") + call.arg(QStringLiteral("BO00104:00"))}
            << QStringList{QStringLiteral("AN@127.0.0.1 calls 3 unseen 0 11h:3"),
                           QStringLiteral("BO@127.0.0.1 calls 1 unseen 0 12h:1"),
                           QStringLiteral("centre calls 4 unseen 0 open 0 held 0 doubtful 0"),
                           QStringLiteral("card 127.0.0.1 BO calls 1")};
        QTest::newRow("same initials on two PCs: two agents")
            << QStringList{QStringLiteral("@09:00:00"),
                           QStringLiteral("c 1"),
                           QStringLiteral("c 2"),
                           QStringLiteral("s 1 ") + call.arg(QStringLiteral("AB00101:00")),
                           QStringLiteral("s 2 ") + call.arg(QStringLiteral("AB00102:00")),
                           QStringLiteral("s 1 ") + call.arg(QStringLiteral("AB00201:00"))}
            << QStringList{QStringLiteral("AB@127.0.0.1 calls 2 unseen 0 9h:2"),
                           QStringLiteral("AB@127.0.0.2 calls 1 unseen 0 9h:1"),
                           QStringLiteral("centre calls 3 unseen 0 open 0 held 0 doubtful 0"),
                           QStringLiteral("card 127.0.0.1 AB calls 2"),
                           QStringLiteral("card 127.0.0.2 AB calls 1")};
        QTest::newRow("digit initials: doubtful, then read by the count")
            << QStringList{QStringLiteral("@14:00:00"), QStringLiteral("c 1"),
                           QStringLiteral("s 1 ") + call.arg(QStringLiteral("A100101:40")),
                           QStringLiteral("s 1 ") + call.arg(QStringLiteral("A100201:50"))}
            << QStringList{QStringLiteral("A1@127.0.0.1 calls 2 unseen 1 14h:1"),
                           QStringLiteral("centre calls 2 unseen 1 open 0 held 0 doubtful 1"),
                           QStringLiteral("card 127.0.0.1 A1 calls 2")};
        QTest::newRow("digit initials told by the session record")
            << QStringList{QStringLiteral("@14:00:00"), QStringLiteral("c 1"),
                           QStringLiteral("s 1 \x1bs 0123456789abcdef 4131\n"),
                           QStringLiteral("s 1 ") + call.arg(QStringLiteral("A100101:40"))}
            << QStringList{QStringLiteral("A1@127.0.0.1 calls 1 unseen 0 14h:1"),
                           QStringLiteral("centre calls 1 unseen 0 open 0 held 0 doubtful 0"),
                           QStringLiteral("card 127.0.0.1 A1 calls 1")};
        QTest::newRow("hold: a paused line is no talk")
            << QStringList{QStringLiteral("@15:00:00"),
                           QStringLiteral("c 1"),
                           QStringLiteral("s 1 \x1bs 0123456789abcdef 4142\n"),
                           QStringLiteral("s 1 li01000:00"),
                           QStringLiteral("@15:01:00"),
                           QStringLiteral("s 1 \x1bh 0\n"),
                           QStringLiteral("c 2"),
                           QStringLiteral("s 2 li01000:00"),
                           QStringLiteral("@15:02:00"),
                           QStringLiteral("s 2 li01100:00")}
            << QStringList{QStringLiteral("centre calls 0 unseen 0 open 1 held 2 doubtful 0"),
                           QStringLiteral("card 127.0.0.1 AB calls 0 line 1 since 15:00:00 held"),
                           QStringLiteral(
                               "card 127.0.0.2  calls 0 line 1 since 15:01:00 held line 2 since 15:02:00")};
        QTest::newRow("a call in progress shown again after a restart, from its true start")
            << QStringList{QStringLiteral("@16:00:00"),
                           QStringLiteral("c 1"),
                           QStringLiteral("s 1 \x1bs 0123456789abcdef 4142\n"),
                           QStringLiteral("s 1 ") + call.arg(QStringLiteral("AB00101:00")),
                           QStringLiteral("s 1 li01100:00"),
                           QStringLiteral("@16:05:00"),
                           QStringLiteral("r"),
                           QStringLiteral("c 1"),
                           QStringLiteral("s 1 \x1bs 0123456789abcdef 4142\n\x1bt 1 r 300\n")}
            << QStringList{QStringLiteral("AB@127.0.0.1 calls 1 unseen 0 16h:1"),
                           QStringLiteral("centre calls 1 unseen 0 open 1 held 0 doubtful 0"),
                           QStringLiteral("card 127.0.0.1 AB calls 1 line 2 since 16:00:00")};
    }

    void countsEachCallOnceForItsAgent()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, board);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        CentralRun run(dir);
        run.run(steps);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(summary(run.central().board()), board, Patience);

        // The page of a day folds the stored records as the board does: today,
        // and the same figures once the day is past.
        const QString day = run.central().board().day();
        const QStringList figures = dayFigures(BoardJson::hours(run.central().board(), {QString(), true}));
        QTRY_COMPARE_WITH_TIMEOUT(run.central().store().status().queued, 0, Patience);
        QCOMPARE(dayFigures(run.ask(QStringLiteral("/api/day?site=all"))), figures);
        run.nextDay();
        QCOMPARE(dayFigures(run.ask(QStringLiteral("/api/day?site=all&date=") + day)), figures);
        QCOMPARE(dayFigures(run.ask(QStringLiteral("/api/hours?site=all&date=") + day)), figures);
    }

    void saysSinceWhenADeskIsFreeOrOffline_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("state");
        const QString call = QStringLiteral("s 1 li01000:00AB00%101:00li00000:00");
        QTest::newRow("idle a while, then its connection drops")
            << QStringList{QStringLiteral("@10:00:00"),
                           QStringLiteral("c 1"),
                           QStringLiteral("s 1 li01000:00"),
                           QStringLiteral("@10:21:00"),
                           QStringLiteral("s 1 AB00101:00li00000:00"),
                           QStringLiteral("@10:41:00"),
                           QStringLiteral("x 1")}
            << QStringLiteral("offline 10:41");
        QTest::newRow("a plain desk back after a gap says nothing")
            << QStringList{QStringLiteral("@10:00:00"), QStringLiteral("c 1"), call.arg(1),
                           QStringLiteral("@10:20:00"), QStringLiteral("x 1"), QStringLiteral("@10:30:00"),
                           QStringLiteral("c 1")}
            << QStringLiteral("free 10:30");
        QTest::newRow("one of two connections closes")
            << QStringList{QStringLiteral("@10:00:00"), QStringLiteral("c 1"),
                           QStringLiteral("@10:10:00"), QStringLiteral("c 1b"),
                           QStringLiteral("@10:20:00"), QStringLiteral("x 1")}
            << QStringLiteral("free 10:00");
        QTest::newRow("the last of two connections closes")
            << QStringList{QStringLiteral("@10:00:00"), QStringLiteral("c 1"),
                           QStringLiteral("c 1b"),      call.arg(1),
                           QStringLiteral("@10:20:00"), QStringLiteral("x 1"),
                           QStringLiteral("@10:30:00"), QStringLiteral("x 1b")}
            << QStringLiteral("offline 10:30");
        QTest::newRow("orlavid-central started again: its last record is all it knows")
            << QStringList{QStringLiteral("@10:00:00"), QStringLiteral("c 1"), call.arg(1),
                           QStringLiteral("@10:12:00"), call.arg(2),           QStringLiteral("@10:40:00"),
                           QStringLiteral("r")}
            << QStringLiteral("offline 10:12");
        QTest::newRow("started again, then the desk is back")
            << QStringList{QStringLiteral("@10:00:00"), QStringLiteral("c 1"),       call.arg(1),
                           QStringLiteral("r"),         QStringLiteral("@10:30:00"), QStringLiteral("c 1")}
            << QStringLiteral("free 10:30");
    }

    void saysSinceWhenADeskIsFreeOrOffline()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, state);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        CentralRun run(dir);
        run.run(steps);
        if (QTest::currentTestFailed())
            return;
        // To the minute: the clock runs on from each moment set, the fault is minutes.
        const auto shown = [&] {
            const QJsonObject desk = BoardJson::snapshot(run.central().board(), {QString(), true}, 0)
                                         .value(QStringLiteral("desks"))
                                         .toArray()
                                         .first()
                                         .toObject();
            const QJsonValue since = desk.value(QStringLiteral("stateSince"));
            return (desk.value(QStringLiteral("connected")).toBool() ? QStringLiteral("free ")
                                                                     : QStringLiteral("offline ")) +
                   (since.isNull() ? QStringLiteral("-")
                                   : QDateTime::fromMSecsSinceEpoch(since.toInteger())
                                         .toString(QStringLiteral("HH:mm")));
        };
        QTRY_COMPARE_WITH_TIMEOUT(shown(), state, Patience);
    }

    void anOpenBoardLosesTheDesksThatLeave_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("shown");
        const QString call = QStringLiteral("li01000:00%1li00000:00");
        QTest::newRow("a desk closed before its first record")
            << QStringList{QStringLiteral("@10:00:00"),
                           QStringLiteral("c 1"),
                           QStringLiteral("c 2"),
                           QStringLiteral("s 2 ") + call.arg(QStringLiteral("BO00101:00")),
                           QStringLiteral("b"),
                           QStringLiteral("x 1")}
            << QStringList{QStringLiteral("127.0.0.2")};
        QTest::newRow("a desk with today's records stays, offline")
            << QStringList{QStringLiteral("@10:00:00"),
                           QStringLiteral("c 1"),
                           QStringLiteral("c 2"),
                           QStringLiteral("s 1 ") + call.arg(QStringLiteral("LA00101:00")),
                           QStringLiteral("b"),
                           QStringLiteral("x 1")}
            << QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2")};
        QTest::newRow("midnight: the desk not connected leaves")
            << QStringList{QStringLiteral("@23:50:00"),
                           QStringLiteral("c 1"),
                           QStringLiteral("c 2"),
                           QStringLiteral("s 1 ") + call.arg(QStringLiteral("LA00101:00")),
                           QStringLiteral("x 1"),
                           QStringLiteral("b"),
                           QStringLiteral("@@00:00:10"),
                           QStringLiteral("s 2 ") + call.arg(QStringLiteral("BO00101:00"))}
            << QStringList{QStringLiteral("127.0.0.2")};
    }

    void anOpenBoardLosesTheDesksThatLeave()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, shown);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        CentralRun run(dir);
        run.run(steps);
        if (QTest::currentTestFailed())
            return;
        QStringList onBoard;
        for (const DeskState &desk : run.central().board().desks())
            onBoard << desk.address;
        onBoard.sort();
        QCOMPARE(onBoard, shown);
        QTRY_COMPARE_WITH_TIMEOUT(run.shownOnPage(), shown, Patience);
    }

    void anOpenBoardLearnsTheRosterWhenItChanges()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString roster = dir.filePath(QStringLiteral("roster.csv"));
        const auto write = [&roster](const QByteArray &text) {
            // As an editor saves: a new file renamed over the old one.
            QFile file(roster + QStringLiteral(".new"));
            return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.flush() &&
                   ::rename(QFile::encodeName(file.fileName()), QFile::encodeName(roster)) == 0;
        };
        QVERIFY(write("desk,127.0.0.1,Raam 1,Noord\nagent,Noord,LA,Lotte Albers\n"));
        CentralRun run(dir, roster);
        run.run({QStringLiteral("@10:00:00"), QStringLiteral("c 1"),
                 QStringLiteral("s 1 li01000:00LA00101:00li00000:00"), QStringLiteral("b")});
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(run.nameOnPage(QStringLiteral("127.0.0.1")), QStringLiteral("Lotte Albers"));
        const int before = run.snapshots();
        QVERIFY(write("desk,127.0.0.1,Raam 1,Noord\nagent,Noord,LA,Lotte de Vries\n"));
        QTRY_COMPARE_WITH_TIMEOUT(run.nameOnPage(QStringLiteral("127.0.0.1")),
                                  QStringLiteral("Lotte de Vries"), Patience);
        QVERIFY(run.snapshots() > before); // the whole board again: a team's view may have changed
    }

    void setClockPlansMidnightAgain()
    {
        // Set while running, far from midnight first: the new moment counts.
        QTemporaryDir dir;
        Clock clock;
        clock.setNow(QDateTime(QDate(2026, 12, 13), QTime(9, 0)).toMSecsSinceEpoch());
        const CentralOptions options = optionsIn(dir);
        Central central(options, {}, &clock);
        QVERIFY2(central.start(), qPrintable(central.errorString()));
        clock.setNow(QDateTime(QDate(2026, 12, 13), QTime(23, 59, 59, 800)).toMSecsSinceEpoch());
        QTRY_COMPARE_WITH_TIMEOUT(central.board().day(), QStringLiteral("2026-12-14"), Patience);
    }
};

QTEST_GUILESS_MAIN(CentralTest)
#include "central_test.moc"
