#include <QSignalSpy>
#include <QAbstractItemView>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>
#include <QTableWidget>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "eventwait.h"
#include "storefrontfixture.h"
#include "net/httpclient.h"
#include "ui/detailform.h"

using namespace fixture;

namespace {

const QString kPhone = QStringLiteral("13800138000");

ShopAnswer payment(const QJsonValue &orderSn, const QImage &qr)
{
    return ShopAnswer::envelope(
        200, "ok", QJsonObject {{"order_sn", orderSn}, {"erweima", erweima(qr, true)}});
}

QStringList rowTexts(QTableWidget *table, int row)
{
    QStringList texts;
    for (int column = 0; column < 6; ++column)
        texts.append(table->item(row, column) ? table->item(row, column)->text() : "<none>");
    return texts;
}

} // namespace

class TestPurchase : public QObject
{
    Q_OBJECT

public:
    // As the program does before it creates the application.
    static void initMain() { Startup::enableHighDpiScaling(); }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Placing the order.
    void orderCarriesSelectedEditionAndNumber();
    void editionMatching_data();
    void editionMatching();
    void mobileNumberRule_data();
    void mobileNumberRule();
    void orderIsFixedWhileUnderWay();
    void keyboardFocusComesBackAfterFailedOrder();
    void lockedOrderShowsHistory();

    // Payment panel and polling.
    void paymentPanelShowsEditionPriceAndQr();
    void alipayFetchedOnceThenReused();
    void keptCodesBelongToOneOrder_data();
    void keptCodesBelongToOneOrder();
    void lateAlipayAnswer_data();
    void lateAlipayAnswer();
    void backKeepsPollingAndEmptiesCache();
    void paymentWithoutAnOrderShowsNoEarlierOne_data();
    void paymentWithoutAnOrderShowsNoEarlierOne();
    void undecodableCodeLeavesTheLabelEmpty();
    void numericOrderNumberSentAsDigits_data();
    void numericOrderNumberSentAsDigits();
    void codeTenToWxPaySendsNothingMore();
    void onlyTheNumberTwoIsPaid();
    void noPollingWithoutOrder();

    // Order history.
    void orderListFillsAndReplacesTable();
    void longOrderListGivesWayToNextAnswer();
    void emptyOrderListKeepsHiddenWindowHidden();
    void searchSendsTextAsTyped();
    void downloadOpensOnlyWebAddresses();
    void historyWindowGoesWithMainWindow();
    void historyReturnOnceMainWindowClosed_data();
    void historyReturnOnceMainWindowClosed();

    // A shop whose answers arrive late.
    void alipayAskedOncePerCode();
    void pollsOneAtATime();
    void stalledPollIsGivenUp();
    void paymentNoticedUnderAnOpenBox();
    void latePaidForEarlierOrderChangesNothing();
    void lateEmptyAlipayAnswerLeavesCatalogue();
    void panelShowsWhatWasOrdered();
    void withdrawnCodeLeavesAtOnce();
    void ownTimeOutIsNotAFailedPayment();
    void catalogueAskedAgainUntilItArrives();

    // Failed WeChat Pay and the coupon.
    void failedWxPayReordersOnceWithCoupon();
    void couponLowersPriceAndTagsRequests();
    void closingOffer_data();
    void closingOffer();
    void failedOrderLeavesNothingToWithdraw();
    void closingOfferReplacementMayReorderOnce();

private:
    void openPaymentPanel(Storefront &store, const QImage &qr, const QJsonValue &orderSn = "SN1");

    UrlRecorder recorder;
};

void TestPurchase::initTestCase()
{
    Startup::installApplicationFont(*qApp);
    Startup::registerImages();
    recorder.install();
}

void TestPurchase::init()
{
    recorder.opened.clear();
}

void TestPurchase::cleanup()
{
    // The order history has no parent; make sure none survives a test.
    delete Storefront::orderHistory();
}

void TestPurchase::openPaymentPanel(Storefront &store, const QImage &qr, const QJsonValue &orderSn)
{
    store.shop.setAnswer("/Index/lockOrder", ShopAnswer::envelope(10, "去支付"));
    store.shop.setAnswer("/Wxpay/wxPay", payment(orderSn, qr));
    store.typePhone(kPhone);
    store.pressBuy();
    QTRY_VERIFY(store.find<QGroupBox>("groupBox_order")->isVisible());
}

void TestPurchase::orderCarriesSelectedEditionAndNumber()
{
    Storefront store;
    QVERIFY(store.waitForCatalogue());
    store.shop.setAnswer("/Index/lockOrder", ShopAnswer::envelope(10));
    // Held: a failed WeChat Pay request would place the order again.
    store.shop.setAnswer("/Wxpay/wxPay", ShopAnswer::never());

    store.find<QComboBox>("comboBox")->setCurrentIndex(1);
    store.typePhone(kPhone);
    store.pressBuy();
    QVERIFY(store.shop.waitForRequests("/Wxpay/wxPay", 1));

    const ShopRequest lock = store.shop.requestsTo("/Index/lockOrder").first();
    QCOMPARE(lock.contentType, QByteArray("application/json"));
    QCOMPARE(lock.body, body({{"goods_id", 2}, {"mobile", kPhone}}));
    QCOMPARE(store.shop.requestsTo("/Wxpay/wxPay").first().body,
        body({{"goods_id", 2}, {"mobile", kPhone}, {"price_type", 1}}));
}

void TestPurchase::editionMatching_data()
{
    QTest::addColumn<QJsonArray>("goods");
    QTest::addColumn<int>("lockGoodsId");
    QTest::addColumn<QJsonValue>("wxGoodsId");

    QTest::newRow("no editions") << QJsonArray() << 3 << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("goods_id as string")
        << QJsonArray {QJsonObject {{"goods_id", "5"}, {"goods_name", "A"}}} << 0 << QJsonValue(0);
    QTest::newRow("same name twice: first wins")
        << QJsonArray {QJsonObject {{"goods_id", 7}, {"goods_name", "A"}},
               QJsonObject {{"goods_id", 8}, {"goods_name", "A"}}}
        << 7 << QJsonValue(7);
    QTest::newRow("name differs in case only")
        << QJsonArray {QJsonObject {{"goods_id", 7}, {"goods_name", "A"}}, "a"} << 7
        << QJsonValue(7);
}

void TestPurchase::editionMatching()
{
    QFETCH(QJsonArray, goods);
    QFETCH(int, lockGoodsId);
    QFETCH(QJsonValue, wxGoodsId);

    Storefront store(ShopAnswer::envelope(200, "ok", catalogue(goods)));
    QVERIFY(store.shop.waitForRequests("/Index/Index", 1));
    QTRY_VERIFY(store.find<QPushButton>("pushButton")->isEnabled());
    store.shop.setAnswer("/Index/lockOrder", ShopAnswer::envelope(10));
    // Held: a failed WeChat Pay request would place the order again.
    store.shop.setAnswer("/Wxpay/wxPay", ShopAnswer::never());

    store.typePhone(kPhone);
    store.pressBuy();
    QVERIFY(store.shop.waitForRequests("/Wxpay/wxPay", 1));

    QCOMPARE(store.shop.requestsTo("/Index/lockOrder").first().body,
        body({{"goods_id", lockGoodsId}, {"mobile", kPhone}}));
    QJsonObject wx {{"mobile", kPhone}, {"price_type", 1}};
    if (!wxGoodsId.isUndefined())
        wx.insert("goods_id", wxGoodsId);
    QCOMPARE(store.shop.requestsTo("/Wxpay/wxPay").first().body, body(wx));
}

void TestPurchase::mobileNumberRule_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<bool>("accepted");

    // A mainland mobile number: 1, then 3 to 9, then nine digits.
    for (char second = '0'; second <= '9'; ++second) {
        const QString number
            = QStringLiteral("1") + QLatin1Char(second) + QStringLiteral("800138000");
        QTest::newRow(qPrintable(QStringLiteral("second digit %1").arg(QLatin1Char(second))))
            << number << (second >= '3');
    }
    QTest::newRow("empty") << "" << false;
    QTest::newRow("ten digits") << "1380013800" << false;
    QTest::newRow("not starting with 1") << "23800138000" << false;
    // The field lets no more than eleven digits be typed; the number is
    // checked again when the order is placed, so these are set directly.
    QTest::newRow("twelve digits") << "138001380001" << false;
    QTest::newRow("letter at the end") << "1380013800a" << false;
    QTest::newRow("space inside") << "138 0013800" << false;
    QTest::newRow("full-width digits") << "１３８００１３８０００" << false;
}

