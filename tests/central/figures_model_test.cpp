// SPDX-License-Identifier: MIT
// Random days of about 30 desks played through a real Central (in this
// process, on a clock the test sets, real sockets, a real SQLite file), with
// the figures and the desks on the board compared after every step against a
// model of the desks written here, apart from the central's own code.
// ORLAVID_FIGURES_SEED replays a day.
#include "board_lines.h"
#include "central.h"
#include "desk_socket.h"
#include "private_postgres.h"

#include <QJsonArray>
#include <QMap>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <memory>

namespace {
constexpr int Patience = 30000;
constexpr int DeskCount = 30;
constexpr int StepsPerDay = 150;

struct Agent
{
    qint64 calls = 0;
    qint64 unseen = 0;
    std::array<qint64, 24> hours{};
};

struct ModelDesk
{
    int index = 0;
    bool extended = false;
    QByteArray initials;
    QByteArray run;
    qint64 count = 0;
    qint64 average = 60;
    qint64 missed = 0; // calls made while the link was down: unseen at the next summary
    QList<int> witnessed;
    int line = -1;           // the line talking, if any
    bool heardToday = false; // sent a record since the last midnight, restarts or not
    QStringList trail;       // what happened to the desk lately, for a failure to tell
    std::unique_ptr<QTcpSocket> socket;
    QString address() const { return QStringLiteral("127.0.7.%1").arg(index + 1); }
};

QByteArray summary(const ModelDesk &d)
{
    return d.initials + QByteArray::number(d.count).rightJustified(3, '0') +
           QByteArray::number(d.average / 60).rightJustified(2, '0') + ':' +
           QByteArray::number(d.average % 60).rightJustified(2, '0');
}
} // namespace

class FiguresModelTest : public QObject
{
    Q_OBJECT

    QRandomGenerator m_random;
    quint32 m_seed = 0;
    Clock m_clock;
    QDate m_date;
    qint64 m_nowMs = 0;
    std::vector<ModelDesk> m_desks;
    std::map<QString, Agent> m_agents; // "initials@address"
    CentralOptions m_options;
    std::unique_ptr<Central> m_central;

    int hour() const { return QDateTime::fromMSecsSinceEpoch(m_nowMs).time().hour(); }
    void advance(qint64 ms)
    {
        m_nowMs += ms;
        m_clock.setNow(m_nowMs);
    }
    Agent &agentOf(const ModelDesk &d)
    {
        return m_agents[QString::fromLatin1(d.initials) + QLatin1Char('@') + d.address()];
    }

    void note(ModelDesk &d, const QString &what)
    {
        d.trail << QDateTime::fromMSecsSinceEpoch(m_nowMs).toString(QStringLiteral("MM-dd HH:mm:ss ")) + what;
        if (d.trail.size() > 40)
            d.trail.removeFirst();
    }

    bool send(ModelDesk &d, const QByteArray &bytes)
    {
        note(d, QStringLiteral("sent %1").arg(QString::fromLatin1(bytes.toPercentEncoding(" :"))));
        d.heardToday = true;
        return sendAndAwaitEcho(*d.socket, bytes);
    }

    bool connectDesk(ModelDesk &d)
    {
        note(d, QStringLiteral("connected"));
        d.socket = ::connectDesk(m_central->deskPort(), d.address());
        if (!d.socket)
            return false;
        if (d.extended)
            return send(d, "\x1bs " + d.run + ' ' +
                               (d.initials.isEmpty() ? QByteArray("-") : d.initials.toHex()) + '\n');
        return true;
    }

    void disconnectDesk(ModelDesk &d)
    {
        note(d, QStringLiteral("closed its connection"));
        d.socket->disconnectFromHost();
        const QString key = Board::key(QString(), d.address());
        QVERIFY(QTest::qWaitFor([&] { return m_central->board().desks().value(key).connections == 0; },
                                Patience));
        d.socket.reset();
        d.line = -1; // the desk's calls in progress end with it, unsent
    }

    void newRun(ModelDesk &d)
    {
        d.run = QByteArray::number(m_random.generate64() | (quint64(1) << 63), 16);
        d.count = 0;
        d.missed = 0;
        d.witnessed.clear();
        static const char *const names[] = {"AN", "BO", "CE", "DI", "AB", "A1", "EF"};
        // Digit initials only where the desk says them in its session record.
        do {
            d.initials = names[m_random.bounded(7)];
        } while (!d.extended && d.initials == "A1");
    }

    void endCall(ModelDesk &d, bool undoFirst)
    {
        Agent &a = agentOf(d);
        if (undoFirst) {
            // Undo Last, then this call: the undone call leaves its hour.
            --a.hours[d.witnessed.takeLast()];
        } else {
            ++d.count;
            ++a.calls;
        }
        d.count += d.missed;
        a.calls += d.missed;
        a.unseen += d.missed;
        d.missed = 0;
        ++a.hours[hour()];
        d.witnessed.append(hour());
        d.average = 30 + m_random.bounded(600);
        QVERIFY(send(d, summary(d) + "li00" + QByteArray::number(d.line) + "00:00"));
        d.line = -1;
    }

