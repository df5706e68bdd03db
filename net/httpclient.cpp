#include "net/httpclient.h"

#include <QDebug>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include "net/logging.h"

static_assert(
    HttpClient::kDefaultTransferTimeoutMs == QNetworkRequest::DefaultTransferTimeoutConstant);

namespace {

// The path tag is the reply's URL with the base URL cut out, so the base URL
// must read exactly as QUrl::toString prints it back (lower-case scheme and
// host, no trailing slash); normalise whatever the setting holds.
QString normalisedBaseUrl(const QString &configured)
{
    const QUrl url(configured.trimmed(), QUrl::TolerantMode);
    return url.adjusted(QUrl::StripTrailingSlash).toString();
}

// How far Qt's network thread may read ahead of the body taken so far.
constexpr qint64 kReadAheadBytes = 256 * qint64(1024);

// Why the client itself gave up a reply; read back when the reply finishes.
constexpr char kFailureProperty[] = "plantrixFailure";
// Set when it gave up because its own deadline ran out.
constexpr char kTimedOutProperty[] = "plantrixTimedOut";
// Set on the replies of sendRequest; the manager also finishes the replies of
// openConnection, which answer nothing.
constexpr char kRequestProperty[] = "plantrixRequest";
// Size of the body a reply has yet to hand over to Qt's network thread.
constexpr char kBodySizeProperty[] = "plantrixBodySize";

QString tooLarge(qint64 limit)
{
    return QStringLiteral("answer larger than %1 bytes").arg(limit);
}

void giveUp(QNetworkReply *reply, const QString &why)
{
    if (reply->isFinished())
        return;
    reply->setProperty(kFailureProperty, why);
    reply->abort();
}

} // namespace

HttpClient::HttpClient(const QString &baseUrl, QObject *parent)
    : QObject(parent)
    , manager(new QNetworkAccessManager(this))
    , request(new QNetworkRequest)
    , baseUrl(normalisedBaseUrl(baseUrl))
    , timeoutMs(kDefaultTransferTimeoutMs)
    , deadlineMs(kDefaultRequestDeadlineMs)
    , maxAnswerBytes(kDefaultMaxAnswerBytes)
    , permitted(isPermittedBaseUrl(this->baseUrl))
{
    // For queued connections and signal spies: the signals carry both.
    qRegisterMetaType<QNetworkReply *>();
    qRegisterMetaType<HttpClient::Failure>();
    connect(manager, &QNetworkAccessManager::finished, this, &HttpClient::replyFinished);
    // The answer for the requested address is the one reported. Qt 5 never
    // follows a redirect on its own, Qt 6 does unless told not to.
    manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    // Answers come unpacked. Qt would otherwise ask for packed ones and unpack
    // them itself, and Qt 6 unpacks whatever has arrived in one go: 50 KB on
    // the wire became 50 MB in memory before the size limit could see it.
    // Asking for "identity" also makes the request the same on Qt 5 and 6,
    // which ask for different packings.
    request->setRawHeader(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity"));
    // HTTP/1.1 on Qt 5 and 6 alike. Qt 6 would offer HTTP/2 first, which was
    // measured no faster over a long link; and a request allowed HTTP/2 does
    // not take the HTTP/1.1 connection openConnection made for it, but opens
    // one of its own.
    request->setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    if (!permitted) {
        qCWarning(lcNet).noquote()
            << "shop base URL refused, no request will be sent (plain http is "
               "allowed for 127.0.0.0/8, localhost and ::1 only; use https):"
            << this->baseUrl;
    }
}

HttpClient::~HttpClient()
{
    delete manager;
    delete request;
}

void HttpClient::setTransferTimeout(int milliseconds)
{
    timeoutMs = milliseconds;
}

bool HttpClient::isPermittedBaseUrl(const QString &baseUrl)
{
    const QUrl url(normalisedBaseUrl(baseUrl), QUrl::TolerantMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    if (url.scheme() != QLatin1String("http"))
        return false;
    return url.host() == QLatin1String("localhost") || QHostAddress(url.host()).isLoopback();
}

QNetworkReply *HttpClient::sendRequest(const QString &path, const QByteArray &body, int deadlineMs)
{
    if (!permitted) {
        // Still exactly one signal per request, as for any failure, but later:
        // the caller has not returned yet.
        QTimer::singleShot(0, this, [this, path] {
            emit errorOccurred(QStringLiteral("shop base URL refused: ") + baseUrl, path, nullptr,
                Failure::Network);
        });
        return nullptr;
    }

    const QString address = baseUrl + path;
    request->setUrl(QUrl(address, QUrl::TolerantMode));
    request->setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const int deadline = deadlineMs > 0 ? deadlineMs : this->deadlineMs;
    request->setTransferTimeout(timeoutMs);
    QNetworkReply *reply = manager->post(*request, body);
    reply->setProperty(kRequestProperty, true);
    writeInOnePiece(reply, body.size());
    limitReply(reply, deadline);
    return reply;
}

void HttpClient::openConnection()
{
    if (!permitted)
        return;
    const QUrl url(baseUrl, QUrl::TolerantMode);
    // The connection is the one the requests use: same host, port and TLS
    // configuration (Qt's default, as for the requests).
    if (url.scheme() == QLatin1String("https"))
        manager->connectToHostEncrypted(url.host(), quint16(url.port(443)));
    else
        manager->connectToHost(url.host(), quint16(url.port(80)));
}

// Qt 5 runs HTTP in a thread of its own. When a request's turn comes, that
// thread writes the head to the socket at once and only then asks this thread
// for the body, which arrives a moment later as a second write. With Nagle's
// algorithm on (Qt never sets TCP_NODELAY on its HTTP sockets), the kernel
// holds that second, small segment until the head has been acknowledged: a
// round trip more, plus the server's delayed ACK (40 ms on Linux, 200 ms on
// Windows), on every POST. Qt 6 keeps the head until the body is there and
// writes the two together.
//
// The same is reached in Qt 5 by handing the body over before the request is
// started rather than on demand: the reply announces the start with its
// startHttpRequest() signal, and its wantUploadDataSlot() is the very slot
// Qt calls when the network thread asks for data. Called first, it queues the
// body for the network thread ahead of the start, and the thread writes head
// and body in the same turn. Over TLS they then leave in one piece: the TLS
// socket gathers what is written in one turn. (Over plain http, allowed for a
// loopback shop only, Qt 5's socket hands each write to the kernel at once,
// so there they stay two.) Both names are internal to Qt 5.15's HTTP reply; a
// reply that lacks either is left alone and sends as before. Nothing here
// depends on the platform.
void HttpClient::writeInOnePiece(QNetworkReply *reply, qint64 bodySize)
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    if (bodySize <= 0)
        return;
    const QMetaObject *meta = reply->metaObject();
    if (meta->indexOfSignal("startHttpRequest()") < 0
        || meta->indexOfMethod("wantUploadDataSlot(qint64)") < 0)
        return;
    reply->setProperty(kBodySizeProperty, bodySize);
    // Connected before the reply connects its network thread (when the
    // operation starts, on the next turn of the event loop), so this runs
    // first.
    connect(reply, SIGNAL(startHttpRequest()), this, SLOT(handOverBody()), Qt::DirectConnection);
#else
    Q_UNUSED(reply)
    Q_UNUSED(bodySize)
#endif
}

void HttpClient::handOverBody()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    // As much as the network thread would ask for at once (16 KiB); a larger
    // body goes on in the ordinary way.
    const qint64 size = qMin(reply->property(kBodySizeProperty).toLongLong(), qint64(16 * 1024));
    QMetaObject::invokeMethod(
        reply, "wantUploadDataSlot", Qt::DirectConnection, Q_ARG(qint64, size));
}

