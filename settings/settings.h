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

// The names under which the program keeps what it stores (StoredOrders):
// HKCU\Software\Vorlane\tavimo on Windows, ~/.config/Vorlane on Linux. The
// application name is the executable's, which Qt would take anyway: the X11
// window class and the name screen readers are given stay as they were.
// The Windows uninstaller (scripts/windows/tavimo.nsi) removes that key by
// these names.
inline constexpr char kOrganizationName[] = "Vorlane";
inline constexpr char kApplicationName[] = "tavimo";

QString shopBaseUrl();
QString chatUrl();
// Gives the application object those names; main() does it once, before
// anything is stored or read.
void setApplicationNames();

} // namespace Settings
