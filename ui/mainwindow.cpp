#include "ui/mainwindow.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QIcon>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "app/settings.h"
#include "net/shopclient.h"
#include "ui/custommessagebox.h"
#include "ui/detailform.h"
#include "ui/keyboard.h"
#include "ui/logging.h"
#include "ui/orderform.h"
#include "ui/orderinfo.h"
#include "ui/pictures.h"
#include "ui/weblinks.h"
#include "ui_mainwindow.h"

using ShopApi::PriceType;

namespace {

// Each open warning box is a nested event loop on the stack; a server whose
// failure messages keep changing must not be able to pile them up.
constexpr int kMaxOpenWarnings = 3;

const QString kWarningTitle = QStringLiteral("错误信息");
const QString kNetworkTitle = QStringLiteral("网络错误");

const QString kDescription = QStringLiteral(
    "<p style='line-height: 35px;'>Plantrix是一款计算机辅助设计 CAD 软件,适用于建筑布局图、电气设"
    "<br>计、工厂设计、机械设计、做三维贴图等提高工作效率的软件是建筑师、<br>工程师和施工等专业人员"
    "必不可少的设计工具。</p>");

// A mainland mobile number: 1, then 3 to 9, then nine digits.
const QRegularExpression kMobilePattern(QStringLiteral("^1[3456789]\\d{9}$"));

} // namespace

MainWindow::MainWindow(ShopClient *shop, int pollIntervalMs, QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
    , mShop(shop)
    , mOrderForm(nullptr)
    , mDetailForm(nullptr)
{
    mShop->setParent(this);
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("Vorlane Plantrix"));
    initStyle();
    initAccessibility();

    connectShop();
    // A buyer who reads the page for a while finds the shop's connection
    // closed when ordering; it is opened again as soon as they set about it.
    connect(ui->lineEdit, &QLineEdit::textEdited, mShop, &ShopClient::keepConnectionWarm);
    connect(ui->comboBox, QOverload<int>::of(&QComboBox::activated), mShop,
        &ShopClient::keepConnectionWarm);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (now == ui->lineEdit)
            mShop->keepConnectionWarm();
    });
    mCatalogueRetry.setSingleShot(true);
    connect(&mCatalogueRetry, &QTimer::timeout, mShop, &ShopClient::requestCatalogue);
    showReachingShop(QStringLiteral("正在连接服务器，请稍候…"));
    mShop->requestCatalogue();
    updateOrderingControls();

    mTimer.setInterval(pollIntervalMs);
    // A coarse timer may fire up to 5 % late; a payment would then be
    // noticed up to 100 ms after the next poll was due.
    mTimer.setTimerType(Qt::PreciseTimer);
    connect(&mTimer, &QTimer::timeout, this, &MainWindow::pollPaymentStatus);
    mTimer.start();
}

MainWindow::~MainWindow()
{
    // The focus moves while our widgets go; the watch on it must not see
    // that, with the form already gone.
    disconnect(qApp, nullptr, this, nullptr);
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
    ui->btn_connect->setIcon(QIcon(QStringLiteral(":/image/conn.png")));
}

// Names and keys for a buyer on the keyboard or with a screen reader; the
// labels' buddies and the Tab order come with the form.
void MainWindow::initAccessibility()
{
    // The note under the field says what the number is for; the star only
    // marks it as a note.
    ui->lineEdit->setAccessibleDescription(ui->label_3->text().remove(QLatin1Char('*')));

    // Each selling-point picture stands for the selling point beside it.
    const std::pair<QLabel *, QLabel *> sellingPoints[] = {{ui->icon_soft, ui->label_4},
        {ui->icon_safe, ui->label_5}, {ui->icon_update, ui->label_6}, {ui->icon_give, ui->label_7},
        {ui->icon_remote, ui->label_8}, {ui->icon_permanent, ui->label_9}};
    for (const auto &[icon, text] : sellingPoints)
        icon->setAccessibleName(text->text());

    Keyboard::pressOnEnter(ui->lineEdit, ui->pushButton);
    for (QPushButton *button : {ui->pushButton, ui->btn_connect, ui->btn_order})
        Keyboard::pressOnEnter(button);
}

