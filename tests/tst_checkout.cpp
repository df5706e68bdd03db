// The purchase's rules, without a window: a real Checkout with its
// ShopClient against the loopback test shop, or with answers handed to its
// ShopClient where the order of events is the point. Links no Qt Widgets.

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>

#include "checkout/checkout.h"
#include "support/eventwait.h"
#include "support/testshop.h"

namespace Path = ShopApi::Path;

namespace {

const QString kPhone = QStringLiteral("13800138000");
constexpr int kTestPollIntervalMs = 20;

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray envelope(int code, const QJsonValue &data = QJsonValue())
{
    QJsonObject object {{"code", code}, {"message", QStringLiteral("ok")}};
    if (!data.isUndefined())
        object.insert("data", data);
    return json(object);
}

QJsonObject catalogue()
{
    return {{"goodsList",
        QJsonArray {QJsonObject {{"goods_id", 1}, {"goods_name", "Plantrix 专业版"}, {"price", "199"}},
            QJsonObject {{"goods_id", 2}, {"goods_name", "Plantrix 标准版"}, {"price", "99"}}}}};
}

QJsonObject payment(const QString &orderSn)
{
    return {{"order_sn", orderSn}, {"erweima", "data:png;base64,AAAA"}};
}

// What the checkout tells the buyer and shows, recorded in order.
struct Outcomes
{
    explicit Outcomes(Checkout &checkout)
    {
        QObject::connect(&checkout, &Checkout::tell, &checkout,
            [this](const QString &title, const QString &message) {
                told.append(title + QLatin1Char('|') + message);
            });
        QObject::connect(&checkout, &Checkout::paymentToShow, &checkout,
            [this](const std::optional<OrderInfo> &info, ShopApi::PriceType,
                const std::optional<QString> &code) {
                payments.append(info ? info->price : QString());
                codes.append(code.value_or(QStringLiteral("<none>")));
            });
        QObject::connect(&checkout, &Checkout::paymentClosed, &checkout, [this] { ++closed; });
    }

    QStringList told;
    QStringList payments;
    QStringList codes;
    int closed = 0;
};

// A checkout on the loopback shop, with the catalogue shown and an edition
// and number given, as a buyer leaves it before pressing buy.
struct Scene
{
    explicit Scene(int pollIntervalMs = kTestPollIntervalMs)
    {
        shop.setAnswer(Path::Index, ShopAnswer::envelope(200, "ok", catalogue()));
        shop.setAnswer(Path::CheckPriceType, ShopAnswer::envelope(200, "ok"));
        shop.setAnswer(Path::DeleteOrder, ShopAnswer::envelope(200, "ok"));
        shop.setAnswer(Path::OrderList, ShopAnswer::envelope(200, "ok", QJsonArray()));
        checkout = std::make_unique<Checkout>(new ShopClient(shop.baseUrl()), pollIntervalMs);
        outcomes = std::make_unique<Outcomes>(*checkout);
        checkout->start();
        checkout->chooseEdition(QStringLiteral("Plantrix 专业版"));
        checkout->setMobile(kPhone);
    }
    ~Scene()
    {
        checkout.reset();
        shop.stop();
    }

    bool waitForCatalogue()
    {
        return runEventsUntil(
            [&] { return checkout->catalogueState() == Checkout::CatalogueState::Shown; }, 10000);
    }
    bool waitUntilIdle()
    {
        return runEventsUntil([&] { return client()->requestsInFlight() == 0; }, 10000);
    }
    ShopClient *client() const { return checkout->shop(); }
    // As if the shop had answered a request to `path` about `orderSn`.
    void deliver(const QString &path, const QByteArray &answer, const QString &orderSn = {})
    {
        client()->handleAnswer(answer, ShopClient::Request(path, orderSn));
    }
    // An order on screen: the buy press answered with code 10, then a
    // WeChat Pay payment for `orderSn`.
    bool openPayment(const QString &orderSn = QStringLiteral("SN1"))
    {
        shop.setAnswer(Path::LockOrder, ShopAnswer::envelope(10, "去支付"));
        shop.setAnswer(Path::WxPay, ShopAnswer::envelope(200, "ok", payment(orderSn)));
        checkout->buy();
        return runEventsUntil(
            [&] { return checkout->purchase().orderNo() == orderSn && !checkout->isBusy(); },
            10000);
    }

