/*
 * Passes an address to the desktop only once its parsed form has a host and a web scheme.
 */
#include "ui/weblinks.h"

#include <QDebug>
#include <QDesktopServices>
#include <QUrl>

#include "ui/logging.h"

namespace WebLinks {

bool isWebAddress(const QString &address)
{
    const QUrl url(address, QUrl::TolerantMode);
    // Text without a scheme, such as "example.com/a", parses as a bare path and fails on the empty
    // host.
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme();
    return scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) == 0
        || scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

bool openWebAddress(const QString &address)
{
    if (!isWebAddress(address)) {
        qCWarning(lcUi).noquote() << "not a web address, not opened:" << address;
        return false;
    }
    // Same parsing mode as the check, so the URL opened is the one tested.
    return QDesktopServices::openUrl(QUrl(address, QUrl::TolerantMode));
}

} // namespace WebLinks
