// SPDX-License-Identifier: MIT
#include "central_link.h"
#include "loopback_peer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

// A central PC whose network is gone answers nothing at all, not even to TCP:
// the test runs in a network of its own and takes its loopback down.

namespace {

constexpr int AnswerTimeoutMs = 2000;

/// Whether the test has a network of its own, set up before any thread starts.
bool ownNetwork = false;

/// Brings the loopback up or down, as a cable put back or pulled.
bool setLoopbackUp(bool up)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool done = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (done) {
        request.ifr_flags = short(up ? request.ifr_flags | IFF_UP : request.ifr_flags & ~IFF_UP);
        done = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(fd);
    return done;
}

} // namespace

class DeadPeerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (!ownNetwork)
            QSKIP("no network of its own whose loopback it may take down (run as root)");
    }
    void cleanup() { setLoopbackUp(true); }

    void peerWhoseNetworkIsGone_data()
    {
        QTest::addColumn<bool>("sending");

        // The keep-alive probes go unanswered...
        QTest::newRow("idle") << false;
        // ...or a record does.
        QTest::newRow("record unacknowledged") << true;
    }

    void peerWhoseNetworkIsGone()
    {
        QFETCH(bool, sending);

        LoopbackPeer peer;
        CentralLink link;
        link.setAnswerTimeout(AnswerTimeoutMs);
        link.setRetryDelays(100, 100);
        QSignalSpy connected(&link, &CentralLink::connected);
        QSignalSpy lost(&link, &CentralLink::disconnected);
        QVERIFY(openTo(link, peer));

        QVERIFY(setLoopbackUp(false));
        if (sending) {
            link.send("li01000:00");
            link.flush();
        }
        QElapsedTimer since;
        since.start();
        QVERIFY(lost.wait(30000));
        QVERIFY(!link.isConnected());
        // Given up for the silence, not for an error of the moment.
        QVERIFY2(since.elapsed() >= AnswerTimeoutMs / 2, qPrintable(QString::number(since.elapsed())));

        // The network is back: the next attempt finds the central PC.
        QVERIFY(setLoopbackUp(true));
        QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 2, 20000);
        QCOMPARE(peer.connectionCount(), 2);
        link.send("back");
        QVERIFY(peer.waitForBytes(4));
        QCOMPARE(peer.received(), QByteArray("back"));
        QCOMPARE(lost.count(), 1);
    }
};

int main(int argc, char **argv)
{
    // As root, or as root of a user namespace of its own where the system
    // allows one; while the process still has a single thread.
    ownNetwork =
        (::unshare(CLONE_NEWNET) == 0 || ::unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0) && setLoopbackUp(true);
    QCoreApplication app(argc, argv);
    DeadPeerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "dead_peer_test.moc"
