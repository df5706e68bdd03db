#include "ui/custommessagebox.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QDebug>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QSpacerItem>

#include "net/shopapi.h"

CustomMessageBox::CustomMessageBox(QWidget *parent)
    : QMessageBox(parent)
{
    setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    setDefaultButton(QMessageBox::No);

    QAbstractButton *yesButton = button(QMessageBox::Yes);
    QAbstractButton *noButton = button(QMessageBox::No);
    yesButton->setText(QStringLiteral("确定"));
    noButton->setText(QStringLiteral("取消"));

    // The label's name and the grid below are QMessageBox's own make-up, not
    // its API (docs/qt-internals.md); the window tests notice a change.
    const QList<QWidget *> childWidgets
        = findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget *child : childWidgets) {
        // One "widgetName:" line per child: support tooling reads the box's
        // make-up from them when a buyer reports the offer looking wrong.
        qDebug().noquote() << "widgetName:" << child->objectName();
        if (child->objectName() != QLatin1String("qt_msgbox_label"))
            continue;
        if (auto *label = qobject_cast<QLabel *>(child)) {
            // clang-format off
            label->setText(QStringLiteral("<p style='line-height: 40px; font-size:14px;'>恭喜您获得<span style='color:red; font-weight:bold;'>【%1元优惠券】</span><br>是否使用优惠券继续购买？</p>")
                .arg(QString::number(double(ShopApi::kCoupon.amount), 'f', 2)));
            label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
            label->setStyleSheet("margin-top:20px;margin-bottom:50px; margin-left:60px;margin-right:60px;");
            // clang-format on
        }
    }

    // clang-format off
    setStyleSheet("QMessageBox {background-color: #f0f0f0;color: red;}QPushButton {background-color: rgb(55, 140, 255);color: white;border: none;padding: 5px 10px;}QPushButton:hover {background-color: rgb(88, 161, 255);}QPushButton:pressed {background-color: rgb(49, 122, 227);}");
    // clang-format on

    yesButton->setFixedSize(220, 38);
    noButton->setFixedSize(220, 38);

    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(418, 300);

    if (auto *grid = qobject_cast<QGridLayout *>(layout())) {
        auto *buttonRow = new QHBoxLayout;
        buttonRow->addStretch(0);
        buttonRow->addWidget(noButton);
        buttonRow->addItem(new QSpacerItem(40, 10, QSizePolicy::Fixed, QSizePolicy::Fixed));
        buttonRow->addWidget(yesButton);
        buttonRow->addItem(new QSpacerItem(100, 10, QSizePolicy::Fixed, QSizePolicy::Fixed));
        buttonRow->addStretch(0);
        grid->addLayout(buttonRow, grid->rowCount(), 0, 1, grid->columnCount(), Qt::AlignHCenter);

        noButton->setStyleSheet("margin-right:110px;margin-left:10px;margin-bottom:6px;");
        yesButton->setStyleSheet("margin-left:110px;margin-right:10px;margin-bottom:6px;");
    }
}

CustomMessageBox::Answer CustomMessageBox::ask()
{
    const bool yes = exec() == QMessageBox::Yes;
    if (closedByCloseButton)
        return Answer::Dismissed;
    return yes ? Answer::Accepted : Answer::Declined;
}

void CustomMessageBox::closeEvent(QCloseEvent *event)
{
    qDebug().noquote() << "QMessageBox closed by the close button!";
    closedByCloseButton = true;
    QMessageBox::closeEvent(event);
}

void CustomMessageBox::showEvent(QShowEvent *event)
{
    QMessageBox::showEvent(event);
    // Moving the buttons into their own row, and any later change of the
    // window flags, takes the focus off "取消"; the first button would then
    // take it and answer Enter. Enter must answer the default button.
    if (QPushButton *button = defaultButton())
        button->setFocus();
}
