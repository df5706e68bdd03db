#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "storefrontfixture.h"
#include "ui/purchasetexts.h"

using namespace fixture;

namespace {

const QString kDescription = QStringLiteral(
    "<p style='line-height: 35px;'>Plantrix是一款计算机辅助设计 CAD 软件,适用于建筑布局图、电气设"
    "<br>计、工厂设计、机械设计、做三维贴图等提高工作效率的软件是建筑师、<br>工程师和施工等专业人员"
    "必不可少的设计工具。</p>");
// The description while the catalogue is asked for again.
const QString kRetrying = QStringLiteral("暂时无法连接到服务器，正在重试，请稍候…");

QStringList comboItems(QComboBox *combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items.append(combo->itemText(i));
    return items;
}

} // namespace

class TestDispatch : public QObject
{
    Q_OBJECT

public:
    // As the program does before it creates the application.
    static void initMain() { Startup::enableHighDpiScaling(); }

private slots:
    void initTestCase();

    void startupSendsOneCatalogueRequest();
    void catalogueAnswers_data();
    void catalogueAnswers();
    void catalogueWithoutEditionsOrdersTheDefault();
    void failureAnswersShowWarning_data();
    void failureAnswersShowWarning();
    void codeTenSendsWxPayWhateverThePath();
    void networkFailuresAreSilent();
    void failedOrderIsToldAndGrantsNothing();
    void identicalWarningsDoNotStack();
    void sameTextUnderAnotherTitleStillShows();
    void openWarningsAreCapped();
};

void TestDispatch::initTestCase()
{
    Startup::installApplicationFont(*qApp);
    Startup::registerImages();
}

void TestDispatch::startupSendsOneCatalogueRequest()
{
    Storefront store;
    QVERIFY(store.waitForCatalogue());
    // Nothing else asked, nor to be asked again.
    QCOMPARE(store.shopClient()->requestsInFlight(), 0);
    QVERIFY(!store.checkout()->catalogueRetry().isActive());
    const QList<ShopRequest> requests = store.shop.requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().method, QByteArray("POST"));
    QCOMPARE(requests.first().path, QStringLiteral("/Index/Index"));
    QCOMPARE(requests.first().contentType, QByteArray("application/json"));
    QCOMPARE(requests.first().body, QByteArray());
}

void TestDispatch::catalogueAnswers_data()
{
    QTest::addColumn<QJsonValue>("data");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QStringList>("items");

    QTest::newRow("two editions") << QJsonValue(catalogue(editions())) << kDescription
                                  << QStringList {"Plantrix 专业版", "Plantrix 标准版"};
    QTest::newRow("empty object") << QJsonValue(QJsonObject()) << kDescription << QStringList();
    QTest::newRow("goodsList not an array")
        << QJsonValue(catalogue(QJsonObject {{"goods_name", "A"}})) << kDescription
        << QStringList();
    QTest::newRow("odd elements") << QJsonValue(catalogue(QJsonArray {
        QJsonObject {{"goods_id", 7}}, "B", 5, QJsonValue(), QJsonObject {{"goods_name", "A"}}}))
                                  << kDescription << QStringList {"", "A"};
    // Not a catalogue: the shop is asked again, and the buyer told so.
    QTest::newRow("data null") << QJsonValue() << kRetrying << QStringList();
    QTest::newRow("data array") << QJsonValue(QJsonArray {editions()}) << kRetrying
                                << QStringList();
    QTest::newRow("data string") << QJsonValue("goodsList") << kRetrying << QStringList();
    QTest::newRow("data missing") << QJsonValue(QJsonValue::Undefined) << kRetrying
                                  << QStringList();
}

void TestDispatch::catalogueAnswers()
{
    QFETCH(QJsonValue, data);
    QFETCH(QString, description);
    QFETCH(QStringList, items);

    Storefront store(ShopAnswer::envelope(200, "ok", data));
    QVERIFY(store.shop.waitForRequests("/Index/Index", 1));
    auto *interview = store.find<QLabel>("interview");
    QTRY_COMPARE(interview->text(), description);
    QCOMPARE(interview->wordWrap(), description != kRetrying);
    if (interview->wordWrap())
        QCOMPARE(interview->textFormat(), Qt::RichText);

    auto *combo = store.find<QComboBox>("comboBox");
    QCOMPARE(comboItems(combo), items);
    QCOMPARE(combo->currentIndex(), items.isEmpty() ? -1 : 0);
}

