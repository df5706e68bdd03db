// How the client uses its connection to the shop: opened ahead of the first
// request, kept for the following ones, and every request written in one
// piece. A far-away buyer pays a round trip for each extra handshake and for
// each request whose body waits behind its head (Nagle's algorithm holds a
// small second write until the first is acknowledged), so these are checked
// at the socket, below Qt: the test shop over HTTPS, keeping its connections,
// counts the TCP segments each request came in.

#include <QLineEdit>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QtTest>

#include "eventwait.h"
#include "net/httpclient.h"
#include "net/shopclient.h"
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

} // namespace

class ConnectionTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void connectionIsOpenBeforeTheFirstRequest();
    void requestGoesOutInOnePiece_data();
    void requestGoesOutInOnePiece();
    void typingTheNumberReopensTheConnection();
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
    // Longer than a shop contacted just now is taken to be connected.
    QTest::qWait(ShopClient::kWarmIntervalMs + 200);
    QCOMPARE(server.connectionCount(), 1);

    QTest::keyClicks(
        window.findChild<QLineEdit *>(QStringLiteral("lineEdit")), QStringLiteral("138"));
    // Once, not per key: one opening, whose reply Qt makes at once.
    QCOMPARE(window.findChild<HttpClient *>()->findChildren<QNetworkReply *>().size(), 1);
    QVERIFY(runEventsUntil([&] { return server.connectionCount() == 2; }, 5000));
    QCOMPARE(server.requests().size(), 1);
}

QTEST_MAIN(ConnectionTest)
#include "tst_connection.moc"
