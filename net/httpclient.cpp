#include "net/httpclient.h"

#include <QDebug>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include "net/logging.h"
#include "net/singlewrite.h"

static_assert(
    HttpClient::kDefaultTransferTimeoutMs == QNetworkRequest::DefaultTransferTimeoutConstant);

namespace {

QString normalisedBaseUrl(const QString &configured)
{
    const QUrl url(configured.trimmed(), QUrl::TolerantMode);
    return url.adjusted(QUrl::StripTrailingSlash).toString();
}

// How far Qt's network thread may read ahead of the body taken so far.
constexpr qint64 kReadAheadBytes = 256 * qint64(1024);

QString tooLarge(qint64 limit)
{
    return QStringLiteral("answer larger than %1 bytes").arg(limit);
}

} // namespace

HttpRequest::HttpRequest(const QString &path, QObject *parent)
    : QObject(parent)
    , mPath(path)
{
    mDeadline.setSingleShot(true);
}

void HttpRequest::failUnsent(const QString &error)
{
    QMetaObject::invokeMethod(
        this, [this, error] { report(error, HttpFailure::Network); }, Qt::QueuedConnection);
}

void HttpRequest::watch(QNetworkReply *reply, int deadlineMs, qint64 maxAnswerBytes)
{
    mReply = reply;
    mMaxAnswerBytes = maxAnswerBytes;
    // The reply is ours from now on; the manager deletes only the replies
    // of openConnection.
    reply->setParent(this);
    connect(&mDeadline, &QTimer::timeout, this, [this, seconds = deadlineMs / 1000.0] {
        giveUp(QStringLiteral("no complete answer within %1 s").arg(seconds), true);
    });
    mDeadline.start(deadlineMs);
    connect(reply, &QNetworkReply::metaDataChanged, this, &HttpRequest::headersArrived);
    connect(reply, &QNetworkReply::readyRead, this, &HttpRequest::takeBody);
    connect(reply, &QNetworkReply::finished, this, &HttpRequest::finish);
}

// The body is taken out of the reply as it arrives, and Qt's network thread
// may read only a little ahead of that (it reads on as fast as the link
// allows otherwise); so no more than the limit is ever held. The read-ahead
// limit reaches that thread only once the reply exists there, which its
// headers prove.
void HttpRequest::headersArrived()
{
    mReply->setReadBufferSize(kReadAheadBytes);
    if (mReply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > mMaxAnswerBytes)
        giveUp(tooLarge(mMaxAnswerBytes));
    // A packed body was not asked for; it could not be read anyway.
    const QByteArray encoding = mReply->rawHeader(QByteArrayLiteral("Content-Encoding"));
    if (!encoding.isEmpty() && encoding.trimmed().toLower() != "identity")
        giveUp(QStringLiteral("answer packed as %1, which was not asked for")
                   .arg(QString::fromLatin1(encoding)));
}

void HttpRequest::takeBody()
{
    // The body of an HTTP error is never read; it stays in the reply.
    if (!mReply->isOpen()
        || mReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() >= 400)
        return;
    mBody += mReply->readAll();
    if (mBody.size() > mMaxAnswerBytes)
        giveUp(tooLarge(mMaxAnswerBytes));
}

void HttpRequest::giveUp(const QString &why, bool ownTimeOut)
{
    if (mReply->isFinished())
        return;
    mGivenUpBecause = why;
    mOwnTimeOut = ownTimeOut;
    mReply->abort();
}

