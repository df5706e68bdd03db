/*
 * Starts the shop program as a child process, sends it HTTP requests as a storefront, a phone or a
 * broken client would, and checks the answers, the pages, the QR codes, the log and the database
 * file. One process with a temporary database is started first and shared by tests that only add
 * orders to it; tests that kill, idle, clog or reconfigure the program start their own. An order
 * runs through its states by its number: placed (1), then paid (2) or withdrawn (3). API refusals
 * arrive as a code inside a JSON envelope under HTTP status 200, while pages and unknown addresses
 * use the HTTP status itself. The shared database keeps growing during the run, so tests that
 * count a number's orders take a mobile number of their own.
 */
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTest>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "support/qrreader.h"
#include "support/sandboxprocess.h"

// shop-sandbox through its real HTTP interface: the program runs as its own
// process on an ephemeral port with a temporary database.

namespace {

// The envelope code lockOrder gives while the number has not paid for the edition. Once it has,
// the same request gives 200.
constexpr int kGoAndPay = 10;
// The erweima text must start with exactly this, and what follows is plain base64. With another
// prefix qrPicture returns a null image.
const QString kQrPrefix = QStringLiteral("data:png;base64,");

// A distinct, well-formed mobile number for every call.
QString freshMobile()
{
    // Atomic because slowClients also calls this from a second thread. The counter is padded to
    // eight digits, so the first call gives 13900000000 and the twelfth 13900000011. The tests
    // that build numbers themselves start them with 136 or 137 and so cannot collide with these.
    static std::atomic<int> next {0};
    return QStringLiteral("139%1").arg(next++, 8, 10, QLatin1Char('0'));
}

// The smallest body wxPay accepts: leaving out any of these three members is answered with 400, as
// badInput_data shows.
QJsonObject order(int goodsId, const QString &mobile)
{
    return {{"goods_id", goodsId}, {"mobile", mobile}, {"price_type", 1}};
}

// The picture of an erweima value, checked to be a PNG before decoding.
QImage qrPicture(const QString &erweima)
{
    if (!erweima.startsWith(kQrPrefix))
        return {};
    // Base64 is pure ASCII, so toLatin1 loses nothing. The decoder skips foreign characters
    // instead of failing, which is why the eight signature bytes are compared before the picture
    // is trusted to be one.
    const QByteArray png = QByteArray::fromBase64(erweima.mid(kQrPrefix.size()).toLatin1());
    if (!png.startsWith("\x89PNG\r\n\x1a\n"))
        return {};
    return QImage::fromData(png, "PNG");
}

// Takes the data member of a wxPay or zfbPay answer. It returns the texts of all codes found, so
// comparing with a one-element list also proves that the picture holds a single code.
QStringList qrTexts(const QJsonValue &payment)
{
    return readQrCodes(qrPicture(payment.toObject().value("erweima").toString()));
}

// Comparing key sets finds a surplus member as well as a missing one, and does not depend on their
// order.
QSet<QString> keysOf(const QJsonObject &object)
{
    const QStringList keys = object.keys();
    return QSet<QString>(keys.begin(), keys.end());
}

// One Han character is enough. It tells a message written for the buyer from a bare technical
// text.
bool hasChinese(const QString &text)
{
    return text.contains(QRegularExpression(QStringLiteral("\\p{Han}")));
}

// Every order in the database, read with SQLite's own C API from outside
// the program, as one text to compare before and after a request.
QByteArray databaseSnapshot(const QString &path)
{
    // Opens a second, read-only connection beside the running program, so taking a snapshot cannot
    // change what it measures. If the file cannot be opened or the query fails, the text is empty;
    // badInput therefore checks first that two known order numbers are in it.
    sqlite3 *db = nullptr;
    QByteArray text;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr)
        == SQLITE_OK) {
        sqlite3_stmt *statement = nullptr;
        // quote() writes a NULL as the text NULL, so an unset pay_time cannot come back as a null
        // pointer and also differs from an empty string. ORDER BY id keeps the rows of two
        // snapshots in the same sequence.
        sqlite3_prepare_v2(db,
            "SELECT quote(order_sn), quote(mobile), goods_id, amount_fen, "
            "price_type, state, quote(pay_time) FROM orders ORDER BY id",
            -1, &statement, nullptr);
        while (statement && sqlite3_step(statement) == SQLITE_ROW) {
            // The count must follow the SELECT above, which names seven columns.
            for (int column = 0; column < 7; ++column) {
                text += reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
                text += '|';
            }
            text += '\n';
        }
        // The statement has to go before the connection, since sqlite3_close refuses while a
        // statement is open. Finalizing a null statement does nothing.
        sqlite3_finalize(statement);
    }
    // Outside the if, because sqlite3_open_v2 normally hands out a connection even when it fails,
    // and that one needs closing too.
    sqlite3_close(db);
    return text;
}

// Voluntary context switches of every thread of a process so far, that is
// how often its threads went to sleep; -1 where the system does not say.
qint64 wakeUps(qint64 pid)
{
    // Linux keeps one folder per thread here. The status file of the process itself would count
    // the main thread alone.
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    if (pid <= 0 || !tasks.exists())
        return -1;
    qint64 total = 0;
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(task + "/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue; // the thread has ended
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:"))
                total += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
    }
    return total;
}

} // namespace

// Qt Test runs initTestCase first, then the slots in the order they are declared, each once per
// row of its _data slot, and cleanupTestCase last. A failed QVERIFY or QCOMPARE only returns from
// the function it stands in, so checks that must end a test belong in the slot itself and not in a
// helper or a thread.
class TestSandbox : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void catalogue();
    void purchase();
    void orderListNewestFirst();
    void orderListKeepsTheNewest();
    void couponAmount_data();
    void couponAmount();
    void withdrawnOrder();
    void addresses_data();
    void addresses();
    void acceptedMobile_data();
    void acceptedMobile();
    void badInput_data();
    void badInput();
    void postWithoutLength();
    void requestLog();
    void concurrentOrders();
    void killAndRestart();
    void slowClients();
    void idleWithoutWork();
    void everyInterface_data();
    void everyInterface();
    void commandLine_data();
    void commandLine();
    void defaultDatabaseFolder();

private:
    // Places an order and returns its data (order_sn, erweima).
    QJsonObject placeOrder(
        SandboxClient &client, int goodsId, const QString &mobile, bool coupon = false);
    // Gives the orders of one number, newest first, or an empty array for a number without orders.
    QJsonArray orderList(SandboxClient &client, const QString &mobile);

    // Declared before mClient, so that the client is destroyed first if cleanupTestCase has not
    // already reset it.
    SandboxProcess mSandbox;
    std::unique_ptr<SandboxClient> mClient;
    // A paid and a waiting order that the refused requests must leave alone.
    QString mPaidSn;
    QString mWaitingSn;
};

void TestSandbox::initTestCase()
{
    // When a check fails here, Qt Test runs none of the tests, which all need the program or its
    // path.
    QVERIFY2(mSandbox.start(), qPrintable(mSandbox.errorText()));
    QVERIFY(mSandbox.origin().startsWith("http://127.0.0.1:"));
    mClient = std::make_unique<SandboxClient>(mSandbox.origin());

    // Both orders belong to 13800138000, the valid number that badInput_data puts into its bodies.
    // A request that was wrongly accepted would therefore show up beside them in the snapshot.
    mPaidSn = placeOrder(*mClient, 2, "13800138000").value("order_sn").toString();
    QCOMPARE(mClient->post("/pay/" + mPaidSn, "").status, 200);
    mWaitingSn = placeOrder(*mClient, 1, "13800138000").value("order_sn").toString();
    QVERIFY(!mWaitingSn.isEmpty());
}

void TestSandbox::cleanupTestCase()
{
    // The client goes before the program is asked to stop, so that it does not outlive the server
    // it talks to.
    mClient.reset();
    QVERIFY(mSandbox.stop());
}

