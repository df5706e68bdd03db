#include "mainwindow.h"

#include <QCloseEvent>
#include <QDebug>
#include <QIcon>
#include <QJsonValue>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "custommessagebox.h"
#include "detailform.h"
#include "net/httpclient.h"
#include "net/settings.h"
#include "net/shopapi.h"
#include "orderform.h"
#include "pictures.h"
#include "weblinks.h"
#include "ui_mainwindow.h"

namespace {

constexpr int kPollIntervalMs = 2000;
// Each open warning box is a nested event loop on the stack; a server whose
// failure messages keep changing must not be able to pile them up.
constexpr int kMaxOpenWarnings = 3;

const QString kWarningTitle = QStringLiteral("错误信息");

const QString kDescription = QStringLiteral(
    "<p style='line-height: 35px;'>Plantrix是一款计算机辅助设计 CAD 软件,适用于建筑布局图、电气设"
    "<br>计、工厂设计、机械设计、做三维贴图等提高工作效率的软件是建筑师、<br>工程师和施工等专业人员"
    "必不可少的设计工具。</p>");

const QString kMarkedBorder = QStringLiteral("QPushButton{border: 1px solid #0D63F7;}");
const QString kUnmarkedBorder = QStringLiteral("QPushButton{border: 0px solid #0D63F7;}");

// A mainland mobile number: 1, then 3 to 9, then nine digits.
const QRegularExpression kMobilePattern(QStringLiteral("^1[3456789]\\d{9}$"));

void appendStyleSheet(QWidget *widget, const QString &rule)
{
    widget->setStyleSheet(widget->styleSheet() + rule);
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
    , mHttpClient(nullptr)
    , mOrderForm(nullptr)
    , mDetailForm(nullptr)
    , mCouponUsed(false)
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("Vorlane Plantrix"));
    initStyle();

    mHttpClient = new HttpClient(this);
    connect(mHttpClient, SIGNAL(responseReceived(const QByteArray &, QString)), this,
        SLOT(handleHttpResponse(const QByteArray &, QString)));
    connect(mHttpClient, SIGNAL(errorOccurred(const QString &, QString)), this,
        SLOT(handleError(const QString &, QString)));
    mHttpClient->sendRequest(ShopApi::Path::Index, QByteArray());

    mTimer.setInterval(kPollIntervalMs);
    // A coarse timer may fire up to 5 % late; a payment would then be
    // noticed up to 100 ms after the next poll was due.
    mTimer.setTimerType(Qt::PreciseTimer);
    connect(
        &mTimer, &QTimer::timeout, &mTimer, [this] { pollPaymentStatus(); }, Qt::DirectConnection);
    mTimer.start();
}

MainWindow::~MainWindow()
{
    // The order history is a top-level window without parent; it goes with us.
    delete mDetailForm;
    delete ui;
}

void MainWindow::initStyle()
{
    // clang-format off
    setStyleSheet(QStringLiteral("QPushButton{background-color:#378CFF; color:white; border-radius:5px; height:30px;padding-left:15px; padding-right:15px;}QPushButton:hover{background-color:#58A1FF;}QPushButton:pressed{background-color:#317AE3;}"));
    ui->groupBox_info->setStyleSheet(QStringLiteral(
        "QGroupBox{background-color:rgb(248, 247, 247); border:0px;border-radius:10px;}"));

    ui->lineEdit->setPlaceholderText(QStringLiteral("请输入您的手机号"));
    ui->lineEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("^\\d{11}$")), ui->lineEdit));
    ui->lineEdit->setTextMargins(15, 0, 0, 0);

    ui->comboBox->setStyleSheet(QStringLiteral("QComboBox {padding-left: 15px;}"));

    ui->logo->setStyleSheet(QStringLiteral("QLabel {margin-top:32px;}"));
    ui->logo->setPixmap(Pictures::fitted(QStringLiteral(":/image/logo.jpg"), QSize(462, 93)));
    ui->logo->setFixedSize(462, 100);

    ui->label_3->setStyleSheet(QStringLiteral("color:red; font-size:10px;"));

    ui->groupBox->setStyleSheet(QStringLiteral("QGroupBox#groupBox{ border:0px;background-image: url(':/image/back.jpg');background-repeat:no-repeat;background-position: center center;}"));
    // clang-format on
    ui->groupBox->setFixedHeight(754);

    ui->interview->setStyleSheet(QStringLiteral("font-size: 14px;line-height: 35px;"));
    ui->gridLayout_2->setContentsMargins(0, 30, 0, 0);
    ui->groupBox_Soft->setStyleSheet(QStringLiteral("QGroupBox {border:0px;margin-top:20px;}"));
    ui->groupBox_order->setStyleSheet(QStringLiteral("QGroupBox {border:0px;}"));
    ui->groupBox_index->setStyleSheet(QStringLiteral("QGroupBox {border:0px;}"));
    ui->pushButton->setStyleSheet(QStringLiteral("margin-left:20px;"));

    QLabel *const icons[] = {ui->icon_soft, ui->icon_safe, ui->icon_update, ui->icon_give,
        ui->icon_remote, ui->icon_permanent};
    int number = 1;
    for (QLabel *icon : icons) {
        icon->setPixmap(
            Pictures::fitted(QStringLiteral(":/image/%1.jpg").arg(number++), QSize(40, 40)));
        icon->setFixedSize(40, 60);
    }

    ui->label_10->setPixmap(
        Pictures::fitted(QStringLiteral(":/image/vorlane.jpg"), QSize(164, 40)));
    ui->label_10->setFixedSize(164, 80);
    ui->label_10->setStyleSheet(QStringLiteral("margin-left:12px;"));

    ui->groupBox_order->hide();

    ui->btn_order->setIcon(QIcon(QStringLiteral(":/image/ordd.png")));
    ui->btn_order->setStyleSheet(QStringLiteral("margin-left:6px;"));
    ui->btn_connect->setIcon(QIcon(QStringLiteral(":image/conn.png")));
}

