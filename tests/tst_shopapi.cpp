/*
 * Pins the ShopApi request bodies, the readers that turn answers into values, and the price texts
 * built from an edition. Expected values and inputs sit in tables: a slot ending in `_data` fills
 * rows, then its namesake runs once per row and fetches the columns by name. Most JSON inputs are
 * written as text and parsed by `jsonValue` or `jsonArray`, while envelope bodies go to
 * `parseEnvelope` as raw bytes. Pictures are drawn or generated in memory, encoded as PNG and
 * Base64, and decoded again. The tests share no state, so each can run alone.
 */
#include <QBuffer>
#include <QImage>
#include <QJsonDocument>
#include <QtTest>

#include "hostileinput.h"
#include "net/shopapi.h"
#include "ui/purchasetexts.h"

#include <optional>

using namespace ShopApi;

namespace {

// The JSON value of `text`, which may be any JSON value, not only a document.
QJsonValue jsonValue(const QByteArray &text)
{
    QJsonParseError error;
    // The parser is handed an array because a QJsonDocument holds an array or an object at its top
    // level. `2` is parsed as `[2]`, and the first element is then the number 2.
    const QJsonDocument document = QJsonDocument::fromJson("[" + text + "]", &error);
    // A typo in a test input has to stop the run. Parsed as null instead, it could satisfy the
    // rows that expect empty or default results.
    if (error.error != QJsonParseError::NoError)
        qFatal("bad test JSON: %s", text.constData());
    return document.array().first();
}

// An order row's texts in column order.
QStringList cells(const OrderRow &row)
{
    QStringList texts;
    // `field.member` is a pointer to member, so the order of `kOrderFields` alone decides the
    // order of the texts. The lists in `orderRow_data` must follow it.
    for (const OrderField &field : kOrderFields)
        texts.append(row.*field.member);
    return texts;
}

// Taken from a default OrderRow instead of a written-out list, so its length follows
// `kOrderFields` when a column is added.
QStringList emptyRow()
{
    return cells(OrderRow());
}

QJsonArray jsonArray(const QByteArray &text)
{
    // `toArray` returns an empty array for any other JSON value, so an input that isn't an array
    // would reach the reader as an empty list.
    return jsonValue(text).toArray();
}

// A QR-like black and white pattern as PNG bytes.
QImage samplePicture()
{
    // The format matters to the callers: they convert the decoded picture to RGB32 before
    // comparing, and QImage's comparison also takes the format into account.
    QImage image(29, 29, QImage::Format_RGB32);
    // A new QImage has uninitialised pixels, and the loop below sets only the black ones.
    image.fill(Qt::white);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // The corner of 7 by 7 pixels is solid black; elsewhere the remainder decides. At x =
            // 8, y = 3 the sum is 65, so the pixel is black; at x = 8, y = 0 it is 56, remainder
            // 1, so it stays white.
            if ((x * 7 + y * 3) % 5 == 0 || (x < 7 && y < 7))
                image.setPixel(x, y, qRgb(0, 0, 0));
        }
    }
    return image;
}

QByteArray pngOf(const QImage &image)
{
    QByteArray bytes;
    // The buffer writes straight into `bytes`, which is declared first so that it outlives the
    // buffer. PNG is lossless, which is why the tests may compare decoded pixels exactly.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Base64 text broken into lines the way mail and some servers wrap it.
QByteArray wrapped(const QByteArray &base64, int width, const QByteArray &separator)
{
    QByteArray out;
    // `width` must be above 0, or `i` would never reach the end.
    for (int i = 0; i < base64.size(); i += width) {
        if (i > 0)
            out += separator;
        // `mid` stops at the end of the data, so the last line may be shorter. With width 10, 25
        // characters become lines of 10, 10 and 5 with two separators and none after the last.
        out += base64.mid(i, width);
    }
    return out;
}

} // namespace

// Qt Test runs the private slots in the order they are declared and pairs a test with its table by
// name alone. Rename both slots of a pair together, or the test loses its rows.
class ShopApiTest : public QObject
{
    Q_OBJECT

private slots:
    void requestBody_data();
    void requestBody();
    void envelope_data();
    void envelope();
    void editionMatching_data();
    void editionMatching();
    void editionNamesSkipNonObjects();
    void paymentData_data();
    void paymentData();
    void paymentDataNeedsAnObject();
    void paymentState_data();
    void paymentState();
    void orderRow_data();
    void orderRow();
    void orderRowsKeepNonObjectElements();
    void qrDecoding_data();
    void qrDecoding();
    void qrDecodingOfPaymentAnswer();
    void qrPicturesAreBoundedBeforeDecoding_data();
    void qrPicturesAreBoundedBeforeDecoding();
    void priceText_data();
    void priceText();
};

