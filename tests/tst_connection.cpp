// How the client uses its connection to the shop: opened ahead of the first
// request, kept for the following ones, and every request written in one
// piece. A far-away buyer pays a round trip for each extra handshake and for
// each request whose body waits behind its head (Nagle's algorithm holds a
// small second write until the first is acknowledged), so these are checked
// at the socket, below Qt: the test shop over HTTPS, keeping its connections,
// counts the TCP segments each request came in.

#include <QLineEdit>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include "eventwait.h"
#include "net/httpclient.h"
#include "net/shopclient.h"
#include "virtualclock.h"
#include "ui/mainwindow.h"
#include "support/testshop.h"

namespace {

// HTTPS with keep-alive, answering every request with one envelope.
class KeepAliveShop : public TestShop
{
public:
    KeepAliveShop()
        : TestShop(Transport::Https, 0, Connections::KeepAlive)
    {
        setDefaultAnswer(ShopAnswer::json(R"({"code":200,"message":"","data":{}})"));
    }
};

// Every connection through the HTTP proxy listening at `port`, where the
// test can read which host and port it was asked for.
class EveryConnectionThroughProxy : public QNetworkProxyFactory
{
public:
    explicit EveryConnectionThroughProxy(quint16 port)
        : port(port)
    { }

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &) override
    {
        return {QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), port)};
    }

private:
    quint16 port;
};

} // namespace

class ConnectionTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void connectionIsOpenBeforeTheFirstRequest();
    void connectionOpenedAheadGoesToTheShopsPort_data();
    void connectionOpenedAheadGoesToTheShopsPort();
    void noSecondConnectionWhileARequestIsOnItsWay();
    void requestGoesOutInOnePiece_data();
    void requestGoesOutInOnePiece();
    void typingTheNumberReopensTheConnection();
    void cancelledCallEndsItsRequestOnTheWire_data();
    void cancelledCallEndsItsRequestOnTheWire();
};

void ConnectionTest::initTestCase()
{
    QVERIFY(TestShop::trustTestCa());
}

// The storefront opens the connection at start, so that the catalogue request
// finds it ready and the handshakes overlap building the window; the request
// then goes over that connection rather than a new one.
void ConnectionTest::connectionIsOpenBeforeTheFirstRequest()
{
    KeepAliveShop server;
    HttpClient client(server.baseUrl(), nullptr);
    QList<QString> answers;
    int failures = 0;
    const auto post = [&](const QString &path, const QByteArray &body) {
        HttpRequest *request = client.post(path, body);
        connect(
            request, &HttpRequest::answered, this, [list = &answers, path] { list->append(path); });
        connect(request, &HttpRequest::failed, this, [count = &failures] { ++*count; });
    };

    client.openConnection();
    QVERIFY(runEventsUntil([&] { return server.connectionCount() == 1; }, 5000));
    QVERIFY(server.requests().isEmpty());
    // Nothing is signalled for the opening itself: it is no request.
    QVERIFY(client.findChildren<HttpRequest *>().isEmpty());
    QCOMPARE(answers.count() + failures, 0);
    // The reply Qt makes for the opening is not left behind (it is Qt's own,
    // undocumented: docs/qt-internals.md).
    QTRY_VERIFY(client.findChildren<QNetworkReply *>().isEmpty());

    post(QStringLiteral("/Index/Index"), QByteArray());
    QVERIFY(runEventsUntil([&] { return answers.count() == 1; }, 5000));
    QCOMPARE(failures, 0);
    QCOMPARE(answers.at(0), QStringLiteral("/Index/Index"));
    QCOMPARE(server.connectionCount(), 1);
    QCOMPARE(server.requests().value(0).connection, 0);

    // Opening again while the connection is open and idle keeps it.
    client.openConnection();
    QTest::qWait(100);
    QCOMPARE(server.connectionCount(), 1);
}

void ConnectionTest::connectionOpenedAheadGoesToTheShopsPort_data()
{
    QTest::addColumn<QString>("baseUrl");
    QTest::addColumn<QByteArray>("target");

    // The form a release uses: https without a port is port 443.
    QTest::newRow("https, no port")
        << "https://shop.example.com/api" << QByteArray("shop.example.com:443");
    QTest::newRow("https, port given")
        << "https://shop.example.com:8443/api" << QByteArray("shop.example.com:8443");
}

