#pragma once

#include <QString>

// The two addresses the program talks to. Each is baked into the build as a
// CMake cache value and can be overridden at run time by the environment
// variable of the same name. The shop's address is handed to ShopClient by the
// main window; the network code itself reads no settings.
namespace Settings {

inline constexpr char kShopBaseUrlKey[] = "PLANTRIX_SHOP_BASE_URL";
inline constexpr char kChatUrlKey[] = "PLANTRIX_CHAT_URL";

QString shopBaseUrl();
QString chatUrl();

} // namespace Settings
