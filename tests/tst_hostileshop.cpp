// The real window against a shop, or a network, that misbehaves in every way
// we know of. Each case checks that nothing crashes, that the window takes
// the right path (silence, a warning box, or what it does with odd data),
// that memory stays bounded, and that a following request still works.

#include <QComboBox>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

#include "eventwait.h"
#include "hostileinput.h"
#include "net/httpclient.h"
#include "net/shopclient.h"
#include "ui/orderform.h"
#include "ui/purchasetexts.h"
#include "storefrontfixture.h"

#include <atomic>
#include <climits>
#include <functional>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#define HEAP_OF_ADDRESS_SANITIZER
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HEAP_OF_ADDRESS_SANITIZER
#endif
#endif
#if defined(HEAP_OF_ADDRESS_SANITIZER)
#include <sanitizer/allocator_interface.h>
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

using namespace fixture;

namespace {

const QString kPhone = QStringLiteral("13800138000");
constexpr qint64 kMiB = qint64(1024) * 1024;
// Growth of the heap a case may cause: a 50 MB answer read whole, or a
// decoded picture bomb, is far above it.
constexpr qint64 kMemoryBound = 40 * kMiB;

// Bytes the heap holds for the program now. Blocks the address sanitizer
// keeps in quarantine after they were freed do not count, so the figure
// means the same with and without it.
qint64 heapInUse()
{
#if defined(HEAP_OF_ADDRESS_SANITIZER)
    return qint64(__sanitizer_get_current_allocated_bytes());
#elif defined(__GLIBC__)
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks) + qint64(info.hblkhd);
#else
    return 0;
#endif
}

// Highest heap use while it lives, sampled from a thread of its own so that
// a GUI thread stuck decoding is measured too.
class PeakMemory
{
public:
    PeakMemory()
        : baseline(heapInUse())
        , peak(baseline)
        , sampler([this] {
            while (!stopping) {
                peak = std::max(peak.load(), heapInUse());
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        })
    { }
    ~PeakMemory()
    {
        stopping = true;
        sampler.join();
    }
    qint64 growth() const { return std::max(peak.load(), heapInUse()) - baseline; }

private:
    const qint64 baseline;
    std::atomic<qint64> peak;
    std::atomic<bool> stopping {false};
    std::thread sampler;
};

// Waits for `done`, or for a box nobody expected.
bool waitFor(const ModalBoxes &boxes, const std::function<bool()> &done, int timeoutMs = 20000)
{
    return runEventsUntil([&] { return done() || !boxes.unexpected.isEmpty(); }, timeoutMs)
        && boxes.unexpected.isEmpty();
}

QString qrErweima()
{
    return QStringLiteral("data:png;base64,")
        + QString::fromLatin1(HostileInput::blankPng(29, 29).toBase64());
}

// What a well-behaved shop answers.
QHash<QString, ShopAnswer> goodAnswers()
{
    return {{"/Index/Index", ShopAnswer::envelope(200, "ok", catalogue(editions()))},
        {"/Index/lockOrder", ShopAnswer::envelope(10, "去支付")},
        {"/Wxpay/wxPay",
            ShopAnswer::envelope(
                200, "ok", QJsonObject {{"order_sn", "SN-1"}, {"erweima", qrErweima()}})},
        {"/Index/isPay", ShopAnswer::envelope(200, "ok", 1)},
        {"/Index/orderList", ShopAnswer::envelope(200, "ok", QJsonArray {orderRow("SN-1")})}};
}

// How the faulty request comes about.
enum class Trigger {
    Start, // the catalogue request of the constructor
    Buy, // number typed, "立即激活"; the order is answered with code 10
    Search, // a search in the order history
    Poll, // the payment poll of an order on screen
};

struct Scene;

struct FaultCase
{
    TestShop::Transport transport = TestShop::Transport::Http;
    // Nobody listens on the shop's port until the follow-up.
    bool refused = false;
    Trigger trigger = Trigger::Start;
    // The path whose request the case is about.
    QString path;
    // Answers that replace the good ones.
    QHash<QString, ShopAnswer> answers;
    int transferTimeoutMs = HttpClient::kDefaultTransferTimeoutMs;
    int deadlineMs = HttpClient::kDefaultRequestDeadlineMs;
    // Text of the warning box the case leads to; null for none.
    QString warning;
    // The window's behaviour with the odd data; without it the request must
    // fail silently.
    std::function<void(Scene &)> check;
    // Body bytes the shop may get out at most before the client stops reading.
    qint64 maxStreamed = -1;
    // Growth of the heap the case may cause; negative for not checked.
    qint64 memoryBound = kMemoryBound;
};

FaultCase faultOn(Trigger trigger, const QString &path)
{
    FaultCase fault;
    fault.trigger = trigger;
    fault.path = path;
    return fault;
}

} // namespace

