#include "ui/orderform.h"

#include <QButtonGroup>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>

#include <utility>

#include "ui/accessibility.h"
#include "ui/keyboard.h"
#include "ui/logging.h"
#include "ui/purchasetexts.h"
#include "ui/pictures.h"
#include "ui_orderform.h"

namespace {

const QString kMarkedBorder = QStringLiteral("QPushButton{border: 1px solid #0D63F7;}");
const QString kUnmarkedBorder = QStringLiteral("QPushButton{border: 0px solid #0D63F7;}");

// Appends the mark in place of the one the previous press appended, so that
// a sheet stays as long as after the first press however often it is pressed.
void appendStyleSheet(QWidget *widget, const QString &rule)
{
    QString sheet = widget->styleSheet();
    for (const QString &mark : {kMarkedBorder, kUnmarkedBorder}) {
        if (sheet.endsWith(mark)) {
            sheet.chop(mark.size());
            break;
        }
    }
    widget->setStyleSheet(sheet + rule);
}

} // namespace

OrderForm::OrderForm(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::OrderForm)
    , mMethods(new QButtonGroup(this))
{
    ui->setupUi(this);

    // Edition and price come from the shop server: shown as they are, never
    // read as rich text. The form's texts in them and in the code's place
    // are placeholders for the designer: nothing is shown until there is
    // an order to show.
    for (QLabel *label : {ui->lbl_version, ui->lbl_Instructions, ui->lbl_price, ui->lbl_qrcode}) {
        label->setTextFormat(Qt::PlainText);
        label->clear();
    }

    ui->label_style->setStyleSheet("font:10px;color:#9E9D9C;");
    ui->lbl_price->setStyleSheet("color:red;");
    // clang-format off
    ui->btn_alipay->setStyleSheet("QPushButton{background-color:white; color:black; border-radius:10px; height:40px;padding-left:15px; padding-right:15px;}QPushButton:hover{background-color:white;}QPushButton:pressed{background-color:white;}");
    ui->btn_wxpay->setStyleSheet("QPushButton{background-color:white; color:black; border-radius:5px;border: 1px solid #0D63F7; height:40px;padding-left:15px; padding-right:15px;}QPushButton:hover{background-color:white;}QPushButton:pressed{background-color:white;}");
    // clang-format on
    ui->btn_wxpay->setIcon(QIcon(QStringLiteral(":/image/wx.jpg")));
    ui->btn_alipay->setIcon(QIcon(QStringLiteral(":/image/ali.jpg")));

    // The two services are one choice: checkable in one exclusive group, so
    // that the one outlined is also the one reported as on.
    for (QPushButton *method : {ui->btn_wxpay, ui->btn_alipay}) {
        method->setCheckable(true);
        mMethods->addButton(method);
    }
    ui->btn_wxpay->setChecked(true);
    // For a screen reader, too, they are one choice of two.
    Accessibility::makeChoiceGroup(
        this, QStringLiteral("支付方式"), {ui->btn_wxpay, ui->btn_alipay});
    for (QPushButton *button : {ui->btn_wxpay, ui->btn_alipay, ui->btn_return})
        Keyboard::pressOnEnter(button);
    connect(ui->btn_return, &QPushButton::clicked, this, &OrderForm::backPressed);
    const std::pair<QPushButton *, ShopApi::PriceType> methods[]
        = {{ui->btn_wxpay, ShopApi::WxPayType}, {ui->btn_alipay, ShopApi::AliPayType}};
    for (const auto &[button, method] : methods) {
        connect(button, &QPushButton::clicked, this, [this, method = method] {
            // A click checks the button pressed; the mark stays where the
            // code shown is until the checkout moves it.
            (markedMethod() == ShopApi::AliPayType ? ui->btn_alipay : ui->btn_wxpay)
                ->setChecked(true);
            emit paymentMethodChosen(method);
        });
    }
    nameQrCode(Checkout::PaymentView(), false);
}

OrderForm::~OrderForm()
{
    delete ui;
}

