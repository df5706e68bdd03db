#include "net/shopapi.h"

#include <QJsonDocument>
#include <QVariant>

#include <cmath>

namespace ShopApi {

namespace {

QByteArray serialise(const QJsonObject &object)
{
    return QJsonDocument(object).toJson();
}

void addCouponTag(QJsonObject &object, bool coupon)
{
    if (coupon)
        object.insert(QStringLiteral("tag"), kCoupon.tag);
}

// An order number sent as a JSON number, as text. The parser keeps an integer
// that fits 64 bits as one, and the variant gives its exact digits; going
// through a double would change the last digits of 17- to 19-digit numbers.
// A double that holds an integer prints as its digits too, not in the
// exponent form ("2024061512345678", not "2.024061512345678e+15").
QString numberText(const QJsonValue &number)
{
    const QVariant variant = number.toVariant();
    if (variant.userType() != QMetaType::Double)
        return variant.toString();
    constexpr double kExactIntegerLimit = 9007199254740992.0; // 2^53
    const double value = variant.toDouble();
    if (std::floor(value) == value && std::fabs(value) < kExactIntegerLimit)
        return QString::number(static_cast<qint64>(value));
    return variant.toString();
}

} // namespace

QByteArray lockOrderBody(int goodsId, const QString &mobile, bool coupon)
{
    QJsonObject body;
    body.insert(QStringLiteral("goods_id"), goodsId);
    body.insert(QStringLiteral("mobile"), mobile);
    addCouponTag(body, coupon);
    return serialise(body);
}

QByteArray wxPayBody(std::optional<int> goodsId, const QString &mobile, bool coupon)
{
    QJsonObject body;
    if (goodsId)
        body.insert(QStringLiteral("goods_id"), *goodsId);
    body.insert(QStringLiteral("mobile"), mobile);
    body.insert(QStringLiteral("price_type"), WxPayType);
    addCouponTag(body, coupon);
    return serialise(body);
}

QByteArray zfbPayBody(const QString &orderSn, bool coupon)
{
    QJsonObject body;
    body.insert(QStringLiteral("order_sn"), orderSn);
    addCouponTag(body, coupon);
    return serialise(body);
}

QByteArray checkPriceTypeBody(const QString &orderSn, PriceType priceType)
{
    QJsonObject body;
    body.insert(QStringLiteral("order_sn"), orderSn);
    body.insert(QStringLiteral("price_type"), priceType);
    return serialise(body);
}

QByteArray isPayBody(const QString &orderSn)
{
    QJsonObject body;
    body.insert(QStringLiteral("order_sn"), orderSn);
    return serialise(body);
}

QByteArray orderListBody(const QString &mobile)
{
    QJsonObject body;
    body.insert(QStringLiteral("mobile"), mobile);
    return serialise(body);
}

QByteArray deleteOrderBody(const QString &orderSn)
{
    QJsonObject body;
    body.insert(QStringLiteral("order_sn"), orderSn);
    return serialise(body);
}

int intOf(const QJsonValue &value)
{
    return value.isDouble() ? value.toInt(0) : 0;
}

QString textOf(const QJsonValue &value)
{
    return value.isString() ? value.toString() : QString();
}

QJsonObject parseEnvelope(const QByteArray &body, bool *invalidJson)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (invalidJson)
        *invalidJson = document.isNull();
    return document.isObject() ? document.object() : QJsonObject();
}

int codeOf(const QJsonObject &envelope)
{
    return intOf(envelope.value(QStringLiteral("code")));
}

QString messageOf(const QJsonObject &envelope)
{
    return textOf(envelope.value(QStringLiteral("message")));
}

QList<Edition> readEditions(const QJsonArray &goodsList)
{
    QList<Edition> editions;
    for (const QJsonValue &element : goodsList) {
        if (!element.isObject())
            continue;
        const QJsonObject entry = element.toObject();
        editions.append({intOf(entry.value(QStringLiteral("goods_id"))),
            textOf(entry.value(QStringLiteral("goods_name"))),
            textOf(entry.value(QStringLiteral("price")))});
    }
    return editions;
}

std::optional<Edition> findEdition(const QList<Edition> &editions, const QString &name)
{
    for (const Edition &edition : editions) {
        if (edition.name == name)
            return edition;
    }
    return std::nullopt;
}

std::optional<Catalogue> readCatalogue(const QJsonValue &data)
{
    if (!data.isObject())
        return std::nullopt;
    Catalogue catalogue;
    const QJsonValue goodsList = data.toObject().value(QStringLiteral("goodsList"));
    if (goodsList.isArray())
        catalogue.editions = readEditions(goodsList.toArray());
    return catalogue;
}

std::optional<Payment> readPayment(const QJsonValue &data)
{
    if (!data.isObject())
        return std::nullopt;
    const QJsonObject object = data.toObject();
    const QJsonValue orderSn = object.value(QStringLiteral("order_sn"));
    Payment payment;
    payment.orderSn = orderSn.isDouble() ? numberText(orderSn) : orderSn.toVariant().toString();
    payment.qrText = stripQrPrefix(textOf(object.value(QStringLiteral("erweima"))));
    return payment;
}

bool isPaid(const QJsonValue &data)
{
    return data.isDouble() && data.toDouble() == kPaidState;
}

OrderRow readOrderRow(const QJsonValue &element)
{
    const QJsonObject object = element.toObject();
    OrderRow row;
    for (const OrderField &field : kOrderFields)
        row.*field.member = textOf(object.value(QLatin1String(field.key)));
    return row;
}

QList<OrderRow> readOrderRows(const QJsonValue &data)
{
    QList<OrderRow> rows;
    const QJsonArray elements = data.toArray();
    for (const QJsonValue &element : elements)
        rows.append(readOrderRow(element));
    return rows;
}

QString stripQrPrefix(const QString &erweima)
{
    return QString(erweima).remove(kQrPrefix, Qt::CaseSensitive);
}

QImage decodeQr(const QString &qrText)
{
    return QImage::fromData(QByteArray::fromBase64(qrText.toUtf8()));
}

} // namespace ShopApi