    QStringList expected() const
    {
        QStringList lines;
        qint64 calls = 0, unseen = 0, open = 0;
        for (const auto &[key, a] : m_agents) {
            calls += a.calls;
            unseen += a.unseen;
            if (a.calls == 0)
                continue;
            QStringList hours;
            for (int h = 0; h < 24; ++h) {
                if (a.hours[h] != 0)
                    hours << QStringLiteral("%1h:%2").arg(h).arg(a.hours[h]);
            }
            lines << QStringLiteral("%1 calls %2 unseen %3 %4")
                         .arg(key)
                         .arg(a.calls)
                         .arg(a.unseen)
                         .arg(hours.join(QLatin1Char(' ')));
        }
        for (const ModelDesk &d : m_desks)
            open += d.line >= 0 && d.socket ? 1 : 0;
        lines.sort();
        lines << QStringLiteral("centre %1 %2 open %3").arg(calls).arg(unseen).arg(open);
        return lines;
    }

    QStringList actual() const
    {
        const Board::Filter all{QString(), true};
        QStringList lines = agentLines(m_central->board().hours(all));
        lines.sort();
        const QJsonObject centre =
            m_central->board().snapshot(all, 0).value(QStringLiteral("centre")).toObject();
        lines << QStringLiteral("centre %1 %2 open %3")
                     .arg(centre.value(QStringLiteral("calls")).toInteger())
                     .arg(centre.value(QStringLiteral("unseen")).toInteger())
                     .arg(centre.value(QStringLiteral("openCalls")).toInteger() +
                          centre.value(QStringLiteral("held")).toInteger());
        return lines;
    }

    /// Today's board by desk number: the desks connected now and, offline, those heard today.
    QMap<int, QString> expectedDesks() const
    {
        QMap<int, QString> desks;
        for (const ModelDesk &d : m_desks) {
            if (d.socket || d.heardToday)
                desks.insert(d.index + 1, d.socket ? QStringLiteral("on") : QStringLiteral("offline"));
        }
        return desks;
    }

    QMap<int, QString> actualDesks() const
    {
        QMap<int, QString> desks;
        const QJsonArray shown = m_central->board()
                                     .snapshot(Board::Filter{QString(), true}, 0)
                                     .value(QStringLiteral("desks"))
                                     .toArray();
        for (const QJsonValue &value : shown) {
            const QJsonObject d = value.toObject();
            const QString address = d.value(QStringLiteral("desk")).toString();
            // Any other address is a desk the model never had: number 0 shows it.
            const int number =
                address.startsWith(QLatin1String("127.0.7.")) ? QStringView(address).mid(8).toInt() : 0;
            const QJsonValue connected = d.value(QStringLiteral("connected"));
            desks.insert(number, connected.isBool()
                                     ? (connected.toBool() ? QStringLiteral("on") : QStringLiteral("offline"))
                                     : QStringLiteral("unknown"));
        }
        return desks;
    }

    static QString deskLine(const QMap<int, QString> &desks)
    {
        QStringList line;
        for (auto it = desks.cbegin(); it != desks.cend(); ++it)
            line << (it.value() == QLatin1String("on")
                         ? QString::number(it.key())
                         : QStringLiteral("%1(%2)").arg(it.key()).arg(it.value()));
        return line.join(QLatin1Char(' '));
    }

    /// Waits until the board shows what the model says; when it never does,
    /// fails with the desks that differ and what happened to them lately.
    void checkBoard(const QString &when)
    {
        if (QTest::qWaitFor([&] { return actualDesks() == expectedDesks() && actual() == expected(); },
                            Patience))
            return;
        const QMap<int, QString> shown = actualDesks(), meant = expectedDesks();
        for (const ModelDesk &d : m_desks) {
            const int n = d.index + 1;
            if (shown.value(n) == meant.value(n))
                continue;
            qWarning("seed %u, %s: desk %d (%s) on the board: %s, expected: %s; lately:\n  %s", m_seed,
                     qPrintable(when), n, qPrintable(d.address()),
                     qPrintable(shown.value(n, QStringLiteral("absent"))),
                     qPrintable(meant.value(n, QStringLiteral("absent"))),
                     qPrintable(d.trail.join(QStringLiteral("\n  "))));
        }
        QCOMPARE(deskLine(shown), deskLine(meant));
        QCOMPARE(actual(), expected());
    }

    void restartCentral()
    {
        QVERIFY(QTest::qWaitFor([&] { return m_central->store().status().queued == 0; }, Patience));
        for (ModelDesk &d : m_desks) {
            note(d, QStringLiteral("the central restarts"));
            d.socket.reset();
            if (!d.extended)
                d.line = -1; // a plain desk's call in progress is not known until its next record
        }
        m_central.reset();
        m_central = std::make_unique<Central>(m_options, Central::LineSink(), &m_clock);
        QVERIFY2(m_central->start(), qPrintable(m_central->errorString()));
        QVERIFY(QTest::qWaitFor([&] { return m_central->seeded(); }, Patience));
        for (ModelDesk &d : m_desks) {
            QVERIFY(connectDesk(d));
            if (d.extended && d.line >= 0)
                QVERIFY(send(d, "\x1bt " + QByteArray::number(d.line) + " r 5\n"));
        }
    }

private Q_SLOTS:
    void randomDaysMatchTheModel_data()
    {
        QTest::addColumn<bool>("postgres");
        QTest::newRow("SQLite") << false;
        QTest::newRow("PostgreSQL") << true;
    }