QJsonObject TestSandbox::placeOrder(
    SandboxClient &client, int goodsId, const QString &mobile, bool coupon)
{
    QJsonObject body = order(goodsId, mobile);
    // Tag 10 is the coupon: it takes 10 yuan off, so edition 1 costs 89.90 instead of 99.90.
    // Another value, such as 20, is refused.
    if (coupon)
        body.insert("tag", 10);
    // Two results have to be right: the HTTP status tells whether the request was served, the
    // envelope's code whether the order was accepted. A refusal is only a warning here because
    // QVERIFY contains a bare return, which a function with a result cannot use.
    const HttpAnswer answer = client.api("/Wxpay/wxPay", body);
    if (answer.status != 200 || answer.code() != 200)
        qWarning() << "order refused:" << answer.status << answer.body;
    return answer.data().toObject();
}

QJsonArray TestSandbox::orderList(SandboxClient &client, const QString &mobile)
{
    // Like placeOrder this warns and goes on; the caller's comparison of the rows then decides the
    // test.
    const HttpAnswer answer = client.api("/Index/orderList", {{"mobile", mobile}});
    if (answer.code() != 200)
        qWarning() << "order list refused:" << answer.body;
    return answer.data().toArray();
}

void TestSandbox::catalogue()
{
    // As the storefront asks: an empty body.
    const HttpAnswer answer = mClient->post("/api/Index/Index", QByteArray());
    QCOMPARE(answer.status, 200);
    QVERIFY(answer.contentType.startsWith("application/json"));
    QCOMPARE(answer.code(), 200);
    QVERIFY(answer.json().value("message").isString());

    const QJsonObject data = answer.data().toObject();
    QVERIFY(data.value("labelList").isArray());
    QVERIFY(!data.value("configInfo").toObject().value("company_dec").toString().isEmpty());

    const QJsonArray goods = data.value("goodsList").toArray();
    QCOMPARE(goods.size(), 3);
    QSet<int> ids;
    QSet<QString> names;
    for (const QJsonValue &element : goods) {
        const QJsonObject edition = element.toObject();
        QCOMPARE(keysOf(edition), (QSet<QString> {"goods_id", "goods_name", "price"}));
        const QJsonValue id = edition.value("goods_id");
        // JSON numbers are doubles in Qt, and toInt gives 0 for one with a fraction. An id of 1.5
        // would compare 1.5 with 0 and fail, and an id sent as the text "1" fails at isDouble.
        QVERIFY(id.isDouble() && id.toDouble() == id.toInt());
        ids.insert(id.toInt());
        names.insert(edition.value("goods_name").toString());
        const QString price = edition.value("price").toString();
        // Either whole yuan or exactly two decimals: "199" and "99.90" match, "99.9" does not.
        static const QRegularExpression decimal("^\\d+(\\.\\d\\d)?$");
        QVERIFY2(decimal.match(price).hasMatch(), qPrintable(price));
        // The coupon takes 10 off, so a price above 10 leaves something to pay.
        QVERIFY(price.toDouble() > 10);
    }
    QVERIFY(ids.contains(3));
    // Three elements and three different ids mean that none is repeated; the same goes for the
    // names below.
    QCOMPARE(ids.size(), 3);
    QCOMPARE(names.size(), 3);

    // Any JSON object is as good as the empty body.
    QCOMPARE(mClient->post("/api/Index/Index", "{}").body, answer.body);
}

// Follows one order from the first question to the download. The steps build on each other: the
// order number comes from wxPay, the Alipay address from zfbPay, and the download address from the
// order list after payment.
void TestSandbox::purchase()
{
    SandboxClient &client = *mClient;
    const QString mobile = freshMobile();

    QCOMPARE(
        client.api("/Index/lockOrder", {{"goods_id", 2}, {"mobile", mobile}}).code(), kGoAndPay);

    const HttpAnswer wx = client.api("/Wxpay/wxPay", order(2, mobile));
    QCOMPARE(wx.status, 200);
    QCOMPARE(wx.code(), 200);
    // The order is created by this request. The later zfbPay takes its order_sn and must return
    // the same number, not a second order.
    const QJsonObject payment = wx.data().toObject();
    QCOMPARE(keysOf(payment), (QSet<QString> {"order_sn", "erweima"}));
    const QString sn = payment.value("order_sn").toString();
    QVERIFY(!sn.isEmpty());
    const QString payAddress = mSandbox.origin() + "/pay/" + sn;
    // The code is read back from the picture, so this compares what a phone would scan with the
    // address of the order's pay page.
    QCOMPARE(qrTexts(payment), QStringList {payAddress});

    // The data is a bare number, not an object: 1 waiting, 2 paid, 3 withdrawn.
    QCOMPARE(client.api("/Index/isPay", {{"order_sn", sn}}).data(), QJsonValue(1));

    const HttpAnswer ali = client.api("/Zfbpay/zfbPay", {{"order_sn", sn}});
    QCOMPARE(ali.code(), 200);
    QCOMPARE(ali.data().toObject().value("order_sn").toString(), sn);
    const QStringList aliTexts = qrTexts(ali.data());
    // Both payment methods lead to the same page; the query alone tells them apart, and the page
    // must then name Alipay.
    QCOMPARE(aliTexts, QStringList {payAddress + "?method=alipay"});
    QCOMPARE(
        client.api("/Index/checkPriceType", {{"order_sn", sn}, {"price_type", 2}}).code(), 200);

    // The pay page a phone opens from the Alipay code.
    const HttpAnswer page = client.get(client.pathOf(aliTexts.value(0)));
    QCOMPARE(page.status, 200);
    QVERIFY(page.contentType.startsWith("text/html"));
    const QString html = QString::fromUtf8(page.body);
    for (const QString &shown :
        {QString("Plantrix 专业版"), QString("￥199"), QString("支付宝"), QString("确认支付"), sn})
        QVERIFY2(html.contains(shown), qPrintable(shown));

    QJsonArray rows = orderList(client, mobile);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.at(0).toObject().value("order_state").toString(), QString("待支付"));
    QCOMPARE(rows.at(0).toObject().value("pay_time").toString(), QString());
    // The download exists only after payment. Until then the address answers 404, just as for an
    // order nobody placed.
    QCOMPARE(client.get("/download/" + sn).status, 404);

    // GET on this address only shows the page and POST pays. The list read in between still said
    // waiting, which proves that opening the page alone does not pay.
    const HttpAnswer paid = client.post(client.pathOf(aliTexts.value(0)), "");
    QCOMPARE(paid.status, 200);
    QVERIFY(QString::fromUtf8(paid.body).contains("支付成功"));
    QCOMPARE(client.api("/Index/isPay", {{"order_sn", sn}}).data(), QJsonValue(2));

    rows = orderList(client, mobile);
    QCOMPARE(rows.size(), 1);
    const QJsonObject row = rows.at(0).toObject();
    QCOMPARE(keysOf(row),
        (QSet<QString> {"order_sn", "mobile", "goods_name", "pay_time", "total_price",
            "order_state", "annex_url"}));
    // Every member of a row is text, the price included, unlike goods_id in the catalogue.
    for (const QJsonValue &value : row)
        QVERIFY(value.isString());
    QCOMPARE(row.value("order_sn").toString(), sn);
    QCOMPARE(row.value("mobile").toString(), mobile);
    QCOMPARE(row.value("goods_name").toString(), QString("Plantrix 专业版"));
    QCOMPARE(row.value("total_price").toString(), QString("199"));
    QCOMPARE(row.value("order_state").toString(), QString("已支付"));
    const QString payTime = row.value("pay_time").toString();
    static const QRegularExpression dateTime("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$");
    QVERIFY2(dateTime.match(payTime).hasMatch(), qPrintable(payTime));
    QCOMPARE(row.value("annex_url").toString(), mSandbox.origin() + "/download/" + sn);

    // Paying again changes nothing and still succeeds, a second later too.
    QTRY_VERIFY(QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss") != payTime
        && QDateTime::currentDateTimeUtc().toString("yyyy-MM-dd HH:mm:ss") != payTime);
    // pay_time has a resolution of one second. The wait above lasts until neither the local nor
    // the UTC clock shows payTime any more, so a time written again would differ whichever clock
    // the program uses. Without the wait, a second write within the same second would go
    // unnoticed.
    QCOMPARE(client.post("/pay/" + sn, "").status, 200);
    QCOMPARE(orderList(client, mobile).at(0).toObject().value("pay_time").toString(), payTime);

    const HttpAnswer file = client.get(client.pathOf(row.value("annex_url").toString()));
    QCOMPARE(file.status, 200);
    QVERIFY(file.contentDisposition.startsWith("attachment"));
    QVERIFY(QString::fromUtf8(file.body).contains(sn));

    // The number now holds this edition, not the others.
    QCOMPARE(client.api("/Index/lockOrder", {{"goods_id", 2}, {"mobile", mobile}}).code(), 200);
    QCOMPARE(
        client.api("/Index/lockOrder", {{"goods_id", 1}, {"mobile", mobile}}).code(), kGoAndPay);
    QCOMPARE(client.api("/Index/lockOrder", {{"goods_id", 2}, {"mobile", freshMobile()}}).code(),
        kGoAndPay);

    // A paid order cannot be withdrawn.
    const HttpAnswer withdraw = client.api("/Index/deleteOrder", {{"order_sn", sn}});
    // The order stays paid after the refusal, which the isPay below confirms.
    QCOMPARE(withdraw.code(), 409);
    QVERIFY(hasChinese(withdraw.message()));
    QCOMPARE(client.api("/Index/isPay", {{"order_sn", sn}}).data(), QJsonValue(2));
}