    TestShop shop;
    std::unique_ptr<Checkout> checkout;
    std::unique_ptr<Outcomes> outcomes;
};

} // namespace

class TestCheckout : public QObject
{
    Q_OBJECT

private slots:
    void onePressOneOrder_data();
    void onePressOneOrder();
    void codeTenPlacesWxPayWithWhatWasLastGiven_data();
    void codeTenPlacesWxPayWithWhatWasLastGiven();
    void reorderBudgetIsOncePerPress();
    void ownTimeOutIsNoFailedPayment();
    void paymentStates_data();
    void paymentStates();
    void lateAnswersForAnOrderNoLongerHeld();
    void pollsOneAtATime();
    void catalogueRetryBacksOff();
    void unreadableAnswersAreToldInWords_data();
    void unreadableAnswersAreToldInWords();
    void closingOffer_data();
    void closingOffer();
    void refusedBaseUrlFailsOnce();
    void pollIntervalOfTheProgram();
    void stalledPollIsGivenUpAfterTenSeconds();
};

void TestCheckout::onePressOneOrder_data()
{
    // Which of the order's requests the shop holds while the buyer presses
    // again.
    QTest::addColumn<bool>("holdWxPay");
    QTest::newRow("while the order is locked") << false;
    QTest::newRow("while WeChat Pay creates it") << true;
}

// From the press until its outcome the checkout is busy, and a press then
// places nothing: checked right after the press, by what was sent.
void TestCheckout::onePressOneOrder()
{
    QFETCH(bool, holdWxPay);
    Scene scene;
    QVERIFY(scene.waitForCatalogue());
    QSignalSpy busy(scene.checkout.get(), &Checkout::busyChanged);
    const ShopAnswer paid = ShopAnswer::envelope(200, "ok", payment("SN1"));
    scene.shop.setAnswer(Path::LockOrder,
        holdWxPay ? ShopAnswer::envelope(10, "去支付") : ShopAnswer::never());
    scene.shop.setAnswer(Path::WxPay, holdWxPay ? ShopAnswer::never() : paid);

    scene.checkout->buy();
    QVERIFY(scene.checkout->isBusy());
    QCOMPARE(busy.count(), 1);
    const QString held = holdWxPay ? Path::WxPay : Path::LockOrder;
    QVERIFY(scene.shop.waitForRequests(held, 1));
    QCOMPARE(scene.client()->requestsInFlight(), 1);

    scene.checkout->buy();
    scene.checkout->setMobile(QStringLiteral("13900139000"));
    scene.checkout->buy();
    QCOMPARE(scene.client()->requestsInFlight(), 1);
    QVERIFY(scene.checkout->isBusy());
    QCOMPARE(busy.count(), 1);

    // The outcome ends it: here the order fails at the network.
    scene.shop.stop();
    QVERIFY(runEventsUntil([&] { return !scene.checkout->isBusy(); }, 15000));
    QCOMPARE(busy.count(), 2);
    QCOMPARE(scene.shop.requestCount(Path::LockOrder), 1);
    QCOMPARE(scene.shop.requestCount(Path::WxPay), holdWxPay ? 1 : 0);
}

void TestCheckout::codeTenPlacesWxPayWithWhatWasLastGiven_data()
{
    QTest::addColumn<QString>("path");
    for (const QString &path : {Path::Index, Path::LockOrder, Path::ZfbPay, Path::CheckPriceType,
             Path::IsPay, Path::OrderList, Path::DeleteOrder})
        QTest::newRow(qPrintable(path)) << path;
}