void ShopApiTest::requestBody_data()
{
    // Bodies are compared as bytes, so the raw strings fix the layout too: four blanks of indent,
    // members in alphabetical order and a newline after the closing brace. The coupon appears as
    // an added `tag` of 10.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("lockOrder") << lockOrderBody(2, QStringLiteral("13800138000"), false)
                               << QByteArray(R"({
    "goods_id": 2,
    "mobile": "13800138000"
}
)");
    QTest::newRow("lockOrder with coupon")
        << lockOrderBody(2, QStringLiteral("13800138000"), true) << QByteArray(R"({
    "goods_id": 2,
    "mobile": "13800138000",
    "tag": 10
}
)");
    // `kDefaultGoodsId` has to be 3 for this row to hold. The blanks in the number must reach the
    // body untouched.
    QTest::newRow("lockOrder, no edition matched, number as typed") << lockOrderBody(
        kDefaultGoodsId, QStringLiteral(" 138 0013 8000"), false) << QByteArray(R"({
    "goods_id": 3,
    "mobile": " 138 0013 8000"
}
)");
    QTest::newRow("wxPay") << wxPayBody(7, QStringLiteral("13800138000"), false) << QByteArray(R"({
    "goods_id": 7,
    "mobile": "13800138000",
    "price_type": 1
}
)");
    // Without an id the member is left out altogether, not sent as null or 0.
    QTest::newRow("wxPay without edition, with coupon")
        << wxPayBody(std::nullopt, QStringLiteral("13800138000"), true) << QByteArray(R"({
    "mobile": "13800138000",
    "price_type": 1,
    "tag": 10
}
)");
    // The counterpart of the row above: 0 is an id like any other here and must be written.
    // Testing the id for being nonzero, not for being present, would drop it.
    QTest::newRow("wxPay goods_id 0") << wxPayBody(0, QStringLiteral("1"), false) << QByteArray(R"({
    "goods_id": 0,
    "mobile": "1",
    "price_type": 1
}
)");
    QTest::newRow("zfbPay") << zfbPayBody(QStringLiteral("SN2024061512345678"), false)
                            << QByteArray(R"({
    "order_sn": "SN2024061512345678"
}
)");
    QTest::newRow("zfbPay with coupon")
        << zfbPayBody(QStringLiteral("2024061512345678"), true) << QByteArray(R"({
    "order_sn": "2024061512345678",
    "tag": 10
}
)");
    // The numeric values of `WxPayType` and `AliPayType` go into the body, so changing either
    // constant changes the request.
    QTest::newRow("checkPriceType wechat")
        << checkPriceTypeBody(QStringLiteral("A1"), WxPayType) << QByteArray(R"({
    "order_sn": "A1",
    "price_type": 1
}
)");
    QTest::newRow("checkPriceType alipay")
        << checkPriceTypeBody(QStringLiteral("A1"), AliPayType) << QByteArray(R"({
    "order_sn": "A1",
    "price_type": 2
}
)");
    QTest::newRow("isPay") << isPayBody(QStringLiteral("2024061512345678")) << QByteArray(R"({
    "order_sn": "2024061512345678"
}
)");
    QTest::newRow("orderList, utf-8")
        << orderListBody(QStringLiteral("手机\"1\"")) << QByteArray(R"({
    "mobile": "手机\"1\""
}
)");
    QTest::newRow("deleteOrder") << deleteOrderBody(QStringLiteral("SN1")) << QByteArray(R"({
    "order_sn": "SN1"
}
)");
}

void ShopApiTest::requestBody()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, expected);

    QCOMPARE(body, expected);
}