    void randomDaysMatchTheModel()
    {
        QFETCH(bool, postgres);
        const quint32 seed = qEnvironmentVariableIsSet("ORLAVID_FIGURES_SEED")
                                 ? quint32(qEnvironmentVariableIntValue("ORLAVID_FIGURES_SEED"))
                                 : QRandomGenerator::global()->generate();
        qInfo("seed %u (replay with ORLAVID_FIGURES_SEED=%u)", seed, seed);
        m_seed = seed;
        m_random.seed(seed);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        central_test::PrivatePostgres server;
        if (postgres)
            QVERIFY2(server.start(QStringLiteral("figures")), qPrintable(server.error()));
        m_options = CentralOptions();
        m_options.listenAddress = QHostAddress::LocalHost;
        m_options.listenPort = 0;
        m_options.httpPort = 0;
        m_options.database =
            postgres ? server.url(QStringLiteral("figures")) : dir.filePath(QStringLiteral("central.sqlite"));
        m_options.stateDirectory = dir.path();
        m_date = QDate(2026, 12, 13);
        m_nowMs = QDateTime(m_date, QTime(8, 0)).toMSecsSinceEpoch();
        m_clock.setNow(m_nowMs);
        m_central = std::make_unique<Central>(m_options, Central::LineSink(), &m_clock);
        // Also when a check fails: the central goes before its files and its database.
        const auto stop = qScopeGuard([this] {
            m_desks.clear();
            m_central.reset();
        });
        QVERIFY2(m_central->start(), qPrintable(m_central->errorString()));
        m_desks.clear();
        m_agents.clear();
        m_desks.resize(DeskCount);
        for (int i = 0; i < DeskCount; ++i) {
            ModelDesk &d = m_desks[i];
            d.index = i;
            d.extended = m_random.bounded(2) == 0;
            newRun(d);
            QVERIFY(connectDesk(d));
        }

        const int days = qEnvironmentVariableIntValue("ORLAVID_FIGURES_DAYS") > 0
                             ? qEnvironmentVariableIntValue("ORLAVID_FIGURES_DAYS")
                             : 20;
        for (int day = 0; day < days; ++day) {
            for (int step = 0; step < StepsPerDay; ++step) {
                advance(m_random.bounded(1, 400) * 1000);
                ModelDesk &d = m_desks[m_random.bounded(DeskCount)];
                const int what = m_random.bounded(100);
                if (!d.socket) {
                    QVERIFY(connectDesk(d)); // the link is back
                } else if (what < 45) {
                    if (d.line < 0) {
                        d.line = m_random.bounded(4);
                        QVERIFY(send(d, "li01" + QByteArray::number(d.line) + "00:00"));
                    } else {
                        endCall(d, false);
                    }
                } else if (what < 55 && d.line >= 0 && d.count >= 2 && !d.witnessed.isEmpty() &&
                           d.missed == 0) {
                    endCall(d, true);
                } else if (what < 62) {
                    // The link drops; calls go on unseen; the desk comes back later.
                    disconnectDesk(d);
                    if (d.count >= 1)
                        d.missed += m_random.bounded(3);
                } else if (what < 68) {
                    // The desk program is started again, by the same agent or the next one.
                    disconnectDesk(d);
                    newRun(d);
                    QVERIFY(connectDesk(d));
                } else if (what < 69) {
                    restartCentral();
                }
                if (QTest::currentTestFailed())
                    return;
                checkBoard(QStringLiteral("day %1, step %2").arg(day + 1).arg(step + 1));
                if (QTest::currentTestFailed())
                    return;
            }
            // Midnight: every agent starts from zero, the desks' counts run on.
            m_nowMs = QDateTime(m_date, QTime(23, 59, 59, 900)).toMSecsSinceEpoch();
            m_clock.setNow(m_nowMs);
            m_date = m_date.addDays(1);
            QTRY_COMPARE_WITH_TIMEOUT(m_central->board().day(), m_date.toString(Qt::ISODate), Patience);
            m_nowMs = QDateTime(m_date, QTime(8, 0)).toMSecsSinceEpoch();
            m_clock.setNow(m_nowMs);
            m_agents.clear();
            for (ModelDesk &d : m_desks) {
                d.witnessed.clear();
                d.heardToday = false;
                note(d, QStringLiteral("a new day"));
            }
            checkBoard(QStringLiteral("day %1, midnight").arg(day + 1));
            if (QTest::currentTestFailed())
                return;
        }
    }
};

QTEST_GUILESS_MAIN(FiguresModelTest)
#include "figures_model_test.moc"