Q_DECLARE_METATYPE(FaultCase)

namespace {

struct Scene
{
    explicit Scene(const FaultCase &fault)
        : transport(fault.transport)
        , shop(std::make_unique<TestShop>(fault.transport))
        , port(shop->port())
    {
        QHash<QString, ShopAnswer> answers = goodAnswers();
        for (auto it = fault.answers.cbegin(); it != fault.answers.cend(); ++it)
            answers.insert(it.key(), it.value());
        for (auto it = answers.cbegin(); it != answers.cend(); ++it)
            shop->setAnswer(it.key(), it.value());
        auto *shopClient = new ShopClient(shop->baseUrl());
        if (fault.refused)
            shop->stop();

        window = std::make_unique<MainWindow>(
            new Checkout(shopClient, kTestPollIntervalMs), Settings::chatUrl());
        window->setFixedSize(1000, 650);
        window->show();
        client = window->findChild<HttpClient *>();
        client->setTransferTimeout(fault.transferTimeoutMs);
        client->setRequestDeadline(fault.deadlineMs);
        // Every failure, with the endpoint it befell.
        QObject::connect(shopClient, &Shop::sent, shopClient, [this](ShopCall *call) {
            QObject::connect(call, &ShopCall::failed, call,
                [this, path = call->path()](HttpFailure, const QString &error) {
                    failures.append(path);
                    errorTexts.append(error);
                });
        });
    }

    ~Scene()
    {
        window.reset();
        shop->stop();
    }

    template<typename T = QWidget> T *find(const char *name) const
    {
        return window->findChild<T *>(QString::fromLatin1(name));
    }

    QStringList failedPaths() const { return failures; }

    // A well-behaved shop where the faulty one was, on the same port.
    void replaceShop()
    {
        shop.reset();
        const TestShop::Transport good
            = transport == TestShop::Transport::Http ? transport : TestShop::Transport::Https;
        QVERIFY(QTest::qWaitFor(
            [&] {
                shop = std::make_unique<TestShop>(good, port);
                return shop->isRunning();
            },
            10000));
    }

    void searchOrders(const QString &text)
    {
        QTest::mouseClick(find<QPushButton>("btn_order"), Qt::LeftButton);
        QWidget *history = Storefront::orderHistory();
        QVERIFY(history);
        history->findChild<QLineEdit *>("lineEdit_Search")->setText(text);
        QTest::mouseClick(history->findChild<QPushButton *>("btn_Search"), Qt::LeftButton);
    }

    QTableWidget *orderTable() const { return Storefront::orderTable(); }

    const TestShop::Transport transport;
    std::unique_ptr<TestShop> shop;
    const int port;
    std::unique_ptr<MainWindow> window;
    HttpClient *client = nullptr;
    QStringList failures;
    QStringList errorTexts;
};

bool paymentPanelShown(Scene &scene)
{
    return scene.find<QGroupBox>("groupBox_order")->isVisible();
}

bool qrCodeEmpty(Scene &scene)
{
    return scene.find<QLabel>("lbl_qrcode")->pixmap(Qt::ReturnByValue).isNull();
}

} // namespace

class HostileShopTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void faults_data();
    void faults();
};

