/*
 * Builds the payment panel's texts; priceText and amountText share one suffix constant, so the
 * second can strip exactly what the first appended.
 */
#include "checkout/orderinfo.h"

namespace {

const QString kPermanent = QStringLiteral(" / 永久激活");

} // namespace

OrderInfo OrderInfo::of(const ShopApi::Edition &edition, bool coupon)
{
    return {
        edition.name, edition.name + QStringLiteral(" 软件下载"), priceText(edition.price, coupon)};
}

QString priceText(const QString &price, bool coupon)
{
    QString amount = price;
    if (coupon) {
        bool ok = false;
        double value = price.toDouble(&ok);
        if (!ok)
            value = 0.0;
        // Trailing zeros are dropped and longer results rounded: 1234.567 becomes "1234.57".
        amount = QString::number(value - ShopApi::kCoupon.amount, 'g', 6);
    }
    return QStringLiteral("￥") + amount + QStringLiteral("元") + kPermanent;
}

QString amountText(const QString &priceText)
{
    // A text without the suffix comes back unchanged.
    return priceText.endsWith(kPermanent) ? priceText.chopped(kPermanent.size()) : priceText;
}