// Only a number that can be a mobile number is sent; any other gets the
// hint box and no order.
void TestPurchase::mobileNumberRule()
{
    QFETCH(QString, number);
    QFETCH(bool, accepted);
    Storefront store;
    QVERIFY(store.waitForCatalogue());
    store.shop.setAnswer("/Index/lockOrder", ShopAnswer::envelope(200, "已购买"));
    store.find<QLineEdit>("lineEdit")->setText(number);

    store.boxes.acceptWarnings();
    store.pressBuy();
    if (accepted) {
        QVERIFY(store.shop.waitForRequests("/Index/lockOrder", 1));
        QCOMPARE(store.shop.requestsTo("/Index/lockOrder").first().body,
            body({{"goods_id", 1}, {"mobile", number}}));
        QCOMPARE(store.boxes.warnings, QStringList());
    } else {
        QTRY_COMPARE(store.boxes.warnings, QStringList {"提示|请输入正确的11位手机号码"});
        QCOMPARE(store.shopClient()->requestsInFlight(), 0);
        QVERIFY(!store.checkout()->isBusy());
        QCOMPARE(store.shop.requestCount("/Index/lockOrder"), 0);
    }
}

void TestPurchase::orderIsFixedWhileUnderWay()
{
    Storefront store;
    QVERIFY(store.waitForCatalogue());
    AnswerGate gate;
    store.shop.setResponder("/Index/lockOrder", gate.hold(ShopAnswer::envelope(10)));
    store.shop.setAnswer("/Wxpay/wxPay", payment("SN1", qrPicture(Qt::black)));
    // Unpaid until the panel has been seen: a panel paid at once would be
    // gone again before a check could see it.
    store.shop.setAnswer("/Index/isPay", ShopAnswer::envelope(200, "ok", 1));
    store.shop.setAnswer("/Index/orderList", ShopAnswer::envelope(200, "ok", QJsonArray()));

    store.typePhone(kPhone);
    store.pressBuy();
    QVERIFY(store.shop.waitForRequests("/Index/lockOrder", 1));

    // A buyer who changes their mind, or presses again, while the answer is
    // on its way changes nothing and orders nothing.
    auto *combo = store.find<QComboBox>("comboBox");
    auto *button = store.find<QPushButton>("pushButton");
    QVERIFY(!button->isEnabled());
    // The button says what is going on, then its own text again.
    QCOMPARE(button->text(), QStringLiteral("正在下单…"));
    QVERIFY(!combo->isEnabled());
    QVERIFY(!store.find<QLineEdit>("lineEdit")->isEnabled());
    QCOMPARE(store.window->cursor().shape(), Qt::BusyCursor);
    QTest::keyClick(store.find<QLineEdit>("lineEdit"), Qt::Key_Backspace);
    QTest::keyClicks(store.find<QLineEdit>("lineEdit"), "9");
    QTest::keyClick(combo, Qt::Key_Down);
    store.pressBuy();
    QMetaObject::invokeMethod(store.window.get(), "on_pushButton_clicked");
    QCOMPARE(combo->currentIndex(), 0);

    gate.open();
    QVERIFY(store.shop.waitForRequests("/Wxpay/wxPay", 1));
    QCOMPARE(store.shop.requestsTo("/Wxpay/wxPay").first().body,
        body({{"goods_id", 1}, {"mobile", kPhone}, {"price_type", 1}}));
    QTRY_VERIFY(store.find<QGroupBox>("groupBox_order")->isVisible());
    QCOMPARE(store.shop.requestCount("/Index/lockOrder"), 1);
    QCOMPARE(store.shop.requestCount("/Wxpay/wxPay"), 1);
    QVERIFY(button->isEnabled());
    QCOMPARE(button->text(), QStringLiteral("立即激活"));
    QCOMPARE(store.window->cursor().shape(), Qt::ArrowCursor);

    // The order list after payment asks for the number the order was placed with.
    store.shop.setAnswer("/Index/isPay", ShopAnswer::envelope(200, "ok", 2));
    QVERIFY(store.shop.waitForRequests("/Index/orderList", 1));
    QCOMPARE(store.shop.requestsTo("/Index/orderList").first().body, body({{"mobile", kPhone}}));
}

// The button, disabled while the order is under way, loses the keyboard;
// a buyer whose order failed finds it where they left it.
void TestPurchase::keyboardFocusComesBackAfterFailedOrder()
{
    Storefront store;
    QVERIFY(store.waitForCatalogue());
    store.shop.setAnswer("/Index/lockOrder", ShopAnswer::httpError(502).delayed(300));
    store.boxes.acceptWarnings();
    store.typePhone(kPhone);
    QApplication::setActiveWindow(store.window.get());
    auto *buy = store.find<QPushButton>("pushButton");
    buy->setFocus();
    QTRY_VERIFY(buy->hasFocus());
    QTest::keyClick(buy, Qt::Key_Space);
    QVERIFY(!buy->isEnabled());
    QVERIFY(!buy->hasFocus());
    QTRY_COMPARE(store.boxes.warnings.size(), 1);
    // The window's focus widget: it has the keyboard once the window is
    // active again (the offscreen platform does not reactivate it).
    QTRY_COMPARE(store.window->focusWidget(), static_cast<QWidget *>(buy));
}

void TestPurchase::lockedOrderShowsHistory()
{
    Storefront store;
    QVERIFY(store.waitForCatalogue());

    // A search text typed earlier is cleared when the order answer opens the list.
    QTest::mouseClick(store.find<QPushButton>("btn_order"), Qt::LeftButton);
    QWidget *history = Storefront::orderHistory();
    QVERIFY(history && history->isVisible());
    QCOMPARE(history->windowTitle(), QStringLiteral("订单详情"));
    auto *search = history->findChild<QLineEdit *>("lineEdit_Search");
    QTest::keyClicks(search, "13700000000");
    QTest::mouseClick(history->findChild<QPushButton *>("btn_return"), Qt::LeftButton);
    QVERIFY(!history->isVisible());

    store.shop.setAnswer("/Index/lockOrder", ShopAnswer::envelope(200, "已购买"));
    store.shop.setAnswer("/Index/orderList",
        ShopAnswer::envelope(200, "ok", QJsonArray {orderRow("A1", "199", "")}));
    store.typePhone(kPhone);
    store.pressBuy();
    QVERIFY(store.shop.waitForRequests("/Index/orderList", 1));
    QCOMPARE(Storefront::orderHistory(), history);
    QVERIFY(history->isVisible());
    QCOMPARE(search->text(), QString());
    QCOMPARE(store.shop.requestsTo("/Index/orderList").first().body, body({{"mobile", kPhone}}));
    QTRY_COMPARE(Storefront::orderTable()->rowCount(), 1);
    // No payment for an order the server says is bought already.
    QVERIFY(store.find<QGroupBox>("groupBox_index")->isVisible());
    QVERIFY(!store.find<QGroupBox>("groupBox_order")->isVisible());
}

void TestPurchase::paymentPanelShowsEditionPriceAndQr()
{
    Storefront store;
    QVERIFY(store.waitForCatalogue());
    const QImage qr = qrPicture(Qt::black);
    openPaymentPanel(store, qr);

    QVERIFY(!store.find<QGroupBox>("groupBox_index")->isVisible());
    QCOMPARE(store.find<QLabel>("lbl_version")->text(), QStringLiteral("Plantrix 专业版"));
    QCOMPARE(
        store.find<QLabel>("lbl_Instructions")->text(), QStringLiteral("Plantrix 专业版 软件下载"));
    QCOMPARE(store.find<QLabel>("lbl_price")->text(), QStringLiteral("￥199元 / 永久激活"));
    QCOMPARE(shown(store.find<QLabel>("lbl_qrcode")), asShown(qr));
    QVERIFY(
        store.find<QPushButton>("btn_wxpay")->styleSheet().contains("border: 1px solid #0D63F7"));
    QVERIFY(!store.find<QPushButton>("btn_alipay")->styleSheet().contains("solid"));

    // The panel is created once and sits in the payment area.
    QCOMPARE(
        store.find<QGroupBox>("groupBox_order")->findChildren<QWidget *>("OrderForm").size(), 1);
}

