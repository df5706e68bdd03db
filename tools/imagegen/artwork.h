#pragma once

#include <QImage>

// Every picture of the storefront, drawn at its final pixel size times
// `scale` (1, or 2 for the pictures of scaled screens). Each function returns
// a premultiplied ARGB image with a transparent background unless the
// picture has a background of its own.
namespace Artwork {

// Background artwork of the right-hand picture box, 605 x 754.
QImage background(int scale = 1);

// Product banner: icon at the left and "Plantrix" beside it, 462 x 93.
QImage productBanner(int scale = 1);

// Grey line icons of the six selling points, 80 x 80; index 1 to 6.
QImage sellingPoint(int index, int scale = 1);

// Brand word mark "Vorlane" with its symbol, 190 x 32.
QImage brandMark(int scale = 1);

// Product icon on a light rounded square, 400 x 400.
QImage productSquare(int scale = 1);

// The bare product icon (rounded tile, transparent corners), size x size.
QImage productIcon(int size);

// White line icons for the blue buttons.
QImage headset(int scale = 1); // 33 x 32
QImage orderSheet(int scale = 1); // 32 x 32

// Payment service marks for the white payment buttons, 32 x 32.
QImage wechatPay(int scale = 1);
QImage alipay(int scale = 1);

} // namespace Artwork
