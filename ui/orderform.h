#pragma once

#include <QPixmap>
#include <QWidget>

#include "net/shopapi.h"

class QButtonGroup;
class QShowEvent;
struct OrderInfo;

namespace Ui {
class OrderForm;
}

// Payment panel shown in the main window's payment area: edition, note,
// amount, the QR code of the chosen payment service and the buttons to
// switch service or go back.
class OrderForm : public QWidget
{
    Q_OBJECT

public:
    explicit OrderForm(QWidget *parent = nullptr);
    ~OrderForm() override;

    void setOrderInfo(const OrderInfo &info);
    // Outlines the button of the payment method chosen, and not the other,
    // and checks it: a screen reader hears which one is on.
    void markPaymentMethod(ShopApi::PriceType method);
    void setQrCode(QPixmap qrCode);

signals:
    // The buyer pressed "返回重选".
    void backPressed();
    // The buyer chose a payment method; the panel marks it at once.
    void paymentMethodChosen(ShopApi::PriceType method);

protected:
    // The panel appears in place of the ordering area: the keyboard goes
    // with it, to the payment method on.
    void showEvent(QShowEvent *event) override;

private:
    // Names the QR code for the service it is of and what it charges.
    void nameQrCode();

    Ui::OrderForm *ui;
    QButtonGroup *mMethods;
    QString mEdition;
    QString mAmount;
    bool mHasQrCode = false;
};
