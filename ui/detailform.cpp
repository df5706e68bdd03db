#include "ui/detailform.h"

#include <algorithm>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QTableWidgetItem>
#include <QVBoxLayout>

#include "ui/accessibility.h"
#include "ui/keyboard.h"
#include "ui/purchasetexts.h"
#include "ui/weblinks.h"
#include "ui_detailform.h"

namespace {

// The download address is not shown: its column holds the buttons.
constexpr int kActionColumn = 6;
static_assert(ShopApi::kOrderFields[kActionColumn].member == &ShopApi::OrderRow::annexUrl);

// A long order list goes into the table in slices, with the event loop
// running in between. Each slice changes the row count once: the view lays
// out every cell widget it holds on such a change, so adding row by row would
// cost time quadratic in the length of the list.
constexpr int kFirstSliceRows = 50;
constexpr qint64 kSliceNs = 20 * qint64(1000 * 1000);

// The column whose cell is current when an order is shown: its state.
constexpr int kStateColumn = 5;
static_assert(ShopApi::kOrderFields[kStateColumn].member == &ShopApi::OrderRow::orderState);
// What a paid order is said to be: its edition and amount.
constexpr int kEditionColumn = 2;
static_assert(ShopApi::kOrderFields[kEditionColumn].member == &ShopApi::OrderRow::goodsName);
constexpr int kAmountColumn = 4;
static_assert(ShopApi::kOrderFields[kAmountColumn].member == &ShopApi::OrderRow::totalPrice);

// Each row's buttons know their row, for the keyboard to find them.
const char *const kRowProperty = "orderRow";

QPushButton *rowButton(QTableWidget *table, int row, const char *name)
{
    QWidget *actions = table->cellWidget(row, kActionColumn);
    return actions ? actions->findChild<QPushButton *>(QLatin1String(name)) : nullptr;
}

// The table's keys for its rows' actions. Enter on a row downloads its
// order; Tab leaves a row for its buttons, the next stops of the Tab chain,
// rather than for the first row's. A row's button that takes the focus makes
// its cell current and scrolls it into view, so that the arrows go on from
// there and the focused button is never out of sight.
class RowKeys : public QObject
{
public:
    explicit RowKeys(QTableWidget *table)
        : QObject(table)
        , mTable(table)
    { }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == mTable && event->type() == QEvent::KeyPress)
            return tableKey(static_cast<QKeyEvent *>(event));
        if (watched == mTable && event->type() == QEvent::FocusIn) {
            // After the focus event for the table as a whole, which comes
            // once this one is handled.
            QTimer::singleShot(0, mTable, [this] { announceCurrentCell(); });
            return false;
        }
        if (event->type() == QEvent::FocusIn) {
            const QVariant row = watched->property(kRowProperty);
            if (row.isValid()) {
                const QModelIndex cell = mTable->model()->index(row.toInt(), kActionColumn);
                mTable->selectionModel()->setCurrentIndex(cell, QItemSelectionModel::NoUpdate);
                mTable->scrollTo(cell);
            }
        }
        return false;
    }

private:
    // The table reports the cell the arrows move to as focused, but not the
    // current cell when the focus comes into the table (from Tab, or with
    // the window): a screen reader would say "订单列表" and not which order.
    void announceCurrentCell()
    {
        if (!QAccessible::isActive() || !mTable->hasFocus() || !mTable->currentIndex().isValid())
            return;
        QAccessibleInterface *table = QAccessible::queryAccessibleInterface(mTable);
        QAccessibleTableInterface *cells = table ? table->tableInterface() : nullptr;
        if (!cells)
            return;
        QAccessibleInterface *cell = cells->cellAt(mTable->currentRow(), mTable->currentColumn());
        const int child = cell ? table->indexOfChild(cell) : -1;
        if (child < 0)
            return;
        QAccessibleEvent focus(mTable, QAccessible::Focus);
        focus.setChild(child);
        QAccessible::updateAccessibility(&focus);
    }

    bool tableKey(QKeyEvent *key)
    {
        const int row = mTable->currentRow();
        if (row < 0 || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        QPushButton *download = rowButton(mTable, row, "btn_download");
        if (!download)
            return false;
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (!key->isAutoRepeat())
                download->click();
            return true;
        }
        if (key->key() == Qt::Key_Tab) {
            download->setFocus(Qt::TabFocusReason);
            return true;
        }
        return false;
    }

    QTableWidget *mTable;
};

} // namespace

detailform::detailform(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::detailform)
{
    ui->setupUi(this);
    // "返回" hides the history. Once the main window is closed, though, the
    // history is the last window, and hiding it would leave the program
    // running unseen: it is closed then, which ends the program as the
    // title-bar button does. (Closing an already hidden window does not end
    // it on Qt 6, so the choice is made here, before anything is hidden.)
    connect(ui->btn_return, &QPushButton::clicked, this, [this] {
        if (isLastVisibleWindow())
            close();
        else
            hide();
    });

    QTableWidget *table = ui->tableWidget;
    table->verticalHeader()->setDefaultSectionSize(80);
    table->verticalHeader()->setVisible(false);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    for (int column = 0; column < table->columnCount(); ++column)
        table->setColumnWidth(column, 140);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);

    mRowKeys = new RowKeys(table);
    table->installEventFilter(mRowKeys);
    Keyboard::pressOnEnter(ui->lineEdit_Search, ui->btn_Search);
    connect(ui->btn_Search, &QPushButton::clicked, this,
        [this] { emit searchRequested(ui->lineEdit_Search->text()); });
    Accessibility::reportFocusFirst(ui->lineEdit_Search);
    for (QPushButton *button : {ui->btn_return, ui->btn_Search})
        Keyboard::pressOnEnter(button);

    mFillTimer.setSingleShot(true);
    mFillTimer.setInterval(0);
    connect(&mFillTimer, &QTimer::timeout, this, &detailform::addPendingSlice);
}

