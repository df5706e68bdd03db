#pragma once

#include <QString>
#include <QWidget>

#include "net/shopapi.h"

class QPushButton;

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

    void resetTable();
    void addOrderRow(const ShopApi::OrderRow &row);
    QString searchText() const;
    QPushButton *searchButton();
    QPushButton *returnButton();
    void clearSearch();

private:
    Ui::detailform *ui;
};
