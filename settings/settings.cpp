/*
 * Picks each address from the environment or else the build's default, and names the application
 * from the header's constants.
 */
#include "settings/settings.h"

#include <QCoreApplication>

#include "buildsettings.h"

namespace {

QString valueOf(const char *key, const char *builtIn)
{
    // A variable set to an empty string counts as unset, so it cannot blank out the built-in
    // address.
    const QString fromEnvironment = qEnvironmentVariable(key);
    return fromEnvironment.isEmpty() ? QString::fromUtf8(builtIn) : fromEnvironment;
}

} // namespace

namespace Settings {

QString shopBaseUrl()
{
    return valueOf(kShopBaseUrlKey, PLANTRIX_DEFAULT_SHOP_BASE_URL);
}

QString chatUrl()
{
    return valueOf(kChatUrlKey, PLANTRIX_DEFAULT_CHAT_URL);
}

void setApplicationNames()
{
    QCoreApplication::setOrganizationName(QString::fromLatin1(kOrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
}

} // namespace Settings
