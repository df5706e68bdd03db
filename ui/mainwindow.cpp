#include "ui/mainwindow.h"

#include <algorithm>
#include <iterator>

#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "checkout/orderinfo.h"
#include "ui/accessibility.h"
#include "ui/custommessagebox.h"
#include "ui/detailform.h"
#include "ui/keyboard.h"
#include "ui/logging.h"
#include "ui/orderform.h"
#include "ui/pictures.h"
#include "ui/weblinks.h"
#include "ui_mainwindow.h"

namespace {

// Each open warning box is a nested event loop on the stack; a server whose
// failure messages keep changing must not be able to pile them up.
constexpr int kMaxOpenWarnings = 3;

// A button that takes no input is drawn grey in the same shape: without this
// rule the window's blue stays, and the buyer presses a button that does
// nothing.
const QString kDisabledButton
    = QStringLiteral("QPushButton:disabled{background-color:#C9CDD4; color:#F5F6F8;}");

const QString kDescription = QStringLiteral(
    "<p style='line-height: 35px;'>Plantrix是一款计算机辅助设计 CAD 软件,适用于建筑布局图、电气设"
    "<br>计、工厂设计、机械设计、做三维贴图等提高工作效率的软件是建筑师、<br>工程师和施工等专业人员"
    "必不可少的设计工具。</p>");
const QString kBuyText = QStringLiteral("立即激活");
const QString kPlacingText = QStringLiteral("正在下单…");

} // namespace

MainWindow::MainWindow(Checkout *checkout, const QString &chatUrl, QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
    , mCheckout(checkout)
    , mChatUrl(chatUrl)
    , mOrderForm(nullptr)
    , mDetailForm(nullptr)
{
    mCheckout->setParent(this);
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("Vorlane Plantrix"));
    initStyle();
    initAccessibility();

    connectCheckout();
    showCatalogueState(mCheckout->catalogueState());
    mCheckout->start();
    updateOrderingControls();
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
    // clang-format on
    // Closer to the buttons than the window's sheet, and matching only a
    // disabled one, the rule wins over the window's blue exactly then.
    ui->centralwidget->setStyleSheet(kDisabledButton);
    // clang-format off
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
    Accessibility::reportFocusFirst(ui->lineEdit);
    // The edition box says the edition chosen and its price, when it gets
    // the focus and when the choice changes.
    connect(ui->comboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
        &MainWindow::describeEdition);
}

void MainWindow::describeEdition()
{
    const std::optional<ShopApi::Edition> edition
        = ShopApi::findEdition(mCheckout->editions(), ui->comboBox->currentText());
    const QString spoken = edition ? edition->name + QStringLiteral("，")
            + amountText(priceText(edition->price, mCheckout->purchase().couponGranted()))
                                   : QString();
    Accessibility::describe(ui->comboBox, spoken);
    if (ui->comboBox->hasFocus() && !spoken.isEmpty())
        Accessibility::announce(ui->comboBox, spoken);
}

void MainWindow::connectCheckout()
{
    Checkout *checkout = mCheckout;
    // What the buyer chose and typed, as it is now.
    connect(ui->comboBox, &QComboBox::currentTextChanged, checkout, &Checkout::chooseEdition);
    connect(ui->lineEdit, &QLineEdit::textChanged, checkout, &Checkout::setMobile);
    checkout->chooseEdition(ui->comboBox->currentText());
    checkout->setMobile(ui->lineEdit->text());
    // A buyer who reads the page for a while finds the shop's connection
    // closed when ordering; it is opened again as soon as they set about it.
    connect(ui->lineEdit, &QLineEdit::textEdited, checkout, &Checkout::aboutToOrder);
    connect(ui->comboBox, QOverload<int>::of(&QComboBox::activated), checkout,
        &Checkout::aboutToOrder);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (now == ui->lineEdit)
            mCheckout->aboutToOrder();
    });

    connect(checkout, &Checkout::catalogueStateChanged, this, &MainWindow::showCatalogueState);
    connect(checkout, &Checkout::catalogueArrived, this, &MainWindow::addEditions);
    connect(checkout, &Checkout::busyChanged, this, &MainWindow::updateOrderingControls);
    connect(checkout, &Checkout::paymentToShow, this, &MainWindow::showPayment);
    connect(checkout, &Checkout::codeToShow, this, &MainWindow::showQrCode);
    connect(checkout, &Checkout::paymentClosed, this, &MainWindow::closePayment);
    connect(checkout, &Checkout::historyToOpen, this, [this] {
        showDetailForm();
        mDetailForm->clearSearch();
    });
    connect(checkout, &Checkout::orderListArrived, this, &MainWindow::showOrderList);
    connect(checkout, &Checkout::tell, this, &MainWindow::showWarning);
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

// Until the catalogue arrives there is nothing to order: the description
// says why, and the buy button waits.
void MainWindow::showCatalogueState(Checkout::CatalogueState state)
{
    switch (state) {
    case Checkout::CatalogueState::Connecting:
    case Checkout::CatalogueState::Retrying:
        ui->interview->setTextFormat(Qt::PlainText);
        ui->interview->setText(state == Checkout::CatalogueState::Connecting
                ? QStringLiteral("正在连接服务器，请稍候…")
                : QStringLiteral("暂时无法连接到服务器，正在重试，请稍候…"));
        break;
    case Checkout::CatalogueState::Shown:
        ui->interview->setTextFormat(Qt::RichText);
        ui->interview->setText(kDescription);
        ui->interview->setWordWrap(true);
        break;
    }
    updateOrderingControls();
}

