// SPDX-License-Identifier: MIT
#include "central_link.h"

#include "records.h"

#include <QDateTime>
#include <QHostAddress>
#include <QHostInfo>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QTcpSocket>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace {

Q_LOGGING_CATEGORY(lcLink, "orlavid.link", QtWarningMsg)

/// Bytes read from the peer at a time before they are thrown away, so that a
/// peer that floods the desk costs no more memory than this.
constexpr qint64 ReadChunkBytes = 64 * 1024;
/// Bytes of an extended connection scanned at a time.
constexpr qint64 ScanChunkBytes = 4096;
/// The most digits a number in a message has.
constexpr qsizetype MaxDigits = 18;
/// Keep-alive probes unanswered before the system gives a connection up.
constexpr int KeepAliveProbes = 3;

/// The number in @p fields, " " and 1 to 18 decimal digits, if that is what they are.
std::optional<qint64> numberField(QByteArrayView fields)
{
    if (fields.size() < 2 || fields.size() > MaxDigits + 1 || fields.front() != ' ')
        return std::nullopt;
    qint64 number = 0;
    for (const char digit : fields.sliced(1)) {
        if (digit < '0' || digit > '9')
            return std::nullopt;
        number = number * 10 + (digit - '0');
    }
    return number;
}

} // namespace

CentralLink::CentralLink(QObject *parent)
    : QObject(parent)
    , m_socket(new QTcpSocket(this))
{
    m_connectTimer.setSingleShot(true);
    m_connectTimer.setInterval(DefaultConnectTimeoutMs);
    connect(&m_connectTimer, &QTimer::timeout, this, &CentralLink::onConnectTimedOut);
    m_retryTimer.setSingleShot(true);
    // Precise, so that the time to the next attempt never reads more than the delay planned.
    m_retryTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_retryTimer, &QTimer::timeout, this, [this] {
        startAttempt();
        Q_EMIT retryStarted();
    });

    m_socket->setReadBufferSize(ReadChunkBytes);
    connect(m_socket, &QTcpSocket::readyRead, this, &CentralLink::discardReceived);
    connect(m_socket, &QTcpSocket::connected, this, &CentralLink::onSocketConnected);
    connect(m_socket, &QTcpSocket::disconnected, this, &CentralLink::onSocketDisconnected);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &CentralLink::onSocketError);

    m_steadyTimer.setSingleShot(true);
    m_steadyTimer.setInterval(DefaultSteadyAfterMs);
    connect(&m_steadyTimer, &QTimer::timeout, this, [this] {
        if (m_state == State::Connected)
            resetRetryDelay();
    });
    m_acknowledgementTimer.setSingleShot(true);
    m_acknowledgementTimer.setInterval(DefaultAnswerTimeoutMs);
    connect(&m_acknowledgementTimer, &QTimer::timeout, this, &CentralLink::onAcknowledgementOverdue);
    m_answerWatch.setInterval(std::clamp(DefaultAnswerTimeoutMs / 4, 1, 1000));
    connect(&m_answerWatch, &QTimer::timeout, this, &CentralLink::checkPeerAnswers);
}

CentralLink::~CentralLink()
{
    // The socket goes down with this object: nothing of it may call back.
    QObject::disconnect(m_socket, nullptr, this, nullptr);
    m_socket->abort();
}

void CentralLink::setPeer(const QString &host, quint16 port)
{
    m_host = host.trimmed();
    m_port = port;
    lookUpHostName();
}

QString CentralLink::host() const
{
    return m_host;
}

quint16 CentralLink::port() const
{
    return m_port;
}

QString CentralLink::hostName() const
{
    return m_hostName;
}

bool CentralLink::isConnected() const
{
    return m_state == State::Connected;
}

bool CentralLink::isExtended() const
{
    return m_state == State::Connected && m_dialect == Dialect::Extended;
}

int CentralLink::acceptedVersion() const
{
    return m_state == State::Connected ? m_acceptedVersion : 0;
}