// A catalogue whose list is not an array is shown without editions; an
// order then names none, and goods_id falls back to 3.
void TestDispatch::catalogueWithoutEditionsOrdersTheDefault()
{
    Storefront store(ShopAnswer::envelope(200, "ok", QJsonObject {{"goodsList", 3}}));
    QTRY_VERIFY(store.find<QLabel>("interview")->text().startsWith("<p style="));
    QCOMPARE(store.find<QComboBox>("comboBox")->count(), 0);

    store.shop.setAnswer("/Index/lockOrder", ShopAnswer::never());
    store.typePhone("13800138000");
    store.pressBuy();
    QVERIFY(store.shop.waitForRequests("/Index/lockOrder", 1));
    QCOMPARE(store.shop.requestsTo("/Index/lockOrder").first().body,
        body({{"goods_id", 3}, {"mobile", "13800138000"}}));
}

void TestDispatch::failureAnswersShowWarning_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("message");

    QTest::newRow("code 500 with message")
        << json({{"code", 500}, {"message", "服务器繁忙，请稍后再试"}}) << "服务器繁忙，请稍后再试";
    QTest::newRow("code as string") << json({{"code", "200"}, {"message", "字符串"}}) << "字符串";
    QTest::newRow("no code") << json({{"message", "缺少代码"}}) << "缺少代码";
    QTest::newRow("message not a string")
        << json({{"code", 1}, {"message", 42}}) << PurchaseTexts::kUnreadableAnswer;
    QTest::newRow("html page") << QByteArray("<html><body>502 Bad Gateway</body></html>")
                               << PurchaseTexts::kUnreadableAnswer;
    QTest::newRow("json array") << QByteArray("[{\"code\":200}]")
                                << PurchaseTexts::kUnreadableAnswer;
    QTest::newRow("empty body") << QByteArray() << PurchaseTexts::kUnreadableAnswer;
    // A message of nothing but white space would be an empty box.
    QTest::newRow("message empty")
        << json({{"code", 500}, {"message", ""}}) << PurchaseTexts::kUnreadableAnswer;
    QTest::newRow("message only spaces")
        << json({{"code", 500}, {"message", "   "}}) << PurchaseTexts::kUnreadableAnswer;
    QTest::newRow("message only tab and line breaks")
        << json({{"code", 500}, {"message", "\t\r\n"}}) << PurchaseTexts::kUnreadableAnswer;
    QTest::newRow("message only full-width spaces")
        << json({{"code", 500}, {"message", "\u3000\u3000"}}) << PurchaseTexts::kUnreadableAnswer;
    QTest::newRow("message with spaces around")
        << json({{"code", 500}, {"message", " 服务器繁忙 "}}) << " 服务器繁忙 ";
}

void TestDispatch::failureAnswersShowWarning()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, message);

    Storefront store(ShopAnswer::raw(answer, "application/json"));
    store.boxes.acceptWarnings();
    QTRY_COMPARE(store.boxes.warnings, QStringList {"错误信息|" + message});

    // One box with a single OK button; nothing else changed.
    QTRY_COMPARE(store.find<QLabel>("interview")->text(), kRetrying);
    QCOMPARE(store.find<QComboBox>("comboBox")->count(), 0);
    QVERIFY(store.find<QGroupBox>("groupBox_index")->isVisible());
    // The retry gets the same answer, and says nothing more.
    QVERIFY(store.shop.waitForRequests("/Index/Index", 2));
    QTRY_COMPARE(store.shopClient()->requestsInFlight(), 0);
    QCOMPARE(store.boxes.warnings.size(), 1);
    QCOMPARE(store.find<QLabel>("interview")->text(), kRetrying);
}