void HttpClient::limitReply(QNetworkReply *reply, int deadlineMs)
{
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, reply, [reply, seconds = deadlineMs / 1000.0] {
        reply->setProperty(kTimedOutProperty, true);
        giveUp(reply, QStringLiteral("no complete answer within %1 s").arg(seconds));
    });
    deadline->start(deadlineMs);

    // The body is taken out of the reply as it arrives, and Qt's network
    // thread may read only a little ahead of that (it reads on as fast as the
    // link allows otherwise); so no more than the limit is ever held. The
    // read-ahead limit reaches that thread only once the reply exists there,
    // which its headers prove.
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        reply->setReadBufferSize(kReadAheadBytes);
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > maxAnswerBytes)
            giveUp(reply, tooLarge(maxAnswerBytes));
        // A packed body was not asked for; it could not be read anyway.
        const QByteArray encoding = reply->rawHeader(QByteArrayLiteral("Content-Encoding"));
        if (!encoding.isEmpty() && encoding.trimmed().toLower() != "identity")
            giveUp(reply,
                QStringLiteral("answer packed as %1, which was not asked for")
                    .arg(QString::fromLatin1(encoding)));
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { takeBody(reply); });
}

void HttpClient::takeBody(QNetworkReply *reply)
{
    // The body of an HTTP error is never read; it stays in the reply.
    if (!reply->isOpen()
        || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() >= 400)
        return;
    QByteArray &body = bodies[reply];
    body += reply->readAll();
    if (body.size() > maxAnswerBytes)
        giveUp(reply, tooLarge(maxAnswerBytes));
}

QString HttpClient::pathTag(const QNetworkReply *reply) const
{
    return reply->url().toString().replace(baseUrl, QString(), Qt::CaseSensitive);
}

void HttpClient::replyFinished(QNetworkReply *reply)
{
    if (!reply->property(kRequestProperty).toBool()) {
        // A connection opened in advance; it answers nothing.
        reply->deleteLater();
        return;
    }
    takeBody(reply);
    const QByteArray body = bodies.take(reply);
    QString failure = reply->property(kFailureProperty).toString();
    if (failure.isEmpty() && body.size() > maxAnswerBytes)
        failure = tooLarge(maxAnswerBytes);
    // Qt sometimes reports a connection reset in the middle of the body as a
    // complete answer; the declared length tells.
    const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
    if (failure.isEmpty() && reply->error() == QNetworkReply::NoError && declared.isValid()
        && body.size() < declared.toLongLong()) {
        failure = QStringLiteral("answer cut short: %1 of %2 bytes")
                      .arg(body.size())
                      .arg(declared.toLongLong());
    }
    if (reply->error() != QNetworkReply::NoError || !failure.isEmpty()) {
        qDebug().noquote() << "异常Url:" << reply->url().toString();
        // Qt's transfer time-out aborts the reply without saying why; every
        // other abort of ours leaves its reason behind.
        const bool timedOut = reply->property(kTimedOutProperty).toBool()
            || (failure.isEmpty() && reply->error() == QNetworkReply::OperationCanceledError);
        emit errorOccurred(failure.isEmpty() ? reply->errorString() : failure, pathTag(reply),
            reply, timedOut ? Failure::TimedOut : Failure::Network);
    } else {
        emit responseReceived(body, pathTag(reply), reply);
    }
    reply->deleteLater();
}