bool CentralLink::isConnecting() const
{
    return m_state == State::Connecting;
}

qint64 CentralLink::nextAttemptInMs() const
{
    if (m_state != State::Waiting || !m_retryTimer.isActive())
        return -1;
    return std::max(0, m_retryTimer.remainingTime());
}

void CentralLink::setConnectTimeout(int ms)
{
    m_connectTimer.setInterval(ms);
}

void CentralLink::setRetryDelays(int firstMs, int maxMs)
{
    m_firstRetryMs = std::max(0, firstMs);
    m_maxRetryMs = std::max(m_firstRetryMs, maxMs);
    m_nextRetryMs = m_firstRetryMs;
}

void CentralLink::setSteadyAfter(int ms)
{
    m_steadyTimer.setInterval(std::max(0, ms));
}

void CentralLink::setAnswerTimeout(int ms)
{
    m_answerTimeoutMs = std::max(1, ms);
    m_acknowledgementTimer.setInterval(m_answerTimeoutMs);
    m_answerWatch.setInterval(std::clamp(m_answerTimeoutMs / 4, 1, 1000));
}

void CentralLink::open()
{
    // An open link keeps its own attempts going.
    if (m_state != State::Closed)
        return;
    ++m_generation;
    m_nextRetryMs = m_firstRetryMs;
    startAttempt();
}

void CentralLink::close()
{
    ++m_generation;
    const bool wasOpen = m_state != State::Closed;
    m_state = State::Closed;
    m_connectTimer.stop();
    m_retryTimer.stop();
    m_steadyTimer.stop();
    m_acknowledgementTimer.stop();
    m_answerWatch.stop();
    // What was queued still goes out before the connection ends; the socket's
    // own disconnected() is ignored now that the state is Closed.
    if (m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->disconnectFromHost();
    else if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
    if (wasOpen)
        qCInfo(lcLink) << "closed";
}

void CentralLink::send(const QByteArray &record)
{
    // Checked first: QTcpSocket warns on the console when written while not
    // open, and the link must stay silent in every state.
    if (m_state != State::Connected || m_socket->state() != QAbstractSocket::ConnectedState) {
        qCDebug(lcLink) << "record dropped: not connected";
        return;
    }
    // A peer that stopped reading must not make the records pile up in
    // memory; a record that does not fit is left out whole, never cut.
    if (m_socket->bytesToWrite() + record.size() > MaxPendingBytes) {
        qCDebug(lcLink) << "record dropped:" << m_socket->bytesToWrite() << "bytes still unsent";
        return;
    }
    m_socket->write(record);
}

void CentralLink::flush()
{
    if (m_state == State::Connected)
        m_socket->flush();
}

void CentralLink::awaitAcknowledgement(qint64 seq)
{
    if (m_state != State::Connected || seq <= m_acknowledgedSeq)
        return;
    m_awaitedSeq = std::max(m_awaitedSeq, seq);
    if (!m_acknowledgementTimer.isActive())
        m_acknowledgementTimer.start();
}

void CentralLink::startAttempt()
{
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
    m_state = State::Connecting;
    qCInfo(lcLink) << "connecting to" << m_host << "port" << m_port;
    m_connectTimer.start();
    // A name is looked up by the socket itself, without blocking; a dotted
    // address is taken as it is.
    m_socket->connectToHost(m_host, m_port);
}

void CentralLink::onSocketConnected()
{
    if (m_state != State::Connecting)
        return;
    m_connectTimer.stop();
    m_state = State::Connected;
    ++m_connection;
    m_dialect = Dialect::Undecided;
    m_greetingRead = 0;
    m_scan = Scan::Echo;
    m_message.clear();
    m_heard = {};
    m_reportPlanned = false;
    m_versionHeard = false;
    m_acceptedVersion = 0;
    m_awaitedSeq = 0;
    m_acknowledgedSeq = 0;
    // The delays start again only once this connection has shown it holds.
    m_steadyTimer.start();
    // Each record leaves as soon as it is written.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    watchPeer();
    qCInfo(lcLink) << "connected to" << m_socket->peerAddress().toString() << "port" << m_port;
    emitLater([this] { Q_EMIT connected(); });
}

void CentralLink::onSocketDisconnected()
{
    // A close of our own, or the end of a failed attempt, is not a drop.
    if (m_state != State::Connected)
        return;
    qCInfo(lcLink) << "connection dropped:" << m_socket->errorString();
    lose();
}

void CentralLink::lose()
{
    m_state = State::Waiting;
    m_steadyTimer.stop();
    m_acknowledgementTimer.stop();
    m_answerWatch.stop();
    emitLater([this] { Q_EMIT disconnected(); });
    planRetry();
}

void CentralLink::watchPeer()
{
    m_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
#ifdef Q_OS_LINUX
    // An idle connection is probed, and given up once the probes stay
    // unanswered for the answer time-out.
    const int socket = int(m_socket->socketDescriptor());
    const int probeGapS = std::max(1, m_answerTimeoutMs / (KeepAliveProbes + 1) / 1000);
    const int probes = KeepAliveProbes;
    if (::setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &probeGapS, sizeof probeGapS) != 0 ||
        ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &probeGapS, sizeof probeGapS) != 0 ||
        ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) != 0)
        qCInfo(lcLink) << "the system keeps its own time-outs for a silent central PC";
    // What was sent is watched here, not with the kernel's user time-out: that one
    // also ends a connection whose peer merely reads nothing for a while (its window
    // shut, its probes answered), and the records queued on it would be lost.
    m_unansweredSinceMs = 0;
    m_answerWatch.start();