void TestSandbox::orderListNewestFirst()
{
    const QString mobile = freshMobile();
    // Each new number is put in front, so the list ends up as the numbers for editions 3, 2 and 1,
    // the sequence the answer must have.
    QStringList placed;
    for (int goodsId : {1, 2, 3})
        placed.prepend(placeOrder(*mClient, goodsId, mobile).value("order_sn").toString());
    placeOrder(*mClient, 1, freshMobile()); // someone else's
    // Index 2 is the first order placed (edition 1), which is paid; index 1 is edition 2, which is
    // withdrawn; index 0 stays waiting. Read from the newest, the states are therefore waiting,
    // withdrawn, paid, and a withdrawn order keeps its place in the list.
    QCOMPARE(mClient->post("/pay/" + placed.at(2), "").status, 200);
    QCOMPARE(mClient->api("/Index/deleteOrder", {{"order_sn", placed.at(1)}}).code(), 200);

    const QJsonArray rows = orderList(*mClient, mobile);
    QStringList sns, states, names;
    for (const QJsonValue &row : rows) {
        sns.append(row.toObject().value("order_sn").toString());
        states.append(row.toObject().value("order_state").toString());
        names.append(row.toObject().value("goods_name").toString());
    }
    QCOMPARE(sns, placed);
    QCOMPARE(states, (QStringList {"待支付", "已取消", "已支付"}));
    QCOMPARE(names, (QStringList {"Plantrix 旗舰版", "Plantrix 专业版", "Plantrix 标准版"}));
    QCOMPARE(orderList(*mClient, freshMobile()), QJsonArray());
}

// A number's list holds its newest orders, as many as a buyer could use:
// the oldest beyond that is left out.
void TestSandbox::orderListKeepsTheNewest()
{
    constexpr int kListed = 100;
    const QString mobile = freshMobile();
    QStringList placed;
    // The loop includes kListed and so places 101 orders, one more than the list holds, while 1 +
    // i % 3 takes the editions in turn.
    for (int i = 0; i <= kListed; ++i)
        placed.prepend(placeOrder(*mClient, 1 + i % 3, mobile).value("order_sn").toString());
    const QJsonArray rows = orderList(*mClient, mobile);
    QCOMPARE(rows.size(), kListed);
    QCOMPARE(rows.first().toObject().value("order_sn").toString(), placed.first());
    // With the newest at index 0, the hundredth row is index 99, the second order placed. The very
    // first, at index 100, has dropped out.
    QCOMPARE(rows.last().toObject().value("order_sn").toString(), placed.at(kListed - 1));
}

void TestSandbox::couponAmount_data()
{
    QTest::addColumn<int>("goodsId");
    QTest::addColumn<bool>("coupon");
    QTest::addColumn<QString>("amount");
    // Whole amounts are expected without decimals and others with two: 199 but 99.90. With the
    // coupon they become 189 and 89.90.
    QTest::newRow("standard") << 1 << false << "99.90";
    QTest::newRow("standard, coupon") << 1 << true << "89.90";
    QTest::newRow("professional") << 2 << false << "199";
    QTest::newRow("professional, coupon") << 2 << true << "189";
    QTest::newRow("ultimate, coupon") << 3 << true << "389";
}

void TestSandbox::couponAmount()
{
    QFETCH(int, goodsId);
    QFETCH(bool, coupon);
    QFETCH(QString, amount);
    const QString mobile = freshMobile();
    const QString sn = placeOrder(*mClient, goodsId, mobile, coupon).value("order_sn").toString();
    QCOMPARE(orderList(*mClient, mobile).at(0).toObject().value("total_price").toString(), amount);
    const QString page = QString::fromUtf8(mClient->get("/pay/" + sn).body);
    // The "<" of the next tag ends the number. Without it an expected "199" would also be found in
    // "1990" or "199.90".
    QVERIFY2(page.contains("￥" + amount + "<"), qPrintable(page));
}

// Withdrawing is final: the order can no longer be paid, downloaded or moved to another payment
// method, but it stays in the list as withdrawn.
void TestSandbox::withdrawnOrder()
{
    SandboxClient &client = *mClient;
    const QString mobile = freshMobile();
    const QString sn = placeOrder(client, 3, mobile).value("order_sn").toString();

    QCOMPARE(client.api("/Index/deleteOrder", {{"order_sn", sn}}).code(), 200);
    QCOMPARE(client.api("/Index/isPay", {{"order_sn", sn}}).data(), QJsonValue(3));
    QCOMPARE(orderList(client, mobile).at(0).toObject().value("order_state").toString(),
        QString("已取消"));

    const HttpAnswer page = client.get("/pay/" + sn);
    // Here 409 is the HTTP status, since this is a page. The API calls further down carry the same
    // number as the envelope's code.
    QCOMPARE(page.status, 409);
    QVERIFY(QString::fromUtf8(page.body).contains("订单已取消"));
    const HttpAnswer pay = client.post("/pay/" + sn, "");
    QCOMPARE(pay.status, 409);
    QVERIFY(QString::fromUtf8(pay.body).contains("订单已取消"));
    // Asked again after the refused payment, to see that the attempt did not change the state.
    QCOMPARE(client.api("/Index/isPay", {{"order_sn", sn}}).data(), QJsonValue(3));
    QCOMPARE(client.get("/download/" + sn).status, 404);

    // Withdrawing twice is harmless; switching payment method is refused.
    QCOMPARE(client.api("/Index/deleteOrder", {{"order_sn", sn}}).code(), 200);
    QCOMPARE(client.api("/Zfbpay/zfbPay", {{"order_sn", sn}}).code(), 409);
    QCOMPARE(
        client.api("/Index/checkPriceType", {{"order_sn", sn}, {"price_type", 1}}).code(), 409);
    // A withdrawn order gives no right to the edition, so the number is sent to buy it like a new
    // one.
    QCOMPARE(
        client.api("/Index/lockOrder", {{"goods_id", 3}, {"mobile", mobile}}).code(), kGoAndPay);
}