QJsonObject MainWindow::parseCommonResponse(const QByteArray &byteArray)
{
    bool invalidJson = false;
    const QJsonObject answer = ShopApi::parseEnvelope(byteArray, &invalidJson);
    if (invalidJson)
        qDebug() << "Invalid JSON document.";
    return answer;
}

void MainWindow::handleHttpResponse(const QByteArray &response, QString url)
{
    const QJsonObject answer = parseCommonResponse(response);
    const int code = ShopApi::codeOf(answer);

    if (code == ShopApi::Success) {
        using namespace ShopApi::Path;
        if (url == Index)
            showCatalogue(answer);
        else if (url == LockOrder)
            showOrderHistoryForMobile();
        else if (url == WxPay)
            showPayment(answer, false);
        else if (url == IsPay)
            handlePaymentState(answer);
        else if (url == OrderList)
            showOrderList(answer);
        else if (url == ZfbPay)
            showPayment(answer, true);
    } else if (code == ShopApi::GoToWxPay) {
        // Answering a WeChat Pay request with another one would go on for
        // ever, and each round may create an order on the shop.
        if (url == ShopApi::Path::WxPay)
            qDebug().noquote() << "code 10 answer to /Wxpay/wxPay: not asked again";
        else
            requestWxPay();
    } else {
        showWarning(kWarningTitle, ShopApi::messageOf(answer));
    }
}

void MainWindow::handleError(const QString &error, QString url)
{
    Q_UNUSED(error)
    if (url != ShopApi::Path::WxPay)
        return;

    mCouponUsed = true;
    if (mReorderBudget > 0) {
        --mReorderBudget;
        placeOrder();
    } else {
        qDebug() << "WeChat Pay failed again; the order is not placed once more";
    }
}