void HttpRequest::finish()
{
    mDeadline.stop();
    takeBody();
    QString failure = mGivenUpBecause;
    if (failure.isEmpty() && mBody.size() > mMaxAnswerBytes)
        failure = tooLarge(mMaxAnswerBytes);
    // Qt sometimes reports a connection reset in the middle of the body as a
    // complete answer; the declared length tells.
    const QVariant declared = mReply->header(QNetworkRequest::ContentLengthHeader);
    if (failure.isEmpty() && mReply->error() == QNetworkReply::NoError && declared.isValid()
        && mBody.size() < declared.toLongLong()) {
        failure = QStringLiteral("answer cut short: %1 of %2 bytes")
                      .arg(mBody.size())
                      .arg(declared.toLongLong());
    }
    if (mReply->error() == QNetworkReply::NoError && failure.isEmpty()) {
        mReported = true;
        emit answered(mBody);
        deleteLater();
        return;
    }
    qDebug().noquote() << "异常Url:" << mReply->url().toString();
    // Qt's transfer time-out aborts the reply without saying why; every
    // other abort of ours leaves its reason behind.
    const bool timedOut = mOwnTimeOut
        || (failure.isEmpty() && mReply->error() == QNetworkReply::OperationCanceledError);
    report(failure.isEmpty() ? mReply->errorString() : failure,
        timedOut ? HttpFailure::TimedOut : HttpFailure::Network);
}

void HttpRequest::cancel()
{
    if (mReported)
        return;
    mReported = true;
    mDeadline.stop();
    if (mReply) {
        // Aborting finishes the reply at once; that is no outcome of ours.
        mReply->disconnect(this);
        mReply->abort();
    }
    deleteLater();
}

void HttpRequest::report(const QString &error, HttpFailure failure)
{
    if (mReported)
        return;
    mReported = true;
    emit failed(error, failure);
    deleteLater();
}

HttpClient::HttpClient(const QString &baseUrl, QObject *parent)
    : QObject(parent)
    , manager(new QNetworkAccessManager(this))
    , baseUrl(normalisedBaseUrl(baseUrl))
    , timeoutMs(kDefaultTransferTimeoutMs)
    , deadlineMs(kDefaultRequestDeadlineMs)
    , maxAnswerBytes(kDefaultMaxAnswerBytes)
    , permitted(isPermittedBaseUrl(this->baseUrl))
{
    qRegisterMetaType<HttpFailure>();
    // A connection opened in advance finishes a reply that answers nothing
    // and that nobody else holds; Qt does not document that reply (see
    // docs/qt-internals.md).
    connect(manager, &QNetworkAccessManager::finished, this, [this](QNetworkReply *reply) {
        if (reply->parent() == manager)
            reply->deleteLater();
    });
    // The answer for the requested address is the one reported. Qt 5 never
    // follows a redirect on its own, Qt 6 does unless told not to.
    manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    if (!permitted) {
        qCWarning(lcNet).noquote()
            << "shop base URL refused, no request will be sent (plain http is "
               "allowed for 127.0.0.0/8, localhost and ::1 only; use https):"
            << this->baseUrl;
    }
}

HttpClient::~HttpClient()
{
    // Requests still in flight go first, while the manager that made their
    // replies is still there.
    qDeleteAll(findChildren<HttpRequest *>(QString(), Qt::FindDirectChildrenOnly));
    delete manager;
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

HttpRequest *HttpClient::post(const QString &path, const QByteArray &body, int deadlineMs)
{
    auto *request = new HttpRequest(path, this);
    if (!permitted) {
        request->failUnsent(QStringLiteral("shop base URL refused: ") + baseUrl);
        return request;
    }

    QNetworkRequest head(QUrl(baseUrl + path, QUrl::TolerantMode));
    head.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // Answers come unpacked. Qt would otherwise ask for packed ones and unpack
    // them itself, and Qt 6 unpacks whatever has arrived in one go: 50 KB on
    // the wire became 50 MB in memory before the size limit could see it.
    // Asking for "identity" also makes the request the same on Qt 5 and 6,
    // which ask for different packings.
    head.setRawHeader(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity"));
    // HTTP/1.1 on Qt 5 and 6 alike. Qt 6 would offer HTTP/2 first, which was
    // measured no faster over a long link; and a request allowed HTTP/2 does
    // not take the HTTP/1.1 connection openConnection made for it, but opens
    // one of its own.
    head.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    head.setTransferTimeout(timeoutMs);
    QNetworkReply *reply = manager->post(head, body);
    SingleWrite::arrange(reply, body.size());
    request->watch(reply, deadlineMs > 0 ? deadlineMs : this->deadlineMs, maxAnswerBytes);
    return request;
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
