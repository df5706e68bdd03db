#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

#include "net/clock.h"
#include "net/httpclient.h"
#include "net/shop.h"
#include "net/shopapi.h"

// The real shop, over HTTP: every request goes out through one HttpClient
// with the body ShopApi builds, carried by the call it returns.
//
// A new endpoint: its path and body in ShopApi, a reader in ShopApi when its
// answer carries data, a call class and a request function in shop.h.
class ShopClient : public Shop
{
    Q_OBJECT

public:
    // `clock` times the warm connection; it must outlive the client.
    explicit ShopClient(
        const QString &baseUrl, Clock *clock = Clock::system(), QObject *parent = nullptr);

    // Has a connection to the shop opened now, so that the buyer's next
    // request finds it ready; for the start and for the moments a buyer is
    // about to order after reading the page for a while (an idle connection
    // is closed by the shop's side after a time). Does nothing while a
    // request is in flight or when the shop was contacted less than
    // kWarmIntervalMs ago: the connection is open then.
    void keepConnectionWarm() override;
    static constexpr int kWarmIntervalMs = 2000;

    // Calls sent and not ended yet (answered, failed or cancelled).
    int requestsInFlight() const { return int(callsInFlight().size()); }

    HttpClient *http() const { return mHttp; }

protected:
    void send(ShopCall *call, const QByteArray &body) override;

private:
    HttpClient *mHttp;
    Clock *mClock;
    // When the shop was last contacted (a request or an opening), on mClock.
    std::optional<qint64> mLastContact;
};