void TestPurchase::alipayFetchedOnceThenReused()
{
    Storefront store;
    QVERIFY(store.waitForCatalogue());
    const QImage wx = qrPicture(Qt::darkGreen);
    const QImage ali = qrPicture(Qt::darkBlue);
    openPaymentPanel(store, wx);
    store.shop.setAnswer("/Zfbpay/zfbPay", payment("SN1", ali));
    store.shop.setAnswer("/Index/checkPriceType", ShopAnswer::envelope(200));
    auto *alipay = store.find<QPushButton>("btn_alipay");
    auto *wxpay = store.find<QPushButton>("btn_wxpay");
    auto *qrLabel = store.find<QLabel>("lbl_qrcode");

    QTest::ignoreMessage(QtDebugMsg, "mOrderNo: SN1");
    alipay->click();
    QVERIFY(store.shop.waitForRequests("/Zfbpay/zfbPay", 1));
    QCOMPARE(store.shop.requestsTo("/Zfbpay/zfbPay").first().body, body({{"order_sn", "SN1"}}));
    QTRY_COMPARE(shown(qrLabel), asShown(ali));
    QVERIFY(alipay->styleSheet().endsWith("QPushButton{border: 1px solid #0D63F7;}"));
    QVERIFY(wxpay->styleSheet().endsWith("QPushButton{border: 0px solid #0D63F7;}"));

    wxpay->click();
    QCOMPARE(shown(qrLabel), asShown(wx));
    QVERIFY(store.shop.waitForRequests("/Index/checkPriceType", 1));
    QCOMPARE(store.shop.requestsTo("/Index/checkPriceType").last().body,
        body({{"order_sn", "SN1"}, {"price_type", 1}}));

    alipay->click();
    QCOMPARE(shown(qrLabel), asShown(ali));
    QVERIFY(store.shop.waitForRequests("/Index/checkPriceType", 2));
    QCOMPARE(store.shop.requestsTo("/Index/checkPriceType").last().body,
        body({{"order_sn", "SN1"}, {"price_type", 2}}));
    QCOMPARE(store.shop.requestCount("/Zfbpay/zfbPay"), 1);
    // Each press puts its rule in place of the one before: the last decides.
    QCOMPARE(alipay->styleSheet().count("QPushButton{border:"), 1);
}

void TestPurchase::keptCodesBelongToOneOrder_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("nextOrder");
    QTest::addColumn<bool>("coupon");

    QTest::newRow("closing offer answered 确定") << "offer yes"
                                                 << "B" << true;
    QTest::newRow("closing offer answered 取消") << "offer no"
                                                 << "B" << true;
    QTest::newRow("code 10 answer brings another order") << "code 10"
                                                         << "B" << false;
    QTest::newRow("code 10 answer brings the same order") << "code 10"
                                                          << "A" << false;
}

// Order A's Alipay code is kept; whatever makes another order the one on
// screen, the Alipay button must then fetch that order's own code.
void TestPurchase::keptCodesBelongToOneOrder()
{
    QFETCH(QString, how);
    QFETCH(QString, nextOrder);
    QFETCH(bool, coupon);

    Storefront store;
    QVERIFY(store.waitForCatalogue());
    const QImage wxA = qrPicture(Qt::darkGreen);
    const QImage aliA = qrPicture(Qt::darkBlue);
    const QImage wxNext = qrPicture(Qt::darkRed);
    const QImage aliNext = qrPicture(Qt::darkMagenta);
    openPaymentPanel(store, wxA, "A");
    auto *qrLabel = store.find<QLabel>("lbl_qrcode");
    store.shop.setAnswer("/Zfbpay/zfbPay", payment("A", aliA));
    store.shop.setAnswer("/Index/checkPriceType", ShopAnswer::envelope(200));
    store.shop.setAnswer("/Index/deleteOrder", ShopAnswer::envelope(200));
    store.find<QPushButton>("btn_alipay")->click();
    QTRY_COMPARE(shown(qrLabel), asShown(aliA));

    AnswerGate gate;
    store.shop.setResponder("/Wxpay/wxPay", gate.hold(payment(nextOrder, wxNext)));
    if (how.startsWith("offer")) {
        store.boxes.answerNext(how == "offer yes" ? QMessageBox::Yes : QMessageBox::No);
        QVERIFY(!store.window->close());
        QVERIFY(store.shop.waitForRequests("/Index/deleteOrder", 1));
        QCOMPARE(
            store.shop.requestsTo("/Index/deleteOrder").first().body, body({{"order_sn", "A"}}));
        QVERIFY(store.shop.waitForRequests("/Wxpay/wxPay", 2));
        // Withdrawn: none of order A's codes is shown any more.
        store.find<QPushButton>("btn_wxpay")->click();
        QVERIFY(qrLabel->pixmap(Qt::ReturnByValue).isNull());
        QVERIFY(store.shop.waitForRequests("/Index/checkPriceType", 1));
    } else {
        // The shop answers the switch to WeChat Pay with "go to WeChat Pay".
        store.shop.setAnswers("/Index/checkPriceType",
            {ShopAnswer::envelope(10, "去支付"), ShopAnswer::envelope(200)});
        store.find<QPushButton>("btn_wxpay")->click();
        QVERIFY(store.shop.waitForRequests("/Wxpay/wxPay", 2));
    }
    gate.open();
    QTRY_COMPARE(shown(qrLabel), asShown(wxNext));

    store.shop.setAnswer("/Zfbpay/zfbPay", payment(nextOrder, aliNext));
    store.shop.clearRequests();
    store.find<QPushButton>("btn_alipay")->click();
    if (nextOrder == "A") {
        // The same order: its Alipay code is still good and shown at once;
        // the shop is told of the switch and asked for no code.
        QCOMPARE(shown(qrLabel), asShown(aliA));
        QVERIFY(store.shop.waitForRequests("/Index/checkPriceType", 1));
        QCOMPARE(store.shop.requestsTo("/Index/checkPriceType").first().body,
            body({{"order_sn", "A"}, {"price_type", 2}}));
        QCOMPARE(store.shop.requestCount("/Zfbpay/zfbPay"), 0);
        return;
    }
    QVERIFY(store.shop.waitForRequests("/Zfbpay/zfbPay", 1));
    QJsonObject expected {{"order_sn", nextOrder}};
    if (coupon)
        expected.insert("tag", 10);
    QCOMPARE(store.shop.requestsTo("/Zfbpay/zfbPay").first().body, body(expected));
    QTRY_COMPARE(shown(qrLabel), asShown(aliNext));
    QCOMPARE(store.shop.requestCount("/Index/checkPriceType"), 0);
}

void TestPurchase::lateAlipayAnswer_data()
{
    QTest::addColumn<bool>("newOrderMeanwhile");
    QTest::newRow("another order bought meanwhile") << true;
    QTest::newRow("same order, after 返回重选") << false;
}

// The Alipay code of order A is slow; the buyer presses "返回重选" and may buy
// order B before A's answer arrives.
void TestPurchase::lateAlipayAnswer()
{
    QFETCH(bool, newOrderMeanwhile);

    Storefront store;
    QVERIFY(store.waitForCatalogue());
    const QImage wxA = qrPicture(Qt::darkGreen);
    const QImage aliA = qrPicture(Qt::darkBlue);
    const QImage wxB = qrPicture(Qt::darkRed);
    openPaymentPanel(store, wxA, "A");
    auto *qrLabel = store.find<QLabel>("lbl_qrcode");
    auto *orderArea = store.find<QGroupBox>("groupBox_order");

    AnswerGate gate;
    store.shop.setResponder("/Zfbpay/zfbPay", gate.hold(payment("A", aliA)));
    store.find<QPushButton>("btn_alipay")->click();
    QVERIFY(store.shop.waitForRequests("/Zfbpay/zfbPay", 1));
    store.find<QPushButton>("btn_return")->click();
    QVERIFY(!orderArea->isVisible());

    QString expectedOrder = "A";
    if (newOrderMeanwhile) {
        store.shop.setAnswer("/Wxpay/wxPay", payment("B", wxB));
        store.find<QComboBox>("comboBox")->setCurrentIndex(1);
        store.pressBuy();
        QTRY_VERIFY(orderArea->isVisible());
        QTRY_COMPARE(shown(qrLabel), asShown(wxB));
        expectedOrder = "B";
    }

    DebugCapture debug;
    gate.open();
    if (newOrderMeanwhile) {
        // Once the Alipay answer is in (nothing in flight but polls).
        QTRY_COMPARE(store.shopClient()->requestsInFlight(), 0);
        // Order B stays on screen, with its own edition, price and code.
        QCOMPARE(shown(qrLabel), asShown(wxB));
        QCOMPARE(store.find<QLabel>("lbl_version")->text(), QStringLiteral("Plantrix 标准版"));
        QCOMPARE(store.find<QLabel>("lbl_price")->text(), QStringLiteral("￥99.9元 / 永久激活"));
        QVERIFY(!debug.contains("mOrderNo: A"));
        QVERIFY(orderArea->isVisible());
    } else {
        // The code is kept for order A, which is still held; the panel the
        // buyer left does not come back over the ordering area.
        QTRY_VERIFY(debug.contains("mOrderNo: A"));
        QVERIFY(!store.checkout()->purchase().qrCode(ShopApi::AliPayType).isEmpty());
        QVERIFY(!orderArea->isVisible());
        QVERIFY(store.find<QGroupBox>("groupBox_index")->isVisible());
    }

    // Polling follows the order on screen. (The first request after the
    // clearing may have been sent before it.)
    store.shop.clearRequests();
    QVERIFY(store.shop.waitForRequests("/Index/isPay", 2));
    QCOMPARE(
        store.shop.requestsTo("/Index/isPay").last().body, body({{"order_sn", expectedOrder}}));
}