void MainWindow::addEditions(const QList<ShopApi::Edition> &editions)
{
    for (const ShopApi::Edition &edition : editions)
        ui->comboBox->addItem(edition.name);
}

void MainWindow::on_btn_connect_clicked()
{
    if (WebLinks::openWebAddress(mChatUrl))
        Accessibility::announce(ui->btn_connect, QStringLiteral("已在浏览器中打开客服页面"));
}

void MainWindow::updateOrderingControls()
{
    const bool busy = mCheckout->isBusy();
    // A disabled control loses the keyboard focus to the next one; a buyer
    // who pressed Enter gets it back when the order did not lead elsewhere.
    QWidget *const controls[] = {ui->comboBox, ui->lineEdit, ui->pushButton};
    if (busy && !mFocusBeforeOrder
        && std::find(std::begin(controls), std::end(controls), focusWidget()) != std::end(controls))
        mFocusBeforeOrder = focusWidget();
    // A disabled control hands the focus on to the next one, "联系客服",
    // which a screen reader would announce on the way to the payment panel.
    if (busy && mFocusBeforeOrder && mFocusBeforeOrder->hasFocus())
        mFocusBeforeOrder->clearFocus();
    ui->pushButton->setEnabled(
        mCheckout->catalogueState() == Checkout::CatalogueState::Shown && !busy);
    ui->pushButton->setText(busy ? kPlacingText : kBuyText);
    ui->comboBox->setEnabled(!busy);
    ui->lineEdit->setEnabled(!busy);
    if (busy) {
        setCursor(Qt::BusyCursor);
        return;
    }
    unsetCursor();
    // The order ends before its payment panel shows: a control given the
    // focus now would hand it on to "联系客服" when the ordering area goes.
    if (mFocusBeforeOrder && !mCheckout->isPaymentOpen() && ui->groupBox_index->isVisible()
        && isActiveWindow())
        mFocusBeforeOrder->setFocus();
    mFocusBeforeOrder.clear();
}

void MainWindow::on_pushButton_clicked()
{
    mCheckout->buy();
}

// The method is the one the panel marks already: WeChat Pay for a new order,
// the buyer's choice for a code asked for.
void MainWindow::showPayment(const std::optional<OrderInfo> &info, ShopApi::PriceType,
    const std::optional<QString> &qrText)
{
    ui->groupBox_index->hide();
    ui->groupBox_order->show();

    if (!mOrderForm) {
        mOrderForm = new OrderForm;
        auto *layout = new QVBoxLayout;
        ui->groupBox_order->setLayout(layout);
        layout->addWidget(mOrderForm);
        connect(mOrderForm, &OrderForm::backPressed, mCheckout, &Checkout::goBack);
        connect(mOrderForm, &OrderForm::paymentMethodChosen, mCheckout,
            &Checkout::choosePaymentMethod);
    }
    // An order for an edition the catalogue does not list leaves the texts
    // empty, not those of an earlier order.
    mOrderForm->setOrderInfo(info.value_or(OrderInfo()));
    if (qrText)
        showQrCode(*qrText);
}

void MainWindow::showQrCode(const QString &qrText)
{
    if (!mOrderForm)
        return;
    const QImage qrCode = ShopApi::decodeQr(qrText);
    if (qrCode.isNull() && !qrText.isEmpty()) {
        qCWarning(lcUi) << "QR code not shown: not a picture of at most" << ShopApi::kMaxQrSide
                        << "x" << ShopApi::kMaxQrSide << "pixels";
    }
    mOrderForm->setQrCode(QPixmap::fromImage(qrCode));
}

void MainWindow::closePayment()
{
    // Paid (no order held any more), the focus would go from the closing
    // panel to the edition box and be announced before the payment is: the
    // order history takes it. Back, the edition box is where the buyer goes.
    QWidget *focus = focusWidget();
    if (mCheckout->purchase().orderNo().isEmpty() && focus && mOrderForm
        && mOrderForm->isAncestorOf(focus))
        focus->clearFocus();
    ui->groupBox_index->show();
    ui->groupBox_order->hide();
}

void MainWindow::showDetailForm()
{
    if (!mDetailForm) {
        mDetailForm = new detailform;
        mDetailForm->setWindowTitle(QStringLiteral("订单详情"));
        mDetailForm->setChatUrl(mChatUrl);
        connect(mDetailForm, &detailform::searchRequested, mCheckout, &Checkout::searchOrders);
    }
    mDetailForm->show();
}

void MainWindow::on_btn_order_clicked()
{
    showDetailForm();
}

void MainWindow::showOrderList(const QList<ShopApi::OrderRow> &rows, const QString &paidOrderNo)
{
    if (mDetailForm)
        mDetailForm->resetTable();
    if (rows.isEmpty())
        return;
    showDetailForm();
    mDetailForm->addOrderRows(rows);
    mDetailForm->showOrder(paidOrderNo);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (!mCheckout->offersCouponOnClose()) {
        event->accept();
        return;
    }

    CustomMessageBox box(this);
    box.setWindowTitle(QStringLiteral("Plantrix"));
    box.setWindowIcon(QIcon(QStringLiteral(":/image/logo.png")));
    box.setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    Checkout::ClosingAnswer answer = Checkout::ClosingAnswer::Dismissed;
    switch (box.ask()) {
    case CustomMessageBox::Answer::Accepted:
        answer = Checkout::ClosingAnswer::Accepted;
        break;
    case CustomMessageBox::Answer::Declined:
        answer = Checkout::ClosingAnswer::Declined;
        break;
    case CustomMessageBox::Answer::Dismissed:
        break;
    }
    event->setAccepted(mCheckout->answerClosingOffer(answer));
}
