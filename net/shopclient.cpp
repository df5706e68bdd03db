#include "net/shopclient.h"

#include <algorithm>

using namespace ShopApi;

ShopClient::ShopClient(const QString &baseUrl, Clock *clock, QObject *parent)
    : Shop(parent)
    , mHttp(new HttpClient(baseUrl, this))
    , mClock(clock)
{ }

template<typename Call> Call *ShopClient::send(Call *call, const QByteArray &body)
{
    mLastContact = mClock->now();
    mCalls.removeAll(QPointer<ShopCall>());
    mCalls.append(call);
    call->carry(mHttp->post(call->path(), body));
    emit sent(call);
    return call;
}

CatalogueCall *ShopClient::requestCatalogue()
{
    return send(new CatalogueCall(this), QByteArray());
}

LockOrderCall *ShopClient::lockOrder(
    const std::optional<Edition> &edition, const QString &mobile, bool coupon)
{
    return send(new LockOrderCall(this),
        lockOrderBody(edition ? edition->goodsId : kDefaultGoodsId, mobile, coupon));
}

PaymentCall *ShopClient::requestWxPay(
    const std::optional<Edition> &edition, const QString &mobile, bool coupon)
{
    return send(new PaymentCall(WxPayType, this),
        wxPayBody(edition ? std::optional<int>(edition->goodsId) : std::nullopt, mobile, coupon));
}

PaymentCall *ShopClient::requestZfbPay(const QString &orderSn, bool coupon)
{
    return send(new PaymentCall(AliPayType, this), zfbPayBody(orderSn, coupon));
}

ShopCall *ShopClient::checkPriceType(const QString &orderSn, PriceType method)
{
    return send(new ShopCall(Path::CheckPriceType, this), checkPriceTypeBody(orderSn, method));
}

PaymentStateCall *ShopClient::askIsPaid(const QString &orderSn)
{
    return send(new PaymentStateCall(this), isPayBody(orderSn));
}

OrderListCall *ShopClient::requestOrderList(const QString &mobile)
{
    return send(new OrderListCall(this), orderListBody(mobile));
}

ShopCall *ShopClient::deleteOrder(const QString &orderSn)
{
    return send(new ShopCall(Path::DeleteOrder, this), deleteOrderBody(orderSn));
}

int ShopClient::requestsInFlight() const
{
    return int(std::count_if(mCalls.cbegin(), mCalls.cend(),
        [](const QPointer<ShopCall> &call) { return call && !call->hasEnded(); }));
}

void ShopClient::keepConnectionWarm()
{
    if (requestsInFlight() > 0 || (mLastContact && mClock->now() - *mLastContact < kWarmIntervalMs))
        return;
    mLastContact = mClock->now();
    mHttp->openConnection();
}
