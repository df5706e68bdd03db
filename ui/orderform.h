#pragma once

#include <QPixmap>
#include <QWidget>

#include "checkout/checkout.h"
#include "net/shopapi.h"

class QButtonGroup;
class QShowEvent;
struct OrderInfo;

namespace Ui {
class OrderForm;
}

// Payment panel shown in the main window's payment area: edition, note,
// amount, the QR code of the chosen payment service and the buttons to
// switch service or go back. It draws what the checkout's PaymentView says
// and keeps nothing of the order: a press on a method only asks for it.
class OrderForm : public QWidget
{
    Q_OBJECT

public:
    explicit OrderForm(QWidget *parent = nullptr);
    ~OrderForm() override;

    // Draws `view`: the texts, the code, the method marked (outlined and
    // checked, so that a screen reader hears which one is on) and what the
    // code and the methods are called.
    void showPayment(const Checkout::PaymentView &view);

    // The parts showPayment draws with, for a panel without a checkout.
    void setOrderInfo(const OrderInfo &info);
    void setQrCode(QPixmap qrCode);

signals:
    // The buyer pressed "返回重选".
    void backPressed();
    // The buyer asked for a payment method. Nothing changes on the panel
    // until the checkout says so: its code may still be on its way.
    void paymentMethodChosen(ShopApi::PriceType method);

protected:
    // The panel appears in place of the ordering area: the keyboard goes
    // with it, to the payment method on.
    void showEvent(QShowEvent *event) override;

private:
    // The method the buttons' outlines mark now.
    ShopApi::PriceType markedMethod() const;
    void markPaymentMethod(ShopApi::PriceType method);
    // Names the QR code for the service it is of and what it charges.
    void nameQrCode(const Checkout::PaymentView &view, bool hasQrCode);

    Ui::OrderForm *ui;
    QButtonGroup *mMethods;
    // The code drawn, so that drawing the same view again decodes nothing.
    QString mQrText;
};
