#include "checkout/amountdue.h"

AmountDue AmountDue::of(const ShopApi::Edition &edition, bool coupon)
{
    // The price was read into fen once, when the catalogue came; a text that
    // is not a number counts as 0.
    Money::Fen fen = edition.priceFen.value_or(0);
    if (coupon)
        fen -= Money::Fen(ShopApi::kCoupon.amount) * 100;
    return {edition.price, coupon, fen};
}
