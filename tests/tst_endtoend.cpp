#include <QGroupBox>
#include <QTableWidget>

#include "storefrontfixture.h"
#include "support/qrreader.h"
#include "support/sandboxprocess.h"

using namespace fixture;

// A whole purchase: the real shop-sandbox program on an ephemeral port with
// a temporary database, and the storefront's real main window in this
// process talking to it. The QR code is read back from the payment panel's
// picture as a phone would read it.

namespace {

constexpr int kWaitMs = 30000;
const QString kProfessional = QStringLiteral("Plantrix 专业版");

QString freshMobile()
{
    static int next = 0;
    return QStringLiteral("135%1").arg(next++, 8, 10, QLatin1Char('0'));
}

QStringList rowTexts(QTableWidget *table, int row)
{
    QStringList texts;
    for (int column = 0; column < 6; ++column)
        texts.append(table->item(row, column) ? table->item(row, column)->text() : QString());
    return texts;
}

} // namespace

#define WAIT_FOR(condition) QTRY_VERIFY_UNLESS_BOX(mBoxes, condition, kWaitMs)

class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void purchase();
    void sameNumberSameEditionListsOrders();
    void couponWithdrawsOrderOnScreen();
    void chatPage();

private:
    template<typename T = QWidget> T *find(const char *name) const
    {
        return mWindow->findChild<T *>(QString::fromLatin1(name));
    }
    void buy(const QString &edition, const QString &mobile);
    // Waits until the payment panel shows a QR code whose address differs
    // from `previous`, and reads that address (left empty on failure).
    void scanPanel(QString &address, const QString &previous = QString());
    void searchOrders(const QString &mobile);

    SandboxProcess mSandbox;
    std::unique_ptr<SandboxClient> mClient;
    std::unique_ptr<MainWindow> mWindow;
    UrlRecorder mRecorder;
    ModalBoxes mBoxes;
};

void TestEndToEnd::initTestCase()
{
    Startup::installApplicationFont(*qApp);
    Startup::registerImages();
    mRecorder.install();
    QVERIFY2(mSandbox.start(), qPrintable(mSandbox.errorText()));
    mClient = std::make_unique<SandboxClient>(mSandbox.origin());
}

void TestEndToEnd::init()
{
    mRecorder.opened.clear();
    mBoxes.unexpected.clear();
    mWindow = std::make_unique<MainWindow>(
        new Checkout(new ShopClient(mSandbox.baseUrl()), kTestPollIntervalMs), Settings::chatUrl());
    mWindow->setFixedSize(1000, 650);
    mWindow->show();
    // The editions come from the sandbox's catalogue.
    WAIT_FOR(find<QComboBox>("comboBox")->count() == 3);
    QVERIFY(find<QComboBox>("comboBox")->findText(kProfessional) >= 0);
}

void TestEndToEnd::cleanup()
{
    mWindow.reset();
    QVERIFY2(mBoxes.unexpected.isEmpty(), qPrintable(mBoxes.unexpected.join(", ")));
    QVERIFY(mSandbox.isRunning());
}

void TestEndToEnd::cleanupTestCase()
{
    mClient.reset();
    QVERIFY(mSandbox.stop());
}

void TestEndToEnd::buy(const QString &edition, const QString &mobile)
{
    auto *combo = find<QComboBox>("comboBox");
    combo->setCurrentIndex(combo->findText(edition));
    auto *phone = find<QLineEdit>("lineEdit");
    phone->clear();
    QTest::keyClicks(phone, mobile);
    QTest::mouseClick(find<QPushButton>("pushButton"), Qt::LeftButton);
}

void TestEndToEnd::scanPanel(QString &address, const QString &previous)
{
    address.clear();
    // The panel and its label exist from the first payment answer on.
    auto picture = [this] {
        auto *qr = find<QLabel>("lbl_qrcode");
        return qr ? qr->pixmap(Qt::ReturnByValue).toImage() : QImage();
    };
    WAIT_FOR(find<QGroupBox>("groupBox_order")->isVisible()
        && !(address = readQrCodes(picture()).value(0)).isEmpty() && address != previous);
}

void TestEndToEnd::searchOrders(const QString &mobile)
{
    QWidget *history = Storefront::orderHistory();
    auto *search = history->findChild<QLineEdit *>("lineEdit_Search");
    search->clear();
    QTest::keyClicks(search, mobile);
    QTest::mouseClick(history->findChild<QPushButton *>("btn_Search"), Qt::LeftButton);
}

