#include "net/systemproxy.h"

#include <QHostAddress>

bool SystemProxyFactory::isLoopbackHost(const QString &host)
{
    QString name = host.toLower();
    // A fully qualified name may end in a dot.
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    if (name == QLatin1String("localhost") || name.endsWith(QLatin1String(".localhost")))
        return true;
    QHostAddress address;
    // QUrl::host() gives an IPv6 address without its brackets.
    if (!address.setAddress(name))
        return false;
    if (address.isLoopback())
        return true;
    // ::ffff:127.x.y.z
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 && QHostAddress(v4).isLoopback();
}

QList<QNetworkProxy> SystemProxyFactory::queryProxy(const QNetworkProxyQuery &query)
{
    const QString host = query.peerHostName().isEmpty() ? query.url().host() : query.peerHostName();
    if (isLoopbackHost(host))
        return {QNetworkProxy(QNetworkProxy::NoProxy)};
    QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(query);
    // The system's answer ends in a direct connection only when it says so:
    // a buyer whose proxy is down is told, not sent round it.
    if (proxies.isEmpty())
        proxies << QNetworkProxy(QNetworkProxy::NoProxy);
    return proxies;
}

namespace SystemProxy {

void install()
{
    QNetworkProxyFactory::setApplicationProxyFactory(new SystemProxyFactory);
}

} // namespace SystemProxy
