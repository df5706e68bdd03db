// The purchase's rules, without a window. The tables run against a scripted
// shop in the process, on a clock the test moves (the program's real 2 s
// poll, 10 s give-up and 1-2-4 … 30 s back-off, without waiting for them);
// a few rows run end to end against the loopback test shop through the real
// ShopClient, so that the wiring to it stays held. Links no Qt Widgets.

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

#include "checkout/checkout.h"
#include "checkout/ordermemory.h"
#include "net/shopclient.h"
#include "scriptedshop.h"
#include "support/eventwait.h"
#include "support/testshop.h"
#include "virtualclock.h"

namespace Path = ShopApi::Path;
using Answer = ScriptedShop::Answer;

Q_DECLARE_METATYPE(ScriptedShop::Answer)

namespace {

const QString kPhone = QStringLiteral("13800138000");

QByteArray envelope(int code, const QJsonValue &data = QJsonValue())
{
    return shopEnvelope(code, QStringLiteral("ok"), data);
}

QJsonObject catalogue()
{
    return {{"goodsList",
        QJsonArray {
            QJsonObject {{"goods_id", 1}, {"goods_name", "Plantrix 专业版"}, {"price", "199"}},
            QJsonObject {
                {"goods_id", 2}, {"goods_name", "Plantrix 标准版"}, {"price", "12345.67"}}}}};
}

QJsonObject payment(const QString &orderSn, const QString &code = QStringLiteral("AAAA"))
{
    return {{"order_sn", orderSn}, {"erweima", "data:png;base64," + code}};
}

QString nameOf(Checkout::Action action)
{
    return QString::fromLatin1(QMetaEnum::fromType<Checkout::Action>().valueToKey(int(action)));
}

// What the checkout reports, recorded in order as short lines.
struct Outcomes
{
    void watch(Checkout &checkout)
    {
        QObject::connect(&checkout, &Checkout::mobileRejected, &checkout,
            [this] { events.append(QStringLiteral("mobile rejected")); });
        QObject::connect(&checkout, &Checkout::refused, &checkout,
            [this](Checkout::Action action, const QString &message) {
                events.append(QStringLiteral("refused %1: %2").arg(nameOf(action), message));
            });
        QObject::connect(&checkout, &Checkout::actionFailed, &checkout,
            [this](Checkout::Action action, HttpFailure cause) {
                events.append(QStringLiteral("failed %1: %2")
                                  .arg(nameOf(action),
                                      cause == HttpFailure::TimedOut ? "timed out" : "network"));
            });
        QObject::connect(&checkout, &Checkout::paymentToShow, &checkout,
            [this](const Checkout::PaymentView &view) {
                payments.append(view);
                events.append(QStringLiteral("payment"));
            });
        QObject::connect(&checkout, &Checkout::paymentViewChanged, &checkout,
            [this](const Checkout::PaymentView &view) {
                changes.append(view);
                events.append(QStringLiteral("view"));
            });
        QObject::connect(&checkout, &Checkout::paymentClosed, &checkout,
            [this](bool paid) { events.append(paid ? "paid" : "back"); });
        QObject::connect(&checkout, &Checkout::historyToOpen, &checkout,
            [this] { events.append(QStringLiteral("history")); });
        QObject::connect(&checkout, &Checkout::mobileRemembered, &checkout,
            [this](const QString &mobile) { events.append("mobile offered " + mobile); });
        QObject::connect(&checkout, &Checkout::orderListArrived, &checkout,
            [this](const QList<ShopApi::OrderRow> &rows, const QString &paidOrderNo) {
                events.append(QStringLiteral("list of %1, paid %2")
                                  .arg(rows.size())
                                  .arg(paidOrderNo.isEmpty() ? "-" : paidOrderNo));
            });
    }

    // The lines that tell the buyer something in a box.
    QStringList told() const
    {
        QStringList lines;
        for (const QString &event : events) {
            if (event.startsWith("refused") || event.startsWith("failed")
                || event == QLatin1String("mobile rejected"))
                lines.append(event);
        }
        return lines;
    }

    QStringList events;
    QList<Checkout::PaymentView> payments; // brought on screen
    QList<Checkout::PaymentView> changes; // redrawn where it is
};

// A checkout on a scripted shop, with the catalogue shown and an edition and
// number given, as a buyer leaves it before pressing buy. Time stands still
// until the test moves it; answers scripted without latency come with
// settle().
struct Scene
{
    explicit Scene(const std::optional<QByteArray> &catalogueAnswer = envelope(200, catalogue()),
        OrderMemory *memory = nullptr, const std::function<void(ScriptedShop &)> &script = {})
    {
        shop = new ScriptedShop(&clock);
        if (catalogueAnswer)
            shop->setAnswer(Path::Index, *catalogueAnswer);
        shop->setAnswer(Path::CheckPriceType, envelope(200));
        shop->setAnswer(Path::DeleteOrder, envelope(200));
        shop->setAnswer(Path::OrderList, envelope(200, QJsonArray()));
        if (script)
            script(*shop);
        checkout = std::make_unique<Checkout>(shop, Checkout::kPollIntervalMs, &clock);
        checkout->setOrderMemory(memory);
        outcomes.watch(*checkout);
        checkout->start();
        settle();
        checkout->chooseEdition(QStringLiteral("Plantrix 专业版"));
        checkout->setMobile(kPhone);
    }

    void settle() { clock.advance(0); }

    // An order on screen: the buy press answered with code 10, then a
    // WeChat Pay payment for `orderSn`.
    bool openPayment(const QString &orderSn = QStringLiteral("SN1"))
    {
        shop->setAnswer(Path::LockOrder, envelope(10));
        shop->setAnswer(Path::WxPay, envelope(200, payment(orderSn)));
        checkout->buy();
        settle();
        return checkout->purchase().orderNo() == orderSn && !checkout->isBusy()
            && checkout->isPaymentOpen();
    }

    QJsonObject lastBody(const QString &path) const
    {
        const QList<ScriptedShop::Sent> calls = shop->sentTo(path);
        return calls.isEmpty() ? QJsonObject() : calls.last().body;
    }

    // When the calls to `path` went out, each after the one before.
    QList<qint64> gaps(const QString &path) const
    {
        QList<qint64> between;
        const QList<ScriptedShop::Sent> calls = shop->sentTo(path);
        for (int i = 1; i < calls.size(); ++i)
            between.append(calls.at(i).at - calls.at(i - 1).at);
        return between;
    }

    VirtualClock clock;
    ScriptedShop *shop; // the checkout's
    std::unique_ptr<Checkout> checkout;
    Outcomes outcomes;
};

// What moves the checkout to ask an endpoint, on an order on screen.
void askEndpoint(Scene &scene, const QString &path)
{
    Checkout &checkout = *scene.checkout;
    if (path == Path::LockOrder) {
        checkout.goBack();
        checkout.buy();
    } else if (path == Path::ZfbPay) {
        checkout.choosePaymentMethod(ShopApi::AliPayType);
    } else if (path == Path::CheckPriceType) {
        checkout.choosePaymentMethod(ShopApi::WxPayType);
    } else if (path == Path::IsPay) {
        scene.clock.advance(Checkout::kPollIntervalMs);
    } else if (path == Path::OrderList) {
        checkout.searchOrders(kPhone);
    } else if (path == Path::DeleteOrder) {
        checkout.answerClosingOffer(Checkout::ClosingAnswer::Accepted);
    }
}

} // namespace

