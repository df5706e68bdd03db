#include "net/httpclient.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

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

} // namespace

HttpClient::HttpClient(const QString &baseUrl, QObject *parent)
    : QObject(parent)
    , manager(new QNetworkAccessManager(this))
    , request(new QNetworkRequest)
    , baseUrl(normalisedBaseUrl(baseUrl))
    , timeoutMs(kDefaultTransferTimeoutMs)
{
    connect(manager, &QNetworkAccessManager::finished, this, &HttpClient::replyFinished);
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

QNetworkReply *HttpClient::sendRequest(const QString &path, const QByteArray &body)
{
    const QString address = baseUrl + path;
    request->setUrl(QUrl(address, QUrl::TolerantMode));
    request->setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request->setTransferTimeout(timeoutMs);
    return manager->post(*request, body);
}

QString HttpClient::pathTag(const QNetworkReply *reply) const
{
    return reply->url().toString().replace(baseUrl, QString(), Qt::CaseSensitive);
}

void HttpClient::replyFinished(QNetworkReply *reply)
{
    if (reply->error() != QNetworkReply::NoError) {
        qDebug().noquote() << "异常Url:" << reply->url().toString();
        emit errorOccurred(reply->errorString(), pathTag(reply));
    } else {
        const QByteArray body = reply->readAll();
        emit responseReceived(body, pathTag(reply));
    }
    reply->deleteLater();
}
