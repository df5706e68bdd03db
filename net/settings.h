#pragma once

#include <QString>

// The two addresses the program talks to. Each is baked into the build as a
// CMake cache value and can be overridden at run time by the environment
// variable of the same name.
namespace Settings {

inline constexpr char kShopBaseUrlKey[] = "PLANTRIX_SHOP_BASE_URL";
inline constexpr char kChatUrlKey[] = "PLANTRIX_CHAT_URL";

// Time a single shop request may take before it is given up (Qt's default
// transfer time-out, 30 s).
inline constexpr int kTransferTimeoutMs = 30000;
// That time-out restarts with every byte that arrives; whatever the server
// sends, a request is given up this long after it went out.
inline constexpr int kRequestDeadlineMs = 60000;
// Largest answer body read. The biggest real answer, a payment with its QR
// image, is a few KiB; a larger body fails the request unread.
inline constexpr qint64 kMaxAnswerBytes = 4 * 1024 * 1024;

QString shopBaseUrl();
QString chatUrl();

} // namespace Settings
