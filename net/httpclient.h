#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// Posts JSON bodies to the shop server and reports every finished reply as
// exactly one signal, tagged with the path of the request it answers.
class HttpClient : public QObject
{
    Q_OBJECT

public:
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

    // Why a request failed, as far as the storefront must tell the causes
    // apart: the client's own time-outs gave up on a shop that may still be
    // working on the request, which is not the same as the shop or the network
    // reporting a failure.
    enum class Failure {
        Network, // refused, reset, HTTP error, answer too large or cut short
        TimedOut, // the transfer time-out or the deadline ran out
    };
    Q_ENUM(Failure)

    // Posts `body` to the base URL followed by `path`. `deadlineMs`, when
    // positive, replaces the client's request deadline for this request
    // alone. Returns the reply, which identifies the request in the signals;
    // null when the base URL is refused (the failure is still signalled).
    QNetworkReply *sendRequest(const QString &path, const QByteArray &body, int deadlineMs = 0);

    QString baseUrlText() const { return baseUrl; }

    // Opens a connection to the shop (TCP, and TLS for https) ahead of the
    // requests that will use it, so that a request made later costs one round
    // trip instead of three. Nothing is signalled for it, and a connection
    // that is open and idle already is kept as it is; a failure shows only
    // when a request is sent.
    void openConnection();

    // A request during which nothing arrives for this long is aborted and
    // reported through errorOccurred, so a server that never answers cannot
    // hold up the requests queued behind it. Every byte that arrives starts
    // the wait again; the request deadline bounds the whole.
    void setTransferTimeout(int milliseconds);
    int transferTimeout() const { return timeoutMs; }

    // A request still running this long after it was sent is aborted however
    // steadily the server keeps sending, and reported through errorOccurred.
    void setRequestDeadline(int milliseconds) { deadlineMs = milliseconds; }

    // An answer body larger than this is not read: the request is aborted
    // and reported through errorOccurred.
    void setMaxAnswerSize(qint64 bytes) { maxAnswerBytes = bytes; }

    // Payment traffic is encrypted: a base URL must be https, or plain http to
    // a loopback host (the local sandbox shop). A client built with any other
    // base URL sends nothing and fails every request.
    static bool isPermittedBaseUrl(const QString &baseUrl);

signals:
    // Exactly one of these for every request sent. `reply` is the one
    // sendRequest returned (null for a refused base URL); it is deleted soon
    // after, so it serves to tell requests apart, not to be kept.
    void responseReceived(const QByteArray &response, QString url, QNetworkReply *reply);
    void errorOccurred(
        const QString &error, QString url, QNetworkReply *reply, HttpClient::Failure failure);

private slots:
    void replyFinished(QNetworkReply *reply);
    void handOverBody();

private:
    QString pathTag(const QNetworkReply *reply) const;
    void limitReply(QNetworkReply *reply, int deadlineMs);
    void takeBody(QNetworkReply *reply);
    void writeInOnePiece(QNetworkReply *reply, qint64 bodySize);

    QNetworkAccessManager *manager;
    QNetworkRequest *request;
    QString baseUrl;
    int timeoutMs;
    int deadlineMs;
    qint64 maxAnswerBytes;
    bool permitted;
    // The body of each reply in flight, as far as it has arrived.
    QHash<QNetworkReply *, QByteArray> bodies;
};
