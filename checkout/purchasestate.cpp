/*
 * Moves the held order, its edition and its two QR codes together, so that a code or edition never
 * outlives a change of order number.
 */
#include "checkout/purchasestate.h"

using ShopApi::PriceType;

const QString &PurchaseState::qrCode(PriceType method) const
{
    return method == ShopApi::AliPayType ? mAliQrCode : mWxQrCode;
}

bool PurchaseState::wxPayFailed()
{
    // The shop's terms: a buyer whose WeChat Pay order failed is owed the
    // coupon, and every later order and payment carries its tag.
    mCouponUsed = true;
    // After a press the budget is 1: the first failure returns true, the next false.
    if (mReorderBudget <= 0)
        return false;
    --mReorderBudget;
    return true;
}

bool PurchaseState::isStale(PriceType method, const ShopApi::Payment &payment) const
{
    return method == ShopApi::AliPayType && payment.orderSn != mOrderNo;
}

void PurchaseState::takePayment(PriceType method, const ShopApi::Payment &payment)
{
    // An answer for the same order keeps the other method's code.
    if (payment.orderSn != mOrderNo)
        newOrder(payment.orderSn);
    (method == ShopApi::AliPayType ? mAliQrCode : mWxQrCode) = payment.qrText;
}

void PurchaseState::takeOrder(
    const ShopApi::Payment &payment, const std::optional<ShopApi::Edition> &edition)
{
    takePayment(ShopApi::WxPayType, payment);
    // Set last, because takePayment may call newOrder, which clears the edition.
    mEdition = edition;
}

void PurchaseState::newOrder(const QString &orderSn)
{
    mOrderNo = orderSn;
    mEdition.reset();
    forgetCodes();
}

void PurchaseState::paid()
{
    mOrderNo.clear();
    mEdition.reset();
    forgetCodes();
}

void PurchaseState::forgetCodes()
{
    mWxQrCode.clear();
    mAliQrCode.clear();
}