class TestCheckout : public QObject
{
    Q_OBJECT

private slots:
    void noOrderBeforeTheCatalogue();
    void onePressOneOrder_data();
    void onePressOneOrder();
    void codeTenPlacesWxPayWithWhatWasLastGiven_data();
    void codeTenPlacesWxPayWithWhatWasLastGiven();
    void codeTenIsSetAside_data();
    void codeTenIsSetAside();
    void reorderBudgetIsOncePerPress();
    void ownTimeOutIsNoFailedPayment();
    void mobileNumbers_data();
    void mobileNumbers();
    void paymentStates_data();
    void paymentStates();
    void paidOrderIsShownFirstOnce();
    void pollScheduleOfTheProgram();
    void stalledPollIsGivenUpAfterTenSeconds();
    void callsForAnOrderNoLongerHeldAreCancelled_data();
    void callsForAnOrderNoLongerHeldAreCancelled();
    void destroyedCheckoutCancelsEverything();
    void catalogueRetryBacksOff();
    void refusalsAndFailuresAreReportedAsData_data();
    void refusalsAndFailuresAreReportedAsData();
    void amountDueIsExact();
    void panelShowsTheOrderHeld_data();
    void panelShowsTheOrderHeld();
    void closingOffer_data();
    void closingOffer();
    void orderHeldIsRemembered_data();
    void orderHeldIsRemembered();
    void rememberedOrderAtStart_data();
    void rememberedOrderAtStart();
    void slotThatBlocksHoldsNothingUp();
    void catalogueRetriedUnderABlockingSlot();
    // End to end, on the loopback shop.
    void purchaseThroughTheRealClient();
    void stalledPollIsAbortedOnTheWire();
    void destroyedCheckoutEndsItsRequests();
    void refusedBaseUrlFailsOnce();
};

// Before the catalogue there is nothing to order, whatever the window's
// buttons say.
void TestCheckout::noOrderBeforeTheCatalogue()
{
    Scene scene(std::nullopt); // the catalogue request is held
    QCOMPARE(scene.checkout->catalogueState(), Checkout::CatalogueState::Connecting);
    scene.checkout->buy();
    scene.settle();
    QCOMPARE(scene.shop->count(Path::LockOrder), 0);
    QVERIFY(!scene.checkout->isBusy());
    QVERIFY(scene.outcomes.events.isEmpty());

    scene.shop->answerNow(Path::Index, Answer::of(envelope(200, catalogue())));
    scene.checkout->buy();
    QCOMPARE(scene.shop->count(Path::LockOrder), 1);
}

void TestCheckout::onePressOneOrder_data()
{
    // Which of the order's requests the shop holds while the buyer presses
    // again.
    QTest::addColumn<bool>("holdWxPay");
    QTest::newRow("while the order is locked") << false;
    QTest::newRow("while WeChat Pay creates it") << true;
}

// From the press until its outcome the checkout is busy, and a press then
// places nothing, nor changes what the order is for.
void TestCheckout::onePressOneOrder()
{
    QFETCH(bool, holdWxPay);
    Scene scene;
    QSignalSpy busy(scene.checkout.get(), &Checkout::busyChanged);
    scene.shop->setAnswer(Path::LockOrder, holdWxPay ? Answer::of(envelope(10)) : Answer::held());
    scene.shop->setAnswer(Path::WxPay, Answer::held());

    scene.checkout->buy();
    scene.settle();
    QVERIFY(scene.checkout->isBusy());
    QCOMPARE(busy.count(), 1);
    const QString held = holdWxPay ? Path::WxPay : Path::LockOrder;
    QCOMPARE(scene.shop->open(), 1);
    QCOMPARE(scene.shop->open(held), 1);

    scene.checkout->buy();
    scene.checkout->setMobile(QStringLiteral("13900139000"));
    scene.checkout->buy();
    scene.settle();
    QCOMPARE(scene.shop->open(), 1);
    QVERIFY(scene.checkout->isBusy());
    QCOMPARE(busy.count(), 1);

    // The outcome ends it: here the order fails at the network.
    scene.shop->answerNow(held, Answer::failing(HttpFailure::TimedOut));
    QVERIFY(!scene.checkout->isBusy());
    QCOMPARE(busy.count(), 2);
    QCOMPARE(scene.shop->count(Path::LockOrder), 1);
    QCOMPARE(scene.shop->count(Path::WxPay), holdWxPay ? 1 : 0);
    QCOMPARE(scene.lastBody(Path::LockOrder).value("mobile").toString(), kPhone);
}

void TestCheckout::codeTenPlacesWxPayWithWhatWasLastGiven_data()
{
    QTest::addColumn<QString>("path");
    for (const QString &path :
        {Path::LockOrder, Path::ZfbPay, Path::CheckPriceType, Path::IsPay, Path::OrderList})
        QTest::newRow(qPrintable(path)) << path;
}

// Code 10 is the shop's "go and pay" from whichever endpoint: a WeChat Pay
// order for the edition and number the buyer last gave, and busy while it
// is made. From WeChat Pay itself it asks nothing more.
void TestCheckout::codeTenPlacesWxPayWithWhatWasLastGiven()
{
    QFETCH(QString, path);
    Scene scene;
    QVERIFY(scene.openPayment());
    const int before = scene.shop->count(Path::WxPay);
    scene.shop->setAnswer(path, envelope(10));
    scene.shop->setAnswer(Path::WxPay, Answer::held());
    if (path != Path::LockOrder)
        scene.shop->setAnswer(Path::LockOrder, Answer::held());
    scene.checkout->chooseEdition(QStringLiteral("Plantrix 标准版"));
    scene.checkout->setMobile(QStringLiteral("15900159000"));

    askEndpoint(scene, path);
    scene.settle();
    QVERIFY(scene.shop->count(path) > 0);
    QCOMPARE(scene.shop->count(Path::WxPay), before + 1);
    QVERIFY(scene.checkout->isBusy());
    QCOMPARE(scene.lastBody(Path::WxPay).value("goods_id").toInt(), 2);
    QCOMPARE(scene.lastBody(Path::WxPay).value("mobile").toString(), QStringLiteral("15900159000"));

    // WeChat Pay's own code 10 ends the order and asks nothing more.
    scene.shop->answerNow(Path::WxPay, Answer::of(envelope(10)));
    QCOMPARE(scene.shop->count(Path::WxPay), before + 1);
    QVERIFY(!scene.checkout->isBusy());
}

void TestCheckout::codeTenIsSetAside_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("the catalogue's, before a number was typed") << "catalogue";
    QTest::newRow("a poll's, while WeChat Pay makes an order") << "during wxpay";
    QTest::newRow("a poll's, while the order is locked") << "during lock";
    QTest::newRow("the withdrawn order's deletion, while it is placed again") << "delete";
    QTest::newRow("a poll's, with no mobile number in the field") << "bad number";
    QTest::newRow("a poll's, with the field emptied") << "empty number";
}

