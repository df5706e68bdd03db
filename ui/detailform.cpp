#include "detailform.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTableWidgetItem>
#include <QVBoxLayout>

#include "net/settings.h"
#include "weblinks.h"
#include "ui_detailform.h"

namespace {

constexpr int kActionColumn = 6;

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

void detailform::addOrderRow(const QStringList &row)
{
    QTableWidget *table = ui->tableWidget;
    const int rowIndex = table->rowCount();
    table->setRowCount(rowIndex + 1);

    // A cell outside the table would not be taken over by it and would leak.
    const int cells = qMin(row.size(), table->columnCount());
    for (int i = 0; i < cells; ++i) {
        if (i != kActionColumn) {
            table->setItem(rowIndex, i, new QTableWidgetItem(row.at(i)));
            continue;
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
            [address = row.at(i)] { WebLinks::openWebAddress(address); });
        connect(service, &QPushButton::clicked, service,
            [] { WebLinks::openWebAddress(Settings::chatUrl()); });
        table->setCellWidget(rowIndex, i, actions);
    }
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
