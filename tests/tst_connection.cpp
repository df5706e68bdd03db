// How the client uses its connection to the shop: opened ahead of the first
// request, kept for the following ones, and every request written in one
// piece. A far-away buyer pays a round trip for each extra handshake and for
// each request whose body waits behind its head (Nagle's algorithm holds a
// small second write until the first is acknowledged), so these are checked
// at the socket, below Qt: a keep-alive HTTPS server on loopback (OpenSSL on
// a plain socket) that counts the TCP segments each request came in.

#include <QLineEdit>
#include <QSignalSpy>
#include <QtTest>

#include <arpa/inet.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "eventwait.h"
#include "net/httpclient.h"
#include "net/shopclient.h"
#include "ui/mainwindow.h"
#include "support/testshop.h"

namespace {

// One request as the server read it.
struct Arrival
{
    int connection = 0;
    QByteArray head;
    QByteArray body;
    // TCP segments with data the request came in: 1 when written in one
    // piece. 0 when it came in the segment that ended the TLS handshake.
    int segments = 0;
};

// HTTPS (HTTP/1.1 with keep-alive) on 127.0.0.1 with the test shop's
// certificate: answers every request with one fixed JSON envelope and keeps
// the connection for the next. One thread per connection.
class KeepAliveServer
{
public:
    KeepAliveServer()
    {
        tls = SSL_CTX_new(TLS_server_method());
        QString key = TestShop::serverCertificatePath();
        key.replace(QLatin1String(".pem"), QLatin1String(".key"));
        if (SSL_CTX_use_certificate_chain_file(tls, qPrintable(TestShop::serverCertificatePath()))
                != 1
            || SSL_CTX_use_PrivateKey_file(tls, qPrintable(key), SSL_FILETYPE_PEM) != 1)
            return;
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0
            || ::listen(listener, 16) != 0
            || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        portNumber = ntohs(address.sin_port);
        acceptor = std::thread([this] { acceptLoop(); });
    }

    ~KeepAliveServer()
    {
        stopping = true;
        ::shutdown(listener, SHUT_RDWR);
        {
            const std::lock_guard<std::mutex> lock(mutex);
            for (const int fd : sockets)
                ::shutdown(fd, SHUT_RDWR);
        }
        if (acceptor.joinable())
            acceptor.join();
        for (std::thread &reader : readers)
            reader.join();
        for (const int fd : sockets)
            ::close(fd);
        ::close(listener);
        SSL_CTX_free(tls);
    }

    QString baseUrl() const { return QStringLiteral("https://127.0.0.1:%1/api").arg(portNumber); }
    int connectionCount() const
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return int(sockets.size());
    }
    // Closes every connection, as a shop does with one left idle too long.
    void closeConnections()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        for (const int fd : sockets)
            ::shutdown(fd, SHUT_RDWR);
    }
    QList<Arrival> arrivals() const
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return received;
    }