// Code 10 is the shop's "go and pay" from whichever endpoint: a WeChat Pay
// order for the edition and number the buyer last gave, and busy while it
// is made. From WeChat Pay itself it asks nothing more.
void TestCheckout::codeTenPlacesWxPayWithWhatWasLastGiven()
{
    QFETCH(QString, path);
    Scene scene;
    QVERIFY(scene.waitForCatalogue());
    scene.shop.setAnswer(Path::WxPay, ShopAnswer::never());
    scene.checkout->chooseEdition(QStringLiteral("Plantrix 标准版"));
    scene.checkout->setMobile(QStringLiteral("15900159000"));

    scene.deliver(path, envelope(10));
    QCOMPARE(scene.client()->requestsInFlight(), 1);
    QVERIFY(scene.checkout->isBusy());
    QVERIFY(scene.shop.waitForRequests(Path::WxPay, 1));
    const QJsonObject sent = QJsonDocument::fromJson(scene.shop.requestsTo(Path::WxPay).first().body).object();
    QCOMPARE(sent.value("goods_id").toInt(), 2);
    QCOMPARE(sent.value("mobile").toString(), QStringLiteral("15900159000"));

    scene.deliver(Path::WxPay, envelope(10));
    QCOMPARE(scene.client()->requestsInFlight(), 1);
}

// A failed WeChat Pay grants the coupon and places the order again, once per
// press; the second failure is told.
void TestCheckout::reorderBudgetIsOncePerPress()
{
    Scene scene;
    QVERIFY(scene.waitForCatalogue());
    scene.shop.setAnswer(Path::LockOrder, ShopAnswer::envelope(10, "去支付"));
    scene.shop.setAnswer(Path::WxPay, ShopAnswer::httpError(500));

    scene.checkout->buy();
    QVERIFY(runEventsUntil([&] { return !scene.outcomes->told.isEmpty(); }, 10000));
    QVERIFY(scene.waitUntilIdle());
    QCOMPARE(scene.outcomes->told,
        QStringList {QStringLiteral("网络错误|下单失败：网络连接失败，请检查网络后重试。")});
    QCOMPARE(scene.shop.requestCount(Path::LockOrder), 2);
    QCOMPARE(scene.shop.requestCount(Path::WxPay), 2);
    QVERIFY(scene.checkout->purchase().couponGranted());
    const QList<ShopRequest> orders = scene.shop.requestsTo(Path::LockOrder);
    QVERIFY(!orders.first().body.contains("\"tag\""));
    QVERIFY(orders.last().body.contains("\"tag\""));
    QVERIFY(!scene.checkout->isBusy());

    // A new press has its own budget.
    scene.checkout->buy();
    QVERIFY(runEventsUntil([&] { return scene.outcomes->told.size() == 2; }, 10000));
    QVERIFY(scene.waitUntilIdle());
    QCOMPARE(scene.shop.requestCount(Path::LockOrder), 4);
}

// WeChat Pay that ran out of our own time may still be creating the order at
// the shop: it is told, and neither reorders nor grants the coupon.
void TestCheckout::ownTimeOutIsNoFailedPayment()
{
    Scene scene;
    QVERIFY(scene.waitForCatalogue());
    scene.checkout->buy();
    QVERIFY(scene.checkout->isBusy());
    scene.client()->handleFailure(QStringLiteral("no complete answer within 60 s"),
        ShopClient::Request(Path::WxPay), ShopClient::Failure::TimedOut);
    QCOMPARE(scene.outcomes->told,
        QStringList {QStringLiteral("网络错误|下单失败：服务器长时间没有应答，请检查网络后重试。")});
    QVERIFY(!scene.checkout->purchase().couponGranted());
    QCOMPARE(scene.client()->requestsInFlight(), 1); // the lockOrder of the press only
}

