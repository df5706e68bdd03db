#include "httpclient.h"

#include <QDebug>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include "settings.h"

namespace {

// The path tag is the reply's URL with the base URL cut out, so the base URL
// must read exactly as QUrl::toString prints it back (lower-case scheme and
// host, no trailing slash); normalise whatever the setting holds.
QString normalisedBaseUrl(const QString &configured)
{
    const QUrl url(configured.trimmed(), QUrl::TolerantMode);
    return url.adjusted(QUrl::StripTrailingSlash).toString();
}

// Why the client itself gave up a reply; read back when the reply finishes.
constexpr char kFailureProperty[] = "plantrixFailure";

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

HttpClient::HttpClient(QObject *parent)
    : HttpClient(Settings::shopBaseUrl(), parent)
{ }

HttpClient::HttpClient(const QString &baseUrl, QObject *parent)
    : QObject(parent)
    , manager(new QNetworkAccessManager(this))
    , request(new QNetworkRequest)
    , baseUrl(normalisedBaseUrl(baseUrl))
    , timeoutMs(Settings::kTransferTimeoutMs)
    , deadlineMs(Settings::kRequestDeadlineMs)
    , maxAnswerBytes(Settings::kMaxAnswerBytes)
    , permitted(isPermittedBaseUrl(this->baseUrl))
{
    connect(manager, &QNetworkAccessManager::finished, this, &HttpClient::replyFinished);
    if (!permitted) {
        qDebug().noquote() << "shop base URL refused, no request will be sent (plain http is "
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

QNetworkReply *HttpClient::sendRequest(const QString &path, const QByteArray &body)
{
    if (!permitted) {
        // Still exactly one signal per request, as for any failure, but later:
        // the caller has not returned yet.
        QTimer::singleShot(0, this, [this, path] {
            emit errorOccurred(QStringLiteral("shop base URL refused: ") + baseUrl, path);
        });
        return nullptr;
    }

    const QString address = baseUrl + path;
    request->setUrl(QUrl(address, QUrl::TolerantMode));
    request->setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request->setTransferTimeout(timeoutMs);
    QNetworkReply *reply = manager->post(*request, body);
    limitReply(reply);
    return reply;
}

void HttpClient::limitReply(QNetworkReply *reply)
{
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, reply, [reply, seconds = deadlineMs / 1000.0] {
        giveUp(reply, QStringLiteral("no complete answer within %1 s").arg(seconds));
    });
    deadline->start(deadlineMs);

    // Qt keeps the whole body in memory: stop as soon as the declared length
    // or what has arrived is over the limit.
    const auto checkSize = [reply, limit = maxAnswerBytes] {
        const qint64 declared = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (declared > limit || reply->bytesAvailable() > limit)
            giveUp(reply, tooLarge(limit));
    };
    connect(reply, &QNetworkReply::metaDataChanged, reply, checkSize);
    connect(reply, &QNetworkReply::readyRead, reply, checkSize);
}

QString HttpClient::pathTag(const QNetworkReply *reply) const
{
    return reply->url().toString().replace(baseUrl, QString(), Qt::CaseSensitive);
}

void HttpClient::replyFinished(QNetworkReply *reply)
{
    QString failure = reply->property(kFailureProperty).toString();
    if (failure.isEmpty() && reply->bytesAvailable() > maxAnswerBytes)
        failure = tooLarge(maxAnswerBytes);
    // Qt sometimes reports a connection reset in the middle of the body as a
    // complete answer; the declared length tells. (Qt drops that header when
    // it unpacks a compressed body.)
    const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
    if (failure.isEmpty() && reply->error() == QNetworkReply::NoError && declared.isValid()
        && reply->bytesAvailable() < declared.toLongLong()) {
        failure = QStringLiteral("answer cut short: %1 of %2 bytes")
                      .arg(reply->bytesAvailable())
                      .arg(declared.toLongLong());
    }
    if (reply->error() != QNetworkReply::NoError || !failure.isEmpty()) {
        qDebug().noquote() << "异常Url:" << reply->url().toString();
        emit errorOccurred(failure.isEmpty() ? reply->errorString() : failure, pathTag(reply));
    } else {
        const QByteArray body = reply->readAll();
        emit responseReceived(body, pathTag(reply));
    }
    reply->deleteLater();
}
