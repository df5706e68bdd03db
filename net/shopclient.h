#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <optional>
#include <utility>

#include "net/httpclient.h"
#include "net/shopapi.h"

class QNetworkReply;

// The conversation with the shop server, with typed results. Every request
// goes out through one HttpClient with the body ShopApi builds; every answer
// has its envelope read once here and its code applied:
//   200             the signal of the endpoint that was called (by path);
//   10              goToWxPay(), whatever endpoint answered, except WeChat
//                   Pay itself;
//   any other code  refused(message).
// A WeChat Pay request that the network or the shop failed gives
// wxPayFailed(); every other failure, and a WeChat Pay request that ran out
// of the client's own time, gives requestFailed().
//
// Answers on a slow link arrive late and out of step with the screen, so
// each one comes with the Request it answers: what was asked, for which
// order, edition and coupon state. Nothing of it goes on the wire.
//
// A new endpoint: its path and body in ShopApi, a request function here and,
// when its answer carries data, a reader in ShopApi and a signal here.
class ShopClient : public QObject
{
    Q_OBJECT

public:
    // What a request asked for; each member is set for the endpoints named.
    struct Request
    {
        Request() = default;
        explicit Request(QString path, QString orderSn = QString())
            : path(std::move(path))
            , orderSn(std::move(orderSn))
        { }

        QString path;
        // isPay, zfbPay, checkPriceType, deleteOrder: the order asked about.
        QString orderSn;
        // lockOrder, wxPay: the edition ordered; empty when none matched.
        std::optional<ShopApi::Edition> edition;
        // lockOrder, wxPay, orderList.
        QString mobile;
        // lockOrder, wxPay, zfbPay: whether it carried the coupon's tag.
        bool coupon = false;
    };
    using Failure = HttpClient::Failure;

    // A payment-state request unanswered this long is given up, so that one
    // stalled connection cannot hide a payment until the transfer time-out.
    static constexpr int kPollDeadlineMs = 10000;

    explicit ShopClient(const QString &baseUrl, QObject *parent = nullptr);

    void requestCatalogue();
    // goods_id is kDefaultGoodsId when no edition matched.
    void lockOrder(
        const std::optional<ShopApi::Edition> &edition, const QString &mobile, bool coupon);
    // goods_id is left out when no edition matched.
    void requestWxPay(
        const std::optional<ShopApi::Edition> &edition, const QString &mobile, bool coupon);
    void requestZfbPay(const QString &orderSn, bool coupon);
    void checkPriceType(const QString &orderSn, ShopApi::PriceType method);
    void askIsPaid(const QString &orderSn);
    void requestOrderList(const QString &mobile);
    void deleteOrder(const QString &orderSn);

    // How long a payment-state request may go unanswered; kPollDeadlineMs
    // unless set.
    void setPollDeadline(int milliseconds) { pollDeadlineMs = milliseconds; }

    // Has a connection to the shop opened now, so that the buyer's next
    // request finds it ready; for the start and for the moments a buyer is
    // about to order after reading the page for a while (an idle connection
    // is closed by the shop's side after a time). Does nothing while a
    // request is in flight or when the shop was contacted less than
    // kWarmIntervalMs ago: the connection is open then.
    void keepConnectionWarm();
    static constexpr int kWarmIntervalMs = 2000;

    // Whether a request to `path` is still unanswered.
    bool isPending(const QString &path) const;

    // The outcome of `request`. The HttpClient's answers and failures arrive
    // here; tests and tools hand answers in too.
    void handleAnswer(const QByteArray &body, const Request &request);
    void handleFailure(const QString &error, const Request &request, Failure failure);
    // The same for an answer or failure that no known request asked for.
    void handleAnswer(const QByteArray &body, const QString &path);
    void handleFailure(const QString &error, const QString &path);

signals:
    void catalogueReceived(const ShopApi::Catalogue &catalogue);
    void orderLocked(const ShopClient::Request &request);
    // `payment` is empty when the answer's data is not an object.
    void paymentReceived(ShopApi::PriceType method, const std::optional<ShopApi::Payment> &payment,
        const ShopClient::Request &request);
    void paymentStateReceived(bool paid, const ShopClient::Request &request);
    void orderListReceived(
        const QList<ShopApi::OrderRow> &rows, const ShopClient::Request &request);
    void goToWxPay(const ShopClient::Request &request);
    void refused(const QString &message, const ShopClient::Request &request);
    void wxPayFailed(const ShopClient::Request &request);
    void requestFailed(const ShopClient::Request &request, ShopClient::Failure failure);
    // After the signal of the outcome, once per request: nothing is pending
    // for it any more.
    void requestFinished(const ShopClient::Request &request);

private:
    void send(const Request &request, const QByteArray &body, int deadlineMs = 0);
    void answered(const QByteArray &body, const QString &path, QNetworkReply *reply);
    void failed(const QString &error, const QString &path, QNetworkReply *reply, Failure failure);
    Request take(const QString &path, const QNetworkReply *reply);
    void dispatchSuccess(const Request &request, const QJsonValue &data);

    HttpClient *http;
    int pollDeadlineMs = kPollDeadlineMs;
    // When the shop was last contacted (a request or an opening); invalid
    // before the first.
    QElapsedTimer lastContact;
    QHash<const QNetworkReply *, Request> pending;
};

Q_DECLARE_METATYPE(ShopClient::Request)
