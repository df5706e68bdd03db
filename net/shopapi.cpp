#include "shopapi.h"

#include <QBuffer>
#include <QImageReader>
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
        object.insert(QStringLiteral("tag"), kCouponTag);
}

// Integral JSON numbers print as their digits ("2024061512345678"), not in
// the exponent form a double would take.
QString numberText(double value)
{
    constexpr double kExactIntegerLimit = 9007199254740992.0; // 2^53
    if (std::floor(value) == value && std::fabs(value) < kExactIntegerLimit)
        return QString::number(static_cast<qint64>(value));
    return QVariant(value).toString();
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

QByteArray checkPriceTypeBody(const QString &orderSn, int priceType)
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

std::optional<Edition> findEdition(const QJsonArray &goods, const QString &name)
{
    for (const QJsonValue &element : goods) {
        if (!element.isObject())
            continue;
        const QJsonObject entry = element.toObject();
        if (textOf(entry.value(QStringLiteral("goods_name"))) != name)
            continue;
        return Edition {intOf(entry.value(QStringLiteral("goods_id"))),
            textOf(entry.value(QStringLiteral("goods_name"))),
            textOf(entry.value(QStringLiteral("price")))};
    }
    return std::nullopt;
}

QStringList editionNames(const QJsonArray &goodsList)
{
    QStringList names;
    for (const QJsonValue &element : goodsList) {
        if (element.isObject())
            names.append(textOf(element.toObject().value(QStringLiteral("goods_name"))));
    }
    return names;
}

std::optional<Payment> readPayment(const QJsonValue &data)
{
    if (!data.isObject())
        return std::nullopt;
    const QJsonObject object = data.toObject();
    const QJsonValue orderSn = object.value(QStringLiteral("order_sn"));
    Payment payment;
    payment.orderSn
        = orderSn.isDouble() ? numberText(orderSn.toDouble()) : orderSn.toVariant().toString();
    payment.qrText = stripQrPrefix(textOf(object.value(QStringLiteral("erweima"))));
    return payment;
}

bool isPaid(const QJsonValue &data)
{
    return data.isDouble() && data.toDouble() == kPaidState;
}

QStringList readOrderRow(const QJsonValue &element)
{
    static const char *const keys[kOrderRowFields] = {
        "order_sn", "mobile", "goods_name", "pay_time", "total_price", "order_state", "annex_url"};
    const QJsonObject object = element.toObject();
    QStringList row;
    for (const char *key : keys)
        row.append(textOf(object.value(QLatin1String(key))));
    return row;
}

QList<QStringList> readOrderRows(const QJsonValue &data)
{
    QList<QStringList> rows;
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
    QByteArray bytes = QByteArray::fromBase64(qrText.toUtf8());
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kMaxQrSide || size.height() > kMaxQrSide)
        return QImage();
    return reader.read();
}

QString priceText(const QString &price, bool coupon)
{
    QString amount = price;
    if (coupon) {
        bool ok = false;
        double value = price.toDouble(&ok);
        if (!ok)
            value = 0.0;
        amount = QString::number(value - 10.0, 'g', 6);
    }
    return QStringLiteral("￥") + amount + QStringLiteral("元 / 永久激活");
}

} // namespace ShopApi