void TestCheckout::paymentStates_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("paid");
    QTest::newRow("1 waiting") << envelope(200, 1) << false;
    QTest::newRow("2 paid") << envelope(200, 2) << true;
    QTest::newRow("3 withdrawn") << envelope(200, 3) << false;
    QTest::newRow("\"2\" as text") << envelope(200, "2") << false;
    QTest::newRow("2.5") << envelope(200, 2.5) << false;
    QTest::newRow("no data") << envelope(200) << false;
    QTest::newRow("refused") << envelope(500) << false;
}

// Only the number 2 is paid: the panel closes, the order is let go and the
// list of the buyer's orders is asked for.
void TestCheckout::paymentStates()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, paid);
    Scene scene(60 * 1000);
    QVERIFY(scene.waitForCatalogue());
    QVERIFY(scene.openPayment());
    scene.shop.clearRequests();

    scene.client()->handleAnswer(answer, ShopClient::Request(Path::IsPay, QStringLiteral("SN1")));
    QCOMPARE(scene.outcomes->closed, paid ? 1 : 0);
    QCOMPARE(scene.checkout->isPaymentOpen(), !paid);
    QCOMPARE(scene.checkout->purchase().orderNo(), paid ? QString() : QStringLiteral("SN1"));
    QCOMPARE(scene.client()->requestsInFlight(), paid ? 1 : 0);
    if (paid) {
        QVERIFY(scene.shop.waitForRequests(Path::OrderList, 1));
        QVERIFY(scene.shop.requestsTo(Path::OrderList).first().body.contains(kPhone.toUtf8()));
    }
}

// Answers that come for an order no longer held change nothing.
void TestCheckout::lateAnswersForAnOrderNoLongerHeld()
{
    Scene scene(60 * 1000);
    QVERIFY(scene.waitForCatalogue());
    QVERIFY(scene.openPayment(QStringLiteral("SN1")));
    scene.checkout->goBack();
    QVERIFY(scene.openPayment(QStringLiteral("SN2")));
    const int shown = scene.outcomes->payments.size();

    scene.client()->handleAnswer(
        envelope(200, 2), ShopClient::Request(Path::IsPay, QStringLiteral("SN1")));
    ShopClient::Request alipay(Path::ZfbPay, QStringLiteral("SN1"));
    scene.client()->handleAnswer(envelope(200, payment("SN1")), alipay);
    QCOMPARE(scene.outcomes->closed, 1); // the goBack only
    QCOMPARE(scene.outcomes->payments.size(), shown);
    QCOMPARE(scene.checkout->purchase().orderNo(), QStringLiteral("SN2"));
    QVERIFY(scene.checkout->purchase().qrCode(ShopApi::AliPayType).isEmpty());
    QCOMPARE(scene.client()->requestsInFlight(), 0);
}

// One poll at a time: while one is unanswered, ticks ask nothing.
void TestCheckout::pollsOneAtATime()
{
    Scene scene;
    QVERIFY(scene.waitForCatalogue());
    scene.shop.setAnswer(Path::IsPay, ShopAnswer::never());
    QVERIFY(scene.openPayment());
    QVERIFY(scene.shop.waitForRequests(Path::IsPay, 1));
    QSignalSpy ticks(&scene.checkout->pollTimer(), &QTimer::timeout);
    QVERIFY(ticks.wait(5000) && ticks.wait(5000));
    QCOMPARE(scene.client()->requestsInFlight(), 1);
    QCOMPARE(scene.shop.requestCount(Path::IsPay), 1);
}

