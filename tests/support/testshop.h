#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// One scripted answer of the test shop.
struct ShopAnswer
{
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    HeaderList headers;
    // Time the server waits before it answers.
    int delayMs = 0;
    // Keep the connection open without answering until the shop stops.
    bool neverAnswer = false;

    // When streamBytes > 0 the body is not `body` but streamBytes bytes made
    // of `body` repeated, written streamChunk bytes at a time with
    // streamIntervalMs before each piece; without declareLength it goes out
    // chunked, with no Content-Length.
    qint64 streamBytes = 0;
    int streamChunk = 64 * 1024;
    int streamIntervalMs = 0;
    bool declareLength = true;
    // Ends the connection once this many body bytes are out: with a reset
    // (TCP RST) when `reset`, else in order (FIN).
    qint64 resetAfterBytes = -1;
    bool reset = true;

    // `text` as it is, content type application/json.
    static ShopAnswer json(const QByteArray &text, int status = 200);
    // {"code": code, "data": data, "message": message}; `data` is left out
    // when it is undefined.
    static ShopAnswer envelope(int code, const QString &message = QString(),
        const QJsonValue &data = QJsonValue(QJsonValue::Undefined));
    static ShopAnswer raw(const QByteArray &bytes, const QByteArray &contentType, int status = 200);
    static ShopAnswer httpError(int status, const QByteArray &body = QByteArray(),
        const QByteArray &contentType = "text/plain");
    static ShopAnswer redirect(const QByteArray &location, int status = 302);
    static ShopAnswer never();
    // `bytes` bytes of `pattern` repeated, generated while they are sent. As
    // application/octet-stream they go out as they are; with a text or JSON
    // content type the shop compresses them (gzip) for a client that accepts
    // it, as Qt does, so a few KiB on the wire unpack to `bytes`.
    static ShopAnswer huge(qint64 bytes, bool declareLength, const QByteArray &pattern = " ",
        const QByteArray &contentType = "application/octet-stream");

    ShopAnswer delayed(int milliseconds) const;
    // This answer's body, one byte every `milliseconds`.
    ShopAnswer dripped(int milliseconds) const;
    // This answer with its full Content-Length, but the connection is reset
    // after `bytes` bytes of the body.
    ShopAnswer resetAfter(qint64 bytes) const;
    // The same, but the connection is closed in order after `bytes` bytes.
    ShopAnswer cutAfter(qint64 bytes) const;
};
Q_DECLARE_METATYPE(ShopAnswer)

// One request as it reached the shop.
struct ShopRequest
{
    QByteArray method;
    // Path below "/api", e.g. "/Index/isPay"; a request outside "/api" keeps
    // its full path here.
    QString path;
    // Path as requested, e.g. "/api/Index/isPay" (percent-decoded).
    QString fullPath;
    // Request target exactly as sent, with any query.
    QByteArray target;
    QByteArray contentType;
    QByteArray body;
    HeaderList headers;
    // The connection it came over, numbered from 0 in the order the shop
    // accepted them.
    int connection = -1;
    // TCP segments with data that it came in, TLS records and all: 1 when
    // the client wrote it in one piece, 0 when it came in the segment that
    // ended the TLS handshake; -1 where the system does not tell.
    int segments = -1;

    bool hasHeader(const QByteArray &name) const;
    // Value of the first header called `name` (case-insensitive), empty when
    // there is none.
    QByteArray header(const QByteArray &name) const;
};

// A shop server on 127.0.0.1 for tests: runs on an ephemeral port in a thread
// of its own, answers every request as the test scripted it for the request's
// path and records every request in arrival order.
//
// A path nothing was scripted for is answered with HTTP 404 and the body
// {"code":404,"message":"no answer scripted for <path>"}, which the client
// reports as a network failure; setDefaultAnswer replaces that.
//
// Scripting and reading may happen from any thread while the server runs.
// Unless the shop is made with Connections::KeepAlive, every connection is
// closed after one answer, so stop() never waits for idle keep-alive
// connections.
class TestShop
{
public:
    enum class Transport {
        Http,
        // TLS with a certificate for 127.0.0.1 and localhost, issued by the
        // test CA (see trustTestCa).
        Https,
        // TLS with a self-signed certificate nobody trusts.
        HttpsUntrusted,
        // TLS with a certificate of the test CA for another host name only.
        HttpsWrongHost,
    };

