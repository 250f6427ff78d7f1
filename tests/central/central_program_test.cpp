// SPDX-License-Identifier: MIT
#include "central_fixture.h"
#include "orlavid_version.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QWebSocket>

#include <functional>
#include <utility>

using namespace central_test;

namespace {
// One desk's stream: a call on line 1, a stray piece, a call started on line 4
// and the summary of an agent with three initials.
const QByteArray Stream("li01000:00AB00101:05li00000:00??li01300:00CDE01210:00");
const QStringList StreamRows{
    QStringLiteral("start|1||||li01000:00"),           QStringLiteral("summary||AB|1|65|AB00101:05"),
    QStringLiteral("end|1|AB|||li00000:00"),           QStringLiteral("start|4|AB|||li01300:00"),
    QStringLiteral("summary||CDE|12|600|CDE01210:00"),
};
} // namespace

class CentralProgramTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    int m_databases = 0;

    QString newDatabase() { return m_dir.filePath(QStringLiteral("central-%1.sqlite").arg(++m_databases)); }

    /// A read-only look at an SQLite file the program writes (WAL lets both in).
    QSqlDatabase look(const QString &path)
    {
        const QString name = QStringLiteral("look-%1").arg(path);
        QSqlDatabase db = QSqlDatabase::contains(name)
                              ? QSqlDatabase::database(name)
                              : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        db.open();
        return db;
    }

    static qint64 count(QSqlDatabase db)
    {
        QSqlQuery query(db);
        return query.exec(QStringLiteral("SELECT COUNT(*) FROM records")) && query.next()
                   ? query.value(0).toLongLong()
                   : -1;
    }

    static QJsonObject deskOf(const QJsonObject &board, const QString &address)
    {
        for (const QJsonValue &desk : board.value(QStringLiteral("desks")).toArray()) {
            if (desk.toObject().value(QStringLiteral("desk")).toString() == address)
                return desk.toObject();
        }
        return {};
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // No settings file of this machine may change what the tests start.
        qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toUtf8());
    }

    void answersHelpAndVersionWithoutADisplay()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        for (const QString &option : {QStringLiteral("--help"), QStringLiteral("--version")}) {
            QProcess program;
            program.setProcessEnvironment(env);
            program.start(QStringLiteral(ORLAVID_CENTRAL_PATH), {option});
            QVERIFY(program.waitForFinished(Patience));
            QCOMPARE(program.exitCode(), 0);
            const QString out = QString::fromUtf8(program.readAllStandardOutput());
            QVERIFY2(option == QLatin1String("--help")
                         ? out.contains(QStringLiteral("--database"))
                         : out.trimmed() == QStringLiteral("orlavid-central " ORLAVID_VERSION),
                     qPrintable(out));
        }
    }

    void refusesBadOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown") << QStringList{QStringLiteral("--bogus")}
                                 << QStringLiteral("Unknown option");
        QTest::newRow("listen") << QStringList{QStringLiteral("--listen"), QStringLiteral("central:7")}
                                << QStringLiteral("give --listen as ADDR:PORT");
        QTest::newRow("port") << QStringList{QStringLiteral("--http"), QStringLiteral("127.0.0.1:70000")}
                              << QStringLiteral("give --http as ADDR:PORT");
        QTest::newRow("open without token")
            << QStringList{QStringLiteral("--http"), QStringLiteral("0.0.0.0:0")}
            << QStringLiteral("without a token");
        QTest::newRow("token characters") << QStringList{QStringLiteral("--token"), QStringLiteral("a;b")}
                                          << QStringLiteral("the token may hold only");
    }

    void refusesBadOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        QProcess program;
        program.start(QStringLiteral(ORLAVID_CENTRAL_PATH),
                      arguments << QStringLiteral("--database") << newDatabase());
        QVERIFY(program.waitForFinished(Patience));
        QCOMPARE(program.exitCode(), 2);
        const QString errors = QString::fromUtf8(program.readAllStandardError());
        QCOMPARE(errors.count(QLatin1Char('\n')), 1);
        QVERIFY2(errors.startsWith(QStringLiteral("orlavid-central: ")) && errors.contains(message),
                 qPrintable(errors));
    }

    void takesTheSettingsFileAndTheCommandLineWins()
    {
        QDir().mkpath(m_dir.filePath(QStringLiteral("config")));
        QFile settings(m_dir.filePath(QStringLiteral("config/orlavid.conf")));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write("[central]\ntoken=from-the-settings-file\nsite=Utrecht\n");
        settings.close();
        CentralProcess central(
            {QStringLiteral("--database"), newDatabase(), QStringLiteral("--site"), QStringLiteral("Gent")});
        QVERIFY2(central.waitUntilListening(), qPrintable(central.errors()));
        QCOMPARE(httpGet(central.httpPort, QStringLiteral("/api/desks")).status, 401);
        const HttpAnswer answer =
            httpGet(central.httpPort, QStringLiteral("/api/desks?token=from-the-settings-file"));
        QCOMPARE(answer.status, 200);
        QCOMPARE(QJsonDocument::fromJson(answer.body).object().value(QStringLiteral("site")).toString(),
                 QStringLiteral("Gent"));
        QVERIFY(!central.errors().contains(QStringLiteral("from-the-settings-file")));
        QFile::remove(settings.fileName());
    }

    void storesEveryRecordCutAtEveryByte()
    {
        const QString database = newDatabase();
        CentralProcess central({QStringLiteral("--database"), database, QStringLiteral("--print")});
        QVERIFY2(central.waitUntilListening(), qPrintable(central.errors()));

        // Each cut on a desk of its own, so each desk's rows show that cut alone.
        for (int cut = 1; cut < Stream.size(); ++cut) {
            const QString address = QStringLiteral("127.0.1.%1").arg(cut);
            auto desk = connectDesk(central.deskPort, address);
            QVERIFY(desk);
            QVERIFY(sendAndAwaitEcho(*desk, Stream.first(cut)));
            QVERIFY(sendAndAwaitEcho(*desk, Stream.sliced(cut)));
            desk->disconnectFromHost();
        }
        // And one desk whose every byte comes alone.
        auto slow = connectDesk(central.deskPort, QStringLiteral("127.0.2.1"));
        QVERIFY(slow);
        for (char byte : Stream)
            QVERIFY(sendAndAwaitEcho(*slow, QByteArray(1, byte)));
        slow->disconnectFromHost();

        QSqlDatabase db = look(database);
        QTRY_COMPARE_WITH_TIMEOUT(count(db), qint64(StreamRows.size() * Stream.size()), Patience);
        for (int cut = 1; cut < Stream.size(); ++cut)
            QCOMPARE(storedRows(db, QStringLiteral("127.0.1.%1").arg(cut)), StreamRows);
        QCOMPARE(storedRows(db, QStringLiteral("127.0.2.1")), StreamRows);

        // The stray "??" is counted and logged once per connection, never stored.
        QTRY_COMPARE_WITH_TIMEOUT(central.errors().count(QStringLiteral("sent bytes that are no record")),
                                  Stream.size(), Patience);
        // What a connection still held is counted as it closes, after its records were stored.
        const auto slowDesk = [&] {
            const QJsonObject board =
                QJsonDocument::fromJson(httpGet(central.httpPort, QStringLiteral("/api/desks")).body)
                    .object();
            return deskOf(board, QStringLiteral("127.0.2.1"));
        };
        QTRY_COMPARE_WITH_TIMEOUT(slowDesk().value(QStringLiteral("connected")), QJsonValue(false), Patience);
        const QJsonObject desk = slowDesk();
        QCOMPARE(desk.value(QStringLiteral("skippedBytes")).toInt(), 2);
        QCOMPARE(desk.value(QStringLiteral("initials")).toString(), QStringLiteral("CDE"));
        QCOMPARE(desk.value(QStringLiteral("calls")).toInt(), 12);

        // --print keeps the monitor's decoded lines, with the desk.
        QTRY_VERIFY_WITH_TIMEOUT(
            central.output().contains(QStringLiteral("127.0.2.1  CDE: 12 calls, average 10:00")), Patience);
        QVERIFY(central.output().contains(QStringLiteral("127.0.2.1  line 4 started")));
        QVERIFY(central.output().contains(QStringLiteral("127.0.2.1  raw \"??\"")));
        QCOMPARE(central.stop(), 0);
    }

    void badInputLeavesStoredRecordsUnchanged()
    {
        const QString database = newDatabase();
        CentralProcess central({QStringLiteral("--database"), database});
        QVERIFY2(central.waitUntilListening(), qPrintable(central.errors()));
        auto good = connectDesk(central.deskPort, QStringLiteral("127.0.3.1"));
        QVERIFY(good);
        QVERIFY(sendAndAwaitEcho(*good, Stream));
        QSqlDatabase db = look(database);
        QTRY_COMPARE_WITH_TIMEOUT(count(db), qint64(StreamRows.size()), Patience);
        const QStringList before = storedRows(db);

        // Malformed streams: binary, half records, line ends, records that cannot be.
        auto bad = connectDesk(central.deskPort, QStringLiteral("127.0.3.2"));
        QVERIFY(bad);
        QByteArray junk;
        for (int i = 0; i < 4096; ++i)
            junk.append(char(i * 7919 % 256 == ':' ? 'x' : i * 7919 % 256));
        QVERIFY(sendAndAwaitEcho(*bad, junk + "li0\r\nli0x900:00" + QByteArray(40000, 'A') + "li012"));
        bad->disconnectFromHost();

        // A desk that floods without ever reading its echo: 640 KB of garbage,
        // read at its address's byte rate after the first 256 KB.
        auto flood = connectDesk(central.deskPort, QStringLiteral("127.0.3.3"));
        QVERIFY(flood);
        flood->setReadBufferSize(1);
        flood->write(QByteArray(640 * 1024, 'z'));
        // Its last record still counts, though its echo was cut (":00" ends the
        // garbage before it, else the garbage would be its initials).
        flood->write(":00FL00101:05");
        QTRY_VERIFY_WITH_TIMEOUT(storedRows(db, QStringLiteral("127.0.3.3")) ==
                                     QStringList{QStringLiteral("summary||FL|1|65|FL00101:05")},
                                 Patience);
        QVERIFY(central.errors().contains(QStringLiteral("desk 127.0.3.3 port")));
        QVERIFY(
            central.errors().contains(QStringLiteral("desk 127.0.3.3 sends more than 65536 bytes a second")));
        QFile status(QStringLiteral("/proc/%1/status").arg(central.pid()));
        QVERIFY(status.open(QIODevice::ReadOnly));
        QByteArray vmHwm;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmHWM"))
                vmHwm = line;
        }
        QVERIFY2(vmHwm.simplified().split(' ').value(1).toLongLong() < 200 * 1024, vmHwm.constData());

        // The good desk is still served, and its rows are as they were.
        QVERIFY(sendAndAwaitEcho(*good, "li01000:00"));
        QTRY_COMPARE_WITH_TIMEOUT(count(db), qint64(StreamRows.size() + 2), Patience);
        QCOMPARE(storedRows(db).mid(0, before.size()), before);
        QCOMPARE(storedRows(db, QStringLiteral("127.0.3.2")), QStringList());
    }

    void limitsConnectionsPerAddress()
    {
        CentralProcess central({QStringLiteral("--database"), newDatabase()});
        QVERIFY2(central.waitUntilListening(), qPrintable(central.errors()));
        std::vector<std::unique_ptr<QTcpSocket>> desks;
        for (int i = 0; i < 16; ++i) {
            desks.push_back(connectDesk(central.deskPort, QStringLiteral("127.0.4.1")));
            QVERIFY(desks.back());
            QVERIFY(sendAndAwaitEcho(*desks.back(), "li01000:00"));
        }
        // A desk whose address is at the limit still gets through: its oldest connection makes way.
        auto extra = connectDesk(central.deskPort, QStringLiteral("127.0.4.1"));
        QVERIFY(extra && sendAndAwaitEcho(*extra, "li01000:00"));
        QTRY_COMPARE_WITH_TIMEOUT(desks.front()->state(), QAbstractSocket::UnconnectedState, Patience);
        QCOMPARE(desks[1]->state(), QAbstractSocket::ConnectedState);
        auto other = connectDesk(central.deskPort, QStringLiteral("127.0.4.2"));
        QVERIFY(other && sendAndAwaitEcho(*other, "li01000:00"));
    }

    void answersTheApi()
    {
        const QString database = newDatabase();
        CentralProcess central({QStringLiteral("--database"), database});
        QVERIFY2(central.waitUntilListening(), qPrintable(central.errors()));
        auto desk = connectDesk(central.deskPort, QStringLiteral("127.0.5.1"));
        QVERIFY(desk && sendAndAwaitEcho(*desk, "li01100:00=HYPERLINK(1)00101:05li00100:00li01200:00"));

        QTRY_COMPARE_WITH_TIMEOUT(count(look(database)), 4, Patience);
        const QJsonObject board =
            QJsonDocument::fromJson(httpGet(central.httpPort, QStringLiteral("/api/desks")).body).object();
        const QJsonObject d = deskOf(board, QStringLiteral("127.0.5.1"));
        QCOMPARE(d.value(QStringLiteral("initials")).toString(), QStringLiteral("=HYPERLINK(1)"));
        QCOMPARE(d.value(QStringLiteral("connected")).toBool(), true);
        QCOMPARE(d.value(QStringLiteral("openCalls")).toArray().size(), 1);
        QCOMPARE(d.value(QStringLiteral("openCalls"))
                     .toArray()
                     .first()
                     .toObject()
                     .value(QStringLiteral("line"))
                     .toInt(),
                 3);
        QCOMPARE(board.value(QStringLiteral("centre")).toObject().value(QStringLiteral("calls")).toInt(), 1);

        const HttpAnswer hours = httpGet(central.httpPort, QStringLiteral("/api/hours"));
        QCOMPARE(hours.status, 200);
        const QJsonObject h = QJsonDocument::fromJson(hours.body).object();
        int total = 0;
        for (const QJsonValue n : h.value(QStringLiteral("centre")).toArray())
            total += n.toInt();
        QCOMPARE(total, 1);
        QCOMPARE(h.value(QStringLiteral("agents")).toArray().size(), 1);

        const HttpAnswer empty = httpGet(central.httpPort, QStringLiteral("/api/hours?date=2001-01-01"));
        QCOMPARE(empty.status, 200);
        QCOMPARE(
            QJsonDocument::fromJson(empty.body).object().value(QStringLiteral("agents")).toArray().size(), 0);
        const HttpAnswer emptyCsv =
            httpGet(central.httpPort, QStringLiteral("/api/records.csv?date=2001-01-01"));
        QCOMPARE(emptyCsv.status, 200);
        QCOMPARE(emptyCsv.body.count('\n'), 1);

        for (const QString &date :
             {QStringLiteral("2026-02-30"), QStringLiteral("13-12-2026"), QStringLiteral("x%3Cb%3E")}) {
            const HttpAnswer bad = httpGet(central.httpPort, QStringLiteral("/api/hours?date=") + date);
            QCOMPARE(bad.status, 400);
            QVERIFY2(bad.body.contains("geef die als JJJJ-MM-DD"), bad.body.constData());
            QCOMPARE(httpGet(central.httpPort, QStringLiteral("/api/records.csv?date=") + date).status, 400);
        }

        const HttpAnswer csv = httpGet(central.httpPort, QStringLiteral("/api/records.csv"));
        QCOMPARE(csv.status, 200);
        QVERIFY(csv.header("Content-Type").startsWith("text/csv"));
        const QList<QByteArray> lines = csv.body.trimmed().split('\n');
        QCOMPARE(lines.size(), 5);
        QVERIFY2(lines.at(2).contains(
                     "\"summary\",\"\",\"'=HYPERLINK(1)\",\"1\",\"65\",\"'=HYPERLINK(1)00101:05\""),
                 lines.at(2).constData());
        // No cell begins with a character a spreadsheet takes for a formula.
        for (const QByteArray &line : lines.mid(1)) {
            for (const QByteArray &cell : line.trimmed().split(','))
                QVERIFY2(cell.startsWith('"') && cell.size() >= 2 && !QByteArray("=+-@").contains(cell.at(1)),
                         line.constData());
        }
    }

    void asksForItsToken()
    {
        CentralProcess central({QStringLiteral("--database"), newDatabase(), QStringLiteral("--token"),
                                QStringLiteral("s3cret-Token-0123456789")});
        QVERIFY2(central.waitUntilListening(), qPrintable(central.errors()));
        for (const QString &path :
             {QStringLiteral("/"), QStringLiteral("/board.js"), QStringLiteral("/api/desks"),
              QStringLiteral("/api/hours"), QStringLiteral("/api/records.csv"),
              QStringLiteral("/api/desks?token=wrong")})
            QCOMPARE(httpGet(central.httpPort, path).status, 401);
        QCOMPARE(httpGet(central.httpPort, QStringLiteral("/api/desks"),
                         {{"Cookie", "orlavid_token=s3cret-Token-0123456788"}})
                     .status,
                 401);

        const HttpAnswer link =
            httpGet(central.httpPort, QStringLiteral("/?token=s3cret-Token-0123456789&site=all"));
        QCOMPARE(link.status, 303);
        QCOMPARE(link.header("Location"), QByteArray("/?site=all"));
        const QByteArray cookie = link.header("Set-Cookie");
        QVERIFY2(cookie.startsWith("orlavid_token=s3cret-Token-0123456789;") && cookie.contains("HttpOnly") &&
                     cookie.contains("SameSite=Lax"),
                 cookie.constData());
        QCOMPARE(httpGet(central.httpPort, QStringLiteral("/"),
                         {{"Cookie", "orlavid_token=s3cret-Token-0123456789"}})
                     .status,
                 200);
        QCOMPARE(httpGet(central.httpPort, QStringLiteral("/api/desks"),
                         {{"Authorization", "Bearer s3cret-Token-0123456789"}})
                     .status,
                 200);

        // Monitoring on the central PC itself needs no token.
        const HttpAnswer health = httpGet(central.httpPort, QStringLiteral("/api/health"));
        QCOMPARE(health.status, 200);
        const QJsonObject state = QJsonDocument::fromJson(health.body).object();
        QCOMPARE(state.value(QStringLiteral("store")).toString(), QStringLiteral("ok"));
        QVERIFY2(state.contains(QStringLiteral("queued")) && state.contains(QStringLiteral("desks")) &&
                     state.contains(QStringLiteral("boards")),
                 health.body.constData());

        // The live updates too: without the token the WebSocket is closed unheard.
        QWebSocket refused;
        QString firstMessage;
        connect(&refused, &QWebSocket::textMessageReceived, this,
                [&](const QString &m) { firstMessage = m; });
        refused.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(central.httpPort)));
        QTRY_COMPARE_WITH_TIMEOUT(refused.state(), QAbstractSocket::UnconnectedState, Patience);
        QVERIFY(firstMessage.isEmpty());
        QVERIFY(!central.errors().contains(QStringLiteral("s3cret")));
    }

    void sendsEveryRecordToTheBoards()
    {
        CentralProcess central({QStringLiteral("--database"), newDatabase()});
        QVERIFY2(central.waitUntilListening(), qPrintable(central.errors()));
        QList<QJsonObject> messages;
        QList<qint64> arrivals;
        QElapsedTimer clock;
        clock.start();
        QWebSocket board;
        connect(&board, &QWebSocket::textMessageReceived, this, [&](const QString &m) {
            messages.append(QJsonDocument::fromJson(m.toUtf8()).object());
            arrivals.append(clock.elapsed());
        });
        board.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(central.httpPort)));
        QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 1, Patience);
        QCOMPARE(messages.first().value(QStringLiteral("type")).toString(), QStringLiteral("snapshot"));

        auto desk = connectDesk(central.deskPort, QStringLiteral("127.0.6.1"));
        QVERIFY(desk);
        // Each record, and what the board shows once it has it: a start's open
        // call, a summary's initials.
        using Shows = std::function<bool(const QJsonObject &desk)>;
        const QList<std::pair<QByteArray, Shows>> records{
            {"li01200:00",
             [](const QJsonObject &d) { return !d.value(QStringLiteral("openCalls")).toArray().isEmpty(); }},
            {"<b>x</b>00101:05",
             [](const QJsonObject &d) {
                 return d.value(QStringLiteral("initials")).toString() == QStringLiteral("<b>x</b>");
             }},
        };
        for (const auto &[record, shows] : records) {
            const qsizetype seen = messages.size();
            const qint64 sentAt = clock.elapsed();
            desk->write(record);
            desk->flush();
            // The update that carries it may come after one for the connection alone.
            QTRY_VERIFY_WITH_TIMEOUT(messages.size() > seen &&
                                         shows(deskOf(messages.last(), QStringLiteral("127.0.6.1"))),
                                     Patience);
            const qint64 late = arrivals.last() - sentAt;
            qInfo("record -> board: %lld ms", late);
            QVERIFY2(late < BoardBoundMs, qPrintable(QStringLiteral("%1 ms").arg(late)));
        }
    }

    void stopsWithABoardConnectionOpen()
    {
        // A browser keeps its connection after an answer (keep-alive), and a
        // board keeps its WebSocket: the central must end cleanly with both open.
        CentralProcess central({QStringLiteral("--database"), newDatabase()});
        QVERIFY2(central.waitUntilListening(), qPrintable(central.errors()));
        QTcpSocket keepAlive;
        keepAlive.connectToHost(QHostAddress::LocalHost, central.httpPort);
        QVERIFY(keepAlive.waitForConnected(Patience));
        keepAlive.write(QStringLiteral("GET /api/desks HTTP/1.1\r\nHost: 127.0.0.1:%1\r\n\r\n")
                            .arg(central.httpPort)
                            .toLatin1());
        QByteArray answer;
        QTRY_VERIFY_WITH_TIMEOUT((answer += keepAlive.readAll()).contains("\"desks\""), Patience);
        QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.constData());
        QWebSocket board;
        board.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(central.httpPort)));
        QTRY_COMPARE_WITH_TIMEOUT(board.state(), QAbstractSocket::ConnectedState, Patience);

        const int code = central.stop();
        QVERIFY2(code == 0 && central.process().exitStatus() == QProcess::NormalExit &&
                     central.errors().endsWith(QStringLiteral("orlavid-central: stopped\n")),
                 qPrintable(central.errors()));
        QTRY_COMPARE_WITH_TIMEOUT(keepAlive.state(), QAbstractSocket::UnconnectedState, Patience);
    }

    void killedAndStartedAgainKeepsItsRecordsAndBoard()
    {
        const QString database = newDatabase();
        qint64 committed = 0;
        {
            CentralProcess central({QStringLiteral("--database"), database});
            QVERIFY2(central.waitUntilListening(), qPrintable(central.errors()));
            auto desk = connectDesk(central.deskPort, QStringLiteral("127.0.7.1"));
            QVERIFY(desk);
            QByteArray calls;
            for (int n = 1; n <= 50; ++n)
                calls += "li01000:00KL" + QByteArray::number(n).rightJustified(3, '0') + "02:00li00000:00";
            QVERIFY(sendAndAwaitEcho(*desk, calls + "li01300:00"));
            QTRY_COMPARE_WITH_TIMEOUT(count(look(database)), 151, Patience);
            committed = 151;
            // More records, and the kill before their batch can have committed.
            desk->write("li01000:00KL05102:00li00000:00");
            desk->flush();
            central.killHard();
        }
        QSqlDatabase db = look(database);
        const qint64 after = count(db);
        QVERIFY2(after >= committed && after <= committed + 3, qPrintable(QString::number(after)));
        QSqlQuery check(db);
        QVERIFY(check.exec(QStringLiteral("PRAGMA integrity_check")) && check.next());
        QCOMPARE(check.value(0).toString(), QStringLiteral("ok"));

        CentralProcess again({QStringLiteral("--database"), database});
        QVERIFY2(again.waitUntilListening() && again.waitUntilReadBack(), qPrintable(again.errors()));
        // What reached the spool but not the database is stored now, none twice,
        // and the board counts it from the spool as it was read back.
        QVERIFY2(again.waitUntilSpoolDrained(), qPrintable(again.errors()));
        const qint64 final = count(look(database));
        QVERIFY2(final >= after && final <= committed + 3, qPrintable(QString::number(final)));
        const QJsonObject board =
            QJsonDocument::fromJson(httpGet(again.httpPort, QStringLiteral("/api/desks")).body).object();
        const QJsonObject d = deskOf(board, QStringLiteral("127.0.7.1"));
        QCOMPARE(d.value(QStringLiteral("initials")).toString(), QStringLiteral("KL"));
        QCOMPARE(d.value(QStringLiteral("calls")).toInt(), final >= committed + 2 ? 51 : 50);
        QCOMPARE(d.value(QStringLiteral("connected")).toBool(), false);
    }
};

QTEST_GUILESS_MAIN(CentralProgramTest)
#include "central_program_test.moc"
