// SPDX-License-Identifier: MIT
#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

class QHostInfo;
class QTcpSocket;

/// The desk's link to the central PC: one outgoing TCP connection that carries
/// the records. Whatever the peer sends is read and thrown away; only its
/// first bytes are looked at: a connection that begins with Records::Greeting
/// (even in pieces) is extended, one that begins with anything else stays
/// plain to its end. On an extended connection the link also finds the
/// central PC's messages in what comes back: ESC, an upper-case letter, up to
/// LF, 64 bytes at most, anywhere in the echo and in any pieces. The link adds
/// nothing of its own on either. A name is looked up without blocking, by the
/// socket itself. Once open() was called, a link that fails or drops tries
/// again in the background (1 s, then doubling, at most every 30 s) until
/// close(); the delays start again from the first only once a connection has
/// lasted or was greeted, so a peer that accepts and closes at once is tried
/// ever less often. A peer that stops answering is given up after the answer
/// time-out: TCP's keep-alive probes and unacknowledged data tell of a network
/// that is gone, and on a connection that carries numbered records, their
/// missing acknowledgement tells of a central PC that takes nothing in.
class CentralLink : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultConnectTimeoutMs = 5000;
    static constexpr int DefaultFirstRetryMs = 1000;
    static constexpr int DefaultMaxRetryMs = 30000;
    static constexpr int DefaultSteadyAfterMs = 10000;
    static constexpr int DefaultAnswerTimeoutMs = 20000;
    /// Unsent bytes beyond which a record is dropped whole.
    static constexpr qint64 MaxPendingBytes = 1024 * 1024;
    /// The longest message of the central PC, ESC and LF included; a longer one is ignored.
    static constexpr qsizetype MaxMessageBytes = 64;

    explicit CentralLink(QObject *parent = nullptr);
    ~CentralLink() override;

    /// The central PC: a host name or dotted address (blanks around it are
    /// dropped), and a port. Takes effect at the next attempt; an open
    /// connection stays. The name shown may follow later, as hostNameChanged().
    void setPeer(const QString &host, quint16 port);
    /// The host as set, without blanks around it.
    QString host() const;
    quint16 port() const;
    /// The central PC's name as the agent sees it: "localhost" for a loopback
    /// address, the looked-up name of another address when found, else the host as given.
    QString hostName() const;

    /// Whether an attempt to connect is under way.
    bool isConnecting() const;
    /// True while the connection is open and records go out.
    bool isConnected() const;
    /// True while the open connection is extended: from its extended() on,
    /// until it ends. Each new connection starts plain.
    bool isExtended() const;
    /// The version the central PC accepted on the open connection, from its
    /// versionAccepted() on until the connection ends; 0 before.
    int acceptedVersion() const;
    /// Milliseconds until the next attempt to connect, or -1 when none is planned.
    qint64 nextAttemptInMs() const;

    /// The agent's text for an attempt that failed with @p error, in the
    /// interface's language (the translator installed); @p socketText, the
    /// socket's own, for an error that has no text of its own here.
    static QString failureText(QAbstractSocket::SocketError error, const QString &socketText);

    /// How long an attempt may take before it fails with a time-out.
    void setConnectTimeout(int ms);
    /// The first delay before a new attempt and the most it doubles up to
    /// (tests shorten them). A connection that lasts or is greeted starts again from the first.
    void setRetryDelays(int firstMs, int maxMs);
    /// How long a connection must stay open before the delays start again from the first.
    void setSteadyAfter(int ms);
    /// How long the central PC may leave the desk unanswered before the
    /// connection is taken for lost: TCP's keep-alive and what it sent, from
    /// the next connection on, and the numbered records' acknowledgement.
    void setAnswerTimeout(int ms);

public Q_SLOTS:
    /// Starts connecting; the outcome arrives later as connected() or
    /// failed(), never inside this call. Does nothing while already open.
    void open();
    /// Closes the link and plans no further attempt; emits nothing.
    void close();
    /// Queues @p record (nothing added) when connected and under the bound;
    /// otherwise drops it whole. Returns at once.
    void send(const QByteArray &record);
    /// Hands what was queued to the system now, without waiting for the event loop; never blocks.
    void flush();
    /// The numbered records up to @p seq went out on the open connection:
    /// unless the central PC acknowledges @p seq within the answer time-out,
    /// counted from now or from the last acknowledgement that came meanwhile,
    /// the connection is dropped as lost and tried again.
    void awaitAcknowledgement(qint64 seq);