void TestSandbox::addresses_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    // Text that must not come back (an echo of hostile input, a file's content).
    QTest::addColumn<QString>("absent");

    // The percent-encoded form of <script>alert(1)</script>. If the program decoded it and copied
    // it into a page unescaped, the text "<script" would appear in the answer.
    const QString script = "%3Cscript%3Ealert(1)%3C%2Fscript%3E";
    QTest::newRow("chat page") << QByteArray("GET") << "/chat" << 200 << "<script";
    QTest::newRow("chat page, script in query")
        << QByteArray("GET") << "/chat?siteId=" + script + "&userId=1&siteToken=2" << 200
        << "<script";
    QTest::newRow("pay page, unknown order")
        << QByteArray("GET") << "/pay/20200101123456789" << 404 << "确认支付";
    QTest::newRow("pay, unknown order")
        << QByteArray("POST") << "/pay/20200101123456789" << 404 << "支付成功";
    QTest::newRow("pay page, script as order")
        << QByteArray("GET") << "/pay/" + script << 404 << "<script";
    QTest::newRow("pay, script as order")
        << QByteArray("POST") << "/pay/" + script << 404 << "<script";
    // Decodes to 1' OR '1'='1. Pasted into a query as text it would match some order and show its
    // pay page, hence the pay button's label as the absent text.
    QTest::newRow("pay page, SQL as order")
        << QByteArray("GET") << "/pay/1%27%20OR%20%271%27%3D%271" << 404 << "确认支付";
    QTest::newRow("pay, SQL as order")
        << QByteArray("POST") << "/pay/1%27%20OR%20%271%27%3D%271" << 404 << "支付成功";
    QTest::newRow("pay page, oversized order")
        << QByteArray("GET") << "/pay/" + QString(4000, '7') << 404 << "确认支付";
    // Here the slashes are encoded and in the next row they are plain, because a program may split
    // the path before or after decoding it. "root:" starts the first line of a usual passwd file.
    QTest::newRow("download, encoded traversal")
        << QByteArray("GET") << "/download/..%2F..%2F..%2Fetc%2Fpasswd" << 404 << "root:";
    QTest::newRow("download, traversal")
        << QByteArray("GET") << "/download/../../../etc/passwd" << 404 << "root:";
    QTest::newRow("download, unknown order")
        << QByteArray("GET") << "/download/20200101123456789" << 404 << "永久激活";
    QTest::newRow("unknown page") << QByteArray("GET") << "/admin" << 404 << "<script";
    QTest::newRow("API by GET") << QByteArray("GET") << "/api/Index/Index" << 404 << "goodsList";
    // An absent "<" means that an unknown endpoint is not answered with an HTML page. The two rows
    // after the next line show that names must match exactly, in case and without a slash at the
    // end.
    QTest::newRow("unknown endpoint") << QByteArray("POST") << "/api/Index/refund" << 404 << "<";
    QTest::newRow("endpoint in other case")
        << QByteArray("POST") << "/api/index/orderlist" << 404 << "<";
    QTest::newRow("endpoint with trailing slash")
        << QByteArray("POST") << "/api/Index/isPay/" << 404 << "<";
}

void TestSandbox::addresses()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QString, absent);

    // Taken on both sides of the request, so that a row passes only if no order was added or
    // changed, whatever the status says.
    const QByteArray before = databaseSnapshot(mSandbox.databasePath());
    const HttpAnswer answer = method == "GET" ? mClient->get(path) : mClient->post(path, "{}");
    QCOMPARE(answer.status, status);
    QVERIFY2(!QString::fromUtf8(answer.body).contains(absent), answer.body.constData());
    QCOMPARE(databaseSnapshot(mSandbox.databasePath()), before);
}

// Any eleven digits that start with 1 are a mobile number here, whatever the
// second digit (the storefront itself is stricter).
void TestSandbox::acceptedMobile_data()
{
    QTest::addColumn<QString>("mobile");
    // Nine digits of a fresh number follow the varied one: 13900000011 ends in 900000011, which
    // for second digit 0 gives 10900000011. The length stays eleven, and the counter keeps the
    // rows apart.
    for (int second = 0; second <= 9; ++second)
        QTest::addRow("1%d", second)
            << QStringLiteral("1%1%2").arg(second).arg(freshMobile().right(9));
}

void TestSandbox::acceptedMobile()
{
    QFETCH(QString, mobile);
    QCOMPARE(
        mClient->api("/Index/lockOrder", {{"goods_id", 1}, {"mobile", mobile}}).code(), kGoAndPay);
    const QString sn = placeOrder(*mClient, 1, mobile).value("order_sn").toString();
    QVERIFY(!sn.isEmpty());
    const QJsonArray rows = orderList(*mClient, mobile);
    // Exactly one row, as the number was new. This also shows that lockOrder by itself creates no
    // order.
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.at(0).toObject().value("order_sn").toString(), sn);
}

