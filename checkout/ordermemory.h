#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

// The order a buyer may have paid without the window seeing it: the program
// was ended, or the computer slept, before a poll noticed the payment. It is
// remembered from the moment a payment answer makes it the order held until
// it is reported paid, replaced or withdrawn, and asked about at the next
// start.
struct RememberedOrder
{
    QString orderSn;
    QString mobile;
    QString edition; // the edition's name as the catalogue gave it
    QDateTime placedAt; // UTC

    bool operator==(const RememberedOrder &other) const
    {
        return orderSn == other.orderSn && mobile == other.mobile && edition == other.edition
            && placedAt == other.placedAt;
    }
};

// Where those orders are kept between runs. A buyer may run the program
// twice at once, so orders are kept by their number, each written on its
// own, and each program *holds* the orders it is waiting for: another
// program does not recall them (and so neither asks about them nor forgets
// them) until the holder lets go, by forgetting the order or by ending,
// however it ends.
class OrderMemory
{
public:
    virtual ~OrderMemory() = default;

    // The remembered orders that no running program holds (this one
    // included), oldest first; this program holds them from now on.
    virtual QList<RememberedOrder> recall() = 0;
    // Remembers `order`, replacing one of the same number, and holds it.
    // Kept at once: a program killed the next moment loses nothing.
    virtual void remember(const RememberedOrder &order) = 0;
    // Forgets the order `orderSn` and lets go of it.
    virtual void forget(const QString &orderSn) = 0;
};

// An OrderMemory that lasts as long as the object: for the tests, and for a
// program that must keep nothing. Every order in it counts as this
// program's own.
class InMemoryOrderMemory : public OrderMemory
{
public:
    QList<RememberedOrder> recall() override;
    void remember(const RememberedOrder &order) override;
    void forget(const QString &orderSn) override;

    // What it holds now, by order number.
    const QHash<QString, RememberedOrder> &orders() const { return mOrders; }

private:
    QHash<QString, RememberedOrder> mOrders;
};