detailform::~detailform()
{
    delete ui;
}

void detailform::resetTable()
{
    mFillTimer.stop();
    mPendingRows.clear();
    mNextPendingRow = 0;
    mRowNs = 0;
    mOrderToShow.clear();
    // What was said of the list before is not said of the next one.
    ui->tableWidget->setAccessibleName(QStringLiteral("订单列表"));

    ui->tableWidget->clear();
    ui->tableWidget->setHorizontalHeaderLabels({QStringLiteral("订单号"),
        QStringLiteral("激活手机"), QStringLiteral("版本"), QStringLiteral("时间"),
        QStringLiteral("订单金额"), QStringLiteral("订单状态"), QStringLiteral("操作")});
    ui->tableWidget->setRowCount(0);
}

void detailform::addOrderRows(const QList<ShopApi::OrderRow> &rows)
{
    mPendingRows.append(rows);
    if (!mFillTimer.isActive())
        addPendingSlice();
}

int detailform::pendingRowCount() const
{
    return mPendingRows.size() - mNextPendingRow;
}

void detailform::addPendingSlice()
{
    // The event loop's turn between two slices lays out and paints every cell
    // widget in the table, so it grows with the table. A slice works at least
    // as long as the turn before it took: the turns then never cost more than
    // the rows themselves and the whole fill stays linear in the length of
    // the list, while the windows are served between slices.
    int count = qMin(kFirstSliceRows, pendingRowCount());
    if (mRowNs > 0) {
        const qint64 budget = qMax(kSliceNs, mBetweenSlices.nsecsElapsed());
        count = int(qBound(qint64(1), budget / mRowNs, qint64(pendingRowCount())));
    }

    QTableWidget *table = ui->tableWidget;
    const int firstRow = table->rowCount();
    table->setRowCount(firstRow + count);
    QElapsedTimer filling;
    filling.start();
    for (int i = 0; i < count; ++i)
        fillRow(firstRow + i, mPendingRows.at(mNextPendingRow + i));
    mRowNs = qMax<qint64>(1, filling.nsecsElapsed() / count);
    mNextPendingRow += count;

    if (pendingRowCount() > 0) {
        mFillTimer.start();
        mBetweenSlices.start();
        return;
    }
    mPendingRows.clear();
    mNextPendingRow = 0;
}

void detailform::fillRow(int rowIndex, const ShopApi::OrderRow &row)
{
    QTableWidget *table = ui->tableWidget;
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

    connect(download, &QPushButton::clicked, download, [download, address = row.annexUrl] {
        if (WebLinks::openWebAddress(address))
            Accessibility::announce(download, QStringLiteral("已在浏览器中打开下载地址"));
    });
    connect(service, &QPushButton::clicked, service, [this, service] {
        if (WebLinks::openWebAddress(mChatUrl))
            Accessibility::announce(service, QStringLiteral("已在浏览器中打开客服页面"));
    });
    for (QPushButton *button : {download, service}) {
        button->setProperty(kRowProperty, rowIndex);
        button->installEventFilter(mRowKeys);
        Keyboard::pressOnEnter(button);
    }
    table->setCellWidget(rowIndex, kActionColumn, actions);

    if (!mOrderToShow.isEmpty() && row.orderSn == mOrderToShow)
        focusRow(rowIndex);
}

void detailform::showOrder(const QString &orderSn)
{
    if (orderSn.isEmpty())
        return;
    QTableWidget *table = ui->tableWidget;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem *number = table->item(row, 0);
        if (number && number->text() == orderSn) {
            focusRow(row);
            return;
        }
    }
    mOrderToShow = orderSn;
}

void detailform::focusRow(int rowIndex)
{
    mOrderToShow.clear();
    QTableWidget *table = ui->tableWidget;
    // The order just paid: a screen reader names the table before the row
    // that has the focus, so the list's name says first, in one breath with
    // the row, that the payment went through.
    table->setAccessibleName(paidText(rowIndex) + QStringLiteral("。订单列表"));
    table->setFocus(Qt::OtherFocusReason);
    table->setCurrentCell(rowIndex, kStateColumn);
    table->scrollTo(table->currentIndex());
    if (!isActiveWindow()) {
        raise();
        activateWindow();
    }
}

QString detailform::paidText(int rowIndex) const
{
    const auto cell = [this, rowIndex](int column) {
        const QTableWidgetItem *item = ui->tableWidget->item(rowIndex, column);
        return item ? item->text() : QString();
    };
    QString text = QStringLiteral("支付成功");
    const QString edition = cell(kEditionColumn);
    const QString amount = cell(kAmountColumn);
    if (!edition.isEmpty())
        text += QStringLiteral("：") + edition;
    if (!amount.isEmpty())
        text += (edition.isEmpty() ? QStringLiteral("：") : QStringLiteral("，"))
            + yuanAmountText(amount);
    return text;
}

bool detailform::isLastVisibleWindow() const
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::none_of(windows.cbegin(), windows.cend(), [this](const QWidget *window) {
        return window != this && window->isVisible() && window->testAttribute(Qt::WA_QuitOnClose);
    });
}

void detailform::clearSearch()
{
    ui->lineEdit_Search->setText(QString());
}
