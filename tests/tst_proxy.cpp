// The buyer's proxy (net/systemproxy): the storefront's shop requests go
// through the proxy the system names (https_proxy here, as on a Linux
// desktop), loopback never does, and a proxy that is down is reported.
//
// The proxy is a real one: Debian's squid, started privately on loopback
// (scripts/setup.sh --checks installs it). Loopback is never proxied, so a shop on
// 127.0.0.1 could not show a proxied purchase; the shop is reached by a name
// that is not loopback's, shop.example.com, which only the proxy knows:
// squid's own hosts file points it at 127.0.0.1, where the test shop serves
// the test CA's certificate for that name (TestShop::HttpsWrongHost). This
// machine has no such entry, so a request that reached the shop went through
// the proxy, and squid's access log shows its CONNECT.
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QFile>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include "net/shopapi.h"
#include "net/shopclient.h"
#include "net/systemproxy.h"
#include "support/shopfixture.h"
#include "support/testshop.h"
#include "ui/mainwindow.h"

namespace {

const QString kShopName = QStringLiteral("shop.example.com");

int freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// squid on 127.0.0.1:port() with a hosts file of its own.
class Squid
{
public:
    ~Squid() { stop(); }

    bool start(const QString &hostsLines, int port = 0)
    {
        const QString squid = QStandardPaths::findExecutable(
            QStringLiteral("squid"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
        if (squid.isEmpty() || !dir.isValid())
            return false;
        // Started as root, squid works as the "proxy" user.
        QFile::setPermissions(dir.path(),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther
                | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup);
        proxyPort = port != 0 ? port : freePort();
        const QString d = dir.path();
        write(QStringLiteral("hosts"), hostsLines.toUtf8());
        write(QStringLiteral("squid.conf"),
            QStringLiteral("http_port 127.0.0.1:%1\n"
                           "pid_filename %2/squid.pid\n"
                           "access_log stdio:%2/access.log\n"
                           "cache_log %2/cache.log\n"
                           "cache_store_log none\n"
                           "cache deny all\n"
                           "coredump_dir %2\n"
                           "hosts_file %2/hosts\n"
                           "dns_timeout 5 seconds\n"
                           "netdb_filename none\n"
                           "pinger_enable off\n"
                           "shutdown_lifetime 0 seconds\n"
                           "http_access allow all\n")
                .arg(proxyPort)
                .arg(d)
                .toUtf8());
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(squid, {QStringLiteral("-N"), QStringLiteral("-f"), d + "/squid.conf"});
        if (!process.waitForStarted(60000))
            return false;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 30000 && process.state() == QProcess::Running) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, proxyPort);
            if (probe.waitForConnected(500))
                return true;
            QTest::qWait(200);
        }
        return false;
    }

    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    int port() const { return proxyPort; }

    QStringList connects() const
    {
        QFile log(dir.path() + "/access.log");
        QStringList lines;
        if (log.open(QIODevice::ReadOnly))
            for (const QByteArray &line : log.readAll().split('\n'))
                if (line.contains(" CONNECT "))
                    lines << QString::fromUtf8(line);
        return lines;
    }

private:
    void write(const QString &name, const QByteArray &bytes)
    {
        QFile file(dir.path() + '/' + name);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        file.setPermissions(file.permissions() | QFileDevice::ReadOther);
    }

    QTemporaryDir dir;
    QProcess process;
    int proxyPort = 0;
};

// The proxy variables of a Linux desktop, set for one test and put back.
class ProxyEnvironment
{
public:
    ProxyEnvironment()
    {
        for (const char *name : kNames)
            saved << qMakePair(QByteArray(name), qgetenv(name));
        for (const char *name : kNames)
            qunsetenv(name);
    }
    ~ProxyEnvironment()
    {
        for (const auto &entry : saved)
            if (entry.second.isNull())
                qunsetenv(entry.first.constData());
            else
                qputenv(entry.first.constData(), entry.second);
    }
    void set(const char *name, const QByteArray &value) { qputenv(name, value); }

private:
    static constexpr const char *kNames[] = {"https_proxy", "http_proxy", "all_proxy", "no_proxy",
        "HTTPS_PROXY", "HTTP_PROXY", "ALL_PROXY", "NO_PROXY"};
    QList<QPair<QByteArray, QByteArray>> saved;
};

