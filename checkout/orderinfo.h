#pragma once

#include <QString>

#include "net/shopapi.h"

// The payment panel's texts for the edition being bought.
struct OrderInfo
{
    QString version; // the edition's name
    QString instructions; // installation note
    QString price; // amount due

    static OrderInfo of(const ShopApi::Edition &edition, bool coupon);
};

// "￥<price>元 / 永久激活", the price as the shop sent it. With the coupon
// the price is read as a number (0 when it is none) less the coupon's amount,
// written with at most six significant digits.
QString priceText(const QString &price, bool coupon);

// The amount alone ("￥<price>元") from a price text made by priceText.
QString amountText(const QString &priceText);
