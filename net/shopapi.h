#pragma once

#include <QByteArray>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

#include "net/money.h"

// The shop server's JSON interface: endpoint paths, request bodies and the
// readers of its answers. Everything here is a pure function of its inputs;
// ShopClient (shopclient.h) sends the bodies; each call (shop.h) reads its
// answer.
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
// The payment method, as the shop numbers it in "price_type".
enum PriceType : int { WxPayType = 1, AliPayType = 2 };
inline constexpr int kPaidState = 2;
// goods_id ordered when no edition of the catalogue matches the selection.
inline constexpr int kDefaultGoodsId = 3;
inline const QString kQrPrefix = QStringLiteral("data:png;base64,");

// The coupon offered when the main window is first closed. While it is
// granted, orders and payments carry "tag": tag and the price shown is
// amount yuan lower; the offer names the same amount.
struct Coupon
{
    int tag;
    int amount; // yuan
};
inline constexpr Coupon kCoupon {10, 10};

// --- Request bodies (QJsonDocument::toJson, indented, keys sorted) ---
QByteArray lockOrderBody(int goodsId, const QString &mobile, bool coupon);
QByteArray wxPayBody(std::optional<int> goodsId, const QString &mobile, bool coupon);
QByteArray zfbPayBody(const QString &orderSn, bool coupon);
QByteArray checkPriceTypeBody(const QString &orderSn, PriceType priceType);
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
    QString price; // as sent: the text of a decimal number
    // The price in fen, read once from `price` when the catalogue arrives;
    // empty when that is not a number.
    std::optional<Money::Fen> priceFen;

    // An edition as the catalogue gives it: its price read into fen here,
    // once.
    static Edition of(int goodsId, const QString &name, const QString &price);
};

// The editions of a goodsList: its object elements, in order; other elements
// are skipped.
QList<Edition> readEditions(const QJsonArray &goodsList);

// The first edition called `name` exactly (case and blanks count).
std::optional<Edition> findEdition(const QList<Edition> &editions, const QString &name);

// data of /Index/Index. `editions` is empty when goodsList is not an array.
struct Catalogue
{
    std::optional<QList<Edition>> editions;
};
// Empty when `data` is not an object.
std::optional<Catalogue> readCatalogue(const QJsonValue &data);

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

// One element of the /Index/orderList data.
struct OrderRow
{
    QString orderSn;
    QString mobile;
    QString goodsName;
    QString payTime;
    QString totalPrice;
    QString orderState;
    QString annexUrl; // not shown: the address "下载" opens
};

// The members of an order row with their JSON keys, in the order of the
// order history's columns (the last column holds the buttons).
struct OrderField
{
    const char *key;
    QString OrderRow::*member;
};
inline constexpr OrderField kOrderFields[] = {{"order_sn", &OrderRow::orderSn},
    {"mobile", &OrderRow::mobile}, {"goods_name", &OrderRow::goodsName},
    {"pay_time", &OrderRow::payTime}, {"total_price", &OrderRow::totalPrice},
    {"order_state", &OrderRow::orderState}, {"annex_url", &OrderRow::annexUrl}};
// Each member must be a JSON string; anything else reads as empty text, and
// an element that is not an object as a row of empty texts.
OrderRow readOrderRow(const QJsonValue &element);
QList<OrderRow> readOrderRows(const QJsonValue &data);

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

} // namespace ShopApi

Q_DECLARE_METATYPE(ShopApi::PriceType)
