#include "net/shopapi.h"

#include <QBuffer>
#include <QImageReader>
#include <QJsonDocument>
#include <QSet>
#include <QVector>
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

// Reads the JSON string that starts at `pos` (just past its opening quote),
// leaves `pos` past its closing quote and returns its text; escapes are
// decoded so that two spellings of one name compare equal.
QString readJsonString(const QByteArray &json, int &pos)
{
    QString text;
    QByteArray run;
    const auto flush = [&] {
        text += QString::fromUtf8(run);
        run.clear();
    };
    while (pos < json.size()) {
        const char c = json.at(pos++);
        if (c == '"')
            break;
        if (c != '\\' || pos >= json.size()) {
            run.append(c);
            continue;
        }
        flush();
        const char escaped = json.at(pos++);
        if (escaped == 'u') {
            text += QChar(json.mid(pos, 4).toUShort(nullptr, 16));
            pos += 4;
        } else {
            static const QByteArray from("bfnrt"), to("\b\f\n\r\t");
            const int index = from.indexOf(escaped);
            text += QLatin1Char(index >= 0 ? to.at(index) : escaped);
        }
    }
    flush();
    return text;
}

// Qt 5.15's JSON parser loses (never frees) an array or object value when a
// later member of the same object has the same name. A server could leak the
// buyer's memory with every answer that way, so such answers are not parsed.
// Deeper nesting than Qt parses is left to Qt, which refuses it. (A Qt
// without the fault still gets these answers refused: docs/qt-internals.md.)
bool repeatsNameOfContainer(const QByteArray &json)
{
    constexpr int kQtNestingLimit = 1024;
    struct Level
    {
        bool object = false;
        bool atName = false;
        QString name;
        QSet<QString> containerNames;
    };
    QVector<Level> levels;
    int pos = 0;
    while (pos < json.size()) {
        const char c = json.at(pos++);
        if (c == '"') {
            const QString text = readJsonString(json, pos);
            if (!levels.isEmpty() && levels.last().object && levels.last().atName) {
                if (levels.last().containerNames.contains(text))
                    return true;
                levels.last().name = text;
                levels.last().atName = false;
            }
        } else if (c == '{' || c == '[') {
            if (levels.size() >= kQtNestingLimit)
                return false;
            if (!levels.isEmpty() && levels.last().object)
                levels.last().containerNames.insert(levels.last().name);
            Level level;
            level.object = c == '{';
            level.atName = level.object;
            levels.append(level);
        } else if (c == '}' || c == ']') {
            if (!levels.isEmpty())
                levels.removeLast();
        } else if (c == ',' && !levels.isEmpty()) {
            levels.last().atName = levels.last().object;
        }
    }
    return false;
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
    const QJsonDocument document
        = repeatsNameOfContainer(body) ? QJsonDocument() : QJsonDocument::fromJson(body);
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

Edition Edition::of(int goodsId, const QString &name, const QString &price)
{
    return {goodsId, name, price, Money::fromYuanText(price)};
}

QList<Edition> readEditions(const QJsonArray &goodsList)
{
    QList<Edition> editions;
    for (const QJsonValue &element : goodsList) {
        if (!element.isObject())
            continue;
        const QJsonObject entry = element.toObject();
        editions.append(Edition::of(intOf(entry.value(QStringLiteral("goods_id"))),
            textOf(entry.value(QStringLiteral("goods_name"))),
            textOf(entry.value(QStringLiteral("price")))));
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
    QByteArray bytes = QByteArray::fromBase64(qrText.toUtf8());
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kMaxQrSide || size.height() > kMaxQrSide)
        return QImage();
    return reader.read();
}

} // namespace ShopApi
