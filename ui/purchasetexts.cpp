/*
 * Builds the buyer's price and failure wording without keeping any state. Prices nest: priceText
 * calls amountText, which picks the yuan figure and has yuanAmountText put the currency marks
 * around it.
 */
#include "ui/purchasetexts.h"

namespace {

const QString kPermanent = QStringLiteral(" / 永久激活");

// With a coupon the figure is worked out from the fen; otherwise the shop's string passes through
// unparsed.
QString yuanShown(const AmountDue &amount)
{
    return amount.coupon ? Money::yuanText(amount.fen) : amount.priceText;
}

} // namespace

OrderInfo OrderInfo::of(const ShopApi::Edition &edition, const AmountDue &amount)
{
    return {edition.name, edition.name + QStringLiteral(" 软件下载"), priceText(amount)};
}

QString priceText(const AmountDue &amount)
{
    return amountText(amount) + kPermanent;
}

QString amountText(const AmountDue &amount)
{
    return yuanAmountText(yuanShown(amount));
}

QString yuanAmountText(const QString &yuan)
{
    return QStringLiteral("￥") + yuan + QStringLiteral("元");
}

namespace PurchaseTexts {

QString refusalMessage(const QString &serverMessage)
{
    // Trimming only decides emptiness: blanks alone get the fallback, other text keeps its spaces.
    return serverMessage.trimmed().isEmpty() ? kUnreadableAnswer : serverMessage;
}

QString failureMessage(Checkout::Action action, HttpFailure cause)
{
    QString what;
    // Without a default label, compilers that check enum switches can warn when a new action has
    // no text here.
    switch (action) {
    case Checkout::Action::Order:
        what = QStringLiteral("下单失败");
        break;
    case Checkout::Action::AlipayCode:
        what = QStringLiteral("获取支付宝二维码失败");
        break;
    case Checkout::Action::SwitchMethod:
        what = QStringLiteral("切换支付方式失败");
        break;
    case Checkout::Action::OrderList:
        what = QStringLiteral("获取订单失败");
        break;
    case Checkout::Action::Catalogue:
    case Checkout::Action::PaymentState:
    case Checkout::Action::DeleteOrder:
        return QString();
    }
    // Every cause but TimedOut reads as a connection failure.
    const QString why = cause == HttpFailure::TimedOut ? QStringLiteral("服务器长时间没有应答")
                                                       : QStringLiteral("网络连接失败");
    return what + QStringLiteral("：") + why + QStringLiteral("，请检查网络后重试。");
}

} // namespace PurchaseTexts