// Each row is one refused request with its expected code: 400 for a body that cannot be
// understood, 404 for a well-formed one that names nothing existing, 413 for one that is too long.
// Where a single field is at fault the others are valid, so the code can only come from that
// field.
void TestSandbox::badInput_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("code");

    auto json = [](const QJsonObject &object) { return QJsonDocument(object).toJson(); };
    const QString ok = "13800138000";
    const QString waiting = "{waiting}"; // replaced by the waiting order's number
    // 40,000 bytes in all, well below the limit of 65,536, so the refusal is for the content and
    // not for the size.
    const QByteArray deep = QByteArray(20000, '[') + QByteArray(20000, ']');
    // 61,440 characters keep the body just under the limit, so it is read and refused for the
    // mobile number (400). The 71,680 of tooBig go over it and give 413 instead.
    const QString nearlyTooBig(60 * 1024, '1');
    const QString tooBig(70 * 1024, '1');

    // Bodies that are not a JSON object.
    for (const QString endpoint : {"/Index/Index", "/Index/lockOrder", "/Wxpay/wxPay",
             "/Index/isPay", "/Index/deleteOrder"}) {
        // The catalogue is in this list too: it takes an empty body or any object, but not a body
        // that is something else.
        QTest::addRow("%s: text", qPrintable(endpoint)) << endpoint << QByteArray("hello") << 400;
        QTest::addRow("%s: cut off", qPrintable(endpoint))
            << endpoint << QByteArray("{\"mobile\":") << 400;
        QTest::addRow("%s: array", qPrintable(endpoint)) << endpoint << QByteArray("[]") << 400;
        QTest::addRow("%s: string", qPrintable(endpoint)) << endpoint << QByteArray("\"x\"") << 400;
        QTest::addRow("%s: null", qPrintable(endpoint)) << endpoint << QByteArray("null") << 400;
        QTest::addRow("%s: deep nesting", qPrintable(endpoint)) << endpoint << deep << 400;
        QTest::addRow("%s: over 64 KiB", qPrintable(endpoint))
            << endpoint << json({{"mobile", tooBig}}) << 413;
    }
    // An empty body is fine for the catalogue, but this endpoint needs its members.
    QTest::newRow("lockOrder: empty body") << "/Index/lockOrder" << QByteArray() << 400;
    QTest::newRow("lockOrder: invalid UTF-8")
        << "/Index/lockOrder" << QByteArray("{\"goods_id\":1,\"mobile\":\"\xff\xfe\"}") << 400;

    // Members missing or of the wrong JSON type.
    QTest::newRow("lockOrder: no goods_id") << "/Index/lockOrder" << json({{"mobile", ok}}) << 400;
    QTest::newRow("lockOrder: no mobile") << "/Index/lockOrder" << json({{"goods_id", 1}}) << 400;
    QTest::newRow("lockOrder: goods_id as text")
        << "/Index/lockOrder" << json({{"goods_id", "1"}, {"mobile", ok}}) << 400;
    QTest::newRow("lockOrder: goods_id with fraction")
        << "/Index/lockOrder" << QByteArray("{\"goods_id\":1.5,\"mobile\":\"13800138000\"}") << 400;
    QTest::newRow("lockOrder: goods_id true")
        << "/Index/lockOrder" << json({{"goods_id", true}, {"mobile", ok}}) << 400;
    QTest::newRow("lockOrder: goods_id null")
        << "/Index/lockOrder" << QByteArray("{\"goods_id\":null,\"mobile\":\"13800138000\"}")
        << 400;
    QTest::newRow("lockOrder: mobile as number")
        << "/Index/lockOrder" << QByteArray("{\"goods_id\":1,\"mobile\":13800138000}") << 400;
    QTest::newRow("lockOrder: tag as text")
        << "/Index/lockOrder" << json({{"goods_id", 1}, {"mobile", ok}, {"tag", "10"}}) << 400;
    QTest::newRow("lockOrder: other tag")
        << "/Index/lockOrder" << json({{"goods_id", 1}, {"mobile", ok}, {"tag", 20}}) << 400;
    QTest::newRow("wxPay: no goods_id")
        << "/Wxpay/wxPay" << json({{"mobile", ok}, {"price_type", 1}}) << 400;
    QTest::newRow("wxPay: no price_type")
        << "/Wxpay/wxPay" << json({{"goods_id", 1}, {"mobile", ok}}) << 400;
    QTest::newRow("wxPay: price_type as text")
        << "/Wxpay/wxPay" << json({{"goods_id", 1}, {"mobile", ok}, {"price_type", "1"}}) << 400;
    QTest::newRow("wxPay: unknown price_type")
        << "/Wxpay/wxPay" << json({{"goods_id", 1}, {"mobile", ok}, {"price_type", 3}}) << 400;
    QTest::newRow("wxPay: tag with fraction")
        << "/Wxpay/wxPay"
        << QByteArray("{\"goods_id\":1,\"mobile\":\"13800138000\",\"price_type\":1,\"tag\":10.5}")
        << 400;
    QTest::newRow("zfbPay: no order_sn") << "/Zfbpay/zfbPay" << json({{"tag", 10}}) << 400;
    QTest::newRow("zfbPay: order_sn as number")
        << "/Zfbpay/zfbPay" << QByteArray("{\"order_sn\":20261216123}") << 400;
    // Names an order that exists, so the code must come from the missing price_type. With an
    // unknown number 404 would be possible as well.
    QTest::newRow("checkPriceType: no price_type")
        << "/Index/checkPriceType" << json({{"order_sn", waiting}}) << 400;
    QTest::newRow("checkPriceType: price_type 0")
        << "/Index/checkPriceType" << json({{"order_sn", waiting}, {"price_type", 0}}) << 400;
    QTest::newRow("isPay: order_sn as array")
        << "/Index/isPay" << json({{"order_sn", QJsonArray {waiting}}}) << 400;
    QTest::newRow("orderList: no mobile") << "/Index/orderList" << json({}) << 400;
    QTest::newRow("deleteOrder: order_sn as object")
        << "/Index/deleteOrder" << json({{"order_sn", QJsonObject {{"$ne", ""}}}}) << 400;

    // Mobile numbers: 11 digits starting with 1, nothing else.
    const QStringList badMobiles {"1380013800", "138001380000", "23800138000", "03800138000",
        "1380013800a", "+8613800138", " 13800138000", "13800138000 ", "１３８００１３８０００",
        "13800138000' OR '1'='1", "1'; DROP TABLE orders; --", "<script>alert(1)</script>",
        "../../etc/passwd", "", nearlyTooBig};
    // Among these are full-width digits, which are digits in Unicode but not the ASCII ones
    // required, and numbers with a space before or after, which must not be trimmed into valid
    // ones.
    for (const QString &mobile : badMobiles) {
        // The row names are cut because one of the numbers is 61,440 characters long.
        const QString name = mobile.left(24);
        QTest::addRow("lockOrder: mobile %s", qPrintable(name))
            << "/Index/lockOrder" << json({{"goods_id", 1}, {"mobile", mobile}}) << 400;
        QTest::addRow("wxPay: mobile %s", qPrintable(name))
            << "/Wxpay/wxPay" << json({{"goods_id", 1}, {"mobile", mobile}, {"price_type", 1}})
            << 400;
        QTest::addRow("orderList: mobile %s", qPrintable(name))
            << "/Index/orderList" << json({{"mobile", mobile}}) << 400;
    }

    // Editions that do not exist.
    for (const char *goodsId : {"0", "-1", "4", "99", "18446744073709551615", "1e3"}) {
        // Written as text, not through QJsonObject, so that the number reaches the program digit
        // by digit as it stands here.
        const QByteArray body = QByteArray("{\"goods_id\":") + goodsId
            + ",\"mobile\":\"13800138000\",\"price_type\":1}";
        // 1e3 has the value 1000 but is not written as a whole number and counts as malformed.
        // 18446744073709551615, which is 2^64 - 1 and too large for a signed 64-bit integer, is
        // still a whole number and must end as an unknown edition, not wrap round to some other
        // id.
        const int code = QByteArray(goodsId) == "1e3" ? 400 : 404;
        QTest::addRow("lockOrder: goods_id %s", goodsId) << "/Index/lockOrder" << body << code;
        QTest::addRow("wxPay: goods_id %s", goodsId) << "/Wxpay/wxPay" << body << code;
    }

    // Orders that do not exist, in every field that names one.
    const QStringList badOrders {"20200101123456789", "", "1' OR '1'='1", "x\" OR 1=1 --",
        "<img src=x onerror=alert(1)>", "../../etc/passwd", "%00", QString(40000, '9')};
    // As long as order_sn is text, whatever it holds is an order that does not exist (404), even
    // when it is empty or 40,000 digits long. The 400 rows above are those where it is missing or
    // not text.
    for (const QString &sn : badOrders) {
        const QString name = sn.left(24);
        QTest::addRow("zfbPay: order %s", qPrintable(name))
            << "/Zfbpay/zfbPay" << json({{"order_sn", sn}}) << 404;
        QTest::addRow("checkPriceType: order %s", qPrintable(name))
            << "/Index/checkPriceType" << json({{"order_sn", sn}, {"price_type", 2}}) << 404;
        QTest::addRow("isPay: order %s", qPrintable(name))
            << "/Index/isPay" << json({{"order_sn", sn}}) << 404;
        QTest::addRow("deleteOrder: order %s", qPrintable(name))
            << "/Index/deleteOrder" << json({{"order_sn", sn}}) << 404;
    }
}

void TestSandbox::badInput()
{
    QFETCH(QString, endpoint);
    QFETCH(QByteArray, body);
    QFETCH(int, code);
    // QFETCH makes a local copy, so only this run's body changes. Bodies without the placeholder
    // stay as they are.
    body.replace("{waiting}", mWaitingSn.toUtf8());

    const QByteArray before = databaseSnapshot(mSandbox.databasePath());
    // Proves that the snapshot really read the database. Two empty texts would be equal and let
    // the last comparison pass without meaning.
    QVERIFY(before.contains(mPaidSn.toUtf8()) && before.contains(mWaitingSn.toUtf8()));

    const HttpAnswer answer = mClient->post("/api" + endpoint, body);
    // Even an oversized body or an unknown order is answered with HTTP 200; the refusal is in the
    // envelope, which keeps its data member.
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.code(), code);
    QVERIFY2(hasChinese(answer.message()), answer.body.constData());
    QVERIFY(answer.json().contains("data"));
    QCOMPARE(databaseSnapshot(mSandbox.databasePath()), before);
}

// What `curl -X POST <address>` sends: no Content-Length, so no body.
void TestSandbox::postWithoutLength()
{
    // Written on a bare socket so that the header lines are exactly these, with no Content-Length.
    // If the connection fails the result is empty, and the caller's startsWith check fails.
    auto rawPost = [this](const QString &path) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(mSandbox.port()));
        if (!socket.waitForConnected(10000))
            return QByteArray();
        socket.write("POST " + path.toUtf8()
            + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
              "Connection: close\r\n\r\n");
        QByteArray answer;
        // "Connection: close" makes the server hang up after its answer. That ends the wait and so
        // the loop; on a connection kept open, the last wait would run into its timeout.
        while (socket.waitForReadyRead(30000))
            answer += socket.readAll();
        return answer;
    };

    const QByteArray catalogue = rawPost("/api/Index/Index");
    QVERIFY2(catalogue.startsWith("HTTP/1.1 200"), catalogue.constData());
    QVERIFY(catalogue.contains("goodsList"));

    const QString sn = placeOrder(*mClient, 1, freshMobile()).value("order_sn").toString();
    // Paying needs nothing but the address, so the missing body must not matter here.
    const QByteArray paid = rawPost("/pay/" + sn);
    QVERIFY2(paid.startsWith("HTTP/1.1 200"), paid.constData());
    QCOMPARE(mClient->api("/Index/isPay", {{"order_sn", sn}}).data(), QJsonValue(2));

    // isPay needs an order_sn, so a request without a body is an ordinary refusal, in the envelope
    // and not as an HTTP error.
    const QByteArray refused = rawPost("/api/Index/isPay");
    QVERIFY2(refused.startsWith("HTTP/1.1 200"), refused.constData());
    QVERIFY(refused.contains("\"code\":400"));
}