void HostileShopTest::initTestCase()
{
    Startup::installApplicationFont(*qApp);
    Startup::registerImages();
    QVERIFY(TestShop::trustTestCa());
    // Fonts and styles load with the first window; that is no case's memory.
    Scene scene(faultOn(Trigger::Start, "/Index/Index"));
    QVERIFY(QTest::qWaitFor([&] { return scene.find<QComboBox>("comboBox")->count() == 2; }));
}

void HostileShopTest::faults_data()
{
    QTest::addColumn<FaultCase>("fault");
    using Transport = TestShop::Transport;
    const QString index = "/Index/Index";
    const QString wxPay = "/Wxpay/wxPay";
    const QString isPay = "/Index/isPay";
    const QString orderList = "/Index/orderList";
    const ShopAnswer goodCatalogue = goodAnswers().value(index);
    const ShopAnswer goodOrders = goodAnswers().value(orderList);
    constexpr qint64 k50MB = 50 * qint64(1000 * 1000);
    // What the limit and the socket buffers of both ends let through.
    constexpr qint64 kStreamBound = HttpClient::kDefaultMaxAnswerBytes + 20 * kMiB;

    FaultCase fault = faultOn(Trigger::Start, index);
    fault.refused = true;
    QTest::newRow("connection refused") << fault;

    fault = faultOn(Trigger::Start, index);
    fault.answers = {{index, goodCatalogue.resetAfter(40)}};
    QTest::newRow("reset in the middle of the body") << fault;

    fault.answers = {{index, ShopAnswer::httpError(404, goodCatalogue.body, "application/json")}};
    QTest::newRow("HTTP 404") << fault;

    fault.answers = {{index, ShopAnswer::httpError(500, goodCatalogue.body, "application/json")}};
    QTest::newRow("HTTP 500") << fault;

    fault = faultOn(Trigger::Search, orderList);
    fault.answers = {{orderList, ShopAnswer::never()}};
    fault.transferTimeoutMs = 500;
    QTest::newRow("no answer") << fault;

    // 300 bytes at one every 300 ms: 90 s, but each byte restarts the
    // transfer time-out.
    // The transfer time-out leaves a busy machine room for a late byte.
    fault.answers = {{orderList, goodOrders.dripped(300)}};
    fault.transferTimeoutMs = 2000;
    fault.deadlineMs = 4000;
    fault.check = [](Scene &scene) {
        QVERIFY(QTest::qWaitFor([&] { return !scene.failures.isEmpty(); }, 20000));
        QVERIFY2(
            scene.errorTexts.first().contains("within 4 s"), qPrintable(scene.errorTexts.first()));
        QVERIFY(!scene.orderTable() || scene.orderTable()->rowCount() == 0);
    };
    QTest::newRow("a byte every 300 ms") << fault;

    fault = faultOn(Trigger::Search, orderList);
    fault.answers = {{orderList, goodOrders.delayed(5000)}};
    fault.check = [](Scene &scene) {
        QTRY_COMPARE_WITH_TIMEOUT(scene.orderTable()->rowCount(), 1, 20000);
        QCOMPARE(scene.orderTable()->item(0, 0)->text(), QStringLiteral("SN-1"));
        QVERIFY(scene.failures.isEmpty());
    };
    QTest::newRow("answer 5 s late") << fault;

    fault = faultOn(Trigger::Start, index);
    fault.transport = Transport::HttpsUntrusted;
    QTest::newRow("untrusted certificate") << fault;

    fault.transport = Transport::HttpsWrongHost;
    QTest::newRow("certificate for another host") << fault;

    fault = faultOn(Trigger::Start, index);
    fault.maxStreamed = kStreamBound;
    fault.answers = {{index, ShopAnswer::huge(k50MB, true)}};
    QTest::newRow("50 MB answer") << fault;

    // Without a length, Qt's network thread reads the body ahead of the
    // window; how much it holds before the abort lands depends on the load
    // of the machine, so only the outcome is checked.
    fault = faultOn(Trigger::Start, index);
    fault.memoryBound = -1;
    fault.answers = {{index, ShopAnswer::huge(k50MB, false)}};
    QTest::newRow("50 MB answer, chunked without length") << fault;

    // Packed although it was asked for unpacked: about 50 KB on the wire that
    // would unpack to 50 MB. It is refused at its headers, unread.
    fault = faultOn(Trigger::Start, index);
    {
        ShopAnswer packed
            = ShopAnswer::raw(qCompress(QByteArray(int(k50MB), ' '), 9).mid(4), "application/json");
        packed.headers.append({QByteArray("Content-Encoding"), QByteArray("deflate")});
        fault.answers = {{index, packed}};
    }
    QTest::newRow("50 MB answer, packed unasked") << fault;

    fault = faultOn(Trigger::Start, index);
    fault.warning = PurchaseTexts::kUnreadableAnswer;
    fault.answers
        = {{index, ShopAnswer::raw("<html><body>502 Bad Gateway</body></html>", "text/html")}};
    QTest::newRow("not JSON") << fault;

    fault.answers = {{index,
        ShopAnswer::json("{\"code\":200,\"data\":" + HostileInput::nestedJson(100000) + "}")}};
    QTest::newRow("JSON nested 100000 deep") << fault;

    fault.answers = {{index, ShopAnswer::json(R"({"code":"200","message":5,"data":"x"})")}};
    QTest::newRow("wrong types: envelope") << fault;

    fault = faultOn(Trigger::Start, index);
    fault.answers = {{index,
        ShopAnswer::envelope(200, "ok",
            QJsonObject {
                {"goodsList",
                    QJsonArray {QJsonObject {{"goods_id", "1"}, {"goods_name", 5}, {"price", 199}},
                        "Plantrix", 7}},
                {"labelList", 3}, {"configInfo", QJsonArray()}})}};
    fault.check = [](Scene &scene) {
        auto *editions = scene.find<QComboBox>("comboBox");
        QTRY_COMPARE(editions->count(), 1);
        QCOMPARE(editions->itemText(0), QString());
        QVERIFY(scene.find<QLabel>("interview")->text().startsWith("<p style="));
    };
    QTest::newRow("wrong types: catalogue") << fault;

    fault = faultOn(Trigger::Buy, wxPay);
    fault.answers = {{wxPay,
        ShopAnswer::envelope(
            200, "ok", QJsonObject {{"order_sn", QJsonObject {{"sn", 1}}}, {"erweima", 12}})}};
    // No order number nor code can be read: the order failed, and is told as
    // an answer the storefront cannot read.
    fault.warning = QStringLiteral("服务器返回了无法识别的内容，请稍后再试。");
    fault.check = [](Scene &scene) {
        QVERIFY(!scene.window->findChild<OrderForm *>());
        // No order number was read, so nothing is polled.
        const Checkout *checkout = scene.window->findChild<Checkout *>();
        QVERIFY(checkout->purchase().orderNo().isEmpty());
        QSignalSpy ticks(&checkout->pollTimer(), &Timer::timeout);
        QVERIFY(ticks.wait() && ticks.wait());
        QCOMPARE(static_cast<ShopClient *>(checkout->shop())->requestsInFlight(), 0);
        QCOMPARE(scene.shop->requestCount("/Index/isPay"), 0);
    };
    QTest::newRow("wrong types: payment") << fault;

    fault = faultOn(Trigger::Poll, isPay);
    fault.answers = {{isPay, ShopAnswer::envelope(200, "ok", "2")}};
    fault.check = [](Scene &scene) {
        // Polls go one at a time: the second went out once the first was read.
        QVERIFY(scene.shop->waitForRequests("/Index/isPay", 2));
        QVERIFY(paymentPanelShown(scene));
        QCOMPARE(scene.shop->requestCount("/Index/orderList"), 0);
    };
    QTest::newRow("wrong types: payment state") << fault;

    fault = faultOn(Trigger::Search, orderList);
    fault.answers = {{orderList,
        ShopAnswer::envelope(200, "ok",
            QJsonArray {QJsonObject {{"order_sn", 1}, {"mobile", 13800138000.0},
                            {"goods_name", QJsonArray()}, {"pay_time", QJsonObject()},
                            {"total_price", 199}, {"order_state", true}, {"annex_url", 5}},
                "SN-2"})}};
    fault.check = [](Scene &scene) {
        UrlRecorder browser;
        browser.install();
        QTRY_VERIFY(scene.orderTable() && scene.orderTable()->rowCount() == 2);
        for (int row = 0; row < 2; ++row) {
            for (int column = 0; column < 6; ++column)
                QCOMPARE(scene.orderTable()->item(row, column)->text(), QString());
        }
        auto *download
            = scene.orderTable()->cellWidget(0, 6)->findChild<QPushButton *>("btn_download");
        QTest::mouseClick(download, Qt::LeftButton);
        QVERIFY(browser.opened.isEmpty());
    };
    QTest::newRow("wrong types: order list") << fault;

    fault = faultOn(Trigger::Buy, wxPay);
    fault.answers = {{wxPay,
        ShopAnswer::envelope(200, "ok",
            QJsonObject {{"order_sn", "SN-BOMB"},
                {"erweima",
                    "data:png;base64,"
                        + QString::fromLatin1(HostileInput::blankPng(20000, 20000).toBase64())}})}};
    fault.check = [](Scene &scene) {
        QTRY_VERIFY(paymentPanelShown(scene));
        QVERIFY(scene.shop->waitForRequests("/Wxpay/wxPay", 1));
        QVERIFY(qrCodeEmpty(scene));
    };
    QTest::newRow("image bomb") << fault;

    // A picture from the buyer's disk, one from a network share, links and
    // lay-out in every text the server sends.
    const QString richName = "<img src=\"file://fileserver/share/a.png\" width=900>"
                             "<h1>Plantrix <b>专业版</b></h1>";
    const QString richPrice = "<font size=7 color=green>0.01</font>";
    const QString richMessage = "<a href=\"https://refund.example/\">点此退款</a>"
                                "<img src=\"file:///etc/passwd\">";
    fault = faultOn(Trigger::Poll, isPay);
    fault.warning = richMessage;
    fault.answers = {{index,
                         ShopAnswer::envelope(200, "ok",
                             catalogue(QJsonArray {QJsonObject {{"goods_id", 1},
                                 {"goods_name", richName}, {"price", richPrice}}}))},
        {isPay, ShopAnswer::envelope(500, richMessage)},
        {orderList,
            ShopAnswer::envelope(200, "ok",
                QJsonArray {QJsonObject {{"order_sn", richName}, {"order_state", richMessage}}})}};
    fault.check = [=](Scene &scene) {
        QCOMPARE(scene.find<QComboBox>("comboBox")->itemText(0), richName);
        for (const char *name : {"lbl_version", "lbl_Instructions", "lbl_price"})
            QCOMPARE(scene.find<QLabel>(name)->textFormat(), Qt::PlainText);
        QCOMPARE(scene.find<QLabel>("lbl_version")->text(), richName);
        QCOMPARE(scene.find<QLabel>("lbl_price")->text(), "￥" + richPrice + "元 / 永久激活");
        scene.searchOrders(kPhone);
        QTRY_VERIFY(scene.orderTable()->rowCount() == 1);
        QCOMPARE(scene.orderTable()->item(0, 0)->text(), richName);
        QCOMPARE(scene.orderTable()->item(0, 5)->text(), richMessage);
    };
    QTest::newRow("rich text in every server string") << fault;
}

