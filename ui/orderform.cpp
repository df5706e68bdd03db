#include "orderform.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include "pictures.h"
#include "ui_orderform.h"

OrderForm::OrderForm(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::OrderForm)
{
    ui->setupUi(this);

    // Edition and price come from the shop server: shown as they are, never
    // read as rich text.
    for (QLabel *label : {ui->lbl_version, ui->lbl_Instructions, ui->lbl_price})
        label->setTextFormat(Qt::PlainText);

    ui->label_style->setStyleSheet("font:10px;color:#9E9D9C;");
    ui->lbl_price->setStyleSheet("color:red;");
    // clang-format off
    ui->btn_alipay->setStyleSheet("QPushButton{background-color:white; color:black; border-radius:10px; height:40px;padding-left:15px; padding-right:15px;}QPushButton:hover{background-color:white;}QPushButton:pressed{background-color:white;}");
    ui->btn_wxpay->setStyleSheet("QPushButton{background-color:white; color:black; border-radius:5px;border: 1px solid #0D63F7; height:40px;padding-left:15px; padding-right:15px;}QPushButton:hover{background-color:white;}QPushButton:pressed{background-color:white;}");
    // clang-format on
    ui->btn_wxpay->setIcon(QIcon(":/image/wx.jpg"));
    ui->btn_alipay->setIcon(QIcon(":/image/ali.jpg"));
}

OrderForm::~OrderForm()
{
    delete ui;
}

void OrderForm::setOrderInfo(const QStringList &info)
{
    ui->lbl_version->setText(info.value(0));
    ui->lbl_Instructions->setText(info.value(1));
    ui->lbl_price->setText(info.value(2));
}

void OrderForm::setQrCode(QPixmap qrCode)
{
    // Undecodable data arrives as a null pixmap; it empties the label.
    ui->lbl_qrcode->setPixmap(Pictures::fitted(qrCode, QSize(140, 140)));
    ui->lbl_qrcode->setFixedSize(146, 146);
}

QPushButton *OrderForm::returnButton()
{
    return ui->btn_return;
}

QPushButton *OrderForm::alipayButton()
{
    return ui->btn_alipay;
}

QPushButton *OrderForm::wxpayButton()
{
    return ui->btn_wxpay;
}