    enum class Connections {
        // Closed after each answer.
        OnePerAnswer,
        // Kept for the next request (HTTP/1.1 keep-alive) as a real shop
        // keeps them, until the client closes them, 5 s pass without a
        // request, closeConnections() is called or the shop stops.
        KeepAlive,
    };

    using Responder = std::function<ShopAnswer(const ShopRequest &)>;

    // `port` 0 takes an ephemeral port; a test that needs a shop to come back
    // where an earlier one was passes that shop's port.
    explicit TestShop(Transport transport = Transport::Http, int port = 0,
        Connections connections = Connections::OnePerAnswer);
    ~TestShop();

    TestShop(const TestShop &) = delete;
    TestShop &operator=(const TestShop &) = delete;

    bool isRunning() const;
    int port() const;
    // "http://127.0.0.1:PORT" (or https).
    QString origin() const;
    // origin() + "/api", the shop's base URL.
    QString baseUrl() const;

    // Every request to `path` gets `answer`.
    void setAnswer(const QString &path, const ShopAnswer &answer);
    // Successive requests to `path` get successive answers; the last one
    // repeats.
    void setAnswers(const QString &path, const QList<ShopAnswer> &answers);
    // `responder` computes the answer to each request to `path`. It runs on a
    // server thread, so it must not touch Qt objects of the test thread.
    void setResponder(const QString &path, Responder responder);
    void setDefaultAnswer(const ShopAnswer &answer);
    // Forgets every scripted answer (the default answer included).
    void clearAnswers();

    QList<ShopRequest> requests() const;
    QList<ShopRequest> requestsTo(const QString &path) const;
    // Number of requests to `path`, or of all requests when `path` is empty.
    int requestCount(const QString &path = QString()) const;
    // Runs the calling thread's event loop until `count` requests to `path`
    // (to any path when `path` is empty) have arrived; false on time-out.
    // The requests come from a program sharing two loaded cores with other
    // tests: by default only a fault keeps them away for a minute.
    bool waitForRequests(const QString &path, int count, int timeoutMs = 60000) const;
    // Forgets the requests recorded so far, the abandoned ones included.
    void clearRequests();
    // Body bytes written so far by streamed answers (see ShopAnswer::huge),
    // before any compression.
    qint64 streamedBytes() const;

    // Requests the client gave up on the wire: it closed (or reset) their
    // connection while the shop was still holding their answer back
    // (ShopAnswer::never() or a delay). A request the client merely stopped
    // listening to keeps its connection open and is not counted, so this
    // tells an aborted request from a forgotten one. The shop notices a close
    // within about 10 ms; such a request gets no answer. To `path` only, or
    // all of them when `path` is empty. Not counted on Windows.
    //
    //   shop.setAnswer("/Index/isPay", ShopAnswer::never());
    //   ... the call is sent, then cancelled ...
    //   QVERIFY(shop.waitForAbandonedRequests("/Index/isPay", 1));
    int abandonedRequests(const QString &path = QString()) const;
    // Runs the calling thread's event loop until `count` requests to `path`
    // (to any path when `path` is empty) have been abandoned; false on
    // time-out.
    bool waitForAbandonedRequests(const QString &path, int count, int timeoutMs = 60000) const;

    // Connections ready for a request so far, whether or not one came over
    // them: accepted (HTTP), or through their handshake (HTTPS).
    int connectionCount() const;
    // Closes every open connection, as a shop does with one left idle too
    // long.
    void closeConnections();

    // Releases every held or delayed answer and shuts the server down; safe
    // to call more than once.
    void stop();

    static QString caCertificatePath();
    static QString serverCertificatePath();
    static QString untrustedCertificatePath();
    static QString wrongHostCertificatePath();
    // Adds the test CA to Qt's default TLS configuration, keeping the system
    // roots, so that HTTPS clients of this process trust Transport::Https.
    // Returns false when the CA file cannot be read.
    static bool trustTestCa();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
