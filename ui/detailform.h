#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QTimer>
#include <QWidget>

#include "net/shopapi.h"

namespace Ui {
class detailform;
}

// Order history window: a search row above a table with one row per order
// and, in the last column, the download and customer-service buttons.
class detailform : public QWidget
{
    Q_OBJECT

public:
    explicit detailform(QWidget *parent = nullptr);
    ~detailform() override;

    // Empties the table; rows of an earlier addOrderRows still waiting to
    // be added are dropped.
    void resetTable();
    // Appends the rows in order. A short list is added at once; a long one a
    // slice at a time from the event loop, so that the windows stay
    // responsive while it fills.
    void addOrderRows(const QList<ShopApi::OrderRow> &rows);
    // Rows handed to addOrderRows and not in the table yet.
    int pendingRowCount() const;
    // Makes the row of order `orderSn` current and gives it the keyboard,
    // in the window brought to the front: after a payment the buyer hears
    // the new order's state first. A row still waiting to be added gets it
    // when it comes; an order that is not in the list changes nothing.
    void showOrder(const QString &orderSn);
    void clearSearch();
    // The address "联系客服" opens on every row.
    void setChatUrl(const QString &address) { mChatUrl = address; }

signals:
    // "搜索" with the text of the search field as typed.
    void searchRequested(const QString &text);

private:
    // No other window that keeps the program running is on the screen.
    bool isLastVisibleWindow() const;
    void addPendingSlice();
    void fillRow(int rowIndex, const ShopApi::OrderRow &row);
    void focusRow(int rowIndex);
    // "支付成功" with the edition and amount of row `rowIndex`.
    QString paidText(int rowIndex) const;

    Ui::detailform *ui;
    QList<ShopApi::OrderRow> mPendingRows;
    int mNextPendingRow = 0;
    qint64 mRowNs = 0;
    QElapsedTimer mBetweenSlices;
    QTimer mFillTimer;
    // The table's keys for its rows, watching the table and every row's buttons.
    QObject *mRowKeys = nullptr;
    QString mOrderToShow;
    QString mChatUrl;
};