#endif
}

void CentralLink::checkPeerAnswers()
{
#ifdef Q_OS_LINUX
    if (m_state != State::Connected)
        return;
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(int(m_socket->socketDescriptor()), IPPROTO_TCP, TCP_INFO, &info, &size) != 0) {
        m_answerWatch.stop();
        return;
    }
    // Nothing in flight: all that was sent is answered, or the peer's window is
    // shut and what waits has not gone out yet (its probes keep the connection).
    if (info.tcpi_unacked == 0) {
        m_unansweredSinceMs = 0;
        return;
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (m_unansweredSinceMs == 0)
        m_unansweredSinceMs = now;
    // An answer since then is progress: the silence is counted from the last one.
    const qint64 silentMs = std::min(now - m_unansweredSinceMs, qint64(info.tcpi_last_ack_recv));
    if (silentMs >= m_answerTimeoutMs)
        giveUp(QStringLiteral("what was sent is unanswered after %1 ms").arg(silentMs));
#endif
}

void CentralLink::giveUp(const QString &why)
{
    qCInfo(lcLink).noquote() << why + QStringLiteral(": connection given up");
    // Ended here, so that the socket's own disconnected() is not a drop of its own.
    m_state = State::Waiting;
    m_socket->abort();
    lose();
}

void CentralLink::onAcknowledgementOverdue()
{
    if (m_state != State::Connected)
        return;
    giveUp(QStringLiteral("record %1 unacknowledged after %2 ms").arg(m_awaitedSeq).arg(m_answerTimeoutMs));
}

void CentralLink::takeAcknowledged(qint64 seq)
{
    if (seq <= m_acknowledgedSeq)
        return;
    m_acknowledgedSeq = seq;
    if (seq >= m_awaitedSeq)
        m_acknowledgementTimer.stop();
    else if (m_acknowledgementTimer.isActive())
        m_acknowledgementTimer.start(); // the central PC takes records in, if slowly
}

void CentralLink::resetRetryDelay()
{
    m_steadyTimer.stop();
    m_nextRetryMs = m_firstRetryMs;
}