void ShopApiTest::envelope_data()
{
    // A missing or mistyped `code` reads as 0 and such a `message` as empty. `invalidJson`
    // separates an answer that was refused as a whole from one that merely lacks these members.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("invalidJson");

    QTest::newRow("success") << QByteArray(R"({"code":200,"message":"ok","data":{}})") << 200
                             << QStringLiteral("ok") << false;
    QTest::newRow("go on to wechat pay")
        << QByteArray(R"({"code":10})") << 10 << QString() << false;
    QTest::newRow("failure with message") << QByteArray(R"({"code":500,"message":"库存不足"})")
                                          << 500 << QStringLiteral("库存不足") << false;
    // The string isn't converted to 200, so such an answer doesn't pass for a success.
    QTest::newRow("code as a string")
        << QByteArray(R"({"code":"200","message":"m"})") << 0 << QStringLiteral("m") << false;
    QTest::newRow("message not a string")
        << QByteArray(R"({"code":1,"message":42})") << 1 << QString() << false;
    QTest::newRow("members missing") << QByteArray("{}") << 0 << QString() << false;
    QTest::newRow("members null") << QByteArray(R"({"code":null,"message":null})") << 0 << QString()
                                  << false;
    QTest::newRow("code a boolean") << QByteArray(R"({"code":true})") << 0 << QString() << false;
    // Valid JSON, so the flag stays false, but the object inside the array isn't searched for a
    // code.
    QTest::newRow("json array") << QByteArray(R"([{"code":200,"message":"ok"}])") << 0 << QString()
                                << false;
    QTest::newRow("html page") << QByteArray("<html><body>502 Bad Gateway</body></html>") << 0
                               << QString() << true;
    QTest::newRow("truncated json") << QByteArray(R"({"code":200,"mess)") << 0 << QString() << true;
    QTest::newRow("empty body") << QByteArray() << 0 << QString() << true;
    // The code of 500 stands before the nested part, yet it is dropped with the rest: a refused
    // body yields 0, not what was read up to that point.
    QTest::newRow("nested 100000 deep")
        << "{\"code\":500,\"data\":" + HostileInput::nestedJson(100000) + "}" << 0 << QString()
        << true;
    // A repeated name keeps the last value, unless an earlier value is an
    // array or object: Qt's parser would lose that one's memory.
    QTest::newRow("repeated name, numbers")
        << QByteArray(R"({"code":500,"code":200,"message":"m"})") << 200 << QStringLiteral("m")
        << false;
    // The earlier value is a plain number, so the repetition is allowed even though the later one
    // is an object.
    QTest::newRow("repeated name, later object")
        << QByteArray(R"({"code":200,"data":1,"data":{"a":1}})") << 200 << QString() << false;
    // Names are compared within one object only. The three `data` members here belong to three
    // different objects, so none of them is a repetition.
    QTest::newRow("repeated name, same name in another object")
        << QByteArray(R"({"code":200,"data":{"data":[1]},"x":{"data":[2]}})") << 200 << QString()
        << false;
    // The array comes first and would be replaced by 2, so the whole body is refused and the code
    // reads as 0 in spite of the 200.
    QTest::newRow("repeated name of an array")
        << QByteArray(R"({"code":200,"data":[1],"data":2})") << 0 << QString() << true;
    // The repetition sits in an object inside an array, so looking at the outermost members alone
    // would miss it.
    QTest::newRow("repeated name of an object, deeper")
        << QByteArray(R"({"code":200,"data":[{"goodsList":{"a":1},"goodsList":[]}]})") << 0
        << QString() << true;
    QTest::newRow("repeated name spelt with an escape")
        << QByteArray(R"({"code":200,"d\u0061ta":{"a":[1]},"data":0})") << 0 << QString() << true;
    // The message's value contains `","data":` as text. A scan that took an escaped quote for the
    // end of the string would see a second `data` and refuse a good answer.
    QTest::newRow("repeated name inside a string is no name")
        << QByteArray(R"({"code":200,"data":[1],"message":"\",\"data\":"})") << 200
        << QStringLiteral("\",\"data\":") << false;
}

void ShopApiTest::envelope()
{
    QFETCH(QByteArray, body);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(bool, invalidJson);

    // Starts as the opposite of the expected value, so the row fails if `parseEnvelope` leaves the
    // flag unwritten, on success as well as on failure.
    bool invalid = !invalidJson;
    const QJsonObject envelope = parseEnvelope(body, &invalid);
    QCOMPARE(codeOf(envelope), code);
    QCOMPARE(messageOf(envelope), message);
    QCOMPARE(invalid, invalidJson);
    // The flag is optional for callers; leaving it out must not change the code that is read.
    QCOMPARE(codeOf(parseEnvelope(body)), code);
}

