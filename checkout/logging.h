#pragma once

#include <QLoggingCategory>

// Diagnostics of the purchase beyond the fixed lines that support tooling
// matches ("获取订单号状态:", "mOrderNo:", "aaa"): presses set aside,
// requests cancelled or given up, late answers ignored, orders not placed
// again. Warnings are failures; debug lines say what was decided.
// QT_LOGGING_RULES turns them on and off, e.g. "plantrix.checkout.debug=false".
inline const QLoggingCategory &lcCheckout()
{
    static const QLoggingCategory category("plantrix.checkout");
    return category;
}