void MainWindow::showWarning(const QString &title, const QString &message)
{
    const QString key = title + QLatin1Char('\n') + message;
    if (mOpenWarnings.contains(key)) {
        qDebug().noquote() << "already shown:" << title << message;
        return;
    }
    if (mOpenWarnings.size() >= kMaxOpenWarnings) {
        qDebug().noquote() << "too many warnings open, not shown:" << title << message;
        return;
    }
    mOpenWarnings.insert(key);
    // The message is the server's text: it must not lay out the box or load
    // pictures from wherever a rich-text image address points.
    QMessageBox box(QMessageBox::Warning, title, message, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
    mOpenWarnings.remove(key);
}

void MainWindow::showCatalogue(const QJsonObject &answer)
{
    const QJsonValue data = answer.value(QStringLiteral("data"));
    if (!data.isObject())
        return;

    ui->interview->setTextFormat(Qt::RichText);
    ui->interview->setText(kDescription);
    ui->interview->setWordWrap(true);

    const QJsonValue goodsList = data.toObject().value(QStringLiteral("goodsList"));
    if (!goodsList.isArray())
        return;
    mGoodsList = goodsList.toArray();
    const QStringList names = ShopApi::editionNames(mGoodsList);
    for (const QString &name : names)
        ui->comboBox->addItem(name);
}

void MainWindow::on_btn_connect_clicked()
{
    WebLinks::openWebAddress(Settings::chatUrl());
}

void MainWindow::on_pushButton_clicked()
{
    // A press of the buy button (or an answer to the closing offer) may lead
    // to one automatic re-placement after a failed WeChat Pay request.
    mReorderBudget = 1;
    placeOrder();
}

void MainWindow::placeOrder()
{
    const QString mobile = ui->lineEdit->text();
    if (!kMobilePattern.match(mobile).hasMatch()) {
        showWarning(QStringLiteral("提示"), QStringLiteral("请输入正确的11位手机号码"));
        return;
    }
    mMobile = mobile;

    const auto edition = ShopApi::findEdition(mGoodsList, ui->comboBox->currentText());
    const int goodsId = edition ? edition->goodsId : ShopApi::kDefaultGoodsId;
    mHttpClient->sendRequest(
        ShopApi::Path::LockOrder, ShopApi::lockOrderBody(goodsId, mMobile, mCouponUsed));
}

void MainWindow::showOrderHistoryForMobile()
{
    showDetailForm();
    mDetailForm->clearSearch();
    mHttpClient->sendRequest(ShopApi::Path::OrderList, ShopApi::orderListBody(mMobile));
}

void MainWindow::requestWxPay()
{
    const auto edition = ShopApi::findEdition(mGoodsList, ui->comboBox->currentText());
    const std::optional<int> goodsId
        = edition ? std::optional<int>(edition->goodsId) : std::nullopt;
    mHttpClient->sendRequest(
        ShopApi::Path::WxPay, ShopApi::wxPayBody(goodsId, ui->lineEdit->text(), mCouponUsed));
}

void MainWindow::showPayment(const QJsonObject &answer, bool alipay)
{
    const auto payment = ShopApi::readPayment(answer.value(QStringLiteral("data")));
    // An Alipay code is asked for the order on screen. One that comes back for
    // another order was asked before the buyer went back and bought anew: it
    // must not take the new order's place.
    if (alipay && payment && payment->orderSn != mOrderNo) {
        qDebug().noquote() << "Alipay answer for another order ignored:" << payment->orderSn;
        return;
    }

    ui->groupBox_index->hide();
    ui->groupBox_order->show();

    if (!mOrderForm)
        setUpOrderForm();

    if (const auto edition = ShopApi::findEdition(mGoodsList, ui->comboBox->currentText())) {
        mOrderForm->setOrderInfo({edition->name, edition->name + QStringLiteral(" 软件下载"),
            ShopApi::priceText(edition->price, mCouponUsed)});
    }

    if (!payment)
        return;
    // The kept codes belong to one order: a new order's WeChat Pay answer
    // makes the Alipay code of the previous one worthless.
    if (payment->orderSn != mOrderNo)
        mAliQrCode.clear();
    mOrderNo = payment->orderSn;
    if (alipay)
        qDebug().noquote() << "mOrderNo:" << mOrderNo;
    (alipay ? mAliQrCode : mWxQrCode) = payment->qrText;
    showQrCode(payment->qrText);
}

void MainWindow::setUpOrderForm()
{
    mOrderForm = new OrderForm;
    auto *layout = new QVBoxLayout;
    ui->groupBox_order->setLayout(layout);
    layout->addWidget(mOrderForm);

    connect(mOrderForm->returnButton(), &QPushButton::clicked, this, [this] { onReturnClicked(); });
    connect(mOrderForm->alipayButton(), &QPushButton::clicked, this, [this] { onAlipayClicked(); });
    connect(mOrderForm->wxpayButton(), &QPushButton::clicked, this, [this] { onWxpayClicked(); });
}

void MainWindow::showQrCode(const QString &qrText)
{
    const QImage qrCode = ShopApi::decodeQr(qrText);
    if (qrCode.isNull() && !qrText.isEmpty()) {
        qDebug() << "QR code not shown: not a picture of at most" << ShopApi::kMaxQrSide << "x"
                 << ShopApi::kMaxQrSide << "pixels";
    }
    mOrderForm->setQrCode(QPixmap::fromImage(qrCode));
}

void MainWindow::onReturnClicked()
{
    mAliQrCode.clear();
    mWxQrCode.clear();
    ui->groupBox_index->show();
    ui->groupBox_order->hide();
}

void MainWindow::onAlipayClicked()
{
    appendStyleSheet(mOrderForm->alipayButton(), kMarkedBorder);
    appendStyleSheet(mOrderForm->wxpayButton(), kUnmarkedBorder);

    if (!mAliQrCode.isEmpty()) {
        showQrCode(mAliQrCode);
        mHttpClient->sendRequest(ShopApi::Path::CheckPriceType,
            ShopApi::checkPriceTypeBody(mOrderNo, ShopApi::AliPayType));
    } else {
        mHttpClient->sendRequest(ShopApi::Path::ZfbPay, ShopApi::zfbPayBody(mOrderNo, mCouponUsed));
    }
}

void MainWindow::onWxpayClicked()
{
    appendStyleSheet(mOrderForm->alipayButton(), kUnmarkedBorder);
    appendStyleSheet(mOrderForm->wxpayButton(), kMarkedBorder);

    showQrCode(mWxQrCode);
    mHttpClient->sendRequest(
        ShopApi::Path::CheckPriceType, ShopApi::checkPriceTypeBody(mOrderNo, ShopApi::WxPayType));
}

void MainWindow::pollPaymentStatus()
{
    if (mOrderNo.isEmpty())
        return;
    qDebug().noquote() << "获取订单号状态:" << mOrderNo;
    mHttpClient->sendRequest(ShopApi::Path::IsPay, ShopApi::isPayBody(mOrderNo));
}

void MainWindow::handlePaymentState(const QJsonObject &answer)
{
    if (!ShopApi::isPaid(answer.value(QStringLiteral("data"))))
        return;

    mOrderNo.clear();
    mWxQrCode.clear();
    mAliQrCode.clear();
    ui->groupBox_index->show();
    ui->groupBox_order->hide();
    mHttpClient->sendRequest(ShopApi::Path::OrderList, ShopApi::orderListBody(mMobile));
}

void MainWindow::showDetailForm()
{
    if (!mDetailForm) {
        mDetailForm = new detailform;
        mDetailForm->setWindowTitle(QStringLiteral("订单详情"));
        connect(
            mDetailForm->searchButton(), &QPushButton::clicked, this, [this] { searchOrders(); });
        // "返回" hides the history. With the main window closed that would
        // leave the program running with no window; closing the history
        // instead ends it, as its title-bar button does.
        connect(mDetailForm->returnButton(), &QPushButton::clicked, this, [this] {
            if (!isVisible())
                mDetailForm->close();
        });
    }
    mDetailForm->show();
}

void MainWindow::on_btn_order_clicked()
{
    showDetailForm();
}

void MainWindow::searchOrders()
{
    const QString text = mDetailForm->searchText();
    if (text.isEmpty())
        return;
    mHttpClient->sendRequest(ShopApi::Path::OrderList, ShopApi::orderListBody(text));
}

void MainWindow::showOrderList(const QJsonObject &answer)
{
    if (mDetailForm)
        mDetailForm->resetTable();

    const QList<QStringList> rows = ShopApi::readOrderRows(answer.value(QStringLiteral("data")));
    if (rows.isEmpty())
        return;
    showDetailForm();
    mDetailForm->addOrderRows(rows);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (mCouponUsed) {
        event->accept();
        return;
    }

    const bool orderOnScreen = ui->groupBox_order->isVisible();

    CustomMessageBox box(this);
    box.setWindowTitle(QStringLiteral("Plantrix"));
    box.setWindowIcon(QIcon(QStringLiteral(":image/logo.png")));
    box.setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    const bool yes = box.exec() == QMessageBox::Yes;

    mCouponUsed = true;
    if (orderOnScreen) {
        // Withdraw the order on screen and place it again at the coupon price.
        // The codes kept for the withdrawn order must not be shown for the new one.
        mWxQrCode.clear();
        mAliQrCode.clear();
        if (!mOrderNo.isEmpty())
            mHttpClient->sendRequest(
                ShopApi::Path::DeleteOrder, ShopApi::deleteOrderBody(mOrderNo));
        on_pushButton_clicked();
        if (!yes && box.closedByCloseButton)
            event->accept();
        else
            event->ignore();
        return;
    }

    if (yes) {
        event->ignore();
        return;
    }
    if (!box.closedByCloseButton)
        qDebug() << "aaa";
    event->accept();
}