// Every WeChat Pay order goes through one guard: one order at a time, and
// only for a mobile number. Code 10 that comes otherwise places nothing.
void TestCheckout::codeTenIsSetAside()
{
    QFETCH(QString, when);
    if (when == QLatin1String("catalogue")) {
        // A shop that answers the catalogue with code 10, at the first
        // request and at each retry, before anything was typed.
        Scene scene(envelope(10));
        scene.checkout->setMobile(QString());
        scene.clock.advance((1 + 2 + 4 + 8) * qint64(1000));
        QCOMPARE(scene.shop->count(Path::Index), 5);
        QCOMPARE(scene.shop->count(Path::WxPay), 0);
        QVERIFY(!scene.checkout->isBusy());
        QCOMPARE(scene.checkout->catalogueState(), Checkout::CatalogueState::Retrying);
        return;
    }
    Scene scene;
    QVERIFY(scene.openPayment());
    const int wxPays = scene.shop->count(Path::WxPay);
    scene.shop->setAnswer(Path::IsPay, envelope(10));
    scene.shop->setAnswer(Path::WxPay, Answer::held());
    scene.shop->setAnswer(Path::LockOrder, Answer::held());
    int underWay = 0;
    if (when == QLatin1String("during wxpay")) {
        // The first poll's code 10 places one order; the polls that follow
        // while it is made place none.
        scene.clock.advance(Checkout::kPollIntervalMs);
        underWay = 1;
    } else if (when == QLatin1String("during lock")) {
        scene.checkout->goBack();
        scene.checkout->buy();
    } else if (when == QLatin1String("delete")) {
        scene.shop->setAnswer(Path::IsPay, Answer::held());
        scene.shop->setAnswer(Path::DeleteOrder, envelope(10));
        scene.checkout->answerClosingOffer(Checkout::ClosingAnswer::Accepted);
    } else {
        scene.checkout->setMobile(
            when == QLatin1String("bad number") ? QStringLiteral("139") : QString());
    }
    scene.settle();
    QCOMPARE(scene.checkout->isBusy(),
        when != QLatin1String("bad number") && when != QLatin1String("empty number"));
    scene.clock.advance(5 * qint64(Checkout::kPollIntervalMs));
    QCOMPARE(scene.shop->count(Path::WxPay), wxPays + underWay);
    QCOMPARE(scene.shop->open(Path::WxPay), underWay);
    if (when == QLatin1String("delete"))
        QCOMPARE(scene.shop->count(Path::DeleteOrder), 1);
    else
        QVERIFY(scene.shop->count(Path::IsPay) >= 3);
    QVERIFY(scene.outcomes.told().isEmpty());
}

// A failed WeChat Pay grants the coupon and places the order again, once per
// press; the second failure is told.
void TestCheckout::reorderBudgetIsOncePerPress()
{
    Scene scene;
    scene.shop->setAnswer(Path::LockOrder, envelope(10));
    scene.shop->setAnswer(Path::WxPay, Answer::failing(HttpFailure::Network));

    scene.checkout->buy();
    scene.settle();
    QCOMPARE(scene.outcomes.told(), QStringList {"failed Order: network"});
    QCOMPARE(scene.shop->count(Path::LockOrder), 2);
    QCOMPARE(scene.shop->count(Path::WxPay), 2);
    QVERIFY(scene.checkout->purchase().couponGranted());
    const QList<ScriptedShop::Sent> orders = scene.shop->sentTo(Path::LockOrder);
    QVERIFY(!orders.first().body.contains("tag"));
    QCOMPARE(orders.last().body.value("tag").toInt(), 10);
    QVERIFY(!scene.checkout->isBusy());

    // A new press has its own budget.
    scene.checkout->buy();
    scene.settle();
    QCOMPARE(scene.outcomes.told().size(), 2);
    QCOMPARE(scene.shop->count(Path::LockOrder), 4);
}

// WeChat Pay that ran out of our own time may still be creating the order at
// the shop: it is told, and neither reorders nor grants the coupon.
void TestCheckout::ownTimeOutIsNoFailedPayment()
{
    Scene scene;
    scene.shop->setAnswer(Path::LockOrder, envelope(10));
    scene.shop->setAnswer(Path::WxPay, Answer::failing(HttpFailure::TimedOut));
    scene.checkout->buy();
    scene.settle();
    QCOMPARE(scene.outcomes.told(), QStringList {"failed Order: timed out"});
    QVERIFY(!scene.checkout->purchase().couponGranted());
    QCOMPARE(scene.shop->count(Path::LockOrder), 1);
    QVERIFY(!scene.checkout->isBusy());
}

void TestCheckout::mobileNumbers_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<bool>("accepted");
    // Every second digit, and the other ways a number can be wrong.
    for (int second = 0; second <= 9; ++second) {
        const QString number = QLatin1Char('1') + QString::number(second) + "800138000";
        QTest::newRow(qPrintable(number)) << number << (second >= 3);
    }
    QTest::newRow("ten digits") << "1380013800" << false;
    QTest::newRow("twelve digits") << "138001380000" << false;
    QTest::newRow("starts with 2") << "23800138000" << false;
    QTest::newRow("a letter") << "1380013800a" << false;
    QTest::newRow("full-width digits") << "１３８００１３８０００" << false;
    QTest::newRow("blank around") << " 13800138000" << false;
    QTest::newRow("country code") << "+8613800138000" << false;
    QTest::newRow("empty") << "" << false;
}

// An order goes out only for a mainland mobile number; anything else is
// reported, and nothing is sent nor left busy.
void TestCheckout::mobileNumbers()
{
    QFETCH(QString, number);
    QFETCH(bool, accepted);
    Scene scene;
    scene.shop->setAnswer(Path::LockOrder, Answer::held());
    scene.checkout->setMobile(number);
    scene.checkout->buy();
    QCOMPARE(scene.shop->count(Path::LockOrder), accepted ? 1 : 0);
    QCOMPARE(scene.outcomes.told(), accepted ? QStringList() : QStringList {"mobile rejected"});
    QCOMPARE(scene.checkout->isBusy(), accepted);
    if (accepted)
        QCOMPARE(scene.lastBody(Path::LockOrder).value("mobile").toString(), number);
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
// list of the buyer's orders is asked for; otherwise the next tick asks
// again.
void TestCheckout::paymentStates()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, paid);
    Scene scene;
    QVERIFY(scene.openPayment());
    scene.shop->setAnswer(Path::IsPay, answer);

    scene.clock.advance(Checkout::kPollIntervalMs);
    QCOMPARE(scene.shop->count(Path::IsPay), 1);
    QCOMPARE(scene.shop->sentTo(Path::IsPay).first().body.value("order_sn").toString(), "SN1");
    QCOMPARE(scene.outcomes.events.contains("paid"), paid);
    QCOMPARE(scene.checkout->isPaymentOpen(), !paid);
    QCOMPARE(scene.checkout->purchase().orderNo(), paid ? QString() : QStringLiteral("SN1"));
    QCOMPARE(scene.shop->count(Path::OrderList), paid ? 1 : 0);
    if (paid)
        QCOMPARE(scene.lastBody(Path::OrderList).value("mobile").toString(), kPhone);

    scene.clock.advance(Checkout::kPollIntervalMs);
    QCOMPARE(scene.shop->count(Path::IsPay), paid ? 1 : 2);
}