void TestDispatch::codeTenSendsWxPayWhateverThePath()
{
    Storefront store(ShopAnswer::envelope(10, "去支付", catalogue(editions())));
    // Held unanswered: a failed WeChat Pay request would grant the coupon.
    store.shop.setAnswer("/Wxpay/wxPay", ShopAnswer::never());
    // Nothing typed yet: code 10 to the catalogue and to its retry orders
    // nothing, for there is no number to order for.
    QVERIFY(store.shop.waitForRequests("/Index/Index", 2));
    QCOMPARE(store.shop.requestCount("/Wxpay/wxPay"), 0);
    QCOMPARE(store.find<QComboBox>("comboBox")->count(), 0);

    // Any path: an order list answered with code 10 leads there, with the
    // field as it reads then. The catalogue was not taken, so no edition
    // matches and goods_id is left out. (The buyer cannot type while a
    // request is under way, so the field is set directly.)
    store.find<QLineEdit>("lineEdit")->setText("13900139000");
    store.shop.setAnswer("/Index/orderList", ShopAnswer::envelope(10, "去支付"));
    store.checkout()->searchOrders(QStringLiteral("13800138000"));
    QVERIFY(store.shop.waitForRequests("/Wxpay/wxPay", 1));
    QCOMPARE(store.shop.requestsTo("/Wxpay/wxPay").last().body,
        body({{"mobile", "13900139000"}, {"price_type", 1}}));

    // While that order is under way, code 10 from elsewhere places no
    // second one.
    store.checkout()->searchOrders(QStringLiteral("13800138000"));
    QVERIFY(store.shop.waitForRequests("/Index/orderList", 2));
    QTRY_COMPARE(store.shopClient()->requestsInFlight(), 1);
    QCOMPARE(store.shop.requestCount("/Wxpay/wxPay"), 1);
}

void TestDispatch::networkFailuresAreSilent()
{
    Storefront store(
        ShopAnswer::httpError(500, "{\"code\":500,\"message\":\"boom\"}", "application/json"));
    store.boxes.acceptWarnings();
    QVERIFY(store.shop.waitForRequests("/Index/Index", 1));
    QTRY_COMPARE(store.find<QLabel>("interview")->text(), kRetrying);
    QVERIFY(store.boxes.warnings.isEmpty());

    // A poll or a withdrawn order's deletion that failed leaves the window
    // as it was; the next tick asks again.
    for (const Checkout::Action action : {Checkout::Action::PaymentState,
             Checkout::Action::DeleteOrder, Checkout::Action::Catalogue})
        emit store.checkout()->actionFailed(action, HttpFailure::Network);
    QVERIFY(store.boxes.warnings.isEmpty());

    // The buyer's own actions say what failed and why, one box each.
    const QString network = QStringLiteral("：网络连接失败，请检查网络后重试。");
    const QString timedOut = QStringLiteral("：服务器长时间没有应答，请检查网络后重试。");
    const QList<QPair<Checkout::Action, QString>> actions {{Checkout::Action::Order, "下单失败"},
        {Checkout::Action::OrderList, "获取订单失败"},
        {Checkout::Action::AlipayCode, "获取支付宝二维码失败"},
        {Checkout::Action::SwitchMethod, "切换支付方式失败"}};
    for (const auto &[action, what] : actions) {
        emit store.checkout()->actionFailed(action, HttpFailure::Network);
        QTRY_COMPARE(store.boxes.warnings.size(), 1);
        QCOMPARE(store.boxes.warnings.takeFirst(), "网络错误|" + what + network);
        emit store.checkout()->actionFailed(action, HttpFailure::TimedOut);
        QTRY_COMPARE(store.boxes.warnings.size(), 1);
        QCOMPARE(store.boxes.warnings.takeFirst(), "网络错误|" + what + timedOut);
    }
    QVERIFY(store.find<QGroupBox>("groupBox_index")->isVisible());
}

// An order that fails at the network, from the press to the box: nothing
// placed again, no coupon granted.
void TestDispatch::failedOrderIsToldAndGrantsNothing()
{
    Storefront store;
    QVERIFY(store.waitForCatalogue());
    store.boxes.acceptWarnings();
    store.shop.setAnswer("/Index/lockOrder", ShopAnswer::httpError(502));
    store.typePhone("13800138000");
    store.pressBuy();
    QTRY_COMPARE(
        store.boxes.warnings, QStringList {"网络错误|下单失败：网络连接失败，请检查网络后重试。"});
    QVERIFY(!store.checkout()->isBusy());
    QCOMPARE(store.shop.requestCount("/Index/lockOrder"), 1);
    QCOMPARE(store.shop.requestCount("/Wxpay/wxPay"), 0);
    QVERIFY(store.find<QPushButton>("pushButton")->isEnabled());
    // No coupon either: closing still offers it.
    QVERIFY(store.closingOffersCoupon());
}