Q_SIGNALS:
    /// An attempt to connect succeeded: the first one or any retry.
    void connected();
    /// An attempt to connect failed, the first one or any retry; @p message
    /// tells why, as failureText() gives it.
    void failed(const QString &message);
    /// The open connection's first bytes were the greeting of an Orlavid
    /// central PC: it takes the extended records from now on. Comes after that
    /// connection's connected(), at most once per connection.
    void extended();
    /// The central PC accepted @p version on the open extended connection
    /// ("ESC V <version> LF"). Comes after that connection's extended(), at
    /// most once per connection.
    void versionAccepted(int version);
    /// The central PC holds every numbered record of this run up to @p seq
    /// ("ESC A <seq> LF"), heard on the open extended connection.
    void acknowledged(qint64 seq);
    /// An open connection was lost or closed by the peer (never after close()).
    void disconnected();
    /// hostName() changed: setPeer() was called, or a reverse look-up came back.
    void hostNameChanged(const QString &name);
    /// A new attempt is planned in @p ms milliseconds; follows each failed()
    /// and disconnected().
    void retryScheduled(qint64 ms);
    /// The planned attempt began: the link is connecting again.
    void retryStarted();

private Q_SLOTS:
    void takeHostName(const QHostInfo &info);

private:
    enum class State {
        Closed,     ///< open() not called, or close() since
        Connecting, ///< an attempt is under way
        Connected,
        Waiting, ///< between a failed attempt or a drop and the next attempt
    };
    /// What the first bytes of the open connection made of it.
    enum class Dialect {
        Undecided, ///< no byte yet, or only the greeting's first ones
        Plain,     ///< something else came first
        Greeted,   ///< the whole greeting came; extended() is on its way
        Extended,
    };

    void startAttempt();
    void onSocketConnected();
    void onSocketDisconnected();
    void onSocketError();
    void onConnectTimedOut();
    void watchPeer();
    void checkPeerAnswers();
    /// Ends the connection for a central PC that stopped answering: @p why goes to the log.
    void giveUp(const QString &why);
    void onAcknowledgementOverdue();
    void takeAcknowledged(qint64 seq);
    /// The open connection is gone: tells disconnected() and plans the next attempt.
    void lose();
    /// The delays start again from the first.
    void resetRetryDelay();
    void endAttempt(const QString &message);
    void planRetry();
    void discardReceived();
    void readGreeting();
    void readMessages();
    /// Takes the bytes @p bytes of an extended connection in, message by message.
    void scan(QByteArrayView bytes);
    void takeMessage();
    void lookUpHostName();
    /// Emits from the event loop, after the socket's own code has returned,
    /// and only if the link was neither closed nor reopened meanwhile.
    template <typename Emit> void emitLater(Emit emitter);

    QTcpSocket *m_socket = nullptr;
    QTimer m_connectTimer;
    QTimer m_retryTimer;
    QTimer m_steadyTimer;
    QTimer m_acknowledgementTimer;
    /// Looks whether what was sent is answered (Linux: the socket's TCP_INFO).
    QTimer m_answerWatch;
    /// Since when sent bytes wait for the peer's answer (ms since the epoch); 0 when none wait.
    qint64 m_unansweredSinceMs = 0;
    State m_state = State::Closed;
    quint64 m_generation = 0; ///< changes at every open() and close()
    quint64 m_connection = 0; ///< changes at every connection that opens
    Dialect m_dialect = Dialect::Undecided;
    qsizetype m_greetingRead = 0; ///< bytes of the greeting that came so far
    /// Where the scan for the central PC's messages stands in what came back.
    enum class Scan {
        Echo,     ///< outside any message
        Escape,   ///< just after an ESC
        Message,  ///< inside a message, kept in m_message
        Overlong, ///< inside a message too long to keep, until its LF
    };
    Scan m_scan = Scan::Echo;
    QByteArray m_message; ///< the message so far, at most MaxMessageBytes
    /// What the messages read since the last report told, to be reported together.
    struct Heard
    {
        std::optional<int> version;
        std::optional<qint64> acknowledged;
    };
    Heard m_heard;
    bool m_reportPlanned = false; ///< whether m_heard is on its way
    bool m_versionHeard = false;  ///< whether the open connection told a version
    int m_acceptedVersion = 0;
    QString m_host;
    quint16 m_port = 0;
    QString m_hostName;
    int m_lookupId = -1; ///< the reverse look-up whose answer is still wanted
    int m_firstRetryMs = DefaultFirstRetryMs;
    int m_maxRetryMs = DefaultMaxRetryMs;
    int m_nextRetryMs = DefaultFirstRetryMs;
    int m_answerTimeoutMs = DefaultAnswerTimeoutMs;
    qint64 m_awaitedSeq = 0;      ///< the newest numbered record sent on the open connection
    qint64 m_acknowledgedSeq = 0; ///< the newest it acknowledged
};