// The catalogue is asked for again after 1, 2, 4 … s, at most 30 s apart,
// until it comes; a refusal is told once, whatever the number of retries.
void TestCheckout::catalogueRetryBacksOff()
{
    // Never started: the failures and refusals are handed in.
    Checkout checkout(new ShopClient(QStringLiteral("http://127.0.0.1:9/api")));
    Outcomes outcomes(checkout);
    QSignalSpy states(&checkout, &Checkout::catalogueStateChanged);
    QList<int> schedule;
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (attempt % 2 == 0) {
            checkout.shop()->handleFailure(QStringLiteral("Connection refused"), Path::Index);
        } else {
            checkout.shop()->handleAnswer(
                json({{"code", 503}, {"message", "维护中"}}), ShopClient::Request(Path::Index));
        }
        QVERIFY(checkout.catalogueRetry().isActive());
        schedule.append(checkout.catalogueRetry().interval());
    }
    QCOMPARE(schedule, (QList<int> {1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
    QCOMPARE(outcomes.told, QStringList {QStringLiteral("错误信息|维护中")});
    QCOMPARE(checkout.catalogueState(), Checkout::CatalogueState::Retrying);
    QCOMPARE(states.count(), 1);

    checkout.shop()->handleAnswer(envelope(200, catalogue()), ShopClient::Request(Path::Index));
    QVERIFY(!checkout.catalogueRetry().isActive());
    QCOMPARE(checkout.catalogueState(), Checkout::CatalogueState::Shown);
    QCOMPARE(checkout.editions().size(), 2);
}

void TestCheckout::unreadableAnswersAreToldInWords_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("told");
    QTest::newRow("message") << json({{"code", 500}, {"message", "服务器繁忙"}}) << "服务器繁忙";
    QTest::newRow("empty message") << json({{"code", 500}, {"message", ""}})
                                   << Checkout::kUnreadableAnswer;
    QTest::newRow("blank message") << json({{"code", 500}, {"message", " \n"}})
                                   << Checkout::kUnreadableAnswer;
    QTest::newRow("no message") << json({{"code", 500}}) << Checkout::kUnreadableAnswer;
    QTest::newRow("html") << QByteArray("<html>502 Bad Gateway</html>")
                          << Checkout::kUnreadableAnswer;
    QTest::newRow("empty body") << QByteArray() << Checkout::kUnreadableAnswer;
}

// A refusal is told in words, never as an empty box.
void TestCheckout::unreadableAnswersAreToldInWords()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, told);
    Scene scene;
    QVERIFY(scene.waitForCatalogue());
    scene.deliver(Path::OrderList, answer);
    QCOMPARE(scene.outcomes->told, QStringList {Checkout::kWarningTitle + "|" + told});
}

void TestCheckout::closingOffer_data()
{
    QTest::addColumn<bool>("orderOnScreen");
    QTest::addColumn<Checkout::ClosingAnswer>("answer");
    QTest::addColumn<bool>("mayClose");

    using Answer = Checkout::ClosingAnswer;
    QTest::newRow("order, 确定") << true << Answer::Accepted << false;
    QTest::newRow("order, 取消") << true << Answer::Declined << false;
    QTest::newRow("order, closed") << true << Answer::Dismissed << true;
    QTest::newRow("no order, 确定") << false << Answer::Accepted << false;
    QTest::newRow("no order, 取消") << false << Answer::Declined << true;
    QTest::newRow("no order, closed") << false << Answer::Dismissed << true;
}

