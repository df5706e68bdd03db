#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The editions the sandbox sells. Amounts are kept in fen (1/100 yuan) so
// that the coupon arithmetic is exact; the Shop API carries them as decimal
// strings.
namespace catalogue {

struct Edition
{
    std::int64_t goodsId;
    std::string name;
    std::int64_t priceFen;
};

// The "tag" value that asks for the coupon, and what it takes off.
inline constexpr std::int64_t kCouponTag = 10;
inline constexpr std::int64_t kCouponFen = 1000;

const std::vector<Edition> &editions();
// nullptr when no edition has this goods_id.
const Edition *find(std::int64_t goodsId);

// 19900 -> "199", 9990 -> "99.90"
std::string yuan(std::int64_t fen);

} // namespace catalogue
