#pragma once

#include <QNetworkProxyFactory>

// The buyer's proxy, as the system sets it: on Windows the Internet Options
// (WinHTTP's view of them, PAC and auto-detection included), on Linux the
// https_proxy / http_proxy / no_proxy variables. Loopback is never proxied:
// a loopback address, "localhost" and any name under ".localhost" (RFC 6761)
// go direct, whatever the system's answer would be; a proxy elsewhere cannot
// reach this machine's loopback. Names are not resolved to find out whether
// they are loopback: the query runs in Qt's HTTP thread, and behind a proxy
// the buyer's machine often cannot resolve outside names at all.
class SystemProxyFactory : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override;

    // True for the hosts that are never proxied.
    static bool isLoopbackHost(const QString &host);
};

namespace SystemProxy {
// Makes SystemProxyFactory the application's proxy factory. Call it before
// the first request (Qt takes ownership of the factory).
void install();
} // namespace SystemProxy