QList<QNetworkProxy> proxiesFor(const QString &url)
{
    return QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(QUrl(url)));
}

} // namespace

class ProxyTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(TestShop::trustTestCa());
        // As the program does at start.
        SystemProxy::install();
    }

    void loopbackIsNeverProxied_data()
    {
        QTest::addColumn<QString>("host");
        // A name may be written in full, with the root's trailing dot; it is
        // the same host.
        for (const char *host :
            {"127.0.0.1", "127.3.2.1", "127.0.0.1.", "localhost", "LocalHost.", "shop.localhost",
                "shop.localhost.", "Shop.LocalHost.", "[::1]", "[::ffff:127.0.0.1]"})
            QTest::newRow(host) << QString::fromLatin1(host);
    }
    void loopbackIsNeverProxied()
    {
        QFETCH(QString, host);
        ProxyEnvironment environment;
        environment.set("https_proxy", "http://proxy.example.net:3128");
        environment.set("http_proxy", "http://proxy.example.net:3128");
        const QList<QNetworkProxy> proxies
            = proxiesFor("https://" + host + ":8443/api/Index/Index");
        QCOMPARE(proxies.size(), 1);
        QCOMPARE(proxies.first().type(), QNetworkProxy::NoProxy);
    }

    void otherHostsTakeTheSystemsProxy()
    {
        ProxyEnvironment environment;
        environment.set("https_proxy", "http://proxy.example.net:3128");
        QList<QNetworkProxy> proxies = proxiesFor("https://shop.example.com/api/Index/Index");
        QCOMPARE(proxies.first().type(), QNetworkProxy::HttpProxy);
        QCOMPARE(proxies.first().hostName(), QStringLiteral("proxy.example.net"));
        QCOMPARE(proxies.first().port(), quint16(3128));
        // A private address is not loopback. (Qt itself, before any factory,
        // also takes every name starting with "localhost." for local.)
        QCOMPARE(proxiesFor("https://10.0.0.1/api").first().type(), QNetworkProxy::HttpProxy);
        QCOMPARE(proxiesFor("https://shop.localhost.example.com/api").first().type(),
            QNetworkProxy::HttpProxy);
        // The system's exceptions hold.
        environment.set("no_proxy", "shop.example.com");
        QCOMPARE(proxiesFor("https://shop.example.com/api").first().type(), QNetworkProxy::NoProxy);
        // No proxy set: direct.
        qunsetenv("https_proxy");
        qunsetenv("no_proxy");
        QCOMPARE(proxiesFor("https://shop.example.com/api").first().type(), QNetworkProxy::NoProxy);
    }

    // The five requests of a purchase, every one through the proxy.
    void purchaseThroughTheProxy()
    {
        Squid squid;
        if (!squid.start(QStringLiteral("127.0.0.1 %1\n").arg(kShopName)))
            QSKIP("squid did not start (scripts/setup.sh --checks installs Debian's squid)");
        TestShop shop(TestShop::Transport::HttpsWrongHost);
        QVERIFY(shop.isRunning());
        const QString orderSn = QStringLiteral("2026121700001");
        shop.setAnswer(ShopApi::Path::Index,
            ShopAnswer::envelope(200, QString(), fixture::catalogue(fixture::editions())));
        shop.setAnswer(
            ShopApi::Path::LockOrder, ShopAnswer::envelope(10, QStringLiteral("去支付")));
        shop.setAnswer(ShopApi::Path::WxPay,
            ShopAnswer::envelope(200, QString(),
                QJsonObject {
                    {"order_sn", orderSn}, {"erweima", fixture::erweima(fixture::qrPicture())}}));
        shop.setAnswer(
            ShopApi::Path::IsPay, ShopAnswer::envelope(200, QString(), ShopApi::kPaidState));
        shop.setAnswer(ShopApi::Path::OrderList,
            ShopAnswer::envelope(200, QString(), QJsonArray {fixture::orderRow(orderSn)}));

        ProxyEnvironment environment;
        environment.set(
            "https_proxy", QByteArray("http://127.0.0.1:") + QByteArray::number(squid.port()));
        const QString base = QStringLiteral("https://%1:%2/api").arg(kShopName).arg(shop.port());
        ShopClient client(base);
        int failures = 0, refusals = 0;
        connect(&client, &Shop::sent, &client,
            [&client, failed = &failures, refused = &refusals](ShopCall *call) {
                connect(call, &ShopCall::failed, &client, [failed] { ++*failed; });
                connect(call, &ShopCall::refused, &client, [refused] { ++*refused; });
            });
        std::optional<ShopApi::Catalogue> catalogue;
        bool toPay = false;
        std::optional<ShopApi::Payment> payment;
        std::optional<bool> paid;
        std::optional<QList<ShopApi::OrderRow>> orders;

        connect(client.requestCatalogue(), &CatalogueCall::catalogueArrived, &client,
            [&](const std::optional<ShopApi::Catalogue> &received) { catalogue = received; });
        QTRY_VERIFY_WITH_TIMEOUT(catalogue || failures > 0, 20000);
        QVERIFY2(catalogue, "no catalogue through the proxy");
        QVERIFY(catalogue->editions && !catalogue->editions->isEmpty());
        const ShopApi::Edition edition = catalogue->editions->first();
        const QString mobile = QStringLiteral("13800138000");

        connect(client.lockOrder(edition, mobile, false), &ShopCall::goToWxPay, &client,
            [&] { toPay = true; });
        QTRY_VERIFY_WITH_TIMEOUT(toPay || failures > 0, 20000);
        QVERIFY(toPay);

        connect(client.requestWxPay(edition, mobile, false), &PaymentCall::paymentArrived, &client,
            [&](const std::optional<ShopApi::Payment> &received) { payment = received; });
        QTRY_VERIFY_WITH_TIMEOUT(payment || failures > 0, 20000);
        QVERIFY(payment);
        QCOMPARE(payment->orderSn, orderSn);

        connect(client.askIsPaid(orderSn), &PaymentStateCall::stateArrived, &client,
            [&](bool received) { paid = received; });
        QTRY_VERIFY_WITH_TIMEOUT(paid || failures > 0, 20000);
        QCOMPARE(paid, std::optional<bool>(true));

        connect(client.requestOrderList(mobile), &OrderListCall::rowsArrived, &client,
            [&](const QList<ShopApi::OrderRow> &rows) { orders = rows; });
        QTRY_VERIFY_WITH_TIMEOUT(orders || failures > 0, 20000);
        QVERIFY(orders);
        QCOMPARE(orders->size(), 1);

        QCOMPARE(failures, 0);
        QCOMPARE(refusals, 0);
        QCOMPARE(shop.requestCount(), 5);

        // squid logs a tunnel when it closes: the test shop closes every
        // connection after its answer, so each request had a CONNECT.
        const QString tunnel = QStringLiteral(" CONNECT %1:%2 ").arg(kShopName).arg(shop.port());
        QElapsedTimer timer;
        timer.start();
        QStringList connects;
        while (timer.elapsed() < 10000) {
            connects = squid.connects();
            if (connects.size() >= 5)
                break;
            QTest::qWait(100);
        }
        for (const QString &line : qAsConst(connects))
            qInfo().noquote() << "squid:" << line.simplified();
        QVERIFY2(connects.size() >= 5, qPrintable(connects.join('\n')));
        for (const QString &line : qAsConst(connects)) {
            QVERIFY2(line.contains(tunnel), qPrintable(line));
            QVERIFY2(line.contains("/200 "), qPrintable(line));
        }
    }

    // The proxy is down: the request fails and the failure is reported, as
    // any network failure is (the window tells the buyer the shop cannot be
    // reached); nothing goes round the proxy.
    void proxyDownIsReported()
    {
        TestShop shop(TestShop::Transport::HttpsWrongHost);
        shop.setAnswer(ShopApi::Path::Index,
            ShopAnswer::envelope(200, QString(), fixture::catalogue(fixture::editions())));
        ProxyEnvironment environment;
        environment.set(
            "https_proxy", QByteArray("http://127.0.0.1:") + QByteArray::number(freePort()));
        ShopClient client(QStringLiteral("https://%1:%2/api").arg(kShopName).arg(shop.port()));
        std::optional<HttpFailure> failure;
        bool catalogue = false;
        CatalogueCall *call = client.requestCatalogue();
        connect(call, &ShopCall::failed, &client,
            [seen = &failure](HttpFailure kind) { *seen = kind; });
        connect(call, &CatalogueCall::catalogueArrived, &client,
            [arrived = &catalogue] { *arrived = true; });
        QTRY_VERIFY_WITH_TIMEOUT(failure || catalogue, 20000);
        QVERIFY(failure);
        QCOMPARE(*failure, HttpFailure::Network);
        QVERIFY(!catalogue);
        QCOMPARE(shop.requestCount(), 0);
    }

    // The buyer's view of it: with the proxy down the window says the shop
    // cannot be reached and offers nothing to buy; once the proxy is back the
    // catalogue's next retry goes through it, and the editions are offered.
    void windowTellsAndRecoversWhenTheProxyIsBack()
    {
        TestShop shop(TestShop::Transport::HttpsWrongHost);
        shop.setAnswer(ShopApi::Path::Index,
            ShopAnswer::envelope(200, QString(), fixture::catalogue(fixture::editions())));
        const int proxyPort = freePort();
        ProxyEnvironment environment;
        environment.set(
            "https_proxy", QByteArray("http://127.0.0.1:") + QByteArray::number(proxyPort));
        MainWindow window(
            new Checkout(
                new ShopClient(QStringLiteral("https://%1:%2/api").arg(kShopName).arg(shop.port())),
                50),
            QString());
        window.show();
        auto *interview = window.findChild<QLabel *>(QStringLiteral("interview"));
        auto *buy = window.findChild<QPushButton *>(QStringLiteral("pushButton"));
        QVERIFY(interview && buy);
        QTRY_COMPARE_WITH_TIMEOUT(
            interview->text(), QStringLiteral("暂时无法连接到服务器，正在重试，请稍候…"), 20000);
        QVERIFY(!buy->isEnabled());
        QCOMPARE(shop.requestCount(), 0);

        Squid squid;
        if (!squid.start(QStringLiteral("127.0.0.1 %1\n").arg(kShopName), proxyPort))
            QSKIP("squid did not start (scripts/setup.sh --checks installs Debian's squid)");
        QTRY_VERIFY_WITH_TIMEOUT(buy->isEnabled(), 40000);
        QCOMPARE(shop.requestCount(), 1);
    }

    // With a proxy that is down, a shop on loopback is still reached: it is
    // never proxied.
    void loopbackShopGoesDirect()
    {
        TestShop shop(TestShop::Transport::Https);
        shop.setAnswer(ShopApi::Path::Index,
            ShopAnswer::envelope(200, QString(), fixture::catalogue(fixture::editions())));
        ProxyEnvironment environment;
        environment.set(
            "https_proxy", QByteArray("http://127.0.0.1:") + QByteArray::number(freePort()));
        ShopClient client(shop.baseUrl());
        bool catalogue = false, failed = false;
        CatalogueCall *call = client.requestCatalogue();
        connect(call, &CatalogueCall::catalogueArrived, &client,
            [arrived = &catalogue] { *arrived = true; });
        connect(call, &ShopCall::failed, &client, [seen = &failed] { *seen = true; });
        QTRY_VERIFY_WITH_TIMEOUT(catalogue || failed, 20000);
        QVERIFY(catalogue);
        QCOMPARE(shop.requestCount(), 1);
    }
};

QTEST_MAIN(ProxyTest)
#include "tst_proxy.moc"
