#include "ui/mainwindow.h"

#include <algorithm>
#include <iterator>

#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/accessibility.h"
#include "ui/custommessagebox.h"
#include "ui/detailform.h"
#include "ui/logging.h"
#include "ui/orderform.h"
#include "ui/purchasetexts.h"
#include "ui/weblinks.h"
#include "ui_mainwindow.h"

namespace {

// Each open warning box is a nested event loop on the stack; a server whose
// failure messages keep changing must not be able to pile them up.
constexpr int kMaxOpenWarnings = 3;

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
    connect(
        ui->comboBox, QOverload<int>::of(&QComboBox::activated), checkout, &Checkout::aboutToOrder);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (now == ui->lineEdit)
            mCheckout->aboutToOrder();
    });

    connect(checkout, &Checkout::catalogueStateChanged, this, &MainWindow::showCatalogueState);
    connect(checkout, &Checkout::catalogueArrived, this, &MainWindow::addEditions);
    connect(checkout, &Checkout::busyChanged, this, &MainWindow::updateOrderingControls);
    connect(checkout, &Checkout::paymentToShow, this, &MainWindow::showPayment);
    connect(
        checkout, &Checkout::paymentViewChanged, this, [this](const Checkout::PaymentView &view) {
            if (mOrderForm)
                mOrderForm->showPayment(view);
        });
    connect(checkout, &Checkout::paymentClosed, this, &MainWindow::closePayment);
    connect(checkout, &Checkout::historyToOpen, this, [this] {
        showDetailForm();
        mDetailForm->clearSearch();
    });
    connect(checkout, &Checkout::orderListArrived, this, &MainWindow::showOrderList);
    connect(checkout, &Checkout::mobileRemembered, this, [this](const QString &mobile) {
        // Ordering again is one press; a number the buyer typed meanwhile
        // stays.
        if (ui->lineEdit->text().isEmpty())
            ui->lineEdit->setText(mobile);
    });
    connect(checkout, &Checkout::mobileRejected, this,
        [this] { showWarning(PurchaseTexts::kHintTitle, PurchaseTexts::kMobileHint); });
    connect(checkout, &Checkout::refused, this, [this](Checkout::Action, const QString &message) {
        showWarning(PurchaseTexts::kWarningTitle, PurchaseTexts::refusalMessage(message));
    });
    connect(checkout, &Checkout::actionFailed, this,
        [this](Checkout::Action action, HttpFailure cause) {
            const QString message = PurchaseTexts::failureMessage(action, cause);
            if (!message.isEmpty())
                showWarning(PurchaseTexts::kNetworkTitle, message);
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

void MainWindow::showPayment(const Checkout::PaymentView &view)
{
    if (!mOrderForm) {
        mOrderForm = new OrderForm;
        auto *layout = new QVBoxLayout;
        ui->groupBox_order->setLayout(layout);
        layout->addWidget(mOrderForm);
        connect(mOrderForm, &OrderForm::backPressed, mCheckout, &Checkout::goBack);
        connect(
            mOrderForm, &OrderForm::paymentMethodChosen, mCheckout, &Checkout::choosePaymentMethod);
    }
    // Drawn before it shows: the keyboard goes to the method marked, and a
    // screen reader hears this order, not what the panel held before.
    mOrderForm->showPayment(view);
    ui->groupBox_index->hide();
    ui->groupBox_order->show();
}

void MainWindow::closePayment(bool paid)
{
    // Paid, the focus would go from the closing
    // panel to the edition box and be announced before the payment is: the
    // order history takes it. Back, the edition box is where the buyer goes.
    QWidget *focus = focusWidget();
    if (paid && focus && mOrderForm && mOrderForm->isAncestorOf(focus))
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
