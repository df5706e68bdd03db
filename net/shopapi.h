#pragma once

#include <QByteArray>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The shop server's JSON interface: endpoint paths, request bodies and the
// readers of its answers. Everything here is a pure function of its inputs.
namespace ShopApi {

namespace Path {
inline const QString Index = QStringLiteral("/Index/Index");
inline const QString LockOrder = QStringLiteral("/Index/lockOrder");
inline const QString WxPay = QStringLiteral("/Wxpay/wxPay");
inline const QString ZfbPay = QStringLiteral("/Zfbpay/zfbPay");
inline const QString CheckPriceType = QStringLiteral("/Index/checkPriceType");
inline const QString IsPay = QStringLiteral("/Index/isPay");
inline const QString OrderList = QStringLiteral("/Index/orderList");
inline const QString DeleteOrder = QStringLiteral("/Index/deleteOrder");
} // namespace Path

enum Code : int { Success = 200, GoToWxPay = 10 };
enum PriceType : int { WxPayType = 1, AliPayType = 2 };
inline constexpr int kCouponTag = 10;
inline constexpr int kPaidState = 2;
// goods_id ordered when no edition of the catalogue matches the selection.
inline constexpr int kDefaultGoodsId = 3;
inline const QString kQrPrefix = QStringLiteral("data:png;base64,");

// --- Request bodies (QJsonDocument::toJson, indented, keys sorted) ---
QByteArray lockOrderBody(int goodsId, const QString &mobile, bool coupon);
QByteArray wxPayBody(std::optional<int> goodsId, const QString &mobile, bool coupon);
QByteArray zfbPayBody(const QString &orderSn, bool coupon);
QByteArray checkPriceTypeBody(const QString &orderSn, int priceType);
QByteArray isPayBody(const QString &orderSn);
QByteArray orderListBody(const QString &mobile);
QByteArray deleteOrderBody(const QString &orderSn);

// --- Field readers: a missing member or one of another type reads as the
// default (0, empty text, empty array or object). ---
int intOf(const QJsonValue &value);
QString textOf(const QJsonValue &value);

// The answer's top-level object; an empty object when the bytes are not JSON
// or hold something else than an object. `invalidJson` tells the first case.
// An object that repeats the name of an array or object member counts as not
// JSON: Qt's parser would leak the earlier value.
QJsonObject parseEnvelope(const QByteArray &body, bool *invalidJson = nullptr);
int codeOf(const QJsonObject &envelope);
QString messageOf(const QJsonObject &envelope);

// One edition of the catalogue's goodsList.
struct Edition
{
    int goodsId = 0;
    QString name;
    QString price;
};

// The first object in `goods` whose goods_name equals `name` exactly.
std::optional<Edition> findEdition(const QJsonArray &goods, const QString &name);

// goods_name of every object element of `goodsList`, in order; other
// elements are skipped.
QStringList editionNames(const QJsonArray &goodsList);

// data of a /Wxpay/wxPay or /Zfbpay/zfbPay answer.
struct Payment
{
    QString orderSn;
    QString qrText; // Base64 text of the QR image, prefix removed
};
// Empty when `data` is not an object.
std::optional<Payment> readPayment(const QJsonValue &data);

// data of /Index/isPay: only the JSON number 2 means paid.
bool isPaid(const QJsonValue &data);

inline constexpr int kOrderRowFields = 7;
// order_sn, mobile, goods_name, pay_time, total_price, order_state, annex_url
QStringList readOrderRow(const QJsonValue &element);
QList<QStringList> readOrderRows(const QJsonValue &data);

// Removes every "data:png;base64," from an erweima value.
QString stripQrPrefix(const QString &erweima);
// No QR code needs more pixels a side than this. A picture's size is read
// from its header before anything is decoded, so a small file that claims a
// huge picture costs nothing.
inline constexpr int kMaxQrSide = 2048;
// Decodes a stored QR text (Base64, characters outside the alphabet skipped)
// into an image; a null image when the data is not a picture or the picture
// is larger than kMaxQrSide either way.
QImage decodeQr(const QString &qrText);

// "￥<price>元 / 永久激活"; with the coupon the price is lowered by 10.
QString priceText(const QString &price, bool coupon);

} // namespace ShopApi
