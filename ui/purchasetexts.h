#pragma once

#include <QString>

#include "checkout/checkout.h"
#include "checkout/amountdue.h"
#include "net/httpclient.h"
#include "net/shopapi.h"

// The words the buyer reads about the purchase: box titles and messages,
// prices and amounts. The checkout reports what happened; these say it.

// The payment panel's texts for the edition being bought.
struct OrderInfo
{
    QString version; // the edition's name
    QString instructions; // installation note
    QString price; // amount due, with what it buys

    static OrderInfo of(const ShopApi::Edition &edition, const AmountDue &amount);
};

// The amount alone, "￥<price>元": the one place amounts are written.
// Without the coupon the price is the shop's text as sent; with it, the
// amount due in yuan, exact to the fen.
QString amountText(const AmountDue &amount);
// "￥<yuan>元" for an amount the shop wrote in yuan (an order's total).
QString yuanAmountText(const QString &yuan);
// "￥<price>元 / 永久激活": the amount with what it buys.
QString priceText(const AmountDue &amount);

namespace PurchaseTexts {

inline const QString kWarningTitle = QStringLiteral("错误信息"); // the shop refused
inline const QString kNetworkTitle = QStringLiteral("网络错误"); // a request failed
inline const QString kHintTitle = QStringLiteral("提示"); // the buyer's input is wrong
inline const QString kMobileHint = QStringLiteral("请输入正确的11位手机号码");
// Told for an answer that is not a readable envelope, or a refusal without a
// message.
inline const QString kUnreadableAnswer = QStringLiteral("服务器返回了无法识别的内容，请稍后再试。");

// A refusal's message: the server's text, or kUnreadableAnswer for none.
QString refusalMessage(const QString &serverMessage);
// What failed and why, e.g. "下单失败：网络连接失败，请检查网络后重试。"; empty
// for what is not told.
QString failureMessage(Checkout::Action action, HttpFailure cause);

} // namespace PurchaseTexts
