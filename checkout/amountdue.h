#pragma once

#include <QString>

#include "net/money.h"
#include "net/shopapi.h"

// What the buyer is asked to pay for an edition.
struct AmountDue
{
    // The catalogue's price, as the shop sent it.
    QString priceText;
    // The coupon is taken off.
    bool coupon = false;
    // What is due: the price less the coupon when it applies. A price text
    // that is not a number counts as 0.
    Money::Fen fen = 0;

    static AmountDue of(const ShopApi::Edition &edition, bool coupon);
};