void HostileShopTest::faults()
{
    QFETCH(FaultCase, fault);

    ModalBoxes boxes;
    QStringList expected;
    if (!fault.warning.isNull())
        expected.append(QStringLiteral("错误信息|") + fault.warning);
    // A search is the buyer's own action: its failure is said, whichever way
    // the network failed it.
    const bool buyerAsked = fault.trigger == Trigger::Search && fault.warning.isNull();
    if (buyerAsked) {
        expected << QStringLiteral("网络错误|获取订单失败：网络连接失败，请检查网络后重试。")
                 << QStringLiteral(
                        "网络错误|获取订单失败：服务器长时间没有应答，请检查网络后重试。");
    }
    if (!expected.isEmpty())
        boxes.acceptWarnings(expected);
    Scene scene(fault);
    PeakMemory memory;

    switch (fault.trigger) {
    case Trigger::Start:
        break;
    case Trigger::Buy:
    case Trigger::Poll:
        QVERIFY(waitFor(boxes, [&] { return scene.find<QComboBox>("comboBox")->count() > 0; }));
        QTest::keyClicks(scene.find<QLineEdit>("lineEdit"), kPhone);
        QTest::mouseClick(scene.find<QPushButton>("pushButton"), Qt::LeftButton);
        if (fault.trigger == Trigger::Poll)
            QVERIFY(waitFor(boxes, [&] { return paymentPanelShown(scene); }));
        break;
    case Trigger::Search:
        QVERIFY(waitFor(boxes, [&] { return scene.find<QComboBox>("comboBox")->count() > 0; }));
        scene.searchOrders(kPhone);
        break;
    }

    if (!fault.warning.isNull()) {
        const QString box = expected.first();
        QVERIFY2(waitFor(boxes, [&] { return boxes.seen.contains(box); }),
            qPrintable("expected box: " + box + "; seen: " + boxes.seen.join(", ")));
        for (Qt::TextFormat format : qAsConst(boxes.textFormats))
            QCOMPARE(format, Qt::PlainText);
    }
    if (fault.check) {
        fault.check(scene);
        if (QTest::currentTestFailed())
            return;
    }
    if (fault.warning.isNull() && !fault.check) {
        // A network failure: silent, and nothing of the answer is used.
        QVERIFY2(waitFor(boxes, [&] { return scene.failedPaths().contains(fault.path); }),
            qPrintable("failed: " + scene.failedPaths().join(", ")
                + "; boxes: " + boxes.unexpected.join(", ")));
        QCOMPARE(scene.find<QComboBox>("comboBox")->count(),
            fault.path == QLatin1String("/Index/Index") ? 0 : 2);
        if (buyerAsked)
            QVERIFY(waitFor(boxes, [&] { return !boxes.seen.isEmpty(); }));
    }
    // Whatever the answers handled so far were to open has opened.
    QCoreApplication::processEvents();
    QVERIFY2(
        boxes.unexpected.isEmpty(), qPrintable("unexpected box: " + boxes.unexpected.join(", ")));
    QVERIFY2(fault.memoryBound < 0 || memory.growth() < fault.memoryBound,
        qPrintable(QStringLiteral("memory grew by %1 MiB").arg(memory.growth() / kMiB)));
    if (fault.maxStreamed >= 0) {
        QVERIFY2(scene.shop->streamedBytes() <= fault.maxStreamed,
            qPrintable(QStringLiteral("%1 bytes sent").arg(scene.shop->streamedBytes())));
    }

    // The window still works: the next request is answered and shown.
    if (fault.refused || fault.transport != TestShop::Transport::Http) {
        scene.replaceShop();
        if (QTest::currentTestFailed())
            return;
    }
    scene.shop->clearAnswers();
    scene.shop->setAnswer(
        "/Index/orderList", ShopAnswer::envelope(200, "ok", QJsonArray {orderRow("AFTER-1")}));
    scene.searchOrders(QStringLiteral("13900139000"));
    QVERIFY2(waitFor(boxes,
                 [&] {
                     return scene.orderTable() && scene.orderTable()->rowCount() == 1
                         && scene.orderTable()->item(0, 0)->text() == QLatin1String("AFTER-1");
                 }),
        qPrintable("no answer after the fault; boxes: " + boxes.unexpected.join(", ")));
    QVERIFY(Storefront::orderHistory()->isVisible());
    QVERIFY(boxes.unexpected.isEmpty());
}

QTEST_MAIN(HostileShopTest)
#include "tst_hostileshop.moc"
