#pragma once

#include <string>
#include <string_view>

#include "orderstore.h"

// The few web pages the sandbox serves to a browser or a phone. Every value
// placed into a page goes through escapeHtml.
namespace pages {

std::string escapeHtml(std::string_view text);

// "微信支付" or "支付宝"
std::string payTypeName(PayType type);

// The order with its "确认支付" button (a form that posts to the same address).
std::string payForm(const Order &order, PayType shownType);
// The answer to the button: the order is paid.
std::string paid(const Order &order);
std::string withdrawn(const Order &order);
std::string unknownOrder();
std::string chat();
std::string notFound();

// The small file behind an order's download address.
std::string downloadFile(const Order &order);

} // namespace pages