// The list that follows a payment names the order just paid, to be shown
// first; no later list does, be it a search or the list an order already
// paid brings.
void TestCheckout::paidOrderIsShownFirstOnce()
{
    Scene scene;
    QVERIFY(scene.openPayment());
    const QJsonArray rows {QJsonObject {{"order_sn", "SN1"}, {"mobile", kPhone}}};
    scene.shop->setAnswer(Path::OrderList, envelope(200, rows));
    scene.shop->setAnswer(Path::IsPay, envelope(200, 2));
    scene.clock.advance(Checkout::kPollIntervalMs);
    QCOMPARE(scene.outcomes.events.mid(scene.outcomes.events.indexOf("paid")),
        (QStringList {"paid", "list of 1, paid SN1"}));

    scene.checkout->searchOrders(kPhone);
    scene.settle();
    QCOMPARE(scene.outcomes.events.last(), "list of 1, paid -");

    scene.shop->setAnswer(Path::LockOrder, envelope(200));
    scene.checkout->buy();
    scene.settle();
    QCOMPARE(scene.outcomes.events.mid(scene.outcomes.events.size() - 2),
        (QStringList {"history", "list of 1, paid -"}));
}

// The program's own schedule, in the clock's time: the order held is asked
// about every 2000 ms, one request at a time.
void TestCheckout::pollScheduleOfTheProgram()
{
    Scene scene;
    QCOMPARE(scene.checkout->pollInterval(), 2000);
    QVERIFY(scene.openPayment());
    scene.shop->setAnswer(Path::IsPay, envelope(200, 1));
    scene.clock.advance(5 * qint64(Checkout::kPollIntervalMs));
    QCOMPARE(scene.gaps(Path::IsPay), (QList<qint64> {2000, 2000, 2000, 2000}));

    // While one is unanswered, ticks ask nothing.
    scene.shop->setAnswer(Path::IsPay, Answer::held());
    scene.clock.advance(Checkout::kPollIntervalMs);
    const int asked = scene.shop->count(Path::IsPay);
    scene.clock.advance(3 * qint64(Checkout::kPollIntervalMs));
    QCOMPARE(scene.shop->count(Path::IsPay), asked);
    QCOMPARE(scene.shop->open(Path::IsPay), 1);
}

// A poll unanswered is given up 10 000 ms after it went out, so that the
// next tick asks again; a payment is then noticed.
void TestCheckout::stalledPollIsGivenUpAfterTenSeconds()
{
    Scene scene;
    QVERIFY(scene.openPayment());
    scene.shop->queueAnswer(Path::IsPay, Answer::held());
    scene.shop->setAnswer(Path::IsPay, envelope(200, 2));
    scene.clock.advance(Checkout::kPollIntervalMs);
    QCOMPARE(scene.shop->count(Path::IsPay), 1);
    const qint64 sent = scene.shop->sentTo(Path::IsPay).first().at;

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("SN1 unanswered for 10000 ms"));
    scene.clock.advance(sent + Checkout::kPollGiveUpMs - 1 - scene.clock.now());
    QCOMPARE(scene.shop->cancelled(Path::IsPay), 0);
    QCOMPARE(scene.shop->count(Path::IsPay), 1);
    // The tick due at the same moment asks again, and hears of the payment.
    scene.clock.advance(1);
    QCOMPARE(scene.shop->cancelled(Path::IsPay), 1);
    QCOMPARE(scene.shop->count(Path::IsPay), 2);
    QVERIFY(scene.outcomes.events.contains("paid"));
    QVERIFY(scene.outcomes.told().isEmpty());
}

void TestCheckout::callsForAnOrderNoLongerHeldAreCancelled_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("cancelled");
    QTest::newRow("withdrawn by the closing offer") << "withdrawn" << true;
    QTest::newRow("paid") << "paid" << true;
    QTest::newRow("replaced by another order") << "replaced" << true;
    QTest::newRow("back to the ordering area") << "back" << false;
}

// The poll and the Alipay request ask about one order; once it is no longer
// held they are cancelled and report nothing, so that a stalled one cannot
// hold back the poll of the order that follows.
void TestCheckout::callsForAnOrderNoLongerHeldAreCancelled()
{
    QFETCH(QString, how);
    QFETCH(bool, cancelled);
    Scene scene;
    QVERIFY(scene.openPayment(QStringLiteral("SN1")));
    scene.shop->setAnswer(Path::IsPay, Answer::held());
    scene.shop->setAnswer(Path::ZfbPay, Answer::held());
    scene.clock.advance(Checkout::kPollIntervalMs);
    scene.checkout->choosePaymentMethod(ShopApi::AliPayType);
    QCOMPARE(scene.shop->open(Path::IsPay), 1);
    QCOMPARE(scene.shop->open(Path::ZfbPay), 1);

    if (how == "withdrawn") {
        scene.shop->setAnswer(Path::LockOrder, Answer::held());
        scene.checkout->answerClosingOffer(Checkout::ClosingAnswer::Accepted);
    } else if (how == "paid") {
        // The paying answer comes on a poll of its own: the Alipay code
        // still asked for is nothing to wait for.
        scene.shop->answerNow(Path::IsPay, Answer::of(envelope(200, 2)));
    } else if (how == "replaced") {
        scene.checkout->goBack();
        QVERIFY(scene.openPayment(QStringLiteral("SN2")));
    } else {
        scene.checkout->goBack();
    }
    scene.settle();
    const int pollsCancelled = how == "paid" ? 0 : (cancelled ? 1 : 0);
    QCOMPARE(scene.shop->cancelled(Path::IsPay), pollsCancelled);
    QCOMPARE(scene.shop->cancelled(Path::ZfbPay), cancelled ? 1 : 0);
    QCOMPARE(scene.shop->open(Path::ZfbPay), cancelled ? 0 : 1);

    if (how == "replaced") {
        // The next tick asks about the new order at once.
        scene.shop->setAnswer(Path::IsPay, envelope(200, 2));
        scene.clock.advance(Checkout::kPollIntervalMs);
        QCOMPARE(scene.lastBody(Path::IsPay).value("order_sn").toString(), "SN2");
        QVERIFY(scene.outcomes.events.contains("paid"));
    }
}

// A checkout that goes takes its shop with it and cancels what it asked:
// nothing answers into it. (That the requests end on the wire too is held
// end to end below.)
void TestCheckout::destroyedCheckoutCancelsEverything()
{
    VirtualClock clock;
    auto *shop = new ScriptedShop(&clock);
    QPointer<ScriptedShop> shopAlive = shop;
    shop->setAnswer(Path::Index, envelope(200, catalogue()));
    QSignalSpy sent(shop, &Shop::sent);
    QList<QPointer<ShopCall>> calls;
    Outcomes outcomes;
    {
        Checkout checkout(shop, Checkout::kPollIntervalMs, &clock);
        outcomes.watch(checkout);
        checkout.start();
        clock.advance(0);
        checkout.setMobile(kPhone);
        checkout.buy(); // held
        checkout.searchOrders(kPhone); // held
        QCOMPARE(shop->open(), 2);
        QCOMPARE(shop->callsInFlight().size(), 2);
        for (const QList<QVariant> &call : qAsConst(sent))
            calls.append(call.at(0).value<ShopCall *>());
    }
    QVERIFY(!shopAlive);
    QCOMPARE(calls.size(), 3);
    for (const QPointer<ShopCall> &call : qAsConst(calls))
        QVERIFY(!call);
    QVERIFY(outcomes.events.isEmpty());
}

