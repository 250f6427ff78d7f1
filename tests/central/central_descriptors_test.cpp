// SPDX-License-Identifier: MIT
// The real orlavid-central started under prlimit with few open files: desk
// and board connections use them all up, then go (closed by their peers, or
// closed by the central for a request head that never ends). Both listeners
// must accept again, and an honest desk and board must work as before.
#include "central_fixture.h"
#include "sqlite_rows.h"

#include <QStandardPaths>

#include <memory>
#include <vector>

using namespace central_test;

namespace {
/// The central's open files: room for its own (the database, the spool, its
/// listeners) and a hundred or so connections.
constexpr int OpenFiles = 128;
/// More board and desk connections than that, from enough addresses for the
/// per-address limits (64 board, 16 desk connections) not to matter; and a few
/// boards more once they are all used up (the board's listener keeps 50 waiting).
constexpr int Boards = 96;
constexpr int Desks = 96;
constexpr int BoardsMore = 8;
constexpr char Token[] = "descriptors-0123456789";

/// A TCP connection to 127.0.0.1:@p port from @p from that the kernel
/// completed, whether or not the central accepted it yet; null when none.
std::unique_ptr<QTcpSocket> connectFrom(const QString &from, quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    if (!socket->bind(QHostAddress(from), 0))
        return nullptr;
    socket->connectToHost(QHostAddress::LocalHost, port);
    if (!socket->waitForConnected(Patience))
        return nullptr;
    return socket;
}

/// Waits until the central's log holds @p text; false when it did not within the patience.
bool logSays(CentralProcess &central, const QString &text, int patienceMs = Patience)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < patienceMs) {
        if (central.errors().contains(text))
            return true;
        QCoreApplication::processEvents();
        central.process().waitForReadyRead(100);
    }
    return false;
}
} // namespace

class CentralDescriptorsTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_row = 0;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toUtf8());
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("prlimit")).isEmpty(),
                 "prlimit (util-linux) is needed");
    }

    void bothListenersAcceptAgain_data()
    {
        QTest::addColumn<bool>("slowHeads");
        // Every connection goes away when its peer closes it.
        QTest::newRow("closed by their peers") << false;
        // The boards dribble their request heads and never end them: the central
        // closes them itself after 30 s, and the desks are closed by their peers.
        QTest::newRow("request heads that never end") << true;
    }

    void bothListenersAcceptAgain()
    {
        QFETCH(bool, slowHeads);
        const QString database = m_dir.filePath(QStringLiteral("central-%1.sqlite").arg(++m_row));
        CentralProcess central(
            {QStringLiteral("--database"), database, QStringLiteral("--token"), QString::fromLatin1(Token)},
            {}, QString(), {QStringLiteral("prlimit"), QStringLiteral("--nofile=%1:%1").arg(OpenFiles)});
        QVERIFY2(central.waitUntilListening(), qPrintable(central.errors()));
        QVERIFY(central.errors().contains(QStringLiteral("open-files limit %1").arg(OpenFiles)));

        std::vector<std::unique_ptr<QTcpSocket>> desks, boards;
        const QByteArray head = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        const auto openBoards = [&](int count) {
            for (int i = 0; i < count; ++i) {
                const int n = int(boards.size());
                boards.push_back(connectFrom(QStringLiteral("127.0.6.%1").arg(n / 48 + 1), central.httpPort));
                if (!boards.back())
                    return false;
                if (slowHeads)
                    boards.back()->write(head);
            }
            return true;
        };
        QVERIFY(openBoards(Boards));
        for (int i = 0; i < Desks; ++i) {
            desks.push_back(connectFrom(QStringLiteral("127.0.5.%1").arg(i / 16 + 1), central.deskPort));
            QVERIFY(desks.back());
        }
        QVERIFY2(logSays(central, QStringLiteral("cannot accept desks: Too many open files")),
                 qPrintable(central.errors()));
        QVERIFY(openBoards(BoardsMore));
        QVERIFY2(logSays(central, QStringLiteral("board: cannot accept connections: Too many open files")),
                 qPrintable(central.errors()));

        if (!slowHeads) {
            for (auto &board : boards)
                board->abort();
        } else {
            // A byte of a header every second: the head's time runs out all the same, and the
            // boards waiting are taken once the central closed those it held.
            QElapsedTimer clock;
            clock.start();
            while (!central.errors().contains(QStringLiteral("board: accepting connections again")) &&
                   clock.elapsed() < 3 * Patience) {
                for (auto &board : boards) {
                    if (board->state() == QAbstractSocket::ConnectedState)
                        board->write("X-Slow: a\r\n");
                }
                logSays(central, QStringLiteral("board: accepting connections again"), 1000);
            }
            QVERIFY2(central.errors().contains(QStringLiteral("sent no whole request within 30 s: closed")),
                     qPrintable(central.errors()));
        }
        for (auto &desk : desks)
            desk->abort();
        QVERIFY2(logSays(central, QStringLiteral("accepting desks again")), qPrintable(central.errors()));
        QVERIFY2(logSays(central, QStringLiteral("board: accepting connections again")),
                 qPrintable(central.errors()));
        boards.clear();

        // An honest desk and a board, as before.
        auto desk = connectDesk(central.deskPort, QStringLiteral("127.0.7.1"));
        QVERIFY(desk);
        const QByteArray call = Records::lineStatus(1, 0) +
                                Records::callSummary(QStringLiteral("HD"), 1, 1, 5) +
                                Records::lineStatus(0, 0);
        QVERIFY(sendAndAwaitEcho(*desk, call));
        QCOMPARE(httpGet(central.httpPort, QStringLiteral("/api/health")).status, 200);
        QTRY_VERIFY_WITH_TIMEOUT(
            httpGet(central.httpPort, QStringLiteral("/api/desks?token=%1").arg(QLatin1String(Token)))
                .body.contains("\"initials\":\"HD\""),
            Patience);
        QTRY_COMPARE_WITH_TIMEOUT(queuedRecords(central.httpPort), qint64(0), Patience);
        QCOMPARE(central.stop(), 0);
        QCOMPARE(sqliteRows(database, QStringLiteral("SELECT raw FROM records WHERE desk = ? ORDER BY id"),
                            QStringLiteral("127.0.7.1")),
                 (QVariantList{QStringLiteral("li01000:00"), QStringLiteral("HD00101:05"),
                               QStringLiteral("li00000:00")}));
    }
};

QTEST_GUILESS_MAIN(CentralDescriptorsTest)
#include "central_descriptors_test.moc"