void TestEndToEnd::purchase()
{
    const QString mobile = freshMobile();
    buy(kProfessional, mobile);

    QString address;
    scanPanel(address);
    QVERIFY2(address.startsWith(mSandbox.origin() + "/pay/"), qPrintable(address));
    const QString sn = address.section('/', -1);
    QCOMPARE(find<QLabel>("lbl_version")->text(), kProfessional);
    QCOMPARE(find<QLabel>("lbl_price")->text(), QString("￥199元 / 永久激活"));
    QVERIFY(!find<QGroupBox>("groupBox_index")->isVisible());

    // The buyer opens the address and presses "确认支付".
    const HttpAnswer page = mClient->get(mClient->pathOf(address));
    QCOMPARE(page.status, 200);
    QVERIFY(QString::fromUtf8(page.body).contains("确认支付"));
    QCOMPARE(mClient->post(mClient->pathOf(address), "").status, 200);

    // The storefront notices at the first poll answered after the payment
    // and lists the order. The sandbox logs a request once its answer is
    // out: every poll logged after the payment was answered "paid", and no
    // second one is asked. (One answered "paid" may be logged just before
    // the payment's own line: the sandbox answers on several threads.)
    WAIT_FOR(find<QGroupBox>("groupBox_index")->isVisible());
    QVERIFY(!find<QGroupBox>("groupBox_order")->isVisible());
    const QByteArray log = mSandbox.log();
    const int paidAt = log.indexOf("POST /pay/" + sn.toUtf8() + " 200");
    QVERIFY(paidAt >= 0);
    const int polls = log.mid(paidAt).count("POST /api/Index/isPay ");
    QVERIFY2(polls <= 1, qPrintable(QString::number(polls)));

    WAIT_FOR(Storefront::orderTable() && Storefront::orderTable()->isVisible()
        && Storefront::orderTable()->rowCount() == 1);
    QTableWidget *table = Storefront::orderTable();
    const QStringList row = rowTexts(table, 0);
    QCOMPARE(row.at(0), sn);
    QCOMPARE(row.at(1), mobile);
    QCOMPARE(row.at(2), kProfessional);
    QVERIFY(!row.at(3).isEmpty());
    QCOMPARE(row.at(4), QString("199"));
    QCOMPARE(row.at(5), QString("已支付"));

    auto *download = table->cellWidget(0, 6)->findChild<QPushButton *>("btn_download");
    QCOMPARE(download->text(), QString("下载"));
    QTest::mouseClick(download, Qt::LeftButton);
    QCOMPARE(mRecorder.opened.size(), 1);
    const QUrl fileAddress = mRecorder.opened.first();
    QCOMPARE(fileAddress.toString(), mSandbox.origin() + "/download/" + sn);
    const HttpAnswer file = mClient->get(fileAddress.path());
    QCOMPARE(file.status, 200);
    QVERIFY(QString::fromUtf8(file.body).contains(sn));
}

void TestEndToEnd::sameNumberSameEditionListsOrders()
{
    const QString mobile = freshMobile();
    const QJsonObject bought
        = mClient->api("/Wxpay/wxPay", {{"goods_id", 2}, {"mobile", mobile}, {"price_type", 1}})
              .data()
              .toObject();
    const QString sn = bought.value("order_sn").toString();
    QCOMPARE(mClient->post("/pay/" + sn, "").status, 200);
    const int ordersPlaced = mSandbox.loggedRequests("POST /api/Wxpay/wxPay ");

    buy(kProfessional, mobile);
    WAIT_FOR(Storefront::orderTable() && Storefront::orderTable()->isVisible()
        && Storefront::orderTable()->rowCount() == 1);
    QCOMPARE(rowTexts(Storefront::orderTable(), 0).at(0), sn);
    QCOMPARE(rowTexts(Storefront::orderTable(), 0).at(5), QString("已支付"));
    QVERIFY(!find<QGroupBox>("groupBox_order")->isVisible());
    QCOMPARE(mSandbox.loggedRequests("POST /api/Wxpay/wxPay "), ordersPlaced);
}

void TestEndToEnd::couponWithdrawsOrderOnScreen()
{
    const QString mobile = freshMobile();
    buy(kProfessional, mobile);
    QString first;
    scanPanel(first);
    QVERIFY(!first.isEmpty());
    const QString firstSn = first.section('/', -1);

    // Closing the window offers the coupon; the buyer takes it.
    mBoxes.answerNext(QMessageBox::Yes);
    mWindow->close();

    QString second;
    scanPanel(second, first);
    QVERIFY(!second.isEmpty());
    const QString secondSn = second.section('/', -1);
    QVERIFY(mWindow->isVisible());
    QCOMPARE(find<QLabel>("lbl_price")->text(), QString("￥189元 / 永久激活"));

    // The withdrawn order cannot be paid any more; the new one carries the
    // reduced amount.
    QCOMPARE(mClient->get(mClient->pathOf(first)).status, 409);
    QVERIFY(QString::fromUtf8(mClient->get(mClient->pathOf(second)).body).contains("￥189<"));

    mWindow->findChild<QPushButton *>("btn_order")->click();
    WAIT_FOR(Storefront::orderHistory() && Storefront::orderHistory()->isVisible());
    searchOrders(mobile);
    WAIT_FOR(Storefront::orderTable()->rowCount() == 2);
    QCOMPARE(rowTexts(Storefront::orderTable(), 0),
        (QStringList {secondSn, mobile, kProfessional, QString(), "189", "待支付"}));
    QCOMPARE(rowTexts(Storefront::orderTable(), 1),
        (QStringList {firstSn, mobile, kProfessional, QString(), "199", "已取消"}));
}

void TestEndToEnd::chatPage()
{
    qputenv(Settings::kChatUrlKey,
        (mSandbox.origin() + "/chat?siteId=100001&userId=200001&siteToken=abc").toUtf8());
    QTest::mouseClick(find<QPushButton>("btn_connect"), Qt::LeftButton);
    qunsetenv(Settings::kChatUrlKey);
    QCOMPARE(mRecorder.opened.size(), 1);
    const HttpAnswer page = mClient->get(
        mRecorder.opened.first().toString(QUrl::RemoveScheme | QUrl::RemoveAuthority));
    QCOMPARE(page.status, 200);
    QVERIFY(QString::fromUtf8(page.body).contains("客服"));
}

QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
