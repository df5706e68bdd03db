#pragma once

#include <QPixmap>
#include <QWidget>

#include "net/shopapi.h"

class QPushButton;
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
    // Outlines the button of the payment method chosen, and not the other.
    void markPaymentMethod(ShopApi::PriceType method);
    void setQrCode(QPixmap qrCode);

    QPushButton *returnButton();
    QPushButton *alipayButton();
    QPushButton *wxpayButton();

private:
    Ui::OrderForm *ui;
};
