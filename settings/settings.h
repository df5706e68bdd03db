#pragma once

#include <QString>

// The two addresses the program talks to. Each is baked into the build as a
// CMake cache value and can be overridden at run time by the environment
// variable of the same name. main() reads them and hands them in: the shop's
// address to ShopClient, the chat page's to the main window; the network code
// and the windows read no settings.
namespace Settings {

inline constexpr char kShopBaseUrlKey[] = "PLANTRIX_SHOP_BASE_URL";
inline constexpr char kChatUrlKey[] = "PLANTRIX_CHAT_URL";

QString shopBaseUrl();
QString chatUrl();

} // namespace Settings