void TestDispatch::identicalWarningsDoNotStack()
{
    Storefront store(ShopAnswer::httpError(500));
    QVERIFY(store.shop.waitForRequests("/Index/Index", 1));

    const QString refusedText = QStringLiteral("订单状态查询失败");
    int boxesWhileOpen = -1;
    QStringList nestedTexts;
    store.boxes.answerNext([&](QMessageBox *first) {
        // The same failure again while its box is open: no second box.
        store.reportRefusal(refusedText);
        store.reportRefusal(refusedText);
        boxesWhileOpen = 0;
        for (QWidget *top : QApplication::topLevelWidgets())
            boxesWhileOpen += (qobject_cast<QMessageBox *>(top) && top->isVisible()) ? 1 : 0;

        // A different message still shows, on top.
        store.boxes.answerNext([&](QMessageBox *second) {
            nestedTexts.append(second->text());
            second->button(QMessageBox::Ok)->click();
        });
        store.reportRefusal(QStringLiteral("另一个错误"));
        first->button(QMessageBox::Ok)->click();
    });
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("already shown"));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("already shown"));
    store.reportRefusal(refusedText);

    QCOMPARE(boxesWhileOpen, 1);
    QCOMPARE(nestedTexts, QStringList {"另一个错误"});

    // Once closed, the same failure shows again.
    store.boxes.acceptWarnings();
    store.reportRefusal(refusedText);
    QCOMPARE(store.boxes.warnings, QStringList {"错误信息|订单状态查询失败"});
}

// Boxes are told apart by title and text: the buyer's own "提示" box shows
// even while a server box with the very same text is open.
void TestDispatch::sameTextUnderAnotherTitleStillShows()
{
    Storefront store;
    QVERIFY(store.waitForCatalogue());
    const QString text = QStringLiteral("请输入正确的11位手机号码");

    QStringList nested;
    store.boxes.answerNext([&](QMessageBox *server) {
        store.boxes.answerNext([&](QMessageBox *hint) {
            nested.append(hint->windowTitle() + QLatin1Char('|') + hint->text());
            hint->button(QMessageBox::Ok)->click();
        });
        store.find<QLineEdit>("lineEdit")->setText(QStringLiteral("123"));
        store.find<QPushButton>("pushButton")->click();
        server->button(QMessageBox::Ok)->click();
    });
    store.reportRefusal(text);

    QCOMPARE(nested, QStringList {"提示|" + text});
    QCOMPARE(store.boxes.seen, (QStringList {"错误信息|" + text, "提示|" + text}));
    QCOMPARE(store.shop.requestCount("/Index/lockOrder"), 0);
}

void TestDispatch::openWarningsAreCapped()
{
    // A poll whose failure message changes every time (a time stamp in it)
    // must not nest one box per answer.
    Storefront store(ShopAnswer::httpError(500));
    QVERIFY(store.shop.waitForRequests("/Index/Index", 1));
    const auto failure = [](int n) { return QStringLiteral("查询失败 %1").arg(n); };

    QStringList shown;
    int openAtDeepest = 0;
    std::function<void(QMessageBox *)> answer = [&](QMessageBox *box) {
        shown.append(box->text());
        if (shown.size() < 3) {
            store.boxes.answerNext(answer);
            store.reportRefusal(failure(shown.size()));
        } else {
            // Nothing is armed now: a box past the third fails the test,
            // naming it, and is closed at once.
            QTest::ignoreMessage(
                QtWarningMsg, "too many warnings open, not shown: 错误信息 查询失败 3");
            QTest::ignoreMessage(
                QtWarningMsg, "too many warnings open, not shown: 错误信息 查询失败 4");
            store.reportRefusal(failure(3));
            store.reportRefusal(failure(4));
            for (QWidget *top : QApplication::topLevelWidgets())
                openAtDeepest += (qobject_cast<QMessageBox *>(top) && top->isVisible()) ? 1 : 0;
        }
        box->button(QMessageBox::Ok)->click();
    };
    store.boxes.answerNext(answer);
    store.reportRefusal(failure(0));

    QCOMPARE(store.boxes.unexpected, QStringList());
    QCOMPARE(shown, (QStringList {"查询失败 0", "查询失败 1", "查询失败 2"}));
    QCOMPARE(openAtDeepest, 3);

    // With the boxes closed, failures show again.
    store.boxes.acceptWarnings();
    store.reportRefusal(failure(5));
    QCOMPARE(store.boxes.warnings, QStringList {"错误信息|查询失败 5"});
}

QTEST_MAIN(TestDispatch)
#include "tst_dispatch.moc"
