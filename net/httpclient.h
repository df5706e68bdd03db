#pragma once

#include <QByteArray>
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
    // Time a single request may take before it is given up (Qt's default
    // transfer time-out, 30 s).
    static constexpr int kDefaultTransferTimeoutMs = 30000;

    // `baseUrl` is the shop's address, e.g. "https://shop.example.com/api";
    // each request goes to it followed by the endpoint path.
    HttpClient(const QString &baseUrl, QObject *parent);
    ~HttpClient() override;

    QNetworkReply *sendRequest(const QString &path, const QByteArray &body);

    QString baseUrlText() const { return baseUrl; }

    // A request that has not finished after this long is aborted and reported
    // through errorOccurred, so a server that never answers cannot hold up
    // the requests queued behind it.
    void setTransferTimeout(int milliseconds);
    int transferTimeout() const { return timeoutMs; }

signals:
    void responseReceived(const QByteArray &response, QString url);
    void errorOccurred(const QString &error, QString url);

private slots:
    void replyFinished(QNetworkReply *reply);

private:
    QString pathTag(const QNetworkReply *reply) const;

    QNetworkAccessManager *manager;
    QNetworkRequest *request;
    QString baseUrl;
    int timeoutMs;
};