void OrderForm::showPayment(const Checkout::PaymentView &view)
{
    // An order for an edition the catalogue does not list leaves the texts
    // empty, not those of an earlier order.
    setOrderInfo(
        view.edition && view.amount ? OrderInfo::of(*view.edition, *view.amount) : OrderInfo());
    if (view.qrText != mQrText || view.qrText.isEmpty()) {
        const QImage qrCode = ShopApi::decodeQr(view.qrText);
        if (qrCode.isNull() && !view.qrText.isEmpty()) {
            qCWarning(lcUi) << "QR code not shown: not a picture of at most" << ShopApi::kMaxQrSide
                            << "x" << ShopApi::kMaxQrSide << "pixels";
        }
        setQrCode(QPixmap::fromImage(qrCode));
        mQrText = view.qrText;
    }
    markPaymentMethod(view.method);
    nameQrCode(view, !ui->lbl_qrcode->pixmap(Qt::ReturnByValue).isNull());
}

void OrderForm::setOrderInfo(const OrderInfo &info)
{
    ui->lbl_version->setText(info.version);
    ui->lbl_Instructions->setText(info.instructions);
    ui->lbl_price->setText(info.price);
}

ShopApi::PriceType OrderForm::markedMethod() const
{
    // WeChat Pay is outlined from the start; later marks are appended.
    return ui->btn_alipay->styleSheet().endsWith(kMarkedBorder) ? ShopApi::AliPayType
                                                                : ShopApi::WxPayType;
}

void OrderForm::markPaymentMethod(ShopApi::PriceType method)
{
    // The mark is a rule appended to each button's style sheet, which keeps
    // the corner radius each was created with; the later rule wins. A mark
    // already there is left as it is.
    const bool alipay = method == ShopApi::AliPayType;
    if (markedMethod() != method) {
        appendStyleSheet(ui->btn_alipay, alipay ? kMarkedBorder : kUnmarkedBorder);
        appendStyleSheet(ui->btn_wxpay, alipay ? kUnmarkedBorder : kMarkedBorder);
    }
    (alipay ? ui->btn_alipay : ui->btn_wxpay)->setChecked(true);
}

void OrderForm::nameQrCode(const Checkout::PaymentView &view, bool hasQrCode)
{
    const QString edition = view.edition ? view.edition->name : QString();
    const QString amount = view.amount ? amountText(*view.amount) : QString();
    setAccessibleDescription(edition.isEmpty() && amount.isEmpty()
            ? QString()
            : edition + QStringLiteral("，应付 ") + amount);

    // Without a picture the place is empty: its name must not promise a code.
    const bool alipay = view.method == ShopApi::AliPayType;
    QString name = !hasQrCode ? QStringLiteral("暂无二维码")
        : alipay              ? QStringLiteral("支付宝二维码")
                              : QStringLiteral("微信支付二维码");
    if (hasQrCode && !amount.isEmpty())
        name += QStringLiteral("，应付 ") + amount;
    ui->lbl_qrcode->setAccessibleName(name);

    // Each payment method says, when it gets the focus, what is being paid
    // and how: the buyer who cannot see the panel learns it there.
    QString order = edition;
    if (!amount.isEmpty())
        order += (order.isEmpty() ? QString() : QStringLiteral("，")) + QStringLiteral("应付 ")
            + amount;
    const QString prefix = order.isEmpty() ? QString() : order + QStringLiteral("，");
    Accessibility::describe(ui->btn_wxpay, prefix + QStringLiteral("请用微信扫描二维码支付"));
    Accessibility::describe(ui->btn_alipay, prefix + QStringLiteral("请用支付宝扫描二维码支付"));
}

void OrderForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A window coming back from the task bar is no new panel: the focus
    // stays where the buyer left it.
    if (!event->spontaneous())
        mMethods->checkedButton()->setFocus(Qt::OtherFocusReason);
}

void OrderForm::setQrCode(QPixmap qrCode)
{
    // Undecodable data arrives as a null pixmap; it empties the label.
    ui->lbl_qrcode->setPixmap(Pictures::fitted(qrCode, QSize(140, 140)));
    ui->lbl_qrcode->setFixedSize(146, 146);
}