private:
    void acceptLoop()
    {
        while (!stopping) {
            pollfd waiting {listener, POLLIN, 0};
            if (::poll(&waiting, 1, 50) <= 0)
                continue;
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0)
                continue;
            const std::lock_guard<std::mutex> lock(mutex);
            const int number = int(sockets.size());
            sockets.push_back(fd);
            readers.emplace_back([this, fd, number] { serve(fd, number); });
        }
    }

    // Data segments received on `fd` so far.
    static int dataSegments(int fd)
    {
        tcp_info info {};
        socklen_t length = sizeof info;
        return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0
            ? int(info.tcpi_data_segs_in)
            : -1;
    }

    void serve(int fd, int number)
    {
        SSL *ssl = SSL_new(tls);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1)
            converse(ssl, fd, number);
        SSL_free(ssl);
    }

    void converse(SSL *ssl, int fd, int number)
    {
        QByteArray pending;
        // Nothing comes from the client between taking this count and the
        // next request: it waits for the answer to the one before.
        int segmentsBefore = dataSegments(fd);
        while (!stopping) {
            Arrival arrival;
            arrival.connection = number;
            qint64 wanted = -1;
            // Reads until one whole request is there.
            for (;;) {
                const int end = pending.indexOf("\r\n\r\n");
                if (end >= 0 && wanted < 0)
                    wanted = end + 4 + contentLength(pending.left(end));
                if (wanted >= 0 && pending.size() >= wanted) {
                    arrival.head = pending.left(end);
                    arrival.body = pending.mid(end + 4, int(wanted) - end - 4);
                    pending.remove(0, int(wanted));
                    break;
                }
                char buffer[16384];
                const int got = SSL_read(ssl, buffer, int(sizeof buffer));
                if (got <= 0)
                    return;
                pending.append(buffer, got);
            }
            arrival.segments = dataSegments(fd) - segmentsBefore;
            {
                const std::lock_guard<std::mutex> lock(mutex);
                received.append(arrival);
            }
            segmentsBefore = dataSegments(fd);
            const QByteArray body = R"({"code":200,"message":"","data":{}})";
            const QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                      "Connection: keep-alive\r\nContent-Length: "
                + QByteArray::number(body.size()) + "\r\n\r\n" + body;
            if (SSL_write(ssl, answer.constData(), answer.size()) != answer.size())
                return;
        }
    }

    static qint64 contentLength(const QByteArray &head)
    {
        for (const QByteArray &line : head.split('\n')) {
            const int colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
                return line.mid(colon + 1).trimmed().toLongLong();
        }
        return 0;
    }

    SSL_CTX *tls = nullptr;
    int listener = -1;
    int portNumber = 0;
    std::atomic<bool> stopping {false};
    std::thread acceptor;
    mutable std::mutex mutex;
    std::vector<int> sockets;
    std::vector<std::thread> readers;
    QList<Arrival> received;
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
    KeepAliveServer server;
    HttpClient client(server.baseUrl(), nullptr);
    QList<QString> answers;
    int failures = 0;
    const auto post = [&](const QString &path, const QByteArray &body) {
        HttpRequest *request = client.post(path, body);
        connect(request, &HttpRequest::answered, this, [&answers, path] { answers.append(path); });
        connect(request, &HttpRequest::failed, this, [&failures] { ++failures; });
    };

    client.openConnection();
    QVERIFY(runEventsUntil([&] { return server.connectionCount() == 1; }, 5000));
    QVERIFY(server.arrivals().isEmpty());
    // Nothing is signalled for the opening itself.
    QTest::qWait(50);
    QCOMPARE(answers.count() + failures, 0);

    post(QStringLiteral("/Index/Index"), QByteArray());
    QVERIFY(runEventsUntil([&] { return answers.count() == 1; }, 5000));
    QCOMPARE(failures, 0);
    QCOMPARE(answers.at(0), QStringLiteral("/Index/Index"));
    QCOMPARE(server.connectionCount(), 1);
    QCOMPARE(server.arrivals().value(0).connection, 0);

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
    KeepAliveServer server;
    HttpClient client(server.baseUrl(), nullptr);
    int answers = 0;
    constexpr int kRequests = 6;
    for (int i = 0; i < kRequests; ++i) {
        connect(client.post(QStringLiteral("/Index/isPay"), body), &HttpRequest::answered, this,
            [&answers] { ++answers; });
        QVERIFY(runEventsUntil([&] { return answers == i + 1; }, 5000));
    }
    const QList<Arrival> arrivals = server.arrivals();
    QCOMPARE(arrivals.size(), kRequests);
    for (const Arrival &arrival : arrivals) {
        QCOMPARE(arrival.body, body);
        QVERIFY2(arrival.segments <= 1,
            qPrintable(QStringLiteral("request came in %1 segments").arg(arrival.segments)));
        QCOMPARE(arrival.connection, 0);
    }
}

// A buyer who reads the page longer than the shop keeps an idle connection
// finds one open again by the time they press "立即激活": typing the number
// opens it, before any request is made.
void ConnectionTest::typingTheNumberReopensTheConnection()
{
    KeepAliveServer server;
    MainWindow window(new Checkout(new ShopClient(server.baseUrl())), QString());
    window.show();
    // The catalogue.
    QVERIFY(runEventsUntil([&] { return server.arrivals().size() == 1; }, 5000));
    server.closeConnections();
    // Longer than a shop contacted just now is taken to be connected.
    QTest::qWait(ShopClient::kWarmIntervalMs + 200);
    QCOMPARE(server.connectionCount(), 1);

    QTest::keyClicks(
        window.findChild<QLineEdit *>(QStringLiteral("lineEdit")), QStringLiteral("138"));
    QVERIFY(runEventsUntil([&] { return server.connectionCount() == 2; }, 5000));
    // Once, not per key.
    QTest::qWait(200);
    QCOMPARE(server.connectionCount(), 2);
    QCOMPARE(server.arrivals().size(), 1);
}

QTEST_MAIN(ConnectionTest)
#include "tst_connection.moc"