void MainWindow::connectShop()
{
    connect(mShop, &ShopClient::catalogueReceived, this, &MainWindow::showCatalogue);
    connect(mShop, &ShopClient::orderLocked, this, &MainWindow::showOrderHistoryForMobile);
    connect(mShop, &ShopClient::paymentReceived, this, &MainWindow::showPayment);
    connect(mShop, &ShopClient::paymentStateReceived, this, &MainWindow::handlePaymentState);
    connect(mShop, &ShopClient::orderListReceived, this, &MainWindow::showOrderList);
    connect(mShop, &ShopClient::goToWxPay, this, &MainWindow::requestWxPay);
    connect(mShop, &ShopClient::refused, this,
        [this](const QString &message) { showWarning(kWarningTitle, message); });
    connect(mShop, &ShopClient::wxPayFailed, this, &MainWindow::reorderAfterWxPayFailure);
    connect(mShop, &ShopClient::requestFailed, this, &MainWindow::reportFailure);
    connect(mShop, &ShopClient::requestFinished, this, [this](const ShopClient::Request &request) {
        if (request.path == ShopApi::Path::Index && !mCatalogueShown)
            retryCatalogueLater();
        updateOrderingControls();
    });
}

void MainWindow::showWarning(const QString &title, const QString &message)
{
    const QString key = title + QLatin1Char('\n') + message;
    if (mOpenWarnings.contains(key)) {
        qCDebug(lcUi).noquote() << "already shown:" << title << message;
        return;
    }
    if (mOpenWarnings.size() >= kMaxOpenWarnings) {
        qCWarning(lcUi).noquote() << "too many warnings open, not shown:" << title << message;
        return;
    }
    mOpenWarnings.insert(key);
    // The box is about the request just ended: the ordering controls are
    // given back first, so that the box returns the keyboard to them.
    updateOrderingControls();
    // The message is the server's text: it must not lay out the box or load
    // pictures from wherever a rich-text image address points.
    QMessageBox box(QMessageBox::Warning, title, message, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
    mOpenWarnings.remove(key);
}

// The edition named by the combo box now: the first of the catalogue with
// exactly that name.
std::optional<ShopApi::Edition> MainWindow::selectedEdition() const
{
    return ShopApi::findEdition(mEditions, ui->comboBox->currentText());
}

// Until the catalogue arrives there is nothing to order: the description
// says why, and the buy button waits.
void MainWindow::showReachingShop(const QString &text)
{
    ui->interview->setTextFormat(Qt::PlainText);
    ui->interview->setText(text);
}

void MainWindow::retryCatalogueLater()
{
    const int last = mCatalogueRetry.interval();
    mCatalogueRetry.setInterval(last >= kFirstCatalogueRetryMs
            ? qMin(2 * last, kMaxCatalogueRetryMs)
            : kFirstCatalogueRetryMs);
    mCatalogueRetry.start();
    showReachingShop(QStringLiteral("暂时无法连接到服务器，正在重试，请稍候…"));
}

void MainWindow::showCatalogue(const ShopApi::Catalogue &catalogue)
{
    mCatalogueShown = true;
    mCatalogueRetry.stop();
    ui->interview->setTextFormat(Qt::RichText);
    ui->interview->setText(kDescription);
    ui->interview->setWordWrap(true);

    if (!catalogue.editions)
        return;
    // The list is replaced, the combo box only added to.
    mEditions = *catalogue.editions;
    for (const ShopApi::Edition &edition : qAsConst(mEditions))
        ui->comboBox->addItem(edition.name);
}

void MainWindow::on_btn_connect_clicked()
{
    WebLinks::openWebAddress(Settings::chatUrl());
}

// From the press until the payment panel shows, the shop refuses or the
// request fails, an order is under way: a buyer who presses again on a slow
// link must not place a second one, nor change what the first was for.
bool MainWindow::isPlacingOrder() const
{
    return mShop->isPending(ShopApi::Path::LockOrder) || mShop->isPending(ShopApi::Path::WxPay);
}

void MainWindow::updateOrderingControls()
{
    const bool busy = isPlacingOrder();
    // A disabled control loses the keyboard focus to the next one; a buyer
    // who pressed Enter gets it back when the order did not lead elsewhere.
    QWidget *const controls[] = {ui->comboBox, ui->lineEdit, ui->pushButton};
    if (busy && !mFocusBeforeOrder
        && std::find(std::begin(controls), std::end(controls), focusWidget()) != std::end(controls))
        mFocusBeforeOrder = focusWidget();
    ui->pushButton->setEnabled(mCatalogueShown && !busy);
    ui->comboBox->setEnabled(!busy);
    ui->lineEdit->setEnabled(!busy);
    if (busy) {
        setCursor(Qt::BusyCursor);
        return;
    }
    unsetCursor();
    if (mFocusBeforeOrder && ui->groupBox_index->isVisible() && isActiveWindow())
        mFocusBeforeOrder->setFocus();
    mFocusBeforeOrder.clear();
}

void MainWindow::on_pushButton_clicked()
{
    if (isPlacingOrder()) {
        qCDebug(lcUi) << "an order is under way; not placed again";
        return;
    }
    mPurchase.buyPressed();
    placeOrder();
}

void MainWindow::placeOrder()
{
    const QString mobile = ui->lineEdit->text();
    if (!kMobilePattern.match(mobile).hasMatch()) {
        showWarning(QStringLiteral("提示"), QStringLiteral("请输入正确的11位手机号码"));
        return;
    }
    mPurchase.orderPlaced(mobile);
    mShop->lockOrder(selectedEdition(), mobile, mPurchase.couponGranted());
    updateOrderingControls();
}

void MainWindow::showOrderHistoryForMobile()
{
    showDetailForm();
    mDetailForm->clearSearch();
    mShop->requestOrderList(mPurchase.mobile());
}

// The edition and number as they are now, which may differ from those the
// order was placed with.
void MainWindow::requestWxPay()
{
    mShop->requestWxPay(selectedEdition(), ui->lineEdit->text(), mPurchase.couponGranted());
    updateOrderingControls();
}

void MainWindow::reorderAfterWxPayFailure()
{
    if (mPurchase.wxPayFailed()) {
        placeOrder();
    } else {
        qCWarning(lcUi) << "WeChat Pay failed again; the order is not placed once more";
        reportFailure(ShopClient::Request(ShopApi::Path::WxPay), ShopClient::Failure::Network);
    }
}

// A buyer's own action that failed at the network says so; polls are asked
// again at the next tick, the catalogue is retried on its own, and a
// withdrawn order's deletion is nothing the buyer could act on.
void MainWindow::reportFailure(const ShopClient::Request &request, ShopClient::Failure failure)
{
    QString action;
    if (request.path == ShopApi::Path::LockOrder || request.path == ShopApi::Path::WxPay)
        action = QStringLiteral("下单失败");
    else if (request.path == ShopApi::Path::ZfbPay)
        action = QStringLiteral("获取支付宝二维码失败");
    else if (request.path == ShopApi::Path::CheckPriceType)
        action = QStringLiteral("切换支付方式失败");
    else if (request.path == ShopApi::Path::OrderList)
        action = QStringLiteral("获取订单失败");
    else
        return;
    const QString cause = failure == ShopClient::Failure::TimedOut
        ? QStringLiteral("服务器长时间没有应答")
        : QStringLiteral("网络连接失败");
    showWarning(kNetworkTitle,
        action + QStringLiteral("：") + cause + QStringLiteral("，请检查网络后重试。"));
}

void MainWindow::showPayment(PriceType method, const std::optional<ShopApi::Payment> &payment,
    const ShopClient::Request &request)
{
    // An Alipay code belongs to the order it was asked for; once another
    // order is held it must not be shown, nor its number taken.
    const bool alipay = method == ShopApi::AliPayType;
    if (alipay
        && (request.orderSn != mPurchase.orderNo()
            || (payment && mPurchase.isStale(method, *payment)))) {
        qCDebug(lcUi).noquote() << "Alipay answer for another order ignored:"
                                << (payment ? payment->orderSn : request.orderSn);
        return;
    }

    ui->groupBox_index->hide();
    ui->groupBox_order->show();

    if (!mOrderForm)
        setUpOrderForm();

    // What the order was placed for, whatever the edition box shows by now.
    const std::optional<ShopApi::Edition> &edition = alipay ? mPurchase.edition() : request.edition;
    if (edition)
        mOrderForm->setOrderInfo(OrderInfo::of(*edition, request.coupon));

    if (!payment)
        return;
    if (alipay) {
        mPurchase.takePayment(method, *payment);
        qDebug().noquote() << "mOrderNo:" << mPurchase.orderNo();
    } else {
        mPurchase.takeOrder(*payment, request.edition);
    }
    showQrCode(payment->qrText);
}

void MainWindow::setUpOrderForm()
{
    mOrderForm = new OrderForm;
    auto *layout = new QVBoxLayout;
    ui->groupBox_order->setLayout(layout);
    layout->addWidget(mOrderForm);

    connect(mOrderForm->returnButton(), &QPushButton::clicked, this, &MainWindow::onReturnClicked);
    connect(mOrderForm->alipayButton(), &QPushButton::clicked, this, &MainWindow::onAlipayClicked);
    connect(mOrderForm->wxpayButton(), &QPushButton::clicked, this, &MainWindow::onWxpayClicked);
}

void MainWindow::showQrCode(const QString &qrText)
{
    const QImage qrCode = ShopApi::decodeQr(qrText);
    if (qrCode.isNull() && !qrText.isEmpty()) {
        qCWarning(lcUi) << "QR code not shown: not a picture of at most" << ShopApi::kMaxQrSide
                        << "x" << ShopApi::kMaxQrSide << "pixels";
    }
    mOrderForm->setQrCode(QPixmap::fromImage(qrCode));
}

void MainWindow::onReturnClicked()
{
    mPurchase.back();
    ui->groupBox_index->show();
    ui->groupBox_order->hide();
}

void MainWindow::onAlipayClicked()
{
    mOrderForm->markPaymentMethod(ShopApi::AliPayType);

    const QString &kept = mPurchase.qrCode(ShopApi::AliPayType);
    if (!kept.isEmpty()) {
        showQrCode(kept);
        mShop->checkPriceType(mPurchase.orderNo(), ShopApi::AliPayType);
    } else if (mShop->isPending(ShopApi::Path::ZfbPay)) {
        // Pressed again while the code is on its way: its answer shows it.
        qCDebug(lcUi) << "an Alipay code is on its way; not asked again";
    } else {
        mShop->requestZfbPay(mPurchase.orderNo(), mPurchase.couponGranted());
    }
}

void MainWindow::onWxpayClicked()
{
    mOrderForm->markPaymentMethod(ShopApi::WxPayType);
    showQrCode(mPurchase.qrCode(ShopApi::WxPayType));
    mShop->checkPriceType(mPurchase.orderNo(), ShopApi::WxPayType);
}

void MainWindow::pollPaymentStatus()
{
    if (mPurchase.orderNo().isEmpty())
        return;
    // One poll at a time: on a slow link unanswered polls would take every
    // connection to the shop, and the buyer's own requests would wait behind
    // them. An unanswered poll is given up after ShopClient::kPollDeadlineMs.
    if (mShop->isPending(ShopApi::Path::IsPay))
        return;
    qDebug().noquote() << "获取订单号状态:" << mPurchase.orderNo();
    mShop->askIsPaid(mPurchase.orderNo());
}

void MainWindow::handlePaymentState(bool paid, const ShopClient::Request &request)
{
    if (request.orderSn != mPurchase.orderNo()) {
        qCDebug(lcUi).noquote() << "payment state for an order no longer held ignored:"
                                << request.orderSn << (paid ? "paid" : "not paid");
        return;
    }
    if (!paid)
        return;

    mPaidOrderNo = mPurchase.orderNo();
    mPurchase.paid();
    ui->groupBox_index->show();
    ui->groupBox_order->hide();
    mShop->requestOrderList(mPurchase.mobile());
}

void MainWindow::showDetailForm()
{
    if (!mDetailForm) {
        mDetailForm = new detailform;
        mDetailForm->setWindowTitle(QStringLiteral("订单详情"));
        connect(
            mDetailForm->searchButton(), &QPushButton::clicked, this, &MainWindow::searchOrders);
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
    mShop->requestOrderList(text);
}

void MainWindow::showOrderList(const QList<ShopApi::OrderRow> &rows)
{
    if (mDetailForm)
        mDetailForm->resetTable();
    if (rows.isEmpty())
        return;
    showDetailForm();
    mDetailForm->addOrderRows(rows);
    mDetailForm->showOrder(std::exchange(mPaidOrderNo, QString()));
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (mPurchase.couponGranted()) {
        event->accept();
        return;
    }

    const bool orderOnScreen = ui->groupBox_order->isVisible();

    CustomMessageBox box(this);
    box.setWindowTitle(QStringLiteral("Plantrix"));
    box.setWindowIcon(QIcon(QStringLiteral(":/image/logo.png")));
    box.setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    const CustomMessageBox::Answer answer = box.ask();

    // Whatever the answer, the coupon is granted; an order on screen is
    // withdrawn and placed again at the coupon price.
    mPurchase.grantCoupon();
    if (orderOnScreen) {
        mPurchase.withdrawn();
        // The withdrawn order's code must not stay on screen to be paid.
        mOrderForm->setQrCode(QPixmap());
        if (!mPurchase.orderNo().isEmpty())
            mShop->deleteOrder(mPurchase.orderNo());
        on_pushButton_clicked();
    }

    // Whether the window closes:
    //                     确定      取消      closed through the window system
    //   order on screen   stays     stays     closes
    //   no order          stays     closes    closes
    using Answer = CustomMessageBox::Answer;
    switch (answer) {
    case Answer::Accepted:
        event->ignore();
        break;
    case Answer::Declined:
        if (orderOnScreen) {
            event->ignore();
        } else {
            // Support tooling reads this line as "the buyer declined the
            // coupon and closed the window".
            qDebug() << "aaa";
            event->accept();
        }
        break;
    case Answer::Dismissed:
        event->accept();
        break;
    }
}