void ShopApiTest::editionMatching_data()
{
    QTest::addColumn<QByteArray>("goods");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("found");
    QTest::addColumn<int>("goodsId");
    QTest::addColumn<QString>("price");

    // Names are matched exactly, so the rows below that differ from this list by case or by a
    // trailing blank find nothing.
    const QByteArray catalogue = R"([
        {"goods_id": 1, "goods_name": "Plantrix 标准版", "price": "99.9"},
        {"goods_id": 2, "goods_name": "Plantrix 专业版", "price": "199"}
    ])";
    QTest::newRow("second entry") << catalogue << QStringLiteral("Plantrix 专业版") << true << 2
                                  << QStringLiteral("199");
    QTest::newRow("first entry") << catalogue << QStringLiteral("Plantrix 标准版") << true << 1
                                 << QStringLiteral("99.9");
    QTest::newRow("case differs") << catalogue << QStringLiteral("plantrix 专业版") << false << 0
                                  << QString();
    QTest::newRow("trailing blank")
        << catalogue << QStringLiteral("Plantrix 专业版 ") << false << 0 << QString();
    QTest::newRow("empty list") << QByteArray("[]") << QStringLiteral("Plantrix 专业版") << false
                                << 0 << QString();
    // The earlier entry wins: id 5 is returned, not 6.
    QTest::newRow("first of two with the same name")
        << QByteArray(R"([{"goods_id": 5, "goods_name": "Pro", "price": "1"},
                          {"goods_id": 6, "goods_name": "Pro", "price": "2"}])")
        << QStringLiteral("Pro") << true << 5 << QStringLiteral("1");
    // An id of the wrong type doesn't hide the edition. It is still found by name, with its id
    // read as 0.
    QTest::newRow("goods_id as a string")
        << QByteArray(R"([{"goods_id": "5", "goods_name": "Pro", "price": "1"}])")
        << QStringLiteral("Pro") << true << 0 << QStringLiteral("1");
    QTest::newRow("goods_id missing") << QByteArray(R"([{"goods_name": "Pro", "price": "1"}])")
                                      << QStringLiteral("Pro") << true << 0 << QStringLiteral("1");
    // The price is taken from a JSON string only; the number 199 leaves it empty and isn't
    // formatted.
    QTest::newRow("price as a number")
        << QByteArray(R"([{"goods_id": 4, "goods_name": "Pro", "price": 199}])")
        << QStringLiteral("Pro") << true << 4 << QString();
    // The first object named Pro is the match even though it has neither id nor price, so the
    // complete entry with id 8 isn't reached. The bare string and the array holding the same name
    // don't count as entries.
    QTest::newRow("non-objects skipped")
        << QByteArray(R"([1, "Pro", null, ["Pro"], {"goods_name": "Pro"},
                          {"goods_id": 8, "goods_name": "Pro", "price": "3"}])")
        << QStringLiteral("Pro") << true << 0 << QString();
    QTest::newRow("non-objects before the match")
        << QByteArray(R"([1, "Pro", null, ["Pro"],
                          {"goods_id": 8, "goods_name": "Pro", "price": "3"}])")
        << QStringLiteral("Pro") << true << 8 << QStringLiteral("3");
    // A numeric name isn't turned into text, so a search for "1" must not find it.
    QTest::newRow("goods_name not a string")
        << QByteArray(R"([{"goods_id": 8, "goods_name": 1, "price": "3"}])") << QStringLiteral("1")
        << false << 0 << QString();
}

void ShopApiTest::editionMatching()
{
    QFETCH(QByteArray, goods);
    QFETCH(QString, name);
    QFETCH(bool, found);
    QFETCH(int, goodsId);
    QFETCH(QString, price);

    const std::optional<Edition> edition = findEdition(readEditions(jsonArray(goods)), name);
    QCOMPARE(edition.has_value(), found);
    // The optional is empty here and must not be dereferenced. In such rows the id and price
    // columns are only fillers.
    if (!found)
        return;
    QCOMPARE(edition->goodsId, goodsId);
    QCOMPARE(edition->name, name);
    QCOMPARE(edition->price, price);
}

void ShopApiTest::editionNamesSkipNonObjects()
{
    const QJsonArray goods = jsonArray(R"([
        {"goods_id": 1, "goods_name": "B 版"}, 7, "A", null,
        {"goods_id": 2, "goods_name": "A 版"}, {"goods_id": 3, "goods_name": 9}
    ])");

    QStringList names;
    for (const Edition &edition : readEditions(goods))
        names.append(edition.name);
    // Six elements leave three editions, in the order of the answer. An object with a numeric name
    // is kept with an empty one, whereas the number, the string and the null are dropped.
    QCOMPARE(names, QStringList({QStringLiteral("B 版"), QStringLiteral("A 版"), QString()}));
    QVERIFY(readEditions(QJsonArray()).isEmpty());
}

