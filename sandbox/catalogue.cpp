#include "catalogue.h"

#include <cstdio>
#include <cstdlib>

namespace catalogue {

const std::vector<Edition> &editions()
{
    // goods_id 3 is the edition the storefront orders when its selection
    // names no edition, so it must exist.
    static const std::vector<Edition> list {
        {1, "Plantrix 标准版", 9990},
        {2, "Plantrix 专业版", 19900},
        {3, "Plantrix 旗舰版", 39900},
    };
    return list;
}

const Edition *find(std::int64_t goodsId)
{
    for (const Edition &edition : editions()) {
        if (edition.goodsId == goodsId)
            return &edition;
    }
    return nullptr;
}

std::string yuan(std::int64_t fen)
{
    const long long whole = std::llabs(fen) / 100;
    const long long cents = std::llabs(fen) % 100;
    char text[32];
    if (cents == 0)
        std::snprintf(text, sizeof text, "%s%lld", fen < 0 ? "-" : "", whole);
    else
        std::snprintf(text, sizeof text, "%s%lld.%02lld", fen < 0 ? "-" : "", whole, cents);
    return text;
}

} // namespace catalogue