void TestPurchase::backKeepsPollingAndEmptiesCache()
{
    Storefront store;
    QVERIFY(store.waitForCatalogue());
    store.shop.setAnswer("/Index/isPay", ShopAnswer::envelope(200, "ok", 1));
    openPaymentPanel(store, qrPicture(Qt::black));
    store.shop.setAnswer("/Zfbpay/zfbPay", payment("SN1", qrPicture(Qt::blue)));
    store.find<QPushButton>("btn_alipay")->click();
    QTRY_COMPARE(shown(store.find<QLabel>("lbl_qrcode")), asShown(qrPicture(Qt::blue)));

    store.find<QPushButton>("btn_return")->click();
    QVERIFY(store.find<QGroupBox>("groupBox_index")->isVisible());
    QVERIFY(!store.find<QGroupBox>("groupBox_order")->isVisible());

    // Still polling the same order.
    store.shop.clearRequests();
    QVERIFY(store.shop.waitForRequests("/Index/isPay", 1));
    QCOMPARE(store.shop.requestsTo("/Index/isPay").first().body, body({{"order_sn", "SN1"}}));

    // The shop hands out the same order again: the codes went with
    // "返回重选", so the Alipay code is fetched anew all the same.
    store.pressBuy();
    QTRY_VERIFY(store.find<QGroupBox>("groupBox_order")->isVisible());
    store.find<QPushButton>("btn_alipay")->click();
    QVERIFY(store.shop.waitForRequests("/Zfbpay/zfbPay", 1));
    QCOMPARE(store.shop.requestsTo("/Zfbpay/zfbPay").first().body, body({{"order_sn", "SN1"}}));
    QTRY_COMPARE(shown(store.find<QLabel>("lbl_qrcode")), asShown(qrPicture(Qt::blue)));
    store.find<QPushButton>("btn_return")->click();
    store.shop.clearRequests();

    // A new order: the Alipay code must be fetched anew.
    store.shop.setAnswer("/Wxpay/wxPay", payment("SN2", qrPicture(Qt::black)));
    store.pressBuy();
    QTRY_VERIFY(store.find<QGroupBox>("groupBox_order")->isVisible());
    store.find<QPushButton>("btn_alipay")->click();
    QVERIFY(store.shop.waitForRequests("/Zfbpay/zfbPay", 1));
    QCOMPARE(store.shop.requestsTo("/Zfbpay/zfbPay").first().body, body({{"order_sn", "SN2"}}));
}

void TestPurchase::paymentWithoutAnOrderShowsNoEarlierOne_data()
{
    QTest::addColumn<QJsonValue>("data");
    const QString code = erweima(qrPicture(Qt::darkRed));
    QTest::newRow("no data") << QJsonValue();
    QTest::newRow("no order number") << QJsonValue(QJsonObject {{"erweima", code}});
    QTest::newRow("empty order number")
        << QJsonValue(QJsonObject {{"order_sn", ""}, {"erweima", code}});
    QTest::newRow("no code") << QJsonValue(QJsonObject {{"order_sn", "SN2"}});
    QTest::newRow("only the code's prefix")
        << QJsonValue(QJsonObject {{"order_sn", "SN2"}, {"erweima", "data:png;base64,"}});
}

// A first order is shown; the buyer goes back, picks the other edition and
// buys, and WeChat Pay answers 200 without an order. The panel must not come
// back with the new edition's price over the first order's code, which the
// buyer would pay for the wrong order: the order failed, and says so once.
void TestPurchase::paymentWithoutAnOrderShowsNoEarlierOne()
{
    QFETCH(QJsonValue, data);
    Storefront store;
    QVERIFY(store.waitForCatalogue());
    openPaymentPanel(store, qrPicture(Qt::black));
    store.find<QPushButton>("btn_return")->click();

    const QString told = QStringLiteral("错误信息|服务器返回了无法识别的内容，请稍后再试。");
    store.boxes.acceptWarnings({told});
    store.find<QComboBox>("comboBox")->setCurrentIndex(1);
    store.shop.setAnswer("/Wxpay/wxPay", ShopAnswer::envelope(200, "ok", data));
    store.pressBuy();
    QTRY_COMPARE(store.boxes.warnings, QStringList {told});
    QTRY_VERIFY(!store.checkout()->isBusy());
    QVERIFY(!store.find<QGroupBox>("groupBox_order")->isVisible());
    QVERIFY(store.find<QGroupBox>("groupBox_index")->isVisible());
    QVERIFY(store.find<QPushButton>("pushButton")->isEnabled());

    // Nothing is polled for the order that failed; the first one is still
    // held and asked about.
    store.shop.clearRequests();
    QVERIFY(store.shop.waitForRequests("/Index/isPay", 1));
    QCOMPARE(store.shop.requestsTo("/Index/isPay").first().body, body({{"order_sn", "SN1"}}));
    QCOMPARE(store.shop.requestCount("/Wxpay/wxPay"), 0);
    QCOMPARE(store.boxes.warnings.size(), 1);
}

// A code that is no picture leaves the QR label empty.
void TestPurchase::undecodableCodeLeavesTheLabelEmpty()
{
    Storefront store;
    QVERIFY(store.waitForCatalogue());
    store.shop.setAnswer("/Index/lockOrder", ShopAnswer::envelope(10));
    store.shop.setAnswer("/Wxpay/wxPay",
        ShopAnswer::envelope(200, "ok", QJsonObject {{"order_sn", "SN1"}, {"erweima", "@@@"}}));
    store.typePhone(kPhone);
    store.pressBuy();
    QTRY_VERIFY(store.find<QGroupBox>("groupBox_order")->isVisible());
    QTRY_VERIFY(store.find<QLabel>("lbl_qrcode")->pixmap(Qt::ReturnByValue).isNull());
    QCOMPARE(store.find<QLabel>("lbl_qrcode")->text(), QString());
}

void TestPurchase::numericOrderNumberSentAsDigits_data()
{
    QTest::addColumn<QByteArray>("number");
    QTest::addColumn<QString>("orderSn");

    QTest::newRow("16 digits") << QByteArray("2024061512345678") << "2024061512345678";
    QTest::newRow("17 digits") << QByteArray("20240615123456789") << "20240615123456789";
    QTest::newRow("19 digits") << QByteArray("9223372036854775807") << "9223372036854775807";
    QTest::newRow("with a fraction") << QByteArray("20240615.5") << "20240615.5";
}

void TestPurchase::numericOrderNumberSentAsDigits()
{
    QFETCH(QByteArray, number);
    QFETCH(QString, orderSn);

    Storefront store;
    QVERIFY(store.waitForCatalogue());
    store.shop.setAnswer("/Index/lockOrder", ShopAnswer::envelope(10, "去支付"));
    store.shop.setAnswer("/Wxpay/wxPay",
        ShopAnswer::json(R"({"code":200,"message":"ok","data":{"order_sn":)" + number
            + R"(,"erweima":")" + erweima(qrPicture(Qt::black)).toLatin1() + "\"}}"));
    store.typePhone(kPhone);
    store.pressBuy();
    QTRY_VERIFY(store.find<QGroupBox>("groupBox_order")->isVisible());

    QVERIFY(store.shop.waitForRequests("/Index/isPay", 1));
    QCOMPARE(store.shop.requestsTo("/Index/isPay").first().body, body({{"order_sn", orderSn}}));
    store.shop.setAnswer("/Zfbpay/zfbPay", ShopAnswer::never());
    store.find<QPushButton>("btn_alipay")->click();
    QVERIFY(store.shop.waitForRequests("/Zfbpay/zfbPay", 1));
    QCOMPARE(store.shop.requestsTo("/Zfbpay/zfbPay").first().body, body({{"order_sn", orderSn}}));
}

void TestPurchase::codeTenToWxPaySendsNothingMore()
{
    Storefront store;
    QVERIFY(store.waitForCatalogue());
    store.shop.setAnswer("/Index/lockOrder", ShopAnswer::envelope(10, "去支付"));
    store.shop.setAnswer("/Wxpay/wxPay", ShopAnswer::envelope(10, "去支付"));

    store.typePhone(kPhone);
    store.pressBuy();
    QVERIFY(store.shop.waitForRequests("/Wxpay/wxPay", 1));
    // Answered, and nothing asked in its place.
    QTRY_VERIFY(!store.checkout()->isBusy());
    QCOMPARE(store.shopClient()->requestsInFlight(), 0);
    QCOMPARE(store.shop.requestCount("/Wxpay/wxPay"), 1);
    QCOMPARE(store.shop.requestCount("/Index/lockOrder"), 1);
    QVERIFY(store.find<QGroupBox>("groupBox_index")->isVisible());
}