void ShopApiTest::paymentData_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("orderSn");
    QTest::addColumn<QString>("qrText");

    QTest::newRow("strings") << QByteArray(
        R"({"order_sn":"SN2024","erweima":"data:png;base64,QUJD"})")
                             << QStringLiteral("SN2024") << QStringLiteral("QUJD");
    QTest::newRow("order_sn a small integer") << QByteArray(R"({"order_sn":123,"erweima":"QUJD"})")
                                              << QStringLiteral("123") << QStringLiteral("QUJD");
    QTest::newRow("order_sn a large integer")
        << QByteArray(R"({"order_sn":2024061512345678,"erweima":""})")
        << QStringLiteral("2024061512345678") << QString();
    // Above 2^53 a double can't hold every integer: read as one, this number would end in 88
    // instead of 89.
    QTest::newRow("order_sn of 17 digits") << QByteArray(R"({"order_sn":20240615123456789})")
                                           << QStringLiteral("20240615123456789") << QString();
    QTest::newRow("order_sn of 19 digits, the largest 64-bit integer")
        << QByteArray(R"({"order_sn":9223372036854775807})")
        << QStringLiteral("9223372036854775807") << QString();
    // The smallest positive integer a double can't hold. Rounded to its neighbour, it would end in
    // 2.
    QTest::newRow("order_sn one above 2^53") << QByteArray(R"({"order_sn":9007199254740993})")
                                             << QStringLiteral("9007199254740993") << QString();
    QTest::newRow("order_sn the smallest 64-bit integer")
        << QByteArray(R"({"order_sn":-9223372036854775808})")
        << QStringLiteral("-9223372036854775808") << QString();
    // Eight significant digits. QString's default of six for a double would print 123456 and lose
    // the fraction.
    QTest::newRow("order_sn with a fraction")
        << QByteArray(R"({"order_sn":123456.25})") << QStringLiteral("123456.25") << QString();
    // Zero is a number that was sent and reads as "0"; a missing or null `order_sn` reads as
    // empty.
    QTest::newRow("order_sn zero")
        << QByteArray(R"({"order_sn":0})") << QStringLiteral("0") << QString();
    QTest::newRow("order_sn missing")
        << QByteArray(R"({"erweima":"QUJD"})") << QString() << QStringLiteral("QUJD");
    QTest::newRow("order_sn null") << QByteArray(R"({"order_sn":null})") << QString() << QString();
    // The prefix is removed wherever it occurs, not only at the start, and the blank between the
    // remaining parts stays.
    QTest::newRow("prefix everywhere") << QByteArray(
        R"({"order_sn":"1","erweima":"data:png;base64,QU data:png;base64,JDdata:png;base64,"})")
                                       << QStringLiteral("1") << QStringLiteral("QU JD");
    QTest::newRow("prefix in other case kept")
        << QByteArray(R"({"order_sn":"1","erweima":"DATA:PNG;BASE64,QUJD"})") << QStringLiteral("1")
        << QStringLiteral("DATA:PNG;BASE64,QUJD");
    QTest::newRow("no prefix") << QByteArray(R"({"order_sn":"1","erweima":"iVBORw0KGgo="})")
                               << QStringLiteral("1") << QStringLiteral("iVBORw0KGgo=");
    QTest::newRow("erweima not a string")
        << QByteArray(R"({"order_sn":"1","erweima":5})") << QStringLiteral("1") << QString();
}

void ShopApiTest::paymentData()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, orderSn);
    QFETCH(QString, qrText);

    const std::optional<Payment> payment = readPayment(jsonValue(data));
    // An object gives a Payment even when its members are missing or mistyped. A failed check also
    // leaves the function before the optional is dereferenced.
    QVERIFY(payment.has_value());
    QCOMPARE(payment->orderSn, orderSn);
    QCOMPARE(payment->qrText, qrText);
}

void ShopApiTest::paymentDataNeedsAnObject()
{
    // The object inside the array isn't unwrapped, although it would be readable on its own.
    QVERIFY(!readPayment(jsonValue(R"([{"order_sn":"1"}])")).has_value());
    QVERIFY(!readPayment(jsonValue(R"("SN1")")).has_value());
    QVERIFY(!readPayment(QJsonValue()).has_value());
    // Undefined is what looking up an absent member returns. It is a different value from the null
    // tested above, and both must be refused.
    QVERIFY(!readPayment(QJsonValue(QJsonValue::Undefined)).has_value());
}

