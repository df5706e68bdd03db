#pragma once

#include <QString>

#include <optional>

#include "net/shopapi.h"

// What the storefront holds of the buyer's purchase: the order on screen with
// the QR codes fetched for it, the number the last order was placed with,
// whether the coupon is granted, and whether a failed WeChat Pay request may
// still place the order again by itself. Which event changes what is decided
// here, in the named transitions; Checkout applies them and reports the
// outcome, which the main window shows.
class PurchaseState
{
public:
    // The order being paid; empty when none is held (nothing to poll).
    const QString &orderNo() const { return mOrderNo; }
    // The telephone number of the last order placed.
    const QString &mobile() const { return mMobile; }
    // The QR code fetched for the order held, as Base64 text; empty when
    // none was fetched for that method.
    const QString &qrCode(ShopApi::PriceType method) const;
    // The edition the order held was placed for; empty when none matched.
    const std::optional<ShopApi::Edition> &edition() const { return mEdition; }
    bool couponGranted() const { return mCouponUsed; }

    // The buyer asked for an order (buy button or closing offer): one
    // automatic re-placement is allowed from now on.
    void buyPressed() { mReorderBudget = 1; }
    // An order went out for `mobile`.
    void orderPlaced(const QString &mobile) { mMobile = mobile; }
    // A WeChat Pay request failed. The coupon is granted; true when the order
    // may be placed once more (once per press, so a shop that fails every
    // WeChat Pay request is not asked for orders without end).
    bool wxPayFailed();
    void grantCoupon() { mCouponUsed = true; }

    // True for an Alipay answer whose order is not the one held: it was asked
    // for an order no longer on screen and must change nothing.
    bool isStale(ShopApi::PriceType method, const ShopApi::Payment &payment) const;
    // A payment answer: holds its order (newOrder when it is another one) and
    // keeps its code for `method`.
    void takePayment(ShopApi::PriceType method, const ShopApi::Payment &payment);
    // A WeChat Pay answer: its order was placed for `edition`.
    void takeOrder(const ShopApi::Payment &payment, const std::optional<ShopApi::Edition> &edition);

    // Holds `orderSn`; the codes kept belong to the order held before and go.
    void newOrder(const QString &orderSn);
    // The order held is paid: no order, no codes; polling stops.
    void paid();
    // The codes kept go; the order stays held, so polling goes on. For
    // "返回重选", and for the order the closing offer withdrew, whose number
    // stays until the next payment answer replaces it.
    void forgetCodes();

private:
    QString mOrderNo;
    QString mMobile;
    QString mWxQrCode;
    QString mAliQrCode;
    std::optional<ShopApi::Edition> mEdition;
    bool mCouponUsed = false;
    int mReorderBudget = 0;
};