void TestSandbox::requestLog()
{
    mClient->api("/Index/lockOrder", {{"goods_id", 1}, {"mobile", freshMobile()}});
    const QString sn = placeOrder(*mClient, 1, freshMobile()).value("order_sn").toString();
    // Decodes to "abc", a line break and "GET /forged 200", which would look like a log entry of
    // its own if the break were written out.
    mClient->get("/pay/abc%0AGET%20/forged%20200");
    // A request is logged once its answer has gone out.
    QTRY_VERIFY_WITH_TIMEOUT(mSandbox.log().contains("GET /pay/abc"), 60000);
    const QByteArray log = mSandbox.log();
    // MultilineOption lets ^ and $ match at each line, so one complete entry has to fit, wherever
    // it stands in the log.
    static const QRegularExpression line("^POST /api/Index/lockOrder 200 code=10 \\d+\\.\\d ms$",
        QRegularExpression::MultilineOption);
    QVERIFY2(line.match(QString::fromUtf8(log)).hasMatch(), log.right(500).constData());
    // A new order's line names its pay page.
    const QRegularExpression orderLine("^POST /api/Wxpay/wxPay 200 code=200 \\d+\\.\\d ms -> "
            + QRegularExpression::escape(mSandbox.origin() + "/pay/" + sn) + "$",
        QRegularExpression::MultilineOption);
    // The address is escaped in the pattern because its dots would otherwise match any character.
    QVERIFY(orderLine.match(QString::fromUtf8(log)).hasMatch());
    // A line break in a path cannot start a line of its own.
    QVERIFY2(log.contains("GET /pay/abc?GET /forged 200 404 "), log.right(300).constData());
    QVERIFY(!log.contains("\nGET /forged"));
}

// Eight clients with 50 orders each ask, order and partly pay at the same time. Afterwards each of
// the 400 orders must have its own number, its own state and a code that leads to it.
void TestSandbox::concurrentOrders()
{
    constexpr int kClients = 8;
    constexpr int kOrdersEach = 50;
    struct Placed
    {
        QString mobile;
        QString sn;
        QString erweima;
        bool paid;
    };
    // Guards placed and failures, which the threads fill together. They collect failures instead
    // of using QVERIFY, which would only return from the lambda.
    std::mutex mutex;
    QList<Placed> placed;
    QStringList failures;

    std::vector<std::thread> clients;
    clients.reserve(kClients);
    for (int c = 0; c < kClients; ++c) {
        // c is captured by value because the loop goes on changing it while the threads run.
        // Everything else outlives them, as they are joined below.
        clients.emplace_back([&, c] {
            SandboxClient client(mSandbox.origin());
            for (int i = 0; i < kOrdersEach; ++i) {
                // Three digits, one for the client and seven for the round make eleven: client 3
                // in round 42 uses 13730000042. This holds while there are at most ten clients.
                const QString mobile
                    = QStringLiteral("137%1%2").arg(c).arg(i, 7, 10, QLatin1Char('0'));
                const HttpAnswer lock
                    = client.api("/Index/lockOrder", {{"goods_id", 1 + i % 3}, {"mobile", mobile}});
                const HttpAnswer wx = client.api("/Wxpay/wxPay", order(1 + i % 3, mobile));
                // Every third order is paid, 17 of each client's 50, so that payments and new
                // orders are written side by side.
                const bool pay = i % 3 == 0;
                const QString sn = wx.data().toObject().value("order_sn").toString();
                const int paid = pay ? client.post("/pay/" + sn, "").status : 0;
                // Taken only after the answers are in. Held during the requests it would make the
                // clients take turns, and nothing would be concurrent.
                std::lock_guard<std::mutex> guard(mutex);
                if (lock.code() != kGoAndPay || wx.code() != 200 || sn.isEmpty()
                    || (pay && paid != 200))
                    failures.append(mobile + ": " + QString::fromUtf8(lock.body + wx.body));
                else
                    placed.append(
                        {mobile, sn, wx.data().toObject().value("erweima").toString(), pay});
            }
        });
    }
    // From here on the main thread alone touches the lists, so the checks need no lock.
    for (std::thread &client : clients)
        client.join();
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join('\n')));
    QCOMPARE(placed.size(), kClients * kOrdersEach);

    QSet<QString> numbers;
    for (const Placed &one : placed) {
        numbers.insert(one.sn);
        const QJsonArray rows = orderList(*mClient, one.mobile);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.at(0).toObject().value("order_sn").toString(), one.sn);
        QCOMPARE(rows.at(0).toObject().value("order_state").toString(),
            QString(one.paid ? "已支付" : "待支付"));
        // Every code scans, and points at its own order.
        QCOMPARE(readQrCodes(qrPicture(one.erweima)),
            QStringList {mSandbox.origin() + "/pay/" + one.sn});
    }
    // A number given out twice would count once in the set and leave fewer than 400.
    QCOMPARE(numbers.size(), kClients * kOrdersEach);
    QVERIFY(mSandbox.isRunning());

    // The write-ahead log is started over now and then under this load too:
    // SQLite copies it into the database once it holds 1000 pages (4.1 MB
    // with their headers) and the next write starts it from the beginning.
    // Never started over, it holds 6.4 MB by now. (The file does not shrink
    // while the sandbox runs, so its size is the most it reached.)
    constexpr qint64 kMaxLogBytes = qint64(5) * 1024 * 1024;
    // With pages of 4096 bytes and 24 more for each one's header, 1000 pages take 4,120,000 bytes.
    // The limit of 5,242,880 leaves room for some 270 more, written before the log can be started
    // over.
    const qint64 logBytes = QFileInfo(mSandbox.databasePath() + "-wal").size();
    QVERIFY2(logBytes <= kMaxLogBytes, qPrintable(QString::number(logBytes)));
}

// What was answered must survive a sudden end of the process. Four writers order and pay until the
// program is killed, then it is started again and each answered order is looked up. It runs on a
// process of its own, as the shared one is needed by other tests.
void TestSandbox::killAndRestart()
{
    SandboxProcess sandbox;
    QVERIFY2(sandbox.start(), qPrintable(sandbox.errorText()));

    constexpr int kWriters = 4;
    constexpr int kAnsweredBeforeKill = 300;
    std::mutex mutex;
    QHash<QString, QString> mobileOf; // order number -> mobile, for every answered order
    QSet<QString> paid; // orders whose payment was answered
    // Counted apart from the map so that the main thread can poll it without taking the mutex.
    std::atomic<int> answered {0};
    std::vector<std::thread> writers;
    writers.reserve(kWriters);
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            SandboxClient client(sandbox.origin());
            // Has no end of its own: a writer stops at the first request that fails, which the
            // kill brings about.
            for (int i = 0;; ++i) {
                const QString mobile
                    = QStringLiteral("136%1%2").arg(w).arg(i, 7, 10, QLatin1Char('0'));
                const HttpAnswer wx = client.api("/Wxpay/wxPay", order(2, mobile));
                const QString sn = wx.data().toObject().value("order_sn").toString();
                if (wx.code() != 200 || sn.isEmpty())
                    return; // the sandbox is gone
                {
                    std::lock_guard<std::mutex> guard(mutex);
                    // Entered only once the answer has arrived. An order stored but not answered
                    // when the process died is missing here, and that is allowed, because nobody
                    // was told about it.
                    mobileOf.insert(sn, mobile);
                }
                ++answered;
                // Even rounds pay and odd ones leave the order waiting. The number goes into paid
                // only after the payment's answer, so an interrupted payment counts as undecided.
                if (i % 2 == 0) {
                    if (client.post("/pay/" + sn, "").status != 200)
                        return;
                    std::lock_guard<std::mutex> guard(mutex);
                    paid.insert(sn);
                }
            }
        });
    }
    QTRY_VERIFY_WITH_TIMEOUT(answered >= kAnsweredBeforeKill, 60000);
    // Has to come before the join, as the writers would otherwise never stop.
    sandbox.kill(); // mid-stream: the writers are still sending
    for (std::thread &writer : writers)
        writer.join();

    // The same object is started again and must come up with the database the killed process left
    // behind.
    QVERIFY2(sandbox.start(), qPrintable(sandbox.errorText()));
    SandboxClient client(sandbox.origin());
    for (auto it = mobileOf.cbegin(); it != mobileOf.cend(); ++it) {
        const int state = client.api("/Index/isPay", {{"order_sn", it.key()}}).data().toInt();
        if (paid.contains(it.key()))
            QCOMPARE(state, 2);
        else // its payment may have been under way when the process died
            QVERIFY2(state == 1 || state == 2, qPrintable(it.key()));
        const QJsonArray rows = orderList(client, it.value());
        // Each round has a number of its own, so one order per number also rules out duplicates
        // after the restart.
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.at(0).toObject().value("order_sn").toString(), it.key());
    }
    QVERIFY(mobileOf.size() >= kAnsweredBeforeKill);
    QVERIFY(sandbox.stop());
}