// Whatever the answer, the coupon is granted and offered no more; an order
// on screen is withdrawn (its code goes at once) and placed again with the
// coupon.
void TestCheckout::closingOffer()
{
    QFETCH(bool, orderOnScreen);
    QFETCH(Checkout::ClosingAnswer, answer);
    QFETCH(bool, mayClose);
    Scene scene(60 * 1000);
    QVERIFY(scene.waitForCatalogue());
    if (orderOnScreen)
        QVERIFY(scene.openPayment());
    scene.shop.setAnswer(Path::LockOrder, ShopAnswer::never());
    scene.shop.clearRequests();
    QSignalSpy codes(scene.checkout.get(), &Checkout::codeToShow);

    QVERIFY(scene.checkout->offersCouponOnClose());
    QCOMPARE(scene.checkout->answerClosingOffer(answer), mayClose);
    QVERIFY(!scene.checkout->offersCouponOnClose());
    QVERIFY(scene.checkout->purchase().couponGranted());
    QCOMPARE(codes.count(), orderOnScreen ? 1 : 0);
    if (orderOnScreen)
        QCOMPARE(codes.first().at(0).toString(), QString());
    QCOMPARE(scene.checkout->isBusy(), orderOnScreen);
    QCOMPARE(scene.client()->requestsInFlight(), orderOnScreen ? 2 : 0);
    if (orderOnScreen) {
        QVERIFY(scene.shop.waitForRequests(Path::DeleteOrder, 1));
        QVERIFY(scene.shop.waitForRequests(Path::LockOrder, 1));
        QVERIFY(scene.shop.requestsTo(Path::DeleteOrder).first().body.contains("SN1"));
        QVERIFY(scene.shop.requestsTo(Path::LockOrder).first().body.contains("\"tag\""));
    }
}

// A base URL that is refused fails each request once, with nothing sent.
void TestCheckout::refusedBaseUrlFailsOnce()
{
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^shop base URL refused"));
    Checkout checkout(new ShopClient(QStringLiteral("http://shop.example.com/api")));
    Outcomes outcomes(checkout);
    QSignalSpy failures(checkout.shop(), &ShopClient::failed);
    QSignalSpy finished(checkout.shop(), &ShopClient::requestFinished);
    checkout.setMobile(kPhone);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("request failed: /Index/lockOrder"));
    checkout.buy();
    QVERIFY(failures.wait(5000));
    QVERIFY(runEventsUntil([&] { return checkout.shop()->requestsInFlight() == 0; }, 5000));
    QCOMPARE(failures.count(), 1);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(outcomes.told.size(), 1);
    QVERIFY(!checkout.isBusy());
}

// The program's own poll interval, measured on its own timer: every 2 s,
// kept on the beat.
void TestCheckout::pollIntervalOfTheProgram()
{
    Scene scene(Checkout::kPollIntervalMs);
    QCOMPARE(scene.checkout->pollInterval(), 2000);
    QCOMPARE(scene.checkout->pollTimer().timerType(), Qt::PreciseTimer);
    QSignalSpy ticks(&scene.checkout->pollTimer(), &QTimer::timeout);
    QElapsedTimer clock;
    clock.start();
    constexpr int kTicks = 3;
    QVERIFY(runEventsUntil([&] { return ticks.count() >= kTicks; }, 30000));
    const qint64 mean = clock.elapsed() / kTicks;
    // Late ticks on a loaded machine make the mean longer, never shorter;
    // a poll every 1 s or every 4 s is far outside.
    QVERIFY2(mean >= 1900 && mean < 3000, qPrintable(QString::number(mean)));
}

// A poll unanswered is given up after 10 s, measured from when it went out,
// so that the next tick asks again.
void TestCheckout::stalledPollIsGivenUpAfterTenSeconds()
{
    Scene scene(60 * 1000);
    QVERIFY(scene.waitForCatalogue());
    scene.shop.setAnswer(Path::IsPay, ShopAnswer::never());
    QVERIFY(scene.openPayment());
    QSignalSpy failures(scene.client(), &ShopClient::failed);
    QElapsedTimer clock;
    scene.client()->askIsPaid(QStringLiteral("SN1"));
    clock.start();
    QVERIFY(runEventsUntil([&] { return failures.count() == 1; }, 60000));
    const qint64 waited = clock.elapsed();
    QCOMPARE(failures.first().at(2).value<ShopClient::Failure>(), ShopClient::Failure::TimedOut);
    // Qt's deadline timer is a coarse one, which may fire up to 5 % early;
    // a give-up after 30 s is far outside.
    QVERIFY2(waited >= 9400 && waited < 20000, qPrintable(QString::number(waited)));
}

QTEST_GUILESS_MAIN(TestCheckout)
#include "tst_checkout.moc"