void CentralLink::onSocketError()
{
    switch (m_state) {
    case State::Connecting:
        endAttempt(failureText(m_socket->error(), m_socket->errorString()));
        break;
    case State::Connected:
        // A lost connection also ends in disconnected(), which plans the retry.
        qCInfo(lcLink) << "socket error while connected:" << m_socket->errorString();
        if (m_socket->state() == QAbstractSocket::UnconnectedState)
            onSocketDisconnected();
        break;
    case State::Closed:
    case State::Waiting:
        break;
    }
}

void CentralLink::onConnectTimedOut()
{
    if (m_state == State::Connecting)
        endAttempt(failureText(QAbstractSocket::SocketTimeoutError, {}));
}

QString CentralLink::failureText(QAbstractSocket::SocketError error, const QString &socketText)
{
    // The program's own texts, in the interface's language whatever
    // translation of Qt is there; the rare others are the socket's.
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return tr("Verbinding is geweigerd");
    case QAbstractSocket::SocketTimeoutError:
        return tr("Tijdslimiet voor verbinding overschreden");
    case QAbstractSocket::HostNotFoundError:
        return tr("Host niet gevonden");
    case QAbstractSocket::NetworkError:
        return tr("Netwerkfout");
    case QAbstractSocket::RemoteHostClosedError:
        return tr("De centrale PC heeft de verbinding gesloten");
    case QAbstractSocket::SocketAccessError:
        return tr("Toegang geweigerd");
    default:
        return socketText;
    }
}

void CentralLink::endAttempt(const QString &message)
{
    m_connectTimer.stop();
    m_state = State::Waiting;
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
    qCInfo(lcLink) << "attempt failed:" << message;
    emitLater([this, message] { Q_EMIT failed(message); });
    planRetry();
}

void CentralLink::planRetry()
{
    const int delay = m_nextRetryMs;
    m_nextRetryMs = delay > m_maxRetryMs / 2 ? m_maxRetryMs : delay * 2;
    m_retryTimer.start(delay);
    qCInfo(lcLink) << "next attempt in" << delay << "ms";
    emitLater([this, delay] { Q_EMIT retryScheduled(delay); });
}

void CentralLink::discardReceived()
{
    if (m_state == State::Connected && m_dialect == Dialect::Undecided)
        readGreeting();
    if (m_state == State::Connected && (m_dialect == Dialect::Greeted || m_dialect == Dialect::Extended))
        readMessages();
    while (m_socket->bytesAvailable() > 0) {
        if (m_socket->skip(m_socket->bytesAvailable()) <= 0)
            break;
    }
}

void CentralLink::readGreeting()
{
    // Only as many bytes as the greeting still lacks: what follows it (the
    // central PC's echo) is thrown away with the rest.
    const QByteArray got = m_socket->read(Records::Greeting.size() - m_greetingRead);
    if (got != Records::Greeting.sliced(m_greetingRead, got.size())) {
        m_dialect = Dialect::Plain;
        qCInfo(lcLink) << "the central PC did not greet: plain records only";
        return;
    }
    m_greetingRead += got.size();
    if (m_greetingRead < Records::Greeting.size())
        return;
    m_dialect = Dialect::Greeted;
    qCInfo(lcLink) << "the central PC greeted: extended records on";
    resetRetryDelay();
    // Extended only as it is told, so that no extended record can go out
    // before the ones its listeners send first; and only if this same
    // connection is still open by then.
    emitLater([this, connection = m_connection] {
        if (connection != m_connection || m_state != State::Connected || m_dialect != Dialect::Greeted)
            return;
        m_dialect = Dialect::Extended;
        Q_EMIT extended();
    });
}

