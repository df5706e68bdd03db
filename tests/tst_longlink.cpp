#include <QElapsedTimer>
#include <QGroupBox>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <utility>

#include "storefrontfixture.h"
#include "support/qrreader.h"
#include "support/sandboxprocess.h"

using namespace fixture;

// A buyer far from the shop: the real shop-sandbox program and the
// storefront's real window, both inside a network namespace whose link
// delays every packet and loses some (support/with-wan.sh sets it up). On
// loopback every answer arrives at once; here the buyer can press twice
// before the first answer, and polls can overlap.

namespace {

constexpr int kWaitMs = 60000;
const QString kStandard = QStringLiteral("Plantrix 标准版");

// A port nothing listens on at the moment.
int freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

// Counts the payment-state requests on their way: sent when the window
// writes its "获取订单号状态:" line, done when the client reports their end.
class PollCounter
{
public:
    explicit PollCounter(ShopClient *shop)
    {
        instance() = this;
        previous = qInstallMessageHandler(&PollCounter::handle);
        QObject::connect(shop, &Shop::sent, shop, [this, shop](ShopCall *call) {
            auto *poll = qobject_cast<PaymentStateCall *>(call);
            if (!poll)
                return;
            // Done at its outcome, or when it goes without one (given up).
            auto done = std::make_shared<bool>(false);
            const auto end = [this, done] {
                if (!std::exchange(*done, true))
                    --outstanding;
            };
            QObject::connect(poll, &PaymentStateCall::stateArrived, shop, end);
            QObject::connect(poll, &ShopCall::refused, shop, end);
            QObject::connect(poll, &ShopCall::goToWxPay, shop, end);
            QObject::connect(poll, &ShopCall::failed, shop, end);
            QObject::connect(poll, &QObject::destroyed, shop, end);
        });
    }
    ~PollCounter()
    {
        qInstallMessageHandler(previous);
        instance() = nullptr;
    }
    PollCounter(const PollCounter &) = delete;
    PollCounter &operator=(const PollCounter &) = delete;

    int sent = 0;
    int outstanding = 0;
    int most = 0;

private:
    static PollCounter *&instance()
    {
        static PollCounter *counter = nullptr;
        return counter;
    }
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        PollCounter *counter = instance();
        if (counter && message.startsWith(QStringLiteral("获取订单号状态:"))) {
            ++counter->sent;
            counter->most = qMax(counter->most, ++counter->outstanding);
        }
        if (counter && counter->previous)
            counter->previous(type, context, message);
    }

    QtMessageHandler previous = nullptr;
};

} // namespace

#define WAIT_FOR(condition) QTRY_VERIFY_UNLESS_BOX(mBoxes, condition, kWaitMs)

class TestLongLink : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void linkIsLong();
    void catalogueArrivesOnceShopIsBack();
    void doublePressMakesOneOrderAndItsPaymentIsNoticed();

private:
    template<typename T = QWidget> T *find(const char *name) const
    {
        return mWindow->findChild<T *>(QString::fromLatin1(name));
    }

    int mPort = 0;
    SandboxProcess mSandbox;
    std::unique_ptr<SandboxClient> mClient;
    std::unique_ptr<MainWindow> mWindow;
    UrlRecorder mRecorder;
    ModalBoxes mBoxes;
};

void TestLongLink::initTestCase()
{
    Startup::installApplicationFont(*qApp);
    Startup::registerImages();
    mRecorder.install();
    mPort = freePort();
    QVERIFY(mPort > 0);
}

void TestLongLink::cleanupTestCase()
{
    mWindow.reset();
    mClient.reset();
    if (mSandbox.isRunning())
        QVERIFY(mSandbox.stop());
}

// The rest means something only over a long link: a TCP handshake here
// takes a round trip.
void TestLongLink::linkIsLong()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QTcpSocket socket;
    QElapsedTimer clock;
    clock.start();
    socket.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(socket.waitForConnected(60000));
    QVERIFY2(clock.elapsed() >= 100,
        qPrintable(QStringLiteral("connected in %1 ms: not a long link").arg(clock.elapsed())));
}

// The window starts while the shop is down; the buyer reads why nothing
// can be bought, and the editions come once the shop is up.
void TestLongLink::catalogueArrivesOnceShopIsBack()
{
    mWindow = std::make_unique<MainWindow>(
        new Checkout(new ShopClient(QStringLiteral("http://127.0.0.1:%1/api").arg(mPort)),
            kTestPollIntervalMs),
        Settings::chatUrl());
    mWindow->setFixedSize(1000, 650);
    mWindow->show();
    WAIT_FOR(find<QLabel>("interview")->text()
        == QStringLiteral("暂时无法连接到服务器，正在重试，请稍候…"));
    QVERIFY(!find<QPushButton>("pushButton")->isEnabled());

    QVERIFY2(mSandbox.start({"--port", QString::number(mPort)}), qPrintable(mSandbox.errorText()));
    mClient = std::make_unique<SandboxClient>(mSandbox.origin());
    WAIT_FOR(find<QComboBox>("comboBox")->count() == 3);
    QVERIFY(find<QPushButton>("pushButton")->isEnabled());
}

// The buyer presses twice before anything answers, pays the code shown and
// sees the order list; there is one order, and never two polls at once.
void TestLongLink::doublePressMakesOneOrderAndItsPaymentIsNoticed()
{
    QVERIFY(mWindow && mClient);
    PollCounter polls(mWindow->findChild<ShopClient *>());
    const QString mobile = QStringLiteral("13612345678");
    auto *combo = find<QComboBox>("comboBox");
    combo->setCurrentIndex(combo->findText(kStandard));
    QTest::keyClicks(find<QLineEdit>("lineEdit"), mobile);
    auto *buy = find<QPushButton>("pushButton");
    QTest::mouseClick(buy, Qt::LeftButton);
    QTest::qWait(150);
    QTest::mouseClick(buy, Qt::LeftButton);

    QString address;
    auto picture = [this] {
        auto *qr = find<QLabel>("lbl_qrcode");
        return qr ? qr->pixmap(Qt::ReturnByValue).toImage() : QImage();
    };
    WAIT_FOR(find<QGroupBox>("groupBox_order")->isVisible()
        && !(address = readQrCodes(picture()).value(0)).isEmpty());
    QVERIFY2(address.startsWith(mSandbox.origin() + "/pay/"), qPrintable(address));
    QCOMPARE(find<QLabel>("lbl_version")->text(), kStandard);

    // Several polls go by before the buyer pays.
    WAIT_FOR(polls.sent >= 3);
    QCOMPARE(mClient->post(mClient->pathOf(address), "").status, 200);

    WAIT_FOR(Storefront::orderTable() && Storefront::orderTable()->isVisible()
        && Storefront::orderTable()->rowCount() >= 1);
    QCOMPARE(Storefront::orderTable()->rowCount(), 1);
    QCOMPARE(Storefront::orderTable()->item(0, 0)->text(), address.section('/', -1));
    QCOMPARE(Storefront::orderTable()->item(0, 5)->text(), QStringLiteral("已支付"));
    QVERIFY(find<QGroupBox>("groupBox_index")->isVisible());
    QCOMPARE(mSandbox.loggedRequests("POST /api/Wxpay/wxPay "), 1);
    QCOMPARE(polls.most, 1);
}

QTEST_MAIN(TestLongLink)
#include "tst_longlink.moc"