void ShopApiTest::paymentState_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("paid");

    QTest::newRow("2") << QByteArray("2") << true;
    QTest::newRow("2.0") << QByteArray("2.0") << true;
    QTest::newRow("1") << QByteArray("1") << false;
    QTest::newRow("0") << QByteArray("0") << false;
    // Cutting off the fraction would turn this into 2 and report an unpaid order as paid.
    QTest::newRow("2.5") << QByteArray("2.5") << false;
    // No conversion from other types either: the string, `true` and the containers below all count
    // as unpaid.
    QTest::newRow("string 2") << QByteArray(R"("2")") << false;
    QTest::newRow("true") << QByteArray("true") << false;
    QTest::newRow("null") << QByteArray("null") << false;
    QTest::newRow("array") << QByteArray("[2]") << false;
    QTest::newRow("object") << QByteArray(R"({"state":2})") << false;
}

void ShopApiTest::paymentState()
{
    QFETCH(QByteArray, data);
    QFETCH(bool, paid);

    QCOMPARE(isPaid(jsonValue(data)), paid);
}

void ShopApiTest::orderRow_data()
{
    QTest::addColumn<QByteArray>("element");
    QTest::addColumn<QStringList>("row");

    // The expected texts follow `kOrderFields`, not the order of the members in the JSON.
    QTest::newRow("all strings") << QByteArray(
        R"({"annex_url":"https://dl.example/p.zip","goods_name":"专业版",
                          "mobile":"13800138000","order_sn":"SN1","order_state":"已支付",
                          "pay_time":"2024-06-15 12:00:00","total_price":"199.00"})")
                                 << QStringList {"SN1", "13800138000", "专业版",
                                        "2024-06-15 12:00:00", "199.00", "已支付",
                                        "https://dl.example/p.zip"};
    // Unlike `order_sn` in `readPayment`, a number here isn't converted to text and leaves its
    // cell empty.
    QTest::newRow("numbers give empty cells")
        << QByteArray(R"({"order_sn":20240615,"mobile":"1","goods_name":"g","pay_time":"t",
                          "total_price":199,"order_state":2,"annex_url":"u"})")
        << QStringList {"", "1", "g", "t", "", "", "u"};
    QTest::newRow("missing and null members")
        << QByteArray(R"({"order_sn":"SN2","mobile":null,"pay_time":true})")
        << QStringList {"SN2", "", "", "", "", "", ""};
    QTest::newRow("unknown members ignored")
        << QByteArray(R"({"id":9,"order_sn":"SN3","extra":"x"})")
        << QStringList {"SN3", "", "", "", "", "", ""};
    QTest::newRow("string element") << QByteArray(R"("SN4")") << emptyRow();
    QTest::newRow("number element") << QByteArray("4") << emptyRow();
    // Seven strings, as many as there are columns, but values are looked up by name and not taken
    // by position.
    QTest::newRow("array element")
        << QByteArray(R"(["SN5","1","g","t","p","s","u"])") << emptyRow();
    QTest::newRow("null element") << QByteArray("null") << emptyRow();
}

void ShopApiTest::orderRow()
{
    QFETCH(QByteArray, element);
    QFETCH(QStringList, row);

    QCOMPARE(cells(readOrderRow(jsonValue(element))), row);
}

void ShopApiTest::orderRowsKeepNonObjectElements()
{
    const QList<OrderRow> rows
        = readOrderRows(jsonValue(R"([{"order_sn":"A"}, 5, {"order_sn":"B","mobile":"2"}])"));
    // `readEditions` skips elements that aren't objects; here the 5 keeps its place as an empty
    // row, so rows and elements correspond by index.
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows.at(0).orderSn, QStringLiteral("A"));
    QCOMPARE(cells(rows.at(1)), emptyRow());
    QCOMPARE(cells(rows.at(2)).mid(0, 2), QStringList({"B", "2"}));

    // A lone object isn't treated as a list of one order.
    QVERIFY(readOrderRows(jsonValue(R"({"order_sn":"A"})")).isEmpty());
    QVERIFY(readOrderRows(jsonValue("null")).isEmpty());
    QVERIFY(readOrderRows(jsonValue("[]")).isEmpty());
}