void CentralLink::readMessages()
{
    // A chunk at a time, so that a peer that floods the desk costs no more
    // memory than the chunk and one message.
    char chunk[ScanChunkBytes];
    qint64 got = 0;
    while ((got = m_socket->read(chunk, ScanChunkBytes)) > 0)
        scan(QByteArrayView(chunk, got));
    if (m_reportPlanned || (!m_heard.version && !m_heard.acknowledged))
        return;
    // Told from the event loop as extended() is, after it, and only while
    // this same connection is open; what came meanwhile is told with it.
    m_reportPlanned = true;
    emitLater([this, connection = m_connection] {
        const auto isOpen = [&] { return connection == m_connection && m_state == State::Connected; };
        if (!isOpen())
            return;
        m_reportPlanned = false;
        const Heard heard = std::exchange(m_heard, {});
        if (m_dialect != Dialect::Extended)
            return;
        if (heard.version) {
            qCInfo(lcLink) << "the central PC speaks version" << *heard.version;
            m_acceptedVersion = *heard.version;
            Q_EMIT versionAccepted(*heard.version);
        }
        if (heard.acknowledged && isOpen()) {
            takeAcknowledged(*heard.acknowledged);
            Q_EMIT acknowledged(*heard.acknowledged);
        }
    });
}

void CentralLink::scan(QByteArrayView bytes)
{
    for (const char byte : bytes) {
        switch (m_scan) {
        case Scan::Echo:
            if (byte == '\x1b')
                m_scan = Scan::Escape;
            break;
        case Scan::Escape:
            if (byte >= 'A' && byte <= 'Z') {
                m_message = QByteArray("\x1b") + byte;
                m_scan = Scan::Message;
            } else if (byte != '\x1b') {
                m_scan = Scan::Echo;
            }
            break;
        case Scan::Message:
            if (byte == '\n') {
                takeMessage();
                m_scan = Scan::Echo;
            } else if (m_message.size() + 2 > MaxMessageBytes) {
                // With its LF it would be longer than any message.
                m_message.clear();
                m_scan = Scan::Overlong;
            } else {
                m_message += byte;
            }
            break;
        case Scan::Overlong:
            if (byte == '\n')
                m_scan = Scan::Echo;
            break;
        }
    }
}

void CentralLink::takeMessage()
{
    const QByteArray message = std::exchange(m_message, {});
    const std::optional<qint64> number = numberField(QByteArrayView(message).sliced(2));
    if (!number)
        return;
    switch (message.at(1)) {
    case 'V':
        // The first answer counts; the version is the connection's from then on.
        if (m_versionHeard || *number > std::numeric_limits<int>::max())
            return;
        m_versionHeard = true;
        m_heard.version = int(*number);
        break;
    case 'A':
        m_heard.acknowledged = std::max(m_heard.acknowledged.value_or(0), *number);
        break;
    default:
        break;
    }
}

void CentralLink::lookUpHostName()
{
    QString name = m_host;
    QHostAddress address;
    const bool isAddress = address.setAddress(m_host);
    // The loopback is named without asking anyone, so a central PC on this
    // machine costs no look-up at all.
    if (isAddress && address.isLoopback())
        name = QStringLiteral("localhost");
    if (name != m_hostName) {
        m_hostName = name;
        Q_EMIT hostNameChanged(m_hostName);
    }
    m_lookupId = -1;
    if (!isAddress || address.isLoopback())
        return;
    // A look-up that is no longer wanted is let run out rather than aborted,
    // and its answer ignored. Connected by name: in Qt 6.4 a functor given to
    // lookupHost() leaks when its look-up is aborted or outlives this object.
    m_lookupId = QHostInfo::lookupHost(m_host, this, SLOT(takeHostName(QHostInfo)));
}

void CentralLink::takeHostName(const QHostInfo &info)
{
    if (info.lookupId() != m_lookupId || info.error() != QHostInfo::NoError || info.hostName().isEmpty() ||
        info.hostName() == m_hostName)
        return;
    qCInfo(lcLink) << "central PC" << m_host << "is named" << info.hostName();
    m_hostName = info.hostName();
    Q_EMIT hostNameChanged(m_hostName);
}

template <typename Emit> void CentralLink::emitLater(Emit emitter)
{
    QMetaObject::invokeMethod(
        this,
        [this, generation = m_generation, emitter] {
            if (generation == m_generation)
                emitter();
        },
        Qt::QueuedConnection);
}
