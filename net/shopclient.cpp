/*
 * Posts each call's body and records when, so that warm-ups are skipped soon after the last
 * contact.
 */
#include "net/shopclient.h"

ShopClient::ShopClient(const QString &baseUrl, Clock *clock, QObject *parent)
    : Shop(parent)
    , mHttp(new HttpClient(baseUrl, this))
    , mClock(clock)
{ }

void ShopClient::send(ShopCall *call, const QByteArray &body)
{
    mLastContact = mClock->now();
    call->carry(mHttp->post(call->path(), body));
}

void ShopClient::keepConnectionWarm()
{
    // Before any contact mLastContact is empty, so the connection is opened.
    if (requestsInFlight() > 0 || (mLastContact && mClock->now() - *mLastContact < kWarmIntervalMs))
        return;
    mLastContact = mClock->now();
    mHttp->openConnection();
}
