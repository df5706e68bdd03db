#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <optional>
#include <utility>

#include "net/httpclient.h"
#include "net/shopapi.h"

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

        // Tells requests apart while they are in flight: every request sent
        // gets one of its own; 0 for an answer no request asked for.
        quint64 id = 0;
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
    using Failure = HttpFailure;

    // A payment-state request unanswered this long is given up, so that one
    // stalled connection cannot hide a payment until the transfer time-out.
    static constexpr int kPollDeadlineMs = 10000;

    explicit ShopClient(const QString &baseUrl, QObject *parent = nullptr);

    // Each sends one request and returns what it asked for; its outcome
    // comes with the same Request (the same id).
    Request requestCatalogue();
    // goods_id is kDefaultGoodsId when no edition matched.
    Request lockOrder(
        const std::optional<ShopApi::Edition> &edition, const QString &mobile, bool coupon);
    // goods_id is left out when no edition matched.
    Request requestWxPay(
        const std::optional<ShopApi::Edition> &edition, const QString &mobile, bool coupon);
    Request requestZfbPay(const QString &orderSn, bool coupon);
    Request checkPriceType(const QString &orderSn, ShopApi::PriceType method);
    Request askIsPaid(const QString &orderSn);
    Request requestOrderList(const QString &mobile);
    Request deleteOrder(const QString &orderSn);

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

    // Requests sent and not finished yet.
    int requestsInFlight() const { return inFlight; }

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
    // Every failure, with its cause, before the signal that acts on it.
    void failed(const ShopClient::Request &request, const QString &error,
        ShopClient::Failure failure);
    void requestFailed(const ShopClient::Request &request, ShopClient::Failure failure);
    // After the signal of the outcome, once per request: nothing is pending
    // for it any more.
    void requestFinished(const ShopClient::Request &request);

private:
    Request send(Request request, const QByteArray &body, int deadlineMs = 0);
    void dispatchSuccess(const Request &request, const QJsonValue &data);

    HttpClient *http;
    int pollDeadlineMs = kPollDeadlineMs;
    // When the shop was last contacted (a request or an opening); invalid
    // before the first.
    QElapsedTimer lastContact;
    quint64 lastId = 0;
    int inFlight = 0;
};

Q_DECLARE_METATYPE(ShopClient::Request)