// A phone and a browser on the network keep connections open, and a client
// on a bad link sends its request a byte at a time: neither may keep a new
// client from being served, though each connection holds a worker of its
// own. A connection left idle after its answer is closed after a second; a
// request that stops coming is refused two seconds after its last byte.
void TestSandbox::slowClients()
{
    SandboxProcess sandbox;
    QVERIFY2(sandbox.start(), qPrintable(sandbox.errorText()));
    constexpr int kEach = 16;
    constexpr qint64 kPurchaseMs = 5000;
    // The sandbox's limits (1 s idle, 2 s without a byte) with room for a
    // loaded machine.
    constexpr qint64 kIdleClosedMs = 4000;
    constexpr qint64 kStalledClosedMs = 6000;
    // A connection has a second for its first request, as for any other: each
    // is sent its bytes as soon as it is open, before the next is opened.
    auto openAndSend = [&sandbox](const QByteArray &bytes) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, quint16(sandbox.port()));
        if (socket->waitForConnected(10000)) {
            socket->write(bytes);
            // No event loop runs here, so the waiting itself moves the bytes out. Otherwise they
            // would stay in the socket's buffer and the server would see an open connection
            // without a request.
            while (socket->bytesToWrite() > 0 && socket->waitForBytesWritten(10000)) { }
        }
        return socket;
    };
    auto allSent = [](const std::vector<std::unique_ptr<QTcpSocket>> &sockets) {
        return std::all_of(sockets.begin(), sockets.end(), [](const auto &socket) {
            return socket->state() == QAbstractSocket::ConnectedState
                && socket->bytesToWrite() == 0;
        });
    };
    auto connected = [](const std::vector<std::unique_ptr<QTcpSocket>> &sockets) {
        return std::count_if(sockets.begin(), sockets.end(),
            [](const auto &socket) { return socket->state() == QAbstractSocket::ConnectedState; });
    };
    QElapsedTimer clock;
    clock.start();
    // When each connection was seen closed, measured from `since`.
    auto noteClosed = [&clock](const std::vector<std::unique_ptr<QTcpSocket>> &sockets,
                          const std::vector<qint64> &since, std::vector<qint64> &closedAfter) {
        // Records only the first sighting, as -1 means still open. A socket learns of its closing
        // while events are processed, so the times are as coarse as the caller's waits: 250 ms in
        // the first loop and 50 ms in the second.
        for (size_t i = 0; i < sockets.size(); ++i) {
            if (closedAfter[i] < 0 && sockets[i]->state() != QAbstractSocket::ConnectedState)
                closedAfter[i] = clock.elapsed() - since[i];
        }
    };

    // Answered once, then silent on a kept-alive connection.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    idle.reserve(kEach);
    std::vector<qint64> idleSince(kEach, -1), idleClosedAfter(kEach, -1);
    for (int i = 0; i < kEach; ++i) {
        // HTTP/1.1 keeps a connection open unless told otherwise, so leaving out "Connection:
        // close" is what makes these idle afterwards.
        idle.push_back(openAndSend("POST /api/Index/Index HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                   "Content-Length: 0\r\n\r\n"));
    }
    QVERIFY(allSent(idle));
    for (int i = 0; i < kEach; ++i) {
        QTcpSocket &socket = *idle[i];
        while (socket.bytesAvailable() == 0 && socket.waitForReadyRead(20000)) { }
        QVERIFY(socket.readAll().startsWith("HTTP/1.1 200"));
        // The second of idleness starts with the answer, so each connection has its own starting
        // time.
        idleSince[i] = clock.elapsed();
    }

    // Half a request, then a byte every 250 ms while the customer buys.
    const QByteArray body = "{\"mobile\":\"13800138000\"}" + QByteArray(1000, ' ');
    // The body is 24 bytes of JSON and 1000 spaces, 1024 in all, of which 512 are sent at once. At
    // one byte per 250 ms the rest would take 128 s, far longer than the loop below runs, so these
    // requests stay unfinished.
    const QByteArray head = "POST /api/Index/orderList HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                            "Content-Type: application/json\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n";
    std::vector<std::unique_ptr<QTcpSocket>> trickling;
    trickling.reserve(kEach);
    // Accepted before the new customer's connection.
    for (int i = 0; i < kEach; ++i)
        trickling.push_back(openAndSend(head + body.left(body.size() / 2)));
    QVERIFY(allSent(trickling));

    // Tells the main loop that the purchase is over. The failure text is written by the customer's
    // thread and read only after the join.
    std::atomic<bool> done {false};
    QString failure = "no answer";
    QElapsedTimer purchaseTime;
    purchaseTime.start();
    qint64 purchaseMs = -1;
    // Runs in its own thread because the purchase waits for its answers, while the main thread has
    // to keep the bytes trickling.
    std::thread customer([&] {
        SandboxClient client(sandbox.origin());
        const QString mobile = freshMobile();
        const HttpAnswer lock
            = client.api("/Index/lockOrder", {{"goods_id", 1}, {"mobile", mobile}});
        const HttpAnswer wx = lock.code() == kGoAndPay
            ? client.api("/Wxpay/wxPay", order(1, mobile))
            : HttpAnswer();
        const QString sn = wx.data().toObject().value("order_sn").toString();
        const int paid = sn.isEmpty() ? 0 : client.post("/pay/" + sn, "").status;
        const QJsonValue state = client.api("/Index/isPay", {{"order_sn", sn}}).data();
        if (lock.code() == kGoAndPay && wx.code() == 200 && paid == 200 && state == QJsonValue(2))
            failure.clear();
        else
            failure = QString::fromUtf8(lock.body + "\n" + wx.body);
        done = true;
    });
    int sent = body.size() / 2;
    // Goes on until the customer is done and all idle connections are closed, but stops 30 s after
    // the clock was started, so that a hanging server makes the checks below fail.
    while ((!done || connected(idle) > 0) && clock.elapsed() < 30000) {
        for (auto &socket : trickling) {
            if (socket->state() == QAbstractSocket::ConnectedState)
                socket->write(body.mid(sent, 1));
        }
        ++sent;
        // Processes events while it waits: this is when the written bytes leave and when closed
        // connections are noticed.
        QTest::qWait(250);
        // Read after the wait, so the time can be up to a round too long, which the limit of 5 s
        // has room for.
        if (done && purchaseMs < 0)
            purchaseMs = purchaseTime.elapsed();
        noteClosed(idle, idleSince, idleClosedAfter);
    }
    customer.join();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY2(purchaseMs >= 0 && purchaseMs < kPurchaseMs,
        qPrintable(QString::number(purchaseMs) + " ms"));
    for (qint64 after : idleClosedAfter)
        QVERIFY2(after >= 0 && after < kIdleClosedMs, qPrintable(QString::number(after) + " ms"));

    // The trickle stops: each of those requests is refused, with a reason,
    // and its connection closed.
    std::vector<qint64> lastByte(kEach, clock.elapsed()), stalledClosedAfter(kEach, -1);
    // All entries of lastByte are the same, so the first one serves for the time limit.
    while (connected(trickling) > 0 && clock.elapsed() - lastByte[0] < 20000) {
        QTest::qWait(50);
        noteClosed(trickling, lastByte, stalledClosedAfter);
    }
    for (qint64 after : stalledClosedAfter)
        QVERIFY2(
            after >= 0 && after < kStalledClosedMs, qPrintable(QString::number(after) + " ms"));
    for (auto &socket : trickling) {
        // What arrived before the server closed the connection is still in the socket's buffer and
        // can be read now.
        const QByteArray answer = socket->readAll();
        const int body = answer.indexOf("\r\n\r\n");
        QVERIFY2(answer.startsWith("HTTP/1.1 200") && body > 0, answer.constData());
        // The blank line that ends the headers is four bytes long, and the JSON envelope starts
        // right after it.
        const QJsonObject envelope = QJsonDocument::fromJson(answer.mid(body + 4)).object();
        QCOMPARE(envelope.value("code").toInt(), 400);
        QVERIFY2(hasChinese(envelope.value("message").toString()), answer.constData());
    }
    QVERIFY(sandbox.stop());
}

// A shop waiting for its next customer does nothing: with no connection
// open and nothing being written, none of its threads wakes up.
void TestSandbox::idleWithoutWork()
{
    SandboxProcess sandbox;
    QVERIFY2(sandbox.start(), qPrintable(sandbox.errorText()));
    {
        // Something written and read first, so that nothing is idle only
        // for never having been used.
        SandboxClient client(sandbox.origin());
        const QString sn = placeOrder(client, 1, freshMobile()).value("order_sn").toString();
        QCOMPARE(client.post("/pay/" + sn, "").status, 200);
    }
    // Past the closing of the connection and whatever a write sets going.
    QTest::qWait(2000);
    // The client above went out of scope before the wait, so no connection of this test is open
    // while the counting runs.
    const qint64 before = wakeUps(sandbox.processId());
    if (before < 0)
        QSKIP("the system does not count a process's context switches");
    QTest::qWait(5000);
    const qint64 wakes = wakeUps(sandbox.processId()) - before;
    // The limit leaves room for a stray wake-up, yet a single thread that woke up once a second
    // would come to about five and fail.
    QVERIFY2(wakes < 5, qPrintable(QString::number(wakes) + " wake-ups in 5 s"));
    QVERIFY(sandbox.stop());
}

// Listening on every interface, the sandbox builds its addresses from the
// Host header the client used, so that a phone on the network can follow
// them; a header that is not a plain host and port is not copied.
void TestSandbox::everyInterface_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QString>("origin"); // empty: the loopback address and the port

    // The host names an address this machine need not have: it is sent only as the header, while
    // the connection itself goes to the loopback address.
    QTest::newRow("network address")
        << QByteArray("192.168.1.20:8421") << "http://192.168.1.20:8421";
    QTest::newRow("host name") << QByteArray("shop.example.lan:8421")
                               << "http://shop.example.lan:8421";
    QTest::newRow("markup") << QByteArray("<script>alert(1)</script>") << QString();
    QTest::newRow("user and path") << QByteArray("evil.example/x?y=@z") << QString();
    QTest::newRow("space") << QByteArray("evil.example 8421") << QString();
}