// The connection opened ahead is worth its handshakes only when it goes where
// the requests will: the shop's host and port. A proxy in between is asked
// for that host and port by name (CONNECT), which the test reads; nothing
// leaves the machine.
void ConnectionTest::connectionOpenedAheadGoesToTheShopsPort()
{
    QFETCH(QString, baseUrl);
    QFETCH(QByteArray, target);

    QTcpServer proxy;
    QVERIFY(proxy.listen(QHostAddress::LocalHost));
    QNetworkProxyFactory::setApplicationProxyFactory(
        new EveryConnectionThroughProxy(proxy.serverPort()));
    const auto noProxy
        = qScopeGuard([] { QNetworkProxyFactory::setApplicationProxyFactory(nullptr); });
    HttpClient client(baseUrl, nullptr);

    client.openConnection();
    QTcpSocket *asked = nullptr;
    QVERIFY(runEventsUntil(
        [&] {
            if (!asked && proxy.hasPendingConnections())
                asked = proxy.nextPendingConnection();
            return asked && asked->canReadLine();
        },
        5000));
    const QByteArray line = asked->readLine().trimmed();
    QCOMPARE(line, "CONNECT " + target + " HTTP/1.1");
}

// While a request is on its way, the connection it uses is busy: opening
// one ahead then (the buyer typing during a poll) would cost a second TCP
// and TLS handshake for nothing, and the shop a second connection.
void ConnectionTest::noSecondConnectionWhileARequestIsOnItsWay()
{
    QSemaphore answerNow;
    KeepAliveShop server;
    server.setResponder(ShopApi::Path::IsPay, [&answerNow](const ShopRequest &) {
        answerNow.tryAcquire(1, 20000);
        return ShopAnswer::envelope(200, QString(), 1);
    });
    const auto answer = qScopeGuard([&] { answerNow.release(); });
    VirtualClock clock;
    ShopClient client(server.baseUrl(), &clock);
    client.keepConnectionWarm();
    // Open at both ends.
    QVERIFY(runEventsUntil(
        [&] {
            return server.connectionCount() == 1
                && client.findChildren<QNetworkReply *>().isEmpty();
        },
        5000));

    client.askIsPaid(QStringLiteral("26121622730575"));
    QVERIFY(server.waitForRequests(ShopApi::Path::IsPay, 1));
    // Longer than a shop contacted just now is taken to be connected.
    clock.advance(ShopClient::kWarmIntervalMs);
    QCOMPARE(client.requestsInFlight(), 1);
    client.keepConnectionWarm();
    // No opening: Qt would have made its reply at once, beside the poll's.
    QCOMPARE(client.findChildren<QNetworkReply *>().size(), 1);

    answerNow.release();
    QVERIFY(runEventsUntil(
        [&] {
            return client.requestsInFlight() == 0
                && client.findChildren<QNetworkReply *>().isEmpty();
        },
        5000));
    QCOMPARE(server.connectionCount(), 1);
    QCOMPARE(server.requests().value(0).connection, 0);
}

void ConnectionTest::requestGoesOutInOnePiece_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("poll") << QByteArray(R"({"order_sn":"26121622730575"})");
    QTest::newRow("order") << QByteArray(R"({"goods_id":3,"mobile":"13800138000","tag":10})");
    QTest::newRow("4 KiB") << QByteArray(4096, 'x');
    QTest::newRow("empty") << QByteArray();
}

