#pragma once

#include <QPixmap>
#include <QStringList>
#include <QWidget>

class QPushButton;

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

    // Edition, installation note and price text, in this order.
    void setOrderInfo(const QStringList &info);
    void setQrCode(QPixmap qrCode);

    QPushButton *returnButton();
    QPushButton *alipayButton();
    QPushButton *wxpayButton();

private:
    Ui::OrderForm *ui;
};