// The catalogue is asked for again 1, 2, 4 … s after each failure, at most
// 30 s apart, until it comes; a refusal is told once, whatever the number of
// retries.
void TestCheckout::catalogueRetryBacksOff()
{
    Scene scene(std::nullopt);
    // Seven more failures, refusals among them, then the catalogue.
    for (int attempt = 0; attempt < 7; ++attempt) {
        scene.shop->queueAnswer(Path::Index,
            attempt % 2 ? Answer::failing(HttpFailure::Network)
                        : Answer::of(shopEnvelope(503, QStringLiteral("维护中"))));
    }
    scene.shop->setAnswer(Path::Index, envelope(200, catalogue()));
    scene.shop->answerNow(Path::Index, Answer::failing(HttpFailure::Network));

    const qint64 eightCalls = (1 + 2 + 4 + 8 + 16 + 30 + 30) * qint64(1000);
    scene.clock.advance(eightCalls);
    QCOMPARE(scene.shop->count(Path::Index), 8);
    QCOMPARE(scene.checkout->catalogueState(), Checkout::CatalogueState::Retrying);
    QVERIFY(scene.checkout->catalogueRetry().isActive());
    scene.clock.advance(30000 - 1);
    QCOMPARE(scene.shop->count(Path::Index), 8);
    scene.clock.advance(1);
    QCOMPARE(scene.gaps(Path::Index),
        (QList<qint64> {1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
    QCOMPARE(scene.outcomes.told(), QStringList {"refused Catalogue: 维护中"});

    QCOMPARE(scene.checkout->catalogueState(), Checkout::CatalogueState::Shown);
    QVERIFY(!scene.checkout->catalogueRetry().isActive());
    QCOMPARE(scene.checkout->editions().size(), 2);
    scene.clock.advance(120000);
    QCOMPARE(scene.shop->count(Path::Index), 9);
}

void TestCheckout::refusalsAndFailuresAreReportedAsData_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("refused");
    QTest::addColumn<QString>("failed");
    QTest::newRow("order") << Path::LockOrder << "refused Order: 不行"
                           << "failed Order: network";
    QTest::newRow("alipay") << Path::ZfbPay << "refused AlipayCode: 不行"
                            << "failed AlipayCode: network";
    QTest::newRow("switch") << Path::CheckPriceType << "refused SwitchMethod: 不行"
                            << "failed SwitchMethod: network";
    QTest::newRow("poll") << Path::IsPay << "refused PaymentState: 不行"
                          << "";
    QTest::newRow("search") << Path::OrderList << "refused OrderList: 不行"
                            << "failed OrderList: network";
    QTest::newRow("delete") << Path::DeleteOrder << "refused DeleteOrder: 不行"
                            << "";
}

// A refusal carries the server's message as it came (the window words an
// empty one); a failure at the network is reported for the buyer's own
// actions only: polls are asked again, and a withdrawn order's deletion is
// nothing the buyer could act on.
void TestCheckout::refusalsAndFailuresAreReportedAsData()
{
    QFETCH(QString, path);
    QFETCH(QString, refused);
    QFETCH(QString, failed);
    for (const bool refusal : {true, false}) {
        Scene scene;
        QVERIFY(scene.openPayment());
        scene.outcomes.events.clear();
        scene.shop->setAnswer(Path::LockOrder, Answer::held());
        scene.shop->setAnswer(path,
            refusal ? Answer::of(shopEnvelope(500, QStringLiteral("不行")))
                    : Answer::failing(HttpFailure::Network));
        askEndpoint(scene, path);
        scene.settle();
        const QStringList told = scene.outcomes.told();
        const QString expected = refusal ? refused : failed;
        QCOMPARE(told, expected.isEmpty() ? QStringList() : QStringList {expected});
        if (path == Path::LockOrder)
            QVERIFY(!scene.checkout->isBusy());
    }
}

// What an order costs travels in fen: the coupon comes off exactly, for a
// price of any size with cents.
void TestCheckout::amountDueIsExact()
{
    Scene scene;
    scene.checkout->chooseEdition(QStringLiteral("Plantrix 标准版"));
    scene.shop->setAnswer(Path::LockOrder, envelope(10));
    scene.shop->setAnswer(Path::WxPay, envelope(200, payment("SN1")));
    scene.checkout->answerClosingOffer(Checkout::ClosingAnswer::Accepted);
    scene.checkout->buy();
    scene.settle();
    QCOMPARE(scene.outcomes.payments.size(), 1);
    const Checkout::PaymentView &shown = scene.outcomes.payments.first();
    QVERIFY(shown.edition && shown.amount);
    QCOMPARE(shown.edition->goodsId, 2);
    QCOMPARE(shown.amount->fen, Money::Fen(1233567));
    QVERIFY(shown.amount->coupon);
    QCOMPARE(shown.amount->priceText, QStringLiteral("12345.67"));
    QCOMPARE(shown.qrText, QStringLiteral("AAAA"));
}

void TestCheckout::panelShowsTheOrderHeld_data()
{
    QTest::addColumn<QString>("story");
    QTest::addColumn<bool>("open"); // the panel is on screen
    QTest::addColumn<QString>("order"); // the order held and shown
    QTest::addColumn<int>("method"); // marked, whose code is shown
    QTest::addColumn<QString>("code"); // shown
    QTest::addColumn<QStringList>("told");
    const int wx = ShopApi::WxPayType;
    const int ali = ShopApi::AliPayType;
    const QString unreadable = QStringLiteral("refused Order: ");
    QTest::newRow("new order after 支付宝 and 返回重选: WeChat Pay marked")
        << "alipay, back, new order" << true << "SN2" << wx << "WX2" << QStringList();
    QTest::newRow("Alipay code shown: Alipay marked")
        << "alipay" << true << "SN1" << ali << "ALI1" << QStringList();
    QTest::newRow("Alipay failed at the network: WeChat Pay stays marked")
        << "alipay fails" << true << "SN1" << wx << "WX1"
        << QStringList {"failed AlipayCode: network"};
    QTest::newRow("Alipay refused: WeChat Pay stays marked")
        << "alipay refused" << true << "SN1" << wx << "WX1"
        << QStringList {"refused AlipayCode: 不行"};
    QTest::newRow("Alipay answer without a code: WeChat Pay stays, told")
        << "alipay without code" << true << "SN1" << wx << "WX1"
        << QStringList {"refused AlipayCode: "};
    QTest::newRow("WeChat Pay chosen while the Alipay code came")
        << "alipay, wechat, alipay answers" << true << "SN1" << wx << "WX1" << QStringList();
    QTest::newRow("another edition, WeChat Pay without data: nothing of SN1")
        << "back, wxpay without data" << false << "SN1" << wx << "WX1" << QStringList {unreadable};
    QTest::newRow("WeChat Pay without an order number")
        << "back, wxpay without order" << false << "SN1" << wx << "WX1" << QStringList {unreadable};
    QTest::newRow("WeChat Pay without a code")
        << "back, wxpay without code" << false << "SN1" << wx << "WX1" << QStringList {unreadable};
    QTest::newRow("late Alipay code after 返回重选: kept, not shown")
        << "alipay held, back, alipay answers" << false << "SN1" << wx << "WX1" << QStringList();
}

// What the panel shows is the order held: its code, with the mark on that
// code's method. An answer without an order never brings an earlier order's
// code back under another price, and a panel the buyer left stays closed.
void TestCheckout::panelShowsTheOrderHeld()
{
    QFETCH(QString, story);
    QFETCH(bool, open);
    QFETCH(QString, order);
    QFETCH(int, method);
    QFETCH(QString, code);
    QFETCH(QStringList, told);
    Scene scene;
    scene.shop->setAnswer(Path::LockOrder, envelope(10));
    scene.shop->setAnswer(Path::WxPay, envelope(200, payment("SN1", "WX1")));
    scene.checkout->buy();
    scene.settle();
    QVERIFY(scene.checkout->isPaymentOpen());
    const int shown = scene.outcomes.payments.size();
    Checkout &checkout = *scene.checkout;
    auto answerAlipay = [&](const Answer &answer) {
        scene.shop->setAnswer(Path::ZfbPay, answer);
        checkout.choosePaymentMethod(ShopApi::AliPayType);
        scene.settle();
    };
    auto reorder = [&](const QByteArray &answer) {
        checkout.goBack();
        checkout.chooseEdition(QStringLiteral("Plantrix 标准版"));
        scene.shop->setAnswer(Path::WxPay, answer);
        checkout.buy();
        scene.settle();
    };

    if (story == "alipay, back, new order") {
        answerAlipay(Answer::of(envelope(200, payment("SN1", "ALI1"))));
        reorder(envelope(200, payment("SN2", "WX2")));
    } else if (story == "alipay") {
        answerAlipay(Answer::of(envelope(200, payment("SN1", "ALI1"))));
    } else if (story == "alipay fails") {
        answerAlipay(Answer::failing(HttpFailure::Network));
    } else if (story == "alipay refused") {
        answerAlipay(Answer::of(shopEnvelope(500, QStringLiteral("不行"))));
    } else if (story == "alipay without code") {
        answerAlipay(Answer::of(envelope(200, QJsonObject {{"order_sn", "SN1"}})));
    } else if (story == "alipay, wechat, alipay answers") {
        answerAlipay(Answer::held());
        checkout.choosePaymentMethod(ShopApi::WxPayType);
        QVERIFY(
            scene.shop->answerNow(Path::ZfbPay, Answer::of(envelope(200, payment("SN1", "ALI1")))));
        // Kept for the order, should Alipay be chosen again.
        QCOMPARE(checkout.purchase().qrCode(ShopApi::AliPayType), QStringLiteral("ALI1"));
    } else if (story == "back, wxpay without data") {
        reorder(envelope(200));
    } else if (story == "back, wxpay without order") {
        reorder(envelope(200, QJsonObject {{"erweima", "data:png;base64,WX2"}}));
    } else if (story == "back, wxpay without code") {
        reorder(envelope(200, QJsonObject {{"order_sn", "SN2"}, {"erweima", "data:png;base64,"}}));
    } else if (story == "alipay held, back, alipay answers") {
        answerAlipay(Answer::held());
        checkout.goBack();
        QVERIFY(
            scene.shop->answerNow(Path::ZfbPay, Answer::of(envelope(200, payment("SN1", "ALI1")))));
        QCOMPARE(checkout.purchase().qrCode(ShopApi::AliPayType), QStringLiteral("ALI1"));
    } else {
        QFAIL("no such story");
    }

    QCOMPARE(checkout.isPaymentOpen(), open);
    QCOMPARE(checkout.purchase().orderNo(), order);
    const Checkout::PaymentView &view = checkout.paymentView();
    QCOMPARE(view.orderNo, order);
    QCOMPARE(int(view.method), method);
    QCOMPARE(view.qrText, code);
    QCOMPARE(scene.outcomes.told(), told);
    QVERIFY(!checkout.isBusy());
    // The panel is brought on screen only by an order the buyer asked for.
    QCOMPARE(scene.outcomes.payments.size() - shown, order == QLatin1String("SN2") ? 1 : 0);
    // What the window was told to draw last is the view.
    const QStringList drawn = scene.outcomes.events.filter(QRegularExpression("^(payment|view)$"));
    const Checkout::PaymentView &last = drawn.last() == QLatin1String("payment")
        ? scene.outcomes.payments.last()
        : scene.outcomes.changes.last();
    QCOMPARE(last.qrText, code);
    QCOMPARE(int(last.method), method);
    // Only the order held is polled.
    scene.shop->setAnswer(Path::IsPay, envelope(200, 1));
    scene.clock.advance(Checkout::kPollIntervalMs);
    QCOMPARE(scene.lastBody(Path::IsPay).value("order_sn").toString(), order);
}

void TestCheckout::closingOffer_data()
{
    QTest::addColumn<bool>("orderOnScreen");
    QTest::addColumn<Checkout::ClosingAnswer>("answer");
    QTest::addColumn<bool>("mayClose");

    using ClosingAnswer = Checkout::ClosingAnswer;
    QTest::newRow("order, 确定") << true << ClosingAnswer::Accepted << false;
    QTest::newRow("order, 取消") << true << ClosingAnswer::Declined << false;
    QTest::newRow("order, closed") << true << ClosingAnswer::Dismissed << true;
    QTest::newRow("no order, 确定") << false << ClosingAnswer::Accepted << false;
    QTest::newRow("no order, 取消") << false << ClosingAnswer::Declined << true;
    QTest::newRow("no order, closed") << false << ClosingAnswer::Dismissed << true;
}

// Whatever the answer, the coupon is granted and offered no more; an order
// on screen is withdrawn (its code goes at once) and placed again with the
// coupon.
void TestCheckout::closingOffer()
{
    QFETCH(bool, orderOnScreen);
    QFETCH(Checkout::ClosingAnswer, answer);
    QFETCH(bool, mayClose);
    Scene scene;
    if (orderOnScreen)
        QVERIFY(scene.openPayment());
    scene.shop->setAnswer(Path::LockOrder, Answer::held());
    scene.shop->setAnswer(Path::DeleteOrder, Answer::held());
    const int ordersBefore = scene.shop->count(Path::LockOrder);
    QSignalSpy codes(scene.checkout.get(), &Checkout::paymentViewChanged);

    QVERIFY(scene.checkout->offersCouponOnClose());
    if (answer == Checkout::ClosingAnswer::Declined && !orderOnScreen)
        QTest::ignoreMessage(QtDebugMsg, "aaa");
    QCOMPARE(scene.checkout->answerClosingOffer(answer), mayClose);
    QVERIFY(!scene.checkout->offersCouponOnClose());
    QVERIFY(scene.checkout->purchase().couponGranted());
    QCOMPARE(codes.count(), orderOnScreen ? 1 : 0);
    if (orderOnScreen)
        QCOMPARE(codes.first().at(0).value<Checkout::PaymentView>().qrText, QString());
    QCOMPARE(scene.checkout->isBusy(), orderOnScreen);
    QCOMPARE(scene.shop->open(), orderOnScreen ? 2 : 0);
    if (orderOnScreen) {
        QCOMPARE(scene.lastBody(Path::DeleteOrder).value("order_sn").toString(), "SN1");
        QCOMPARE(scene.shop->count(Path::LockOrder), ordersBefore + 1);
        QCOMPARE(scene.lastBody(Path::LockOrder).value("tag").toInt(), 10);
    }
}

void TestCheckout::orderHeldIsRemembered_data()
{
    QTest::addColumn<QString>("then");
    QTest::addColumn<QStringList>("remembered");
    QTest::newRow("on screen") << "" << QStringList {"SN1"};
    QTest::newRow("back") << "back" << QStringList {"SN1"};
    QTest::newRow("polled, not paid") << "not paid" << QStringList {"SN1"};
    QTest::newRow("its Alipay code") << "alipay" << QStringList {"SN1"};
    QTest::newRow("paid") << "paid" << QStringList();
    QTest::newRow("replaced by another order") << "replaced" << QStringList {"SN2"};
    QTest::newRow("withdrawn by the closing offer") << "withdrawn" << QStringList();
}

// From the payment answer that makes it the order held until it is paid,
// replaced or withdrawn, the order is remembered for the next start, and
// nothing else is.
void TestCheckout::orderHeldIsRemembered()
{
    QFETCH(QString, then);
    QFETCH(QStringList, remembered);
    InMemoryOrderMemory memory;
    Scene scene(envelope(200, catalogue()), &memory);
    QVERIFY(memory.orders().isEmpty());
    const QDateTime before = QDateTime::currentDateTimeUtc();
    QVERIFY(scene.openPayment());
    QCOMPARE(memory.orders().keys(), QList<QString> {"SN1"});
    const RememberedOrder first = memory.orders().value("SN1");
    QCOMPARE(first.mobile, kPhone);
    QCOMPARE(first.edition, QString("Plantrix 专业版"));
    QVERIFY(
        first.placedAt >= before.addSecs(-1) && first.placedAt <= QDateTime::currentDateTimeUtc());

    if (then == "back") {
        scene.checkout->goBack();
    } else if (then == "not paid" || then == "paid") {
        scene.shop->setAnswer(Path::IsPay, envelope(200, then == "paid" ? 2 : 1));
        scene.clock.advance(Checkout::kPollIntervalMs);
    } else if (then == "alipay") {
        scene.shop->setAnswer(Path::ZfbPay, envelope(200, payment("SN1")));
        scene.checkout->choosePaymentMethod(ShopApi::AliPayType);
        scene.settle();
    } else if (then == "replaced") {
        scene.checkout->goBack();
        QVERIFY(scene.openPayment("SN2"));
    } else if (then == "withdrawn") {
        scene.shop->setAnswer(Path::LockOrder, Answer::held());
        scene.checkout->answerClosingOffer(Checkout::ClosingAnswer::Accepted);
        scene.settle();
    }
    QStringList kept = memory.orders().keys();
    kept.sort();
    QCOMPARE(kept, remembered);
}

void TestCheckout::rememberedOrderAtStart_data()
{
    QTest::addColumn<int>("hoursAgo"); // -1: nothing remembered
    QTest::addColumn<QList<Answer>>("answers"); // to its "/Index/isPay", in turn
    QTest::addColumn<int>("asked");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<bool>("kept");

    const QString offered = "mobile offered 13900139000";
    const QString listed = "list of 1, paid SN0";
    QTest::newRow("paid") << 1 << QList<Answer> {Answer::of(envelope(200, 2))} << 1
                          << QStringList {listed} << false;
    QTest::newRow("not paid") << 1 << QList<Answer> {Answer::of(envelope(200, 1))} << 1
                              << QStringList {offered} << false;
    QTest::newRow("refused") << 1 << QList<Answer> {Answer::of(shopEnvelope(500, "查询失败"))} << 1
                             << QStringList() << true;
    QTest::newRow("failed") << 1 << QList<Answer> {Answer::failing(HttpFailure::Network)} << 1
                            << QStringList() << true;
    QTest::newRow("code 10") << 1 << QList<Answer> {Answer::of(envelope(10))} << 1 << QStringList()
                             << true;
    QTest::newRow("stalled, given up, asked again: paid")
        << 1 << QList<Answer> {Answer::held(), Answer::of(envelope(200, 2))} << 2
        << QStringList {listed} << false;
    QTest::newRow("placed 23 h ago") << 23 << QList<Answer> {Answer::of(envelope(200, 1))} << 1
                                     << QStringList {offered} << false;
    QTest::newRow("older than 24 h")
        << 25 << QList<Answer> {Answer::of(envelope(200, 2))} << 0 << QStringList() << false;
    QTest::newRow("nothing remembered")
        << -1 << QList<Answer> {Answer::of(envelope(200, 2))} << 0 << QStringList() << false;
}

// At start, once the catalogue is asked for, an order an earlier run left
// unseen is asked about once, as a poll is (given up after kPollGiveUpMs,
// asked again a poll interval later). Paid: its number's list, with it
// first; not paid: forgotten, its number offered; refused, failed or code 10
// (which orders nothing): kept for the next start. Nothing is told the
// buyer but a payment.
void TestCheckout::rememberedOrderAtStart()
{
    QFETCH(int, hoursAgo);
    QFETCH(QList<Answer>, answers);
    QFETCH(int, asked);
    QFETCH(QStringList, events);
    QFETCH(bool, kept);
    InMemoryOrderMemory memory;
    if (hoursAgo >= 0) {
        memory.remember({"SN0", "13900139000", "Plantrix 标准版",
            QDateTime::currentDateTimeUtc().addSecs(-3600 * qint64(hoursAgo))});
    }
    const QJsonArray row {QJsonObject {{"order_sn", "SN0"}, {"order_state", "已支付"}}};
    Scene scene(envelope(200, catalogue()), &memory, [&](ScriptedShop &shop) {
        for (const Answer &answer : answers)
            shop.queueAnswer(Path::IsPay, answer);
        shop.setAnswer(Path::OrderList, envelope(200, row));
    });
    QCOMPARE(scene.shop->calls().value(0).path, Path::Index);
    // Asked once, however long the program runs.
    scene.clock.advance(Checkout::kPollGiveUpMs + 5 * qint64(Checkout::kPollIntervalMs));
    QCOMPARE(scene.shop->count(Path::IsPay), asked);
    for (const ScriptedShop::Sent &sent : scene.shop->sentTo(Path::IsPay))
        QCOMPARE(sent.body.value("order_sn").toString(), QString("SN0"));
    if (asked == 2) {
        QVERIFY(scene.shop->sentTo(Path::IsPay).first().cancelled());
        QCOMPARE(scene.gaps(Path::IsPay),
            QList<qint64> {Checkout::kPollGiveUpMs + Checkout::kPollIntervalMs});
    }
    QCOMPARE(scene.outcomes.events, events);
    if (!events.isEmpty() && events.first().startsWith("list"))
        QCOMPARE(scene.lastBody(Path::OrderList).value("mobile").toString(), "13900139000");
    QCOMPARE(memory.orders().contains("SN0"), kept);
    QCOMPARE(scene.shop->count(Path::WxPay) + scene.shop->count(Path::LockOrder), 0);
    QVERIFY(!scene.checkout->isBusy());
}

// A view may answer a signal with a modal box, a nested event loop that
// runs for as long as the buyer leaves the box open. The checkout has done
// its part before: polling goes on under the box, and a payment is noticed
// there.
void TestCheckout::slotThatBlocksHoldsNothingUp()
{
    Scene scene;
    QVERIFY(scene.openPayment());
    scene.shop->queueAnswer(Path::IsPay, Answer::of(shopEnvelope(403, QStringLiteral("查询失败"))));
    scene.shop->queueAnswer(Path::IsPay, Answer::of(envelope(200, 1)));
    scene.shop->setAnswer(Path::IsPay, envelope(200, 2));

    int pollsUnderTheBox = -1;
    bool paidUnderTheBox = false;
    int boxes = 0;
    connect(scene.checkout.get(), &Checkout::refused, this, [&] {
        ++boxes;
        const int before = scene.shop->count(Path::IsPay);
        QEventLoop box;
        QTimer::singleShot(0, &box, [&] {
            for (int tick = 0; tick < 3; ++tick) {
                scene.clock.advance(Checkout::kPollIntervalMs);
                QCoreApplication::processEvents();
            }
            box.quit();
        });
        box.exec();
        pollsUnderTheBox = scene.shop->count(Path::IsPay) - before;
        paidUnderTheBox = scene.outcomes.events.contains("paid");
    });
    // From inside a running event loop, as answers come in the program: the
    // box's loop is then a nested one, which deletes nothing posted for
    // deletion outside it.
    QEventLoop program;
    QTimer::singleShot(0, &program, [&] {
        scene.clock.advance(Checkout::kPollIntervalMs);
        program.quit();
    });
    program.exec();

    QCOMPARE(boxes, 1);
    QCOMPARE(pollsUnderTheBox, 2); // waiting, then paid; nothing is asked after
    QVERIFY(paidUnderTheBox);
    QCOMPARE(scene.shop->count(Path::OrderList), 1);
    QVERIFY(!scene.checkout->isPaymentOpen());
}

// The same for the catalogue: a refusal told in a box that stays open does
// not hold back the next attempt.
void TestCheckout::catalogueRetriedUnderABlockingSlot()
{
    Scene scene(std::nullopt);
    scene.shop->setAnswer(Path::Index, envelope(200, catalogue()));
    bool shownUnderTheBox = false;
    connect(scene.checkout.get(), &Checkout::refused, this, [&] {
        QEventLoop box;
        QTimer::singleShot(0, &box, [&] {
            scene.clock.advance(Checkout::kFirstCatalogueRetryMs);
            box.quit();
        });
        box.exec();
        shownUnderTheBox = scene.checkout->catalogueState() == Checkout::CatalogueState::Shown;
    });
    QEventLoop program;
    QTimer::singleShot(0, &program, [&] {
        scene.shop->answerNow(Path::Index, Answer::of(shopEnvelope(503, QStringLiteral("维护中"))));
        program.quit();
    });
    program.exec();
    QVERIFY(shownUnderTheBox);
    QCOMPARE(scene.checkout->editions().size(), 2);
}

// --- End to end, on the loopback shop ---

// The purchase through the real ShopClient: the order, its payment, the
// poll that notices it and the list that follows.
void TestCheckout::purchaseThroughTheRealClient()
{
    TestShop shop;
    shop.setAnswer(Path::Index, ShopAnswer::envelope(200, "ok", catalogue()));
    shop.setAnswer(Path::LockOrder, ShopAnswer::envelope(10, "去支付"));
    shop.setAnswer(Path::WxPay, ShopAnswer::envelope(200, "ok", payment("SN1")));
    shop.setAnswer(Path::IsPay, ShopAnswer::envelope(200, "ok", 2));
    shop.setAnswer(Path::OrderList,
        ShopAnswer::envelope(200, "ok", QJsonArray {QJsonObject {{"order_sn", "SN1"}}}));
    Checkout checkout(new ShopClient(shop.baseUrl()), 20);
    Outcomes outcomes;
    outcomes.watch(checkout);
    checkout.start();
    QVERIFY(runEventsUntil(
        [&] { return checkout.catalogueState() == Checkout::CatalogueState::Shown; }, 10000));
    checkout.chooseEdition(QStringLiteral("Plantrix 专业版"));
    checkout.setMobile(kPhone);
    checkout.buy();
    QVERIFY(checkout.isBusy());
    QVERIFY(runEventsUntil([&] { return outcomes.events.contains("list of 1, paid SN1"); }, 15000));
    QCOMPARE(outcomes.events.mid(0, 2), (QStringList {"payment", "paid"}));
    QCOMPARE(QJsonDocument::fromJson(shop.requestsTo(Path::IsPay).first().body)
                 .object()
                 .value("order_sn")
                 .toString(),
        "SN1");
    QVERIFY(!checkout.isBusy());
    shop.stop();
}

// A poll given up is abandoned on the wire too: the request is aborted, and
// the next poll is asked.
void TestCheckout::stalledPollIsAbortedOnTheWire()
{
    TestShop shop;
    shop.setAnswer(Path::Index, ShopAnswer::envelope(200, "ok", catalogue()));
    shop.setAnswer(Path::LockOrder, ShopAnswer::envelope(10, "去支付"));
    shop.setAnswer(Path::WxPay, ShopAnswer::envelope(200, "ok", payment("SN1")));
    shop.setAnswer(Path::IsPay, ShopAnswer::never());
    auto *client = new ShopClient(shop.baseUrl());
    Checkout checkout(client, 20);
    checkout.setPollGiveUp(50);
    checkout.start();
    QVERIFY(runEventsUntil(
        [&] { return checkout.catalogueState() == Checkout::CatalogueState::Shown; }, 10000));
    checkout.chooseEdition(QStringLiteral("Plantrix 专业版"));
    checkout.setMobile(kPhone);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("unanswered for 50 ms; given up"));
    checkout.buy();
    QVERIFY(shop.waitForRequests(Path::IsPay, 2));
    // The shop sees the given-up request end: its connection is closed, not
    // left to the transfer time-out.
    QVERIFY(shop.waitForAbandonedRequests(Path::IsPay, 1));
    // Never more than the one poll in flight.
    QVERIFY(client->requestsInFlight() <= 1);
    shop.stop();
}

// A checkout that goes ends its requests on the wire, not only its calls.
void TestCheckout::destroyedCheckoutEndsItsRequests()
{
    TestShop shop;
    shop.setAnswer(Path::Index, ShopAnswer::envelope(200, "ok", catalogue()));
    shop.setAnswer(Path::LockOrder, ShopAnswer::never());
    shop.setAnswer(Path::OrderList, ShopAnswer::never());
    {
        Checkout checkout(new ShopClient(shop.baseUrl()), 20);
        checkout.start();
        QVERIFY(runEventsUntil(
            [&] { return checkout.catalogueState() == Checkout::CatalogueState::Shown; }, 10000));
        checkout.setMobile(kPhone);
        checkout.buy();
        checkout.searchOrders(kPhone);
        QVERIFY(shop.waitForRequests(Path::LockOrder, 1));
        QVERIFY(shop.waitForRequests(Path::OrderList, 1));
    }
    QVERIFY(shop.waitForAbandonedRequests(Path::LockOrder, 1));
    QVERIFY(shop.waitForAbandonedRequests(Path::OrderList, 1));
    shop.stop();
}

// A base URL that is refused fails each request once, with nothing sent.
void TestCheckout::refusedBaseUrlFailsOnce()
{
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^shop base URL refused"));
    auto *client = new ShopClient(QStringLiteral("http://shop.example.com/api"));
    Checkout checkout(client);
    Outcomes outcomes;
    outcomes.watch(checkout);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("request failed: /Index/orderList"));
    checkout.searchOrders(kPhone);
    QVERIFY(runEventsUntil([&] { return client->requestsInFlight() == 0; }, 5000));
    QCoreApplication::processEvents();
    QCOMPARE(outcomes.told(), QStringList {"failed OrderList: network"});
}

QTEST_GUILESS_MAIN(TestCheckout)
#include "tst_checkout.moc"