void TestPurchase::onlyTheNumberTwoIsPaid()
{
    Storefront store;
    QVERIFY(store.waitForCatalogue());
    store.shop.setAnswers("/Index/isPay",
        {ShopAnswer::envelope(200, "ok", "2"), ShopAnswer::envelope(200, "ok", 1),
            ShopAnswer::envelope(200, "ok", 2)});
    store.shop.setAnswer("/Index/orderList",
        ShopAnswer::envelope(200, "ok", QJsonArray {orderRow("SN1", "199", "")}));
    openPaymentPanel(store, qrPicture(Qt::black));

    QTest::ignoreMessage(QtDebugMsg, "获取订单号状态: SN1");
    QVERIFY(store.shop.waitForRequests("/Index/isPay", 2));
    QVERIFY(store.find<QGroupBox>("groupBox_order")->isVisible());
    QCOMPARE(store.shop.requestCount("/Index/orderList"), 0);

    QVERIFY(store.shop.waitForRequests("/Index/orderList", 1));
    QCOMPARE(store.shop.requestCount("/Index/isPay"), 3);
    QCOMPARE(store.shop.requestsTo("/Index/orderList").first().body, body({{"mobile", kPhone}}));
    QVERIFY(store.find<QGroupBox>("groupBox_index")->isVisible());
    QVERIFY(!store.find<QGroupBox>("groupBox_order")->isVisible());
    QTRY_VERIFY(Storefront::orderHistory() && Storefront::orderHistory()->isVisible());
    QCOMPARE(Storefront::orderTable()->rowCount(), 1);

    // Paid: no order held, so the next ticks ask nothing.
    QVERIFY(store.checkout()->purchase().orderNo().isEmpty());
    QSignalSpy ticks(&store.checkout()->pollTimer(), &Timer::timeout);
    QVERIFY(ticks.wait() && ticks.wait());
    QCOMPARE(store.shopClient()->requestsInFlight(), 0);
    QCOMPARE(store.shop.requestCount("/Index/isPay"), 3);
}

void TestPurchase::noPollingWithoutOrder()
{
    Storefront store;
    QVERIFY(store.waitForCatalogue());
    QSignalSpy ticks(&store.checkout()->pollTimer(), &Timer::timeout);
    QVERIFY(ticks.wait() && ticks.wait());
    QCOMPARE(store.shopClient()->requestsInFlight(), 0);
    QCOMPARE(store.shop.requestCount("/Index/isPay"), 0);
}

void TestPurchase::orderListFillsAndReplacesTable()
{
    Storefront store;
    QVERIFY(store.waitForCatalogue());
    store.showOrderList(QJsonArray {orderRow("A1", "199.00", "https://dl.example.com/a"),
        orderRow("A2", 99.9, "https://dl.example.com/b"), "not an order"});
    QTableWidget *table = Storefront::orderTable();
    QVERIFY(table && Storefront::orderHistory()->isVisible());
    QCOMPARE(Storefront::orderHistory()->windowTitle(), QStringLiteral("订单详情"));
    QCOMPARE(table->rowCount(), 3);
    QCOMPARE(rowTexts(table, 0),
        (QStringList {
            "A1", "13800138000", "Plantrix 专业版", "2026-12-15 10:00:00", "199.00", "已支付"}));
    // A number where text is expected shows as an empty cell.
    QCOMPARE(table->item(1, 4)->text(), QString());
    QCOMPARE(rowTexts(table, 2), (QStringList {"", "", "", "", "", ""}));
    for (int row = 0; row < 3; ++row) {
        QWidget *cell = table->cellWidget(row, 6);
        QVERIFY(cell);
        auto *download = cell->findChild<QPushButton *>("btn_download");
        auto *service = cell->findChild<QPushButton *>("btn_service");
        QVERIFY(download && service);
        QCOMPARE(download->text(), QStringLiteral("下载"));
        QCOMPARE(service->text(), QStringLiteral("联系客服"));
    }
    QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);

    // The next answer replaces the rows; the widths stay.
    store.showOrderList(QJsonArray {orderRow("B1", "1", "")});
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("B1"));
    QCOMPARE(table->horizontalHeaderItem(6)->text(), QStringLiteral("操作"));
    for (int column = 0; column < 7; ++column)
        QCOMPARE(table->columnWidth(column), 140);
}

void TestPurchase::longOrderListGivesWayToNextAnswer()
{
    Storefront store;
    QVERIFY(store.waitForCatalogue());
    QJsonArray longList;
    for (int n = 1; n <= 800; ++n)
        longList.append(
            orderRow(QStringLiteral("A%1").arg(n), "199.00", "https://dl.example.com/a"));

    store.showOrderList(longList);
    auto *history = qobject_cast<detailform *>(Storefront::orderHistory());
    QVERIFY(history && history->isVisible());
    QTableWidget *table = Storefront::orderTable();
    QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 800, 60000);
    QCOMPARE(table->item(799, 0)->text(), QStringLiteral("A800"));
    QVERIFY(table->cellWidget(799, 6));

    // An answer that comes while a long list is still going in replaces it.
    store.showOrderList(longList);
    QVERIFY(history->pendingRowCount() > 0);
    store.showOrderList(QJsonArray {orderRow("B1", "1", "")});
    QCOMPARE(history->pendingRowCount(), 0);
    for (int turn = 0; turn < 20; ++turn)
        QCoreApplication::processEvents();
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("B1"));
}

void TestPurchase::emptyOrderListKeepsHiddenWindowHidden()
{
    Storefront store;
    QVERIFY(store.waitForCatalogue());

    // No orders and no window yet: nothing is created.
    store.showOrderList(QJsonArray());
    QVERIFY(!Storefront::orderHistory());

    store.showOrderList(QJsonArray {orderRow("A1", "1", "")});
    QWidget *history = Storefront::orderHistory();
    history->findChild<QPushButton *>("btn_return")->click();
    QVERIFY(!history->isVisible());

    for (const QJsonValue &data : {QJsonValue(QJsonArray()), QJsonValue("x"), QJsonValue()}) {
        store.showOrderList(QJsonArray {orderRow("A1", "1", "")});
        QVERIFY(history->isVisible());
        history->hide();
        store.showOrderList(data);
        QCOMPARE(Storefront::orderTable()->rowCount(), 0);
        QVERIFY(!history->isVisible());
    }
}

void TestPurchase::searchSendsTextAsTyped()
{
    Storefront store;
    QVERIFY(store.waitForCatalogue());
    store.shop.setAnswer("/Index/orderList", ShopAnswer::envelope(200, "ok", QJsonArray()));
    QTest::mouseClick(store.find<QPushButton>("btn_order"), Qt::LeftButton);
    QWidget *history = Storefront::orderHistory();
    auto *search = history->findChild<QLineEdit *>("lineEdit_Search");
    auto *button = history->findChild<QPushButton *>("btn_Search");

    button->click();
    QCOMPARE(store.shopClient()->requestsInFlight(), 0);

    QTest::keyClicks(search, "   ");
    button->click();
    QVERIFY(store.shop.waitForRequests("/Index/orderList", 1));
    QCOMPARE(store.shop.requestsTo("/Index/orderList").last().body, body({{"mobile", "   "}}));

    search->clear();
    QTest::keyClicks(search, "abc 139");
    button->click();
    QVERIFY(store.shop.waitForRequests("/Index/orderList", 2));
    QCOMPARE(store.shop.requestsTo("/Index/orderList").last().body, body({{"mobile", "abc 139"}}));
}

void TestPurchase::downloadOpensOnlyWebAddresses()
{
    Storefront store;
    QVERIFY(store.waitForCatalogue());
    const QStringList addresses {"https://dl.example.com/plantrix.exe",
        "HTTP://dl.example.com/p.zip", "file:///C:/Windows/System32/calc.exe",
        "\\\\evil\\share\\x.exe", "smb://evil/share", "plantrix://run", ""};
    QJsonArray rows;
    for (const QString &address : addresses)
        rows.append(orderRow("A", "1", address));
    store.showOrderList(rows);

    QTableWidget *table = Storefront::orderTable();
    for (int row = 0; row < addresses.size(); ++row)
        table->cellWidget(row, 6)->findChild<QPushButton *>("btn_download")->click();
    QCOMPARE(recorder.opened,
        (QList<QUrl> {
            QUrl("https://dl.example.com/plantrix.exe"), QUrl("HTTP://dl.example.com/p.zip")}));

    recorder.opened.clear();
    table->cellWidget(0, 6)->findChild<QPushButton *>("btn_service")->click();
    QCOMPARE(recorder.opened, QList<QUrl> {QUrl(Settings::chatUrl())});
}