void ShopApiTest::qrDecoding_data()
{
    QTest::addColumn<QString>("erweima");
    QTest::addColumn<bool>("decodes");

    const QByteArray base64 = pngOf(samplePicture()).toBase64();
    QTest::newRow("with prefix") << QString::fromLatin1("data:png;base64," + base64) << true;
    QTest::newRow("without prefix") << QString::fromLatin1(base64) << true;
    QTest::newRow("wrapped in lines")
        << QString::fromLatin1("data:png;base64," + wrapped(base64, 76, "\r\n")) << true;
    // Each break is three characters long, a blank, a newline and a tab, and falls after every 10
    // characters, so breaks also split groups of four Base64 characters.
    QTest::newRow("blanks and newlines inside")
        << QString::fromLatin1(wrapped(base64, 10, " \n\t")) << true;
    // Slash belongs to the Base64 alphabet and backslash doesn't, so the decoder has to pass over
    // the added backslashes. `replace` changes its object, hence the copy.
    QTest::newRow("escaped slashes left by a JSON encoder")
        << QString::fromLatin1(QByteArray(base64).replace("/", "\\/")) << true;
    // This is valid Base64, so the failure must come from reading the decoded bytes as a picture.
    QTest::newRow("text, not a picture")
        << QString::fromLatin1("data:png;base64," + QByteArray("hello, world").toBase64()) << false;
    QTest::newRow("garbage") << QStringLiteral("!!! 这不是二维码 ###") << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("prefix only") << QStringLiteral("data:png;base64,") << false;
}

void ShopApiTest::qrDecoding()
{
    QFETCH(QString, erweima);
    QFETCH(bool, decodes);

    // The prefix is removed first because its letters are themselves Base64 characters and would
    // be decoded as data.
    const QImage image = decodeQr(stripQrPrefix(erweima));
    QCOMPARE(!image.isNull(), decodes);
    if (decodes) {
        // The PNG reader chooses its own pixel format, and images of different formats compare as
        // unequal even when they look the same.
        QCOMPARE(image.convertToFormat(QImage::Format_RGB32), samplePicture());
    }
}

void ShopApiTest::qrDecodingOfPaymentAnswer()
{
    const QByteArray base64 = pngOf(samplePicture()).toBase64();
    QJsonObject data;
    data.insert(QStringLiteral("order_sn"), QStringLiteral("SN9"));
    data.insert(QStringLiteral("erweima"), QString::fromLatin1("data:png;base64," + base64));

    const std::optional<Payment> payment = readPayment(data);
    QVERIFY(payment.has_value());
    QCOMPARE(payment->qrText, QString::fromLatin1(base64));
    // `readPayment` has already removed the prefix, so its text goes to `decodeQr` without another
    // call to `stripQrPrefix`.
    QCOMPARE(decodeQr(payment->qrText).convertToFormat(QImage::Format_RGB32), samplePicture());
}

void ShopApiTest::qrPicturesAreBoundedBeforeDecoding_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("shown");

    QTest::newRow("1 x 1") << QSize(1, 1) << true;
    QTest::newRow("2048 x 2048, the largest") << QSize(2048, 2048) << true;
    // The bound applies to each side, not to the area: 2049 by 16 is only 32,784 pixels, far fewer
    // than the 4,194,304 accepted in the row above.
    QTest::newRow("2049 wide") << QSize(2049, 16) << false;
    QTest::newRow("2049 high") << QSize(16, 2049) << false;
    // About 50 KB of file; decoded, 50 MB, and 1.6 GB once it is a pixmap.
    QTest::newRow("20000 x 20000") << QSize(20000, 20000) << false;
}

void ShopApiTest::qrPicturesAreBoundedBeforeDecoding()
{
    QFETCH(QSize, size);
    QFETCH(bool, shown);

    const QByteArray png = HostileInput::blankPng(size.width(), size.height());
    // Keeps the files small in every row, so that a refusal can be put down to the picture's
    // dimensions and not to the length of the data.
    QVERIFY(png.size() < 100 * 1024);
    const QImage image
        = decodeQr(stripQrPrefix("data:png;base64," + QString::fromLatin1(png.toBase64())));
    QCOMPARE(!image.isNull(), shown);
    if (shown) {
        QCOMPARE(image.size(), size);
        // The right size could come from the header alone; a white pixel shows that the contents
        // were decoded too.
        QCOMPARE(image.pixel(0, 0), qRgb(255, 255, 255));
    }
}