void TestSandbox::everyInterface()
{
    QFETCH(QByteArray, host);
    QFETCH(QString, origin);

    SandboxProcess sandbox;
    QVERIFY2(sandbox.start({"--host", "0.0.0.0"}), qPrintable(sandbox.errorText()));
    // For a Host header that must not be copied, the addresses fall back to loopback and the
    // actual port, which is known only once the program has started.
    if (origin.isEmpty())
        origin = "http://127.0.0.1:" + QString::number(sandbox.port());
    SandboxClient client(sandbox.origin());
    const QString mobile = freshMobile();
    const HttpAnswer wx = client.post(
        "/api/Wxpay/wxPay", QJsonDocument(order(2, mobile)).toJson(), "application/json", host);
    const QString sn = wx.data().toObject().value("order_sn").toString();
    QCOMPARE(qrTexts(wx.data()), QStringList {origin + "/pay/" + sn});
    const HttpAnswer list = client.post("/api/Index/orderList",
        QJsonDocument(QJsonObject {{"mobile", mobile}}).toJson(), "application/json", host);
    // The row has its download address although the order is not paid, so the second kind of
    // address can be checked without a payment.
    QCOMPARE(list.data().toArray().at(0).toObject().value("annex_url").toString(),
        origin + "/download/" + sn);
    QVERIFY(sandbox.stop());
}

void TestSandbox::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("printed");

    // Three exit codes are told apart: 0 for help, 2 for a command line that makes no sense, 1 for
    // a correct one that the program could not carry out.
    QTest::newRow("help") << QStringList {"--help"} << 0 << "--port";
    QTest::newRow("unknown option") << QStringList {"--verbose"} << 2 << "未知选项";
    QTest::newRow("port not a number") << QStringList {"--port", "http"} << 2 << "端口号不正确";
    // Ports end at 65535. This row also uses the form with "=", where the one above gives the
    // value as a separate argument.
    QTest::newRow("port too large") << QStringList {"--port=70000"} << 2 << "端口号不正确";
    QTest::newRow("option without value") << QStringList {"--db"} << 2 << "缺少取值";
    // An unset variable in a script must not open the shop to the network.
    QTest::newRow("empty host") << QStringList {"--host", ""} << 2 << "监听地址不能为空";
    QTest::newRow("empty host after =") << QStringList {"--host="} << 2 << "监听地址不能为空";
    QTest::newRow("port in use") << QStringList {"--port", "{busy}"} << 1 << "无法监听";
    QTest::newRow("database not a database")
        << QStringList {"--port", "0", "--db", QStringLiteral(SHOP_SANDBOX_PATH)} << 1
        << "无法打开订单数据库";
}

void TestSandbox::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, printed);
    // The shared sandbox is still listening on this port, so a second program cannot have it.
    arguments.replaceInStrings("{busy}", QString::number(mSandbox.port()));

    // Without --db the program opens the user's own database: keep it away.
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home.path());
    environment.insert("XDG_DATA_HOME", home.filePath("data"));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(SandboxProcess::programPath(), arguments);
    QVERIFY(process.waitForFinished(30000));
    // Checked first, because the exit code means nothing after a crash.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitCode);
    // Both streams are joined, so a row does not depend on which of them carries the message.
    const QString output
        = QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    QVERIFY2(output.contains(printed), qPrintable(output));
}

void TestSandbox::defaultDatabaseFolder()
{
    QTemporaryDir home;
    for (const bool xdg : {false, true}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home.path());
        // Without XDG_DATA_HOME the folder is .local/share below HOME. The variable is removed and
        // not merely left alone, since the environment of the test run may have it set.
        if (xdg)
            environment.insert("XDG_DATA_HOME", home.filePath("data"));
        else
            environment.remove("XDG_DATA_HOME");
        const QString expected = xdg ? home.filePath("data/plantrix-sandbox/shop.sqlite3")
                                     : home.filePath(".local/share/plantrix-sandbox/shop.sqlite3");

        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(SandboxProcess::programPath(), {"--port", "0"});
        // The program prints its address as the first line. The database file must already be
        // there by then, as the next check does not wait for it.
        QVERIFY(process.waitForReadyRead(30000));
        QVERIFY(process.readLine().startsWith("http://127.0.0.1:"));
        QVERIFY2(QFile::exists(expected), qPrintable(expected));
        // On Unix this sends SIGTERM. A program that did not handle it would be ended by the
        // signal and not count as a normal exit, so the checks below ask for an orderly shutdown
        // with code 0.
        process.terminate();
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
    }
}

// Runs the tests under a QCoreApplication, which gives the sockets and QTest::qWait their event
// loop without needing a display; QImage works without one too.
QTEST_GUILESS_MAIN(TestSandbox)
#include "tst_sandbox.moc"