void TestPurchase::historyWindowGoesWithMainWindow()
{
    QPointer<QWidget> history;
    {
        Storefront store;
        QTest::mouseClick(store.find<QPushButton>("btn_order"), Qt::LeftButton);
        history = Storefront::orderHistory();
        QVERIFY(history);
        QVERIFY(!history->parent());
    }
    QVERIFY(history.isNull());
}

void TestPurchase::historyReturnOnceMainWindowClosed_data()
{
    QTest::addColumn<bool>("closeMainWindow");
    // A parentless tool window stays open too; it does not keep a program
    // running (no WA_QuitOnClose), so it must not count as one that does.
    QTest::addColumn<bool>("toolWindowOpen");
    QTest::newRow("main window open: 返回 only hides") << false << false;
    QTest::newRow("main window closed: 返回 closes") << true << false;
    QTest::newRow("main window closed, a tool window open: 返回 closes") << true << true;
}

// Hiding the last visible window would leave the program running unseen;
// closing it ends the program (Qt quits when the last window is closed).
void TestPurchase::historyReturnOnceMainWindowClosed()
{
    QFETCH(bool, closeMainWindow);
    QFETCH(bool, toolWindowOpen);

    Storefront store;
    QVERIFY(store.waitForCatalogue());
    QTest::mouseClick(store.find<QPushButton>("btn_order"), Qt::LeftButton);
    QWidget *history = Storefront::orderHistory();
    QVERIFY(history && history->isVisible());
    QWidget tool(nullptr, Qt::Tool);
    if (toolWindowOpen) {
        tool.show();
        QVERIFY(tool.isVisible());
        QVERIFY(!tool.testAttribute(Qt::WA_QuitOnClose));
    }

    if (closeMainWindow) {
        store.boxes.answerNext(QMessageBox::No);
        QVERIFY(store.window->close());
        QVERIFY(!store.window->isVisible());
    }

    struct CloseWatch : QObject
    {
        bool closed = false;
        bool eventFilter(QObject *, QEvent *event) override
        {
            closed = closed || event->type() == QEvent::Close;
            return false;
        }
    } watch;
    history->installEventFilter(&watch);
    QTest::mouseClick(history->findChild<QPushButton *>("btn_return"), Qt::LeftButton);
    history->removeEventFilter(&watch);

    QVERIFY(!history->isVisible());
    QCOMPARE(watch.closed, closeMainWindow);
    QCOMPARE(Storefront::orderHistory(), history);
    if (!closeMainWindow)
        QVERIFY(store.window->isVisible());
}

// A buyer who presses "支付宝" again before its code has come asks the shop
// for nothing more: the code on its way is the one shown.
void TestPurchase::alipayAskedOncePerCode()
{
    Storefront store;
    QVERIFY(store.waitForCatalogue());
    openPaymentPanel(store, qrPicture(Qt::black));
    AnswerGate gate;
    store.shop.setResponder("/Zfbpay/zfbPay", gate.hold(payment("SN1", qrPicture(Qt::blue))));
    auto *alipay = store.find<QPushButton>("btn_alipay");
    alipay->click();
    QVERIFY(store.shop.waitForRequests("/Zfbpay/zfbPay", 1));
    // Pressed again while the code is on its way: nothing is sent.
    const int inFlight = store.shopClient()->requestsInFlight();
    alipay->click();
    QCOMPARE(store.shopClient()->requestsInFlight(), inFlight);
    gate.open();
    QTRY_COMPARE(shown(store.find<QLabel>("lbl_qrcode")), asShown(qrPicture(Qt::blue)));
    QCOMPARE(store.shop.requestCount("/Zfbpay/zfbPay"), 1);
}

// Polls every 50 ms against a shop that takes 300 ms to answer: a poll is
// sent only once the one before has its answer.
void TestPurchase::pollsOneAtATime()
{
    Storefront store(ShopAnswer::envelope(200, "ok", catalogue(editions())), 50);
    QVERIFY(store.waitForCatalogue());
    struct Load
    {
        std::atomic<int> inFlight {0};
        std::atomic<int> most {0};
        std::atomic<bool> paid {false};
    };
    auto load = std::make_shared<Load>();
    store.shop.setResponder("/Index/isPay", [load](const ShopRequest &) {
        const int now = ++load->inFlight;
        int most = load->most;
        while (now > most && !load->most.compare_exchange_weak(most, now)) { }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        --load->inFlight;
        return ShopAnswer::envelope(200, "ok", load->paid ? 2 : 1);
    });
    openPaymentPanel(store, qrPicture(Qt::black));

    QVERIFY(store.shop.waitForRequests("/Index/isPay", 4, 10000));
    QCOMPARE(load->most.load(), 1);
    // And a payment is still noticed.
    load->paid = true;
    QVERIFY(store.shop.waitForRequests("/Index/orderList", 1));
    QCOMPARE(load->most.load(), 1);
}

// One poll that never gets its answer cannot hide the payment: it is given
// up, and the next tick asks again.
void TestPurchase::stalledPollIsGivenUp()
{
    Storefront store(ShopAnswer::envelope(200, "ok", catalogue(editions())), 50);
    QVERIFY(store.waitForCatalogue());
    store.checkout()->setPollGiveUp(400);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("unanswered for 400 ms; given up"));
    store.shop.setAnswers(
        "/Index/isPay", {ShopAnswer::never(), ShopAnswer::envelope(200, "ok", 2)});
    openPaymentPanel(store, qrPicture(Qt::black));

    QVERIFY(store.shop.waitForRequests("/Index/isPay", 1));
    QVERIFY(store.shop.waitForRequests("/Index/orderList", 1));
    QVERIFY(store.find<QGroupBox>("groupBox_index")->isVisible());
}

// A refused poll opens a box, and the buyer, busy with the phone, leaves it
// open and pays: polling goes on under the box, the panel closes and the
// order history opens with the box still there.
void TestPurchase::paymentNoticedUnderAnOpenBox()
{
    Storefront store(ShopAnswer::envelope(200, "ok", catalogue(editions())), 50);
    QVERIFY(store.waitForCatalogue());
    store.shop.setAnswers("/Index/isPay",
        {ShopAnswer::envelope(403, "订单状态查询失败"), ShopAnswer::envelope(200, "ok", 2)});
    store.shop.setAnswer("/Index/orderList",
        ShopAnswer::envelope(200, "ok", QJsonArray {orderRow("SN1", "199", "")}));
    // The give-up of a stalled poll would find the payment in the end; the
    // buyer should not wait for it.
    store.checkout()->setPollGiveUp(3600 * 1000);
    QString boxText;
    bool noticedUnderTheBox = false;
    bool boxStillOpen = false;
    bool panelUnderTheBox = false;
    store.boxes.answerNext([&](QMessageBox *box) {
        boxText = box->windowTitle() + QLatin1Char('|') + box->text();
        panelUnderTheBox = store.find<QGroupBox>("groupBox_order")->isVisible();
        // A plain event loop, as the box's own: QTest's waits would also
        // delete what was set for deletion outside the box, which no nested
        // loop of the program does.
        noticedUnderTheBox = runEventsUntil(
            [&] {
                return !store.find<QGroupBox>("groupBox_order")->isVisible()
                    && Storefront::orderHistory() && Storefront::orderHistory()->isVisible()
                    && Storefront::orderTable()->rowCount() == 1;
            },
            30000);
        boxStillOpen = box->isVisible();
        box->button(QMessageBox::Ok)->click();
    });
    store.shop.setAnswer("/Index/lockOrder", ShopAnswer::envelope(10, "去支付"));
    store.shop.setAnswer("/Wxpay/wxPay", payment("SN1", qrPicture(Qt::black)));
    store.typePhone(kPhone);
    store.pressBuy();
    QTRY_COMPARE_WITH_TIMEOUT(boxText, QStringLiteral("错误信息|订单状态查询失败"), 30000);
    QVERIFY(store.boxes.unexpected.isEmpty());
    QVERIFY(panelUnderTheBox);
    QVERIFY(noticedUnderTheBox);
    QVERIFY(boxStillOpen);
    QVERIFY(store.find<QGroupBox>("groupBox_index")->isVisible());
}

