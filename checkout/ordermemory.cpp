/*
 * Keeps orders in a hash for the object's lifetime; recalling them leaves them stored.
 */
#include "checkout/ordermemory.h"

#include <algorithm>

QList<RememberedOrder> InMemoryOrderMemory::recall()
{
    QList<RememberedOrder> orders = mOrders.values();
    // A hash has no useful order, so oldest first needs this sort.
    std::sort(orders.begin(), orders.end(),
        [](const RememberedOrder &a, const RememberedOrder &b) { return a.placedAt < b.placedAt; });
    return orders;
}

void InMemoryOrderMemory::remember(const RememberedOrder &order)
{
    mOrders.insert(order.orderSn, order);
}

void InMemoryOrderMemory::forget(const QString &orderSn)
{
    mOrders.remove(orderSn);
}