// Several requests one after another over one kept connection, the way the
// storefront polls and orders: each must reach the server in one TCP segment.
// A head written before its body shows as two, the second held back by
// Nagle's algorithm until the first has been acknowledged.
//
// Over plain http, allowed for the loopback sandbox only, Qt 5 still writes
// head and body with two calls to the kernel (its HTTP socket is unbuffered).
void ConnectionTest::requestGoesOutInOnePiece()
{
    QFETCH(QByteArray, body);
    KeepAliveShop server;
    HttpClient client(server.baseUrl(), nullptr);
    int answers = 0;
    constexpr int kRequests = 6;
    for (int i = 0; i < kRequests; ++i) {
        connect(client.post(QStringLiteral("/Index/isPay"), body), &HttpRequest::answered, this,
            [count = &answers] { ++*count; });
        QVERIFY(runEventsUntil([&] { return answers == i + 1; }, 5000));
    }
    const QList<ShopRequest> arrivals = server.requests();
    QCOMPARE(arrivals.size(), kRequests);
    for (const ShopRequest &arrival : arrivals) {
        QCOMPARE(arrival.body, body);
        QVERIFY2(arrival.segments == 0 || arrival.segments == 1,
            qPrintable(QStringLiteral("request came in %1 segments").arg(arrival.segments)));
        QCOMPARE(arrival.connection, 0);
    }
}

// A buyer who reads the page longer than the shop keeps an idle connection
// finds one open again by the time they press "立即激活": typing the number
// opens it, before any request is made.
void ConnectionTest::typingTheNumberReopensTheConnection()
{
    KeepAliveShop server;
    MainWindow window(new Checkout(new ShopClient(server.baseUrl())), QString());
    window.show();
    // The catalogue.
    QVERIFY(runEventsUntil([&] { return server.requests().size() == 1; }, 5000));
    server.closeConnections();
    // Longer than a shop contacted just now is taken to be connected; and
    // the time Qt takes to notice the closed connection.
    QTest::qWait(ShopClient::kWarmIntervalMs + 200);
    QCOMPARE(server.connectionCount(), 1);

    QTest::keyClicks(
        window.findChild<QLineEdit *>(QStringLiteral("lineEdit")), QStringLiteral("138"));
    // Once, not per key: one opening, whose reply Qt makes at once.
    QCOMPARE(window.findChild<HttpClient *>()->findChildren<QNetworkReply *>().size(), 1);
    QVERIFY(runEventsUntil([&] { return server.connectionCount() == 2; }, 5000));
    QCOMPARE(server.requests().size(), 1);
}

void ConnectionTest::cancelledCallEndsItsRequestOnTheWire_data()
{
    QTest::addColumn<bool>("https");
    QTest::newRow("https, kept connection") << true;
    QTest::newRow("http") << false;
}

// A call given up (a stalled poll, an answer nobody waits for any more) must
// end its request on the wire, not only the call object: a request left to
// run holds one of Qt's six connections to the shop for up to a minute, and
// on a stalling link the buyer's order would wait behind them. The shop sees
// the connection closed while it still holds the answer back.
void ConnectionTest::cancelledCallEndsItsRequestOnTheWire()
{
    QFETCH(bool, https);
    TestShop server(https ? TestShop::Transport::Https : TestShop::Transport::Http, 0,
        https ? TestShop::Connections::KeepAlive : TestShop::Connections::OnePerAnswer);
    server.setAnswer(ShopApi::Path::IsPay, ShopAnswer::never());
    ShopClient client(server.baseUrl());

    PaymentStateCall *call = client.askIsPaid(QStringLiteral("26121622730575"));
    int outcomes = 0;
    const auto told = [count = &outcomes] { ++*count; };
    connect(call, &PaymentStateCall::stateArrived, this, told);
    connect(call, &ShopCall::refused, this, told);
    connect(call, &ShopCall::goToWxPay, this, told);
    connect(call, &ShopCall::failed, this, told);
    QVERIFY(server.waitForRequests(ShopApi::Path::IsPay, 1));
    QCOMPARE(server.abandonedRequests(), 0);

    call->cancel();
    QVERIFY(call->hasEnded());
    QCOMPARE(client.requestsInFlight(), 0);
    QVERIFY2(server.waitForAbandonedRequests(ShopApi::Path::IsPay, 1),
        "the cancelled call's request is still on the wire");
    QCOMPARE(outcomes, 0);
    // Nothing of it is left in the client either.
    QVERIFY(runEventsUntil(
        [&] {
            return client.http()->findChildren<HttpRequest *>().isEmpty()
                && client.http()->findChildren<QNetworkReply *>().isEmpty();
        },
        5000));
    QCOMPARE(outcomes, 0);
}

QTEST_MAIN(ConnectionTest)
#include "tst_connection.moc"