void ShopApiTest::priceText_data()
{
    QTest::addColumn<QString>("price");
    QTest::addColumn<QString>("asSent");
    QTest::addColumn<QString>("withCoupon");

    // Without the coupon the price is shown as the shop sent it; with it,
    // the amount due, exact to the fen.
    QTest::newRow("whole") << "199"
                           << "199"
                           << "189";
    // The coupon takes 10 off. The computed amount loses its trailing zeros, while the price as
    // sent keeps them.
    QTest::newRow("whole with zero cents") << "199.00"
                                           << "199.00"
                                           << "189";
    QTest::newRow("one decimal") << "99.9"
                                 << "99.9"
                                 << "89.9";
    QTest::newRow("two decimals") << "99.99"
                                  << "99.99"
                                  << "89.99";
    QTest::newRow("cents ending in 0") << "99.90"
                                       << "99.90"
                                       << "89.9";
    // Subtracting in binary floating point gives slightly less than 0.01 here. Counted in fen it
    // is 1001 - 1000 = 1.
    QTest::newRow("one fen") << "10.01"
                             << "10.01"
                             << "0.01";
    QTest::newRow("five digits with cents") << "12345.67"
                                            << "12345.67"
                                            << "12335.67";
    // Seven digits are more than a default six-digit number format can show without switching to
    // an exponent.
    QTest::newRow("seven digits") << "1234567"
                                  << "1234567"
                                  << "1234557";
    QTest::newRow("seven digits with cents") << "1234567.89"
                                             << "1234567.89"
                                             << "1234557.89";
    QTest::newRow("equal to the coupon") << "10"
                                         << "10"
                                         << "0";
    // The amount isn't held at 0 when the coupon exceeds the price.
    QTest::newRow("below the coupon") << "5"
                                      << "5"
                                      << "-5";
    // 999 - 1000 is -1 fen. The whole part is 0, so the minus sign has to be written separately
    // from it or it would be lost.
    QTest::newRow("below the coupon with cents") << "9.99"
                                                 << "9.99"
                                                 << "-0.01";
    QTest::newRow("no whole part") << ".5"
                                   << ".5"
                                   << "-9.5";
    QTest::newRow("blanks around") << " 199 "
                                   << " 199 "
                                   << "189";
    // Read as a number, this is 1000, less 10. Only the text without the coupon keeps the
    // exponent.
    QTest::newRow("exponent") << "1e3"
                              << "1e3"
                              << "990";
    // Rounds up to 100.00 before the 10 is taken off, which leaves 90.
    QTest::newRow("three decimals, to the nearest fen") << "99.999"
                                                        << "99.999"
                                                        << "90";
    // A price that can't be read counts as 0 in the calculation, so the coupon alone remains. The
    // empty and the oversized price below end the same way.
    QTest::newRow("not a number") << "abc"
                                  << "abc"
                                  << "-10";
    QTest::newRow("empty") << ""
                           << ""
                           << "-10";
    QTest::newRow("too large to be a price") << "99999999999999999"
                                             << "99999999999999999"
                                             << "-10";
}

void ShopApiTest::priceText()
{
    QFETCH(QString, price);
    QFETCH(QString, asSent);
    QFETCH(QString, withCoupon);

    // The price is read as the catalogue brings it, once.
    const QList<ShopApi::Edition> editions = ShopApi::readEditions(
        QJsonArray {QJsonObject {{"goods_id", 1}, {"goods_name", "x"}, {"price", price}}});
    // Also guards `first()` below, which must not be called on an empty list.
    QCOMPARE(editions.size(), 1);
    const ShopApi::Edition &edition = editions.first();
    const QString permanent = QStringLiteral("元 / 永久激活");
    // The leading `::` is needed because inside this class the plain name means the test slot,
    // which hides the free function.
    QCOMPARE(::priceText(AmountDue::of(edition, false)), "￥" + asSent + permanent);
    QCOMPARE(::priceText(AmountDue::of(edition, true)), "￥" + withCoupon + permanent);
    // Uses the same AmountDue as the line above, but its text ends after the currency, without the
    // words on activation.
    QCOMPARE(amountText(AmountDue::of(edition, true)), "￥" + withCoupon + "元");
}

// Creates a QCoreApplication without a display connection. That is enough for QImage, but a test
// that needs a QPixmap or a widget can't be added under this main.
QTEST_GUILESS_MAIN(ShopApiTest)
#include "tst_shopapi.moc"
