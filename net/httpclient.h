#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QTimer>

class QNetworkAccessManager;
class QNetworkReply;

// Why a request failed, as far as the storefront must tell the causes
// apart: the client's own time-outs gave up on a shop that may still be
// working on the request, which is not the same as the shop or the network
// reporting a failure.
enum class HttpFailure {
    Network, // refused, reset, HTTP error, answer too large or cut short
    TimedOut, // the transfer time-out or the deadline ran out
};
Q_DECLARE_METATYPE(HttpFailure)

// One POST to the shop: it owns its reply, the body as far as it has
// arrived, its deadline and the path it was sent to, and reports exactly one
// of answered() or failed(). It deletes itself soon after that signal.
class HttpRequest : public QObject
{
    Q_OBJECT

public:
    // The endpoint path the request was posted to, as it was asked for.
    const QString &path() const { return mPath; }

    // Abandons the request: the reply is aborted and nothing is reported.
    void cancel();

signals:
    void answered(const QByteArray &body);
    void failed(const QString &error, HttpFailure failure);

private:
    friend class HttpClient;

    HttpRequest(const QString &path, QObject *parent);
    // Takes `reply` over and watches it within the limits given.
    void watch(QNetworkReply *reply, int deadlineMs, qint64 maxAnswerBytes);
    // Fails the request on the next turn of the event loop, when the caller
    // has connected to it; nothing was sent.
    void failUnsent(const QString &error);

    void headersArrived();
    void takeBody();
    void giveUp(const QString &why, bool ownTimeOut = false);
    void finish();
    void report(const QString &error, HttpFailure failure);

    QString mPath;
    QNetworkReply *mReply = nullptr;
    QByteArray mBody;
    QTimer mDeadline;
    qint64 mMaxAnswerBytes = 0;
    // Why this side gave up the reply, when it did; Qt reports all of its
    // aborts alike.
    QString mGivenUpBecause;
    bool mOwnTimeOut = false;
    bool mReported = false;
};

// Posts JSON bodies to the shop server under one base URL. Every request is
// an HttpRequest of its own, which reports its outcome once.
class HttpClient : public QObject
{
    Q_OBJECT

public:
    using Failure = HttpFailure;

    // Time a request may go without a byte arriving before it is given up
    // (Qt's default transfer time-out, 30 s).
    static constexpr int kDefaultTransferTimeoutMs = 30000;
    // That time-out restarts with every byte that arrives; whatever the server
    // sends, a request is given up this long after it went out.
    static constexpr int kDefaultRequestDeadlineMs = 60000;
    // Largest answer body read. The biggest real answer, a payment with its QR
    // image, is a few KiB; a larger body fails the request unread.
    static constexpr qint64 kDefaultMaxAnswerBytes = 4 * qint64(1024 * 1024);

    // `baseUrl` is the shop's address, e.g. "https://shop.example.com/api";
    // each request goes to it followed by the endpoint path.
    HttpClient(const QString &baseUrl, QObject *parent);
    ~HttpClient() override;

    // Posts `body` to the base URL followed by `path`. `deadlineMs`, when
    // positive, replaces the client's request deadline for this request
    // alone. The request is never null; for a refused base URL it sends
    // nothing and fails once, after the caller has connected to it.
    HttpRequest *post(const QString &path, const QByteArray &body, int deadlineMs = 0);

    QString baseUrlText() const { return baseUrl; }

    // Opens a connection to the shop (TCP, and TLS for https) ahead of the
    // requests that will use it, so that a request made later costs one round
    // trip instead of three. Nothing is signalled for it, and a connection
    // that is open and idle already is kept as it is; a failure shows only
    // when a request is sent. Nothing is opened for a refused base URL.
    void openConnection();

    // A request during which nothing arrives for this long is aborted and
    // fails, so a server that never answers cannot hold up the requests
    // queued behind it. Every byte that arrives starts the wait again; the
    // request deadline bounds the whole.
    void setTransferTimeout(int milliseconds) { timeoutMs = milliseconds; }
    int transferTimeout() const { return timeoutMs; }

    // A request still running this long after it was sent is aborted however
    // steadily the server keeps sending, and fails.
    void setRequestDeadline(int milliseconds) { deadlineMs = milliseconds; }

    // An answer body larger than this is not read: the request is aborted
    // and fails.
    void setMaxAnswerSize(qint64 bytes) { maxAnswerBytes = bytes; }

    // Payment traffic is encrypted: a base URL must be https, or plain http to
    // a loopback host (the local sandbox shop). A client built with any other
    // base URL sends nothing and fails every request.
    static bool isPermittedBaseUrl(const QString &baseUrl);

private:
    QNetworkAccessManager *manager;
    QString baseUrl;
    int timeoutMs;
    int deadlineMs;
    qint64 maxAnswerBytes;
    bool permitted;
};