// The shop holds the poll for order A, and says A is paid only after the
// buyer went back and ordered B: A's poll was given up when B came, B's
// polls go out while A's is still held, and A's late answer changes nothing.
void TestPurchase::latePaidForEarlierOrderChangesNothing()
{
    Storefront store(ShopAnswer::envelope(200, "ok", catalogue(editions())), 50);
    QVERIFY(store.waitForCatalogue());
    AnswerGate gate;
    const TestShop::Responder paidLate = gate.hold(ShopAnswer::envelope(200, "ok", 2));
    store.shop.setResponder("/Index/isPay", [paidLate](const ShopRequest &request) {
        return request.body.contains("\"A\"") ? paidLate(request)
                                              : ShopAnswer::envelope(200, "ok", 1);
    });
    openPaymentPanel(store, qrPicture(Qt::darkGreen), "A");
    QVERIFY(store.shop.waitForRequests("/Index/isPay", 1));

    store.find<QPushButton>("btn_return")->click();
    store.shop.setAnswer("/Wxpay/wxPay", payment("B", qrPicture(Qt::darkRed)));
    store.pressBuy();
    auto *orderArea = store.find<QGroupBox>("groupBox_order");
    QTRY_VERIFY(orderArea->isVisible());
    QTRY_COMPARE(shown(store.find<QLabel>("lbl_qrcode")), asShown(qrPicture(Qt::darkRed)));

    // B is asked about while A's poll is still held at the shop.
    QVERIFY(store.shop.waitForRequests("/Index/isPay", 3));
    QCOMPARE(store.shop.requestsTo("/Index/isPay").last().body, body({{"order_sn", "B"}}));
    gate.open();
    QVERIFY(store.shop.waitForRequests("/Index/isPay", 4));
    QVERIFY(orderArea->isVisible());
    QCOMPARE(shown(store.find<QLabel>("lbl_qrcode")), asShown(qrPicture(Qt::darkRed)));
    QCOMPARE(store.shop.requestCount("/Index/orderList"), 0);
}

// The buyer pressed Alipay for order A, went back, bought B and went back
// again; A's Alipay answer then comes without data. It belongs to an order
// no longer held: the catalogue stays on screen.
void TestPurchase::lateEmptyAlipayAnswerLeavesCatalogue()
{
    Storefront store;
    QVERIFY(store.waitForCatalogue());
    openPaymentPanel(store, qrPicture(Qt::darkGreen), "A");
    AnswerGate gate;
    store.shop.setResponder(
        "/Zfbpay/zfbPay", gate.hold(ShopAnswer::envelope(200, "ok", QJsonValue())));
    store.find<QPushButton>("btn_alipay")->click();
    QVERIFY(store.shop.waitForRequests("/Zfbpay/zfbPay", 1));
    store.find<QPushButton>("btn_return")->click();

    store.shop.setAnswer("/Wxpay/wxPay", payment("B", qrPicture(Qt::darkRed)));
    store.pressBuy();
    QTRY_COMPARE(shown(store.find<QLabel>("lbl_qrcode")), asShown(qrPicture(Qt::darkRed)));
    store.find<QPushButton>("btn_return")->click();

    gate.open();
    QTRY_COMPARE(store.shopClient()->requestsInFlight(), 0);
    QVERIFY(store.find<QGroupBox>("groupBox_index")->isVisible());
    QVERIFY(!store.find<QGroupBox>("groupBox_order")->isVisible());
}

// The panel shows the edition and amount the order was placed for, even if
// the edition box shows another by the time the shop answers.
void TestPurchase::panelShowsWhatWasOrdered()
{
    Storefront store;
    QVERIFY(store.waitForCatalogue());
    AnswerGate gate;
    store.shop.setAnswer("/Index/lockOrder", ShopAnswer::envelope(10));
    store.shop.setResponder("/Wxpay/wxPay", gate.hold(payment("SN1", qrPicture(Qt::black))));
    store.typePhone(kPhone);
    store.pressBuy();
    QVERIFY(store.shop.waitForRequests("/Wxpay/wxPay", 1));
    QCOMPARE(store.shop.requestsTo("/Wxpay/wxPay").first().body,
        body({{"goods_id", 1}, {"mobile", kPhone}, {"price_type", 1}}));

    store.find<QComboBox>("comboBox")->setCurrentIndex(1);
    gate.open();
    QTRY_VERIFY(store.find<QGroupBox>("groupBox_order")->isVisible());
    QCOMPARE(store.find<QLabel>("lbl_version")->text(), QStringLiteral("Plantrix 专业版"));
    QCOMPARE(store.find<QLabel>("lbl_price")->text(), QStringLiteral("￥199元 / 永久激活"));
}

// The closing offer withdraws the order on screen: its code goes at once,
// and stays gone when the new order cannot be placed.
void TestPurchase::withdrawnCodeLeavesAtOnce()
{
    Storefront store;
    QVERIFY(store.waitForCatalogue());
    openPaymentPanel(store, qrPicture(Qt::black));
    auto *qrLabel = store.find<QLabel>("lbl_qrcode");
    QCOMPARE(shown(qrLabel), asShown(qrPicture(Qt::black)));

    store.shop.setAnswer("/Index/lockOrder", ShopAnswer::httpError(502));
    store.boxes.acceptWarnings();
    store.boxes.answerNext(QMessageBox::Yes);
    QVERIFY(!store.window->close());
    QVERIFY(qrLabel->pixmap(Qt::ReturnByValue).isNull());
    QVERIFY(store.shop.waitForRequests("/Index/deleteOrder", 1));
    QTRY_COMPARE(store.boxes.warnings,
        QStringList {QStringLiteral("网络错误|下单失败：网络连接失败，请检查网络后重试。")});
    QVERIFY(qrLabel->pixmap(Qt::ReturnByValue).isNull());
}

// A WeChat Pay request that outlives the client's own time-out may still be
// creating the order at the shop: the buyer is told, and nothing is placed
// again or granted.
void TestPurchase::ownTimeOutIsNotAFailedPayment()
{
    Storefront store;
    QVERIFY(store.waitForCatalogue());
    store.shopClient()->findChild<HttpClient *>()->setTransferTimeout(300);
    store.shop.setAnswer("/Index/lockOrder", ShopAnswer::envelope(10));
    store.shop.setAnswer("/Wxpay/wxPay", payment("SN1", qrPicture(Qt::black)).delayed(1500));
    store.boxes.acceptWarnings();

    store.typePhone(kPhone);
    store.pressBuy();
    QTRY_COMPARE(store.boxes.warnings,
        QStringList {
            QStringLiteral("网络错误|下单失败：服务器长时间没有应答，请检查网络后重试。")});
    QCOMPARE(store.shopClient()->requestsInFlight(), 0);
    QCOMPARE(store.shop.requestCount("/Index/lockOrder"), 1);
    QCOMPARE(store.shop.requestCount("/Wxpay/wxPay"), 1);
    QVERIFY(store.find<QPushButton>("pushButton")->isEnabled());
    QVERIFY(store.find<QGroupBox>("groupBox_index")->isVisible());

    // No coupon was granted: closing still offers it.
    QVERIFY(store.closingOffersCoupon());
}

// A shop that cannot be reached at start is asked again until it answers;
// until then the buyer reads why nothing can be ordered.
void TestPurchase::catalogueAskedAgainUntilItArrives()
{
    Storefront store(ShopAnswer::httpError(503));
    store.shop.setAnswers("/Index/Index",
        {ShopAnswer::httpError(503), ShopAnswer::httpError(503),
            ShopAnswer::envelope(200, "ok", catalogue(editions()))});
    auto *interview = store.find<QLabel>("interview");
    auto *buy = store.find<QPushButton>("pushButton");
    QVERIFY(!buy->isEnabled());
    QTRY_COMPARE(interview->text(), QStringLiteral("暂时无法连接到服务器，正在重试，请稍候…"));
    QVERIFY(!buy->isEnabled());

    QVERIFY(store.waitForCatalogue());
    QVERIFY(buy->isEnabled());
    QVERIFY(interview->text().contains(QStringLiteral("Plantrix是一款计算机辅助设计")));
    // Asked three times, waiting longer after each failure: 1 s, then 2 s.
    const QList<ShopRequest> asked = store.shop.requestsTo("/Index/Index");
    QCOMPARE(asked.size(), 3);
    QVERIFY(!store.checkout()->catalogueRetry().isActive());
}

void TestPurchase::failedWxPayReordersOnceWithCoupon()
{
    Storefront store;
    QVERIFY(store.waitForCatalogue());
    store.shop.setAnswer("/Index/lockOrder", ShopAnswer::envelope(10));
    store.shop.setAnswer("/Wxpay/wxPay", ShopAnswer::httpError(502));
    store.boxes.acceptWarnings();
    const QString failed = QStringLiteral("网络错误|下单失败：网络连接失败，请检查网络后重试。");

    store.typePhone(kPhone);
    store.pressBuy();
    QVERIFY(store.shop.waitForRequests("/Wxpay/wxPay", 2));
    // Once the order has been placed again and failed again, the buyer is told.
    QTRY_COMPARE(store.boxes.warnings, QStringList {failed});
    QCOMPARE(store.shopClient()->requestsInFlight(), 0);
    QList<ShopRequest> locks = store.shop.requestsTo("/Index/lockOrder");
    QCOMPARE(locks.size(), 2);
    QCOMPARE(locks[0].body, body({{"goods_id", 1}, {"mobile", kPhone}}));
    QCOMPARE(locks[1].body, body({{"goods_id", 1}, {"mobile", kPhone}, {"tag", 10}}));
    QCOMPARE(store.shop.requestsTo("/Wxpay/wxPay").last().body,
        body({{"goods_id", 1}, {"mobile", kPhone}, {"price_type", 1}, {"tag", 10}}));

    // A new press allows one more automatic re-placement, no more.
    store.pressBuy();
    QVERIFY(store.shop.waitForRequests("/Wxpay/wxPay", 4));
    QTRY_COMPARE(store.boxes.warnings.size(), 2);
    QCOMPARE(store.shopClient()->requestsInFlight(), 0);
    QCOMPARE(store.shop.requestCount("/Index/lockOrder"), 4);
    QCOMPARE(store.shop.requestCount("/Wxpay/wxPay"), 4);
    QCOMPARE(store.boxes.warnings, (QStringList {failed, failed}));

    // The coupon was granted: closing goes through without the offer.
    QVERIFY(store.window->close());
}

