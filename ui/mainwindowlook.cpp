#include "ui/mainwindow.h"

#include <utility>

#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include "ui/accessibility.h"
#include "ui/keyboard.h"
#include "ui/purchasetexts.h"
#include "ui/pictures.h"
#include "ui_mainwindow.h"

// The main window's looks and the names a screen reader hears: what the
// form does not say itself, set once after setupUi. What the window does is
// in mainwindow.cpp.

namespace {

// A button that takes no input is drawn grey in the same shape: without this
// rule the window's blue stays, and the buyer presses a button that does
// nothing.
const QString kDisabledButton
    = QStringLiteral("QPushButton:disabled{background-color:#C9CDD4; color:#F5F6F8;}");

} // namespace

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

    // The background is the largest picture of the window; decoded here, the
    // style sheet below finds it instead of decoding it a second way.
    Pictures::preloadForStyleSheet(QStringLiteral(":/image/back.jpg"));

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

    ui->btn_order->setIcon(Pictures::icon(QStringLiteral(":/image/ordd.png")));
    ui->btn_order->setStyleSheet(QStringLiteral("margin-left:6px;"));
    ui->btn_connect->setIcon(Pictures::icon(QStringLiteral(":/image/conn.png")));
}

// Names and keys for a buyer on the keyboard or with a screen reader; the
// labels' buddies and the Tab order come with the form.
void MainWindow::initAccessibility()
{
    // The note under the field says what the number is for; the star only
    // marks it as a note.
    Accessibility::describe(ui->lineEdit, ui->label_3->text().remove(QLatin1Char('*')));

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
    const QString spoken = edition
        ? edition->name + QStringLiteral("，") + amountText(mCheckout->amountDue(*edition))
        : QString();
    Accessibility::describe(ui->comboBox, spoken);
    if (ui->comboBox->hasFocus() && !spoken.isEmpty())
        Accessibility::announce(ui->comboBox, spoken);
}
