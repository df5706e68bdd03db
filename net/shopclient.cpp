#include "net/shopclient.h"

#include <algorithm>

ShopClient::ShopClient(const QString &baseUrl, Clock *clock, QObject *parent)
    : Shop(parent)
    , mHttp(new HttpClient(baseUrl, this))
    , mClock(clock)
{ }

void ShopClient::send(ShopCall *call, const QByteArray &body)
{
    mLastContact = mClock->now();
    mCalls.removeAll(QPointer<ShopCall>());
    mCalls.append(call);
    call->carry(mHttp->post(call->path(), body));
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