void TestPurchase::couponLowersPriceAndTagsRequests()
{
    Storefront store;
    QVERIFY(store.waitForCatalogue());
    bool offered = false;
    store.boxes.answerNext([&](QMessageBox *box) {
        offered = true;
        box->button(QMessageBox::Yes)->click();
    });
    QVERIFY(!store.window->close());
    QVERIFY(offered);
    QVERIFY(store.window->isVisible());
    QCOMPARE(store.shop.requestCount(), 1);

    store.shop.setAnswer("/Index/lockOrder", ShopAnswer::envelope(10));
    store.shop.setAnswer("/Wxpay/wxPay", payment("SN9", qrPicture(Qt::black)));
    store.shop.setAnswer("/Zfbpay/zfbPay", payment("SN9", qrPicture(Qt::blue)));
    store.typePhone(kPhone);
    store.find<QComboBox>("comboBox")->setCurrentIndex(1);
    store.pressBuy();
    QTRY_VERIFY(store.find<QGroupBox>("groupBox_order")->isVisible());
    QCOMPARE(store.shop.requestsTo("/Index/lockOrder").first().body,
        body({{"goods_id", 2}, {"mobile", kPhone}, {"tag", 10}}));
    QCOMPARE(store.find<QLabel>("lbl_price")->text(), QStringLiteral("￥89.9元 / 永久激活"));

    store.find<QPushButton>("btn_alipay")->click();
    QVERIFY(store.shop.waitForRequests("/Zfbpay/zfbPay", 1));
    QCOMPARE(store.shop.requestsTo("/Zfbpay/zfbPay").first().body,
        body({{"order_sn", "SN9"}, {"tag", 10}}));

    // Granted once: the next close goes through, order on screen or not.
    QVERIFY(store.window->close());
}

void TestPurchase::closingOffer_data()
{
    QTest::addColumn<bool>("orderOnScreen");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("windowCloses");
    QTest::addColumn<bool>("logsAaa");

    QTest::newRow("order, 确定") << true << "yes" << false << false;
    QTest::newRow("order, 取消") << true << "no" << false << false;
    QTest::newRow("order, Escape") << true << "escape" << false << false;
    QTest::newRow("order, closed by window system") << true << "close" << true << false;
    QTest::newRow("no order, 确定") << false << "yes" << false << false;
    QTest::newRow("no order, 取消") << false << "no" << true << true;
    QTest::newRow("no order, Escape") << false << "escape" << true << true;
    QTest::newRow("no order, Enter") << false << "enter" << true << true;
    QTest::newRow("no order, closed by window system") << false << "close" << true << false;
}

void TestPurchase::closingOffer()
{
    QFETCH(bool, orderOnScreen);
    QFETCH(QString, answer);
    QFETCH(bool, windowCloses);
    QFETCH(bool, logsAaa);

    Storefront store;
    QVERIFY(store.waitForCatalogue());
    if (orderOnScreen)
        openPaymentPanel(store, qrPicture(Qt::black));
    store.shop.setAnswer("/Index/lockOrder", ShopAnswer::never());
    store.shop.clearRequests();

    QString title;
    store.boxes.answerNext([&](QMessageBox *box) {
        title = box->windowTitle();
        QVERIFY(!(box->windowFlags() & Qt::WindowCloseButtonHint));
        if (answer == "yes")
            box->button(QMessageBox::Yes)->click();
        else if (answer == "no")
            box->button(QMessageBox::No)->click();
        else if (answer == "escape")
            QTest::keyClick(box, Qt::Key_Escape);
        else if (answer == "enter")
            QTest::keyClick(box, Qt::Key_Return);
        else
            box->close();
    });

    bool closed = false;
    {
        DebugCapture debug;
        closed = store.window->close();
        QCOMPARE(debug.contains("aaa"), logsAaa);
        QCOMPARE(debug.contains("QMessageBox closed by the close button!"), answer == "close");
    }
    QCOMPARE(title, QStringLiteral("Plantrix"));
    QCOMPARE(closed, windowCloses);

    if (orderOnScreen) {
        QVERIFY(store.shop.waitForRequests("/Index/lockOrder", 1));
        QVERIFY(store.shop.waitForRequests("/Index/deleteOrder", 1));
        QCOMPARE(
            store.shop.requestsTo("/Index/deleteOrder").first().body, body({{"order_sn", "SN1"}}));
        QCOMPARE(store.shop.requestsTo("/Index/lockOrder").first().body,
            body({{"goods_id", 1}, {"mobile", kPhone}, {"tag", 10}}));
    } else {
        QCOMPARE(store.shopClient()->requestsInFlight(), 0);
        QCOMPARE(store.shop.requestCount("/Index/lockOrder"), 0);
        QCOMPARE(store.shop.requestCount("/Index/deleteOrder"), 0);
    }

    // The coupon is granted whatever the answer: no second offer.
    if (!closed) {
        store.window->show();
        QVERIFY(store.window->close());
    }
}

// An order that came on screen without a press (a code 10 answer sends the
// buyer to WeChat Pay) has no automatic re-placement of its own. The closing
// offer's re-placement is a press: when its WeChat Pay request fails, the
// order is placed once more.
void TestPurchase::closingOfferReplacementMayReorderOnce()
{
    Storefront store;
    QVERIFY(store.waitForCatalogue());
    store.shop.setAnswer("/Index/lockOrder", ShopAnswer::envelope(10));
    store.shop.setAnswer("/Wxpay/wxPay", payment("SN1", qrPicture(Qt::black)));
    store.typePhone(kPhone);
    store.shop.setAnswer("/Index/orderList", ShopAnswer::envelope(10, "去支付"));
    store.checkout()->searchOrders(kPhone);
    QTRY_VERIFY(store.find<QGroupBox>("groupBox_order")->isVisible());
    QCOMPARE(store.shop.requestCount("/Index/lockOrder"), 0);

    store.shop.setAnswer("/Wxpay/wxPay", ShopAnswer::httpError(502));
    store.shop.clearRequests();
    store.boxes.answerNext(QMessageBox::Yes);
    store.boxes.acceptWarnings();
    QVERIFY(!store.window->close());
    QTRY_COMPARE(store.boxes.warnings,
        QStringList {QStringLiteral("网络错误|下单失败：网络连接失败，请检查网络后重试。")});
    QVERIFY(!store.checkout()->isBusy());
    QCOMPARE(store.shop.requestCount("/Index/lockOrder"), 2);
    QCOMPARE(store.shop.requestCount("/Wxpay/wxPay"), 2);
}

void TestPurchase::failedOrderLeavesNothingToWithdraw()
{
    Storefront store;
    QVERIFY(store.waitForCatalogue());
    const QString told = QStringLiteral("错误信息|服务器返回了无法识别的内容，请稍后再试。");
    store.boxes.acceptWarnings({told});
    store.shop.setAnswer("/Index/lockOrder", ShopAnswer::envelope(10));
    store.shop.setAnswer("/Wxpay/wxPay", ShopAnswer::envelope(200, "ok", QJsonValue()));
    store.typePhone(kPhone);
    store.pressBuy();
    QTRY_COMPARE(store.boxes.warnings, QStringList {told});
    QTRY_VERIFY(!store.checkout()->isBusy());
    QVERIFY(!store.find<QGroupBox>("groupBox_order")->isVisible());
    store.shop.clearRequests();

    // No order on screen: taking the coupon withdraws nothing and places
    // nothing again.
    store.boxes.answerNext(QMessageBox::Yes);
    QVERIFY(!store.window->close());
    QVERIFY(store.checkout()->purchase().couponGranted());
    QCOMPARE(store.shopClient()->requestsInFlight(), 0);
    QCOMPARE(store.shop.requestCount("/Index/deleteOrder"), 0);
    QCOMPARE(store.shop.requestCount("/Index/lockOrder"), 0);
}

QTEST_MAIN(TestPurchase)
#include "tst_purchase.moc"
