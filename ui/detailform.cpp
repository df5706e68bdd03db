#include "ui/detailform.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTableWidgetItem>
#include <QVBoxLayout>

#include "app/settings.h"
#include "ui/weblinks.h"
#include "ui_detailform.h"

namespace {

// The download address is not shown: its column holds the buttons.
constexpr int kActionColumn = 6;
static_assert(ShopApi::kOrderFields[kActionColumn].member == &ShopApi::OrderRow::annexUrl);

} // namespace

detailform::detailform(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::detailform)
{
    ui->setupUi(this);
    connect(ui->btn_return, &QPushButton::clicked, this, &QWidget::hide);

    QTableWidget *table = ui->tableWidget;
    table->verticalHeader()->setDefaultSectionSize(80);
    table->verticalHeader()->setVisible(false);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    for (int column = 0; column < table->columnCount(); ++column)
        table->setColumnWidth(column, 140);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
}

detailform::~detailform()
{
    delete ui;
}

void detailform::resetTable()
{
    ui->tableWidget->clear();
    ui->tableWidget->setHorizontalHeaderLabels({QStringLiteral("订单号"),
        QStringLiteral("激活手机"), QStringLiteral("版本"), QStringLiteral("时间"),
        QStringLiteral("订单金额"), QStringLiteral("订单状态"), QStringLiteral("操作")});
    ui->tableWidget->setRowCount(0);
}

void detailform::addOrderRow(const ShopApi::OrderRow &row)
{
    QTableWidget *table = ui->tableWidget;
    const int rowIndex = table->rowCount();
    table->setRowCount(rowIndex + 1);

    for (int column = 0; column < kActionColumn; ++column) {
        const QString &text = row.*ShopApi::kOrderFields[column].member;
        table->setItem(rowIndex, column, new QTableWidgetItem(text));
    }

    auto *actions = new QWidget;
    auto *layout = new QVBoxLayout(actions);
    auto *download = new QPushButton(QStringLiteral("下载"));
    download->setObjectName("btn_download");
    auto *service = new QPushButton(QStringLiteral("联系客服"));
    service->setObjectName("btn_service");
    layout->addWidget(download);
    layout->addWidget(service);

    connect(download, &QPushButton::clicked, download,
        [address = row.annexUrl] { WebLinks::openWebAddress(address); });
    connect(service, &QPushButton::clicked, service,
        [] { WebLinks::openWebAddress(Settings::chatUrl()); });
    table->setCellWidget(rowIndex, kActionColumn, actions);
}

QString detailform::searchText() const
{
    return ui->lineEdit_Search->text();
}

QPushButton *detailform::searchButton()
{
    return ui->btn_Search;
}

QPushButton *detailform::returnButton()
{
    return ui->btn_return;
}

void detailform::clearSearch()
{
    ui->lineEdit_Search->setText(QString());
}
