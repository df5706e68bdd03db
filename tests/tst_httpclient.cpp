/*
 * Posts requests to a shop server on the loopback interface and checks how the HTTP client ends
 * them: one outcome per request, an answer or a failure, with the posted path attached. A typical
 * test prepares the shop's answer, builds the client on the shop's base URL, sets its time-outs or
 * size limit, and posts through Outcomes, which turns the request's signals into two lists.
 * Nothing arrives until waitForTotal runs the event loop, so anything that has to observe a
 * request must be hooked up between the post and that wait. ReplyState is such an observer: it
 * records the state of the Qt reply beneath the request. Further tests cover the calls built on
 * top of the client and the rule for which base URLs are permitted.
 */
#include <QElapsedTimer>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>
#include <QtTest>

#include "eventwait.h"
#include "net/httpclient.h"
#include "settings/settings.h"
#include "net/shopapi.h"
#include "net/shopclient.h"
#include "support/debugcapture.h"
#include "support/testshop.h"

namespace {

// Serves both as plain text for startsWith and as part of a regular expression, unescaped. It
// holds no character with a special meaning in a pattern; a new wording with a dot, bracket or the
// like would have to be escaped in failureLines.
const QString kFailurePrefix = QStringLiteral("异常Url:");
const QString kPhone = QStringLiteral("13800138000");

// The client's "异常Url:" debug lines among those `log` collected.
QStringList failureLines(const DebugCapture &log)
{
    // The anchor matters because filter keeps a line when the pattern matches anywhere in it.
    // Without it a line that merely quotes the prefix further on would count as a failure, and the
    // tests that expect exactly one line, or none, would miscount.
    return log.lines().filter(QRegularExpression(QStringLiteral("^") + kFailurePrefix));
}

// The URL that a failure line names, or an empty text for any other line.
QString urlOfFailureLine(const QString &line)
{
    // Trimming drops blanks left between the prefix and the URL or after it, so that callers can
    // compare the result for equality with base URL plus path.
    return line.startsWith(kFailurePrefix) ? line.mid(kFailurePrefix.size()).trimmed() : QString();
}

// The outcomes of the requests posted through one client, recorded in the
// order they came: each answer as {body, path, request}, each failure as
// {error, path, request, failure}.
struct Outcomes
{
    // The handlers connected in post capture this object's address. It must therefore stay where
    // it is, neither copied nor destroyed, as long as a request posted through it can still
    // signal.
    explicit Outcomes(HttpClient *client)
        : client(client)
    { }

    // Connecting after the client has already taken the request loses nothing, because the outcome
    // is signalled later from the event loop and not from within the client's post. A deadline of
    // 0 leaves the client's own deadline in force. The request deletes itself after its outcome,
    // so a caller that looks at the returned pointer later should hold it in a QPointer.
    HttpRequest *post(const QString &path, const QByteArray &body, int deadlineMs = 0)
    {
        HttpRequest *request = client->post(path, body, deadlineMs);
        // The request is also the context object of the connection, so the handler goes away
        // together with it.
        QObject::connect(
            request, &HttpRequest::answered, request, [this, request](const QByteArray &answer) {
                // The path is copied now, while the request is alive. The address is stored as a
                // bare void pointer because it serves only to tell which request this was; by the
                // time a test reads it, the object may be gone and it must not be dereferenced.
                responses.append({answer, request->path(), QVariant::fromValue<void *>(request)});
            });
        QObject::connect(request, &HttpRequest::failed, request,
            [this, request](const QString &error, HttpFailure failure) {
                // The first three columns match those of an answer, so tests read the path from
                // index 1 in either list. The fourth, index 3, is the kind of failure and exists
                // here alone.
                errors.append({error, request->path(), QVariant::fromValue<void *>(request),
                    QVariant::fromValue(failure)});
            });
        return request;
    }

    // Counting both lists lets a wait end with whichever outcome comes. A test that expected an
    // answer but got a failure then stops at its own count check, instead of sitting out the whole
    // waiting time.
    int total() const { return responses.count() + errors.count(); }
    // Satisfied by count or more, so a surplus outcome does not show here. Tests compare the sizes
    // of the lists afterwards to rule one out.
    bool waitForTotal(int count, int timeoutMs = 10000)
    {
        return runEventsUntil([&] { return total() >= count; }, timeoutMs);
    }

    // Borrowed from the test, which declares the client first and so keeps it alive for longer
    // than this object.
    HttpClient *client;
    QList<QList<QVariant>> responses;
    QList<QList<QVariant>> errors;
};

// What the reply looked like right after the client handled it; the client
// schedules its deletion, so it is still there when `finished` reaches us.
struct ReplyState
{
    // Has to be called straight after the post, before the event loop runs; later the reply may
    // have finished or been deleted. A failed QVERIFY returns from this function alone, but the
    // running test is marked as failed all the same.
    void watch(HttpRequest *request)
    {
        // The reply is found as a child of the request. Slots run in the order they were
        // connected, so this handler, added after the post, sees the reply as the client's own
        // handling left it.
        QNetworkReply *reply = request->findChild<QNetworkReply *>();
        QVERIFY(reply);
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply] {
            seen = true;
            error = reply->error();
            // Without response headers the attribute is an invalid QVariant, which toInt turns
            // into 0. The test with the silent server relies on that to show that no status line
            // arrived.
            httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            unreadBytes = reply->bytesAvailable();
        });
    }

    // The initial values make a missed signal visible: an error of NoError fails the tests that
    // demand an error, and -1 unread bytes cannot be mistaken for a body that was read to its end,
    // which would give 0.
    bool seen = false;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int httpStatus = 0;
    qint64 unreadBytes = -1;
};

// A local port that nobody listens on.
int closedPort()
{
    // Listening without naming a port makes the system choose a free one. Closing the probe again
    // leaves a number on which a connection is refused at once. The result is -1 when listening
    // fails, which the caller checks before it builds a URL.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return -1;
    const int port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace

// Qt Test runs the private slots in the order of their declaration, with initTestCase once before
// them. A slot whose name ends in _data is not a test itself: it fills the table for the slot of
// the same name without the suffix, which then runs once for each row. Rows are matched to QFETCH
// by column name and type, so both sides have to change together.
class HttpClientTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void emptyBodyIsPostedWithJsonContentType();
    void bodyArrivesUnchanged_data();
    void bodyArrivesUnchanged();
    void answerWithoutNetworkErrorIsDelivered_data();
    void answerWithoutNetworkErrorIsDelivered();
    void httpErrorStatusTakesErrorPath_data();
    void httpErrorStatusTakesErrorPath();
    void packedAnswerIsRefused_data();
    void packedAnswerIsRefused();
    void redirectIsNotFollowed_data();
    void redirectIsNotFollowed();
    void outOfOrderAnswersKeepTheirTags();
    void baseUrlIsNormalisedSoTagIsThePath_data();
    void baseUrlIsNormalisedSoTagIsThePath();
    void configuredBaseUrlIsUsed();
    void httpsWithTrustedCertificate();
    void httpsWithUntrustedCertificateFails();
    void connectionRefusedTakesErrorPath();
    void silentServerEndsInErrorAfterTimeout();
    void stuckRequestsDoNotBlockLaterOnes();
    void replyIsDeletedAfterItsOneSignal_data();
    void replyIsDeletedAfterItsOneSignal();
    void shopCallHasEndedWhenItTells_data();
    void shopCallHasEndedWhenItTells();
    void answerSizeIsLimited_data();
    void answerSizeIsLimited();
    void bodyIsNotReadFarAheadOfTheClient();
    void deadlineEndsADrippingAnswer();
    void declaredLengthOverLimitEndsAtHeaders();
    void answerCutShortIsAFailure_data();
    void answerCutShortIsAFailure();
    void plainHttpOnlyToLoopback_data();
    void plainHttpOnlyToLoopback();
    void refusedBaseUrlSendsNothing();
    void failureSaysWhetherOurOwnTimeRanOut_data();
    void failureSaysWhetherOurOwnTimeRanOut();
};

// A failure here keeps the other tests from running, which is better than a series of handshake
// errors that hide the cause. The test authority has to be trusted before the first HTTPS shop is
// contacted.
void HttpClientTest::initTestCase()
{
    QVERIFY2(QSslSocket::supportsSsl(), "Qt has no TLS back end");
    QVERIFY(TestShop::trustTestCa());
    const QList<QSslCertificate> trusted
        = QSslConfiguration::defaultConfiguration().caCertificates();
    // With value(0) an unreadable certificate file, which yields an empty list, gives a null
    // certificate and a failed check, where first() on an empty list would be undefined. The loop
    // after it makes sure that the test authority was added to the system's roots and did not
    // replace them.
    QVERIFY(trusted.contains(QSslCertificate::fromPath(TestShop::caCertificatePath()).value(0)));
    for (const QSslCertificate &root : QSslConfiguration::systemCaCertificates())
        QVERIFY(trusted.contains(root));
}

// An empty body is the edge case of a POST: the request must still carry a length, 0, and the JSON
// content type, even though there is no content to describe.
void HttpClientTest::emptyBodyIsPostedWithJsonContentType()
{
    TestShop shop;
    QVERIFY(shop.isRunning());
    shop.setAnswer(ShopApi::Path::Index, ShopAnswer::envelope(200));
    HttpClient client(shop.baseUrl(), nullptr);
    Outcomes outcomes(&client);

    outcomes.post(ShopApi::Path::Index, QByteArray());
    QVERIFY(outcomes.waitForTotal(1));

    const QList<ShopRequest> requests = shop.requests();
    QCOMPARE(requests.size(), 1);
    const ShopRequest &request = requests.first();
    QCOMPARE(request.method, QByteArray("POST"));
    // The shop sees the path with the base URL's /api in front, while the path kept with the
    // outcome, checked at the end, is the short one the caller passed in.
    QCOMPARE(request.fullPath, QStringLiteral("/api/Index/Index"));
    QCOMPARE(request.contentType, QByteArray("application/json"));
    QCOMPARE(request.header("Content-Length"), QByteArray("0"));
    // Asked for unpacked, on every Qt version (they would ask for different
    // packings, and Qt 6 unpacks without bound).
    QCOMPARE(request.header("Accept-Encoding"), QByteArray("identity"));
    QVERIFY(request.body.isEmpty());
    QCOMPARE(outcomes.responses.count(), 1);
    QCOMPARE(outcomes.responses.first().at(1).toString(), ShopApi::Path::Index);
}

// The rows go from a real request body to ones that would expose a conversion on the way: text
// outside ASCII, bytes that are not text at all, and a body too large for a single write to the
// socket to be taken for granted.
void HttpClientTest::bodyArrivesUnchanged_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("lockOrder with coupon")
        << ShopApi::Path::LockOrder
        << ShopApi::lockOrderBody(2, QStringLiteral("13800138000"), true);
    QTest::newRow("utf-8 text") << ShopApi::Path::OrderList
                                << QStringLiteral("{\"mobile\": \"手机 13800138000\"}").toUtf8();
    // The length is spelled out because a QByteArray made from a bare char pointer ends at the
    // first NUL, which here is the very first byte. The ten bytes are the nine written in the
    // literal plus its own terminating zero.
    QTest::newRow("binary with NUL and high bytes")
        << ShopApi::Path::IsPay << QByteArray("\x00\x01\xff\xfe{\r\n}\x00", 10);
    // Every 97th byte of the 262144 is overwritten with its offset modulo 251: 0 at offset 0, 97
    // at 97, 194 at 194, then 40 at 291. The pattern repeats only after 97 * 251 = 24347 bytes, so
    // a block that was lost, doubled or swapped would normally show in the comparison.
    QByteArray large(256 * 1024, 'x');
    for (int i = 0; i < large.size(); i += 97)
        large[i] = char(i % 251);
    QTest::newRow("256 KiB") << ShopApi::Path::DeleteOrder << large;
}

void HttpClientTest::bodyArrivesUnchanged()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, body);

    TestShop shop;
    shop.setAnswer(path, ShopAnswer::envelope(200));
    HttpClient client(shop.baseUrl(), nullptr);
    Outcomes outcomes(&client);

    outcomes.post(path, body);
    QVERIFY(outcomes.waitForTotal(1));

    const QList<ShopRequest> requests = shop.requestsTo(path);
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().method, QByteArray("POST"));
    QCOMPARE(requests.first().contentType, QByteArray("application/json"));
    QCOMPARE(requests.first().body, body);
    // The declared length must count bytes and not characters: in the UTF-8 row each of the two
    // Chinese characters takes three bytes.
    QCOMPARE(requests.first().header("Content-Length"), QByteArray::number(body.size()));
}

// At this level an answer is whatever came without a network error. The client neither parses the
// body nor judges its content type, so a web page, an empty body and binary data are delivered
// just like JSON; making sense of them is left to the caller.
void HttpClientTest::answerWithoutNetworkErrorIsDelivered_data()
{
    QTest::addColumn<ShopAnswer>("answer");

    QTest::newRow("json envelope")
        << ShopAnswer::json(R"({"code":200,"message":"ok","data":{"goodsList":[]}})");
    QTest::newRow("html page with status 200") << ShopAnswer::raw(
        "<!DOCTYPE html>\n<html><body><h1>维护中</h1></body></html>\n", "text/html; charset=utf-8");
    QTest::newRow("empty body") << ShopAnswer::json(QByteArray());
    // Exactly ten bytes, two of them NUL at the end. The length is passed so that these are part
    // of the body and a delivery that stops at a NUL is noticed.
    QTest::newRow("png bytes") << ShopAnswer::raw(
        QByteArray("\x89PNG\r\n\x1a\n\x00\x00", 10), "image/png");
    QTest::newRow("status 201") << ShopAnswer::json(R"({"code":200})", 201);
}

void HttpClientTest::answerWithoutNetworkErrorIsDelivered()
{
    QFETCH(ShopAnswer, answer);

    TestShop shop;
    shop.setAnswer(ShopApi::Path::ZfbPay, answer);
    HttpClient client(shop.baseUrl(), nullptr);
    Outcomes outcomes(&client);
    DebugCapture failureLog;

    outcomes.post(ShopApi::Path::ZfbPay, ShopApi::zfbPayBody(QStringLiteral("1"), false));
    QVERIFY(outcomes.waitForTotal(1));

    QCOMPARE(outcomes.errors.count(), 0);
    QCOMPARE(outcomes.responses.count(), 1);
    QCOMPARE(outcomes.responses.first().at(0).toByteArray(), answer.body);
    QCOMPARE(outcomes.responses.first().at(1).toString(), ShopApi::Path::ZfbPay);
    // The failure line in the debug log belongs to failures; a delivered answer must not produce
    // one.
    QVERIFY(failureLines(failureLog).isEmpty());
}

void HttpClientTest::httpErrorStatusTakesErrorPath_data()
{
    QTest::addColumn<int>("status");

    QTest::newRow("400") << 400;
    QTest::newRow("404") << 404;
    QTest::newRow("500") << 500;
    QTest::newRow("503") << 503;
}

void HttpClientTest::httpErrorStatusTakesErrorPath()
{
    QFETCH(int, status);

    // The body is itself a well-formed success envelope with code 200. A client that looked at the
    // body before the HTTP status would deliver it, and the marker text shows whether any of it
    // leaked into the error message.
    const QByteArray body = R"({"code":200,"message":"BODY-OF-THE-FAILED-ANSWER"})";
    TestShop shop;
    shop.setAnswer(ShopApi::Path::IsPay, ShopAnswer::httpError(status, body, "application/json"));
    HttpClient client(shop.baseUrl(), nullptr);
    Outcomes outcomes(&client);
    DebugCapture failureLog;

    ReplyState state;
    QPointer<HttpRequest> request
        = outcomes.post(ShopApi::Path::IsPay, ShopApi::isPayBody(QStringLiteral("42")));
    // Attached before the wait, since the check for unread bytes needs the reply as it was at the
    // moment it finished.
    state.watch(request);
    QVERIFY(outcomes.waitForTotal(1));
    // Gone after its one outcome: nothing more can come.
    QTRY_VERIFY(request.isNull());

    QVERIFY(state.seen);
    QCOMPARE(state.httpStatus, status);
    QVERIFY(state.error != QNetworkReply::NoError);
    // The client left the failed answer's body where it was.
    QCOMPARE(state.unreadBytes, qint64(body.size()));

    // One failure and no answer: the two signals exclude each other for a request, even though a
    // complete body was there to be read.
    QCOMPARE(outcomes.responses.count(), 0);
    QCOMPARE(outcomes.errors.count(), 1);
    const QString error = outcomes.errors.first().at(0).toString();
    QVERIFY(!error.isEmpty());
    QVERIFY2(!error.contains(QStringLiteral("BODY-OF-THE-FAILED-ANSWER")), qPrintable(error));
    QCOMPARE(outcomes.errors.first().at(1).toString(), ShopApi::Path::IsPay);

    // Exactly one log line per failure, and it names the full URL including the base, unlike the
    // path in the outcome.
    QCOMPARE(failureLines(failureLog).size(), 1);
    QCOMPARE(
        urlOfFailureLine(failureLines(failureLog).first()), shop.baseUrl() + ShopApi::Path::IsPay);
}

// The first four rows name packings and are refused. The last two say that the body is not packed,
// and must pass in either spelling because names of content codings do not depend on case.
void HttpClientTest::packedAnswerIsRefused_data()
{
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<bool>("refused");

    QTest::newRow("gzip") << QByteArray("gzip") << true;
    QTest::newRow("deflate") << QByteArray("deflate") << true;
    QTest::newRow("br") << QByteArray("br") << true;
    QTest::newRow("zstd") << QByteArray("zstd") << true;
    QTest::newRow("identity") << QByteArray("identity") << false;
    QTest::newRow("IDENTITY") << QByteArray("IDENTITY") << false;
}

// The client asks for the answer unpacked; a server that packs it anyway is
// refused before anything is unpacked.
void HttpClientTest::packedAnswerIsRefused()
{
    QFETCH(QByteArray, encoding);
    QFETCH(bool, refused);

    TestShop shop;
    // The same bytes are sent under all four packing names although they cannot fit them all. That
    // is enough, because the refusal rests on the Content-Encoding header and not on the body.
    const QByteArray gzipped
        = QByteArray::fromBase64("H4sIAAAAAAACA6tWSs5PSVWyMjIwqAUAVAOW6gwAAAA=");
    ShopAnswer answer = ShopAnswer::json(refused ? gzipped : QByteArray(R"({"code":200})"));
    answer.headers.append({"Content-Encoding", encoding});
    shop.setAnswer(ShopApi::Path::Index, answer);
    HttpClient client(shop.baseUrl(), nullptr);
    Outcomes outcomes(&client);

    QPointer<HttpRequest> request = outcomes.post(ShopApi::Path::Index, QByteArray());
    QVERIFY(outcomes.waitForTotal(1));
    QTRY_VERIFY(request.isNull());

    QCOMPARE(outcomes.total(), 1);
    if (refused) {
        QCOMPARE(outcomes.errors.count(), 1);
        // The message has to name the encoding. This separates a deliberate refusal from some
        // other error, such as a failed attempt to unpack a body that does not match its header.
        QVERIFY2(outcomes.errors.first().at(0).toString().contains(QString::fromLatin1(encoding)),
            qPrintable(outcomes.errors.first().at(0).toString()));
    } else {
        QCOMPARE(outcomes.responses.count(), 1);
        QCOMPARE(outcomes.responses.first().at(0).toByteArray(), QByteArray(R"({"code":200})"));
    }
}

void HttpClientTest::redirectIsNotFollowed_data()
{
    QTest::addColumn<int>("status");

    QTest::newRow("301") << 301;
    QTest::newRow("302") << 302;
    QTest::newRow("307") << 307;
    QTest::newRow("308") << 308;
}

// A redirect that is not followed is no network error for Qt, so the client delivers the
// redirect's own small body as the answer. Callers thus see something that is not an envelope and
// not a failure.
void HttpClientTest::redirectIsNotFollowed()
{
    QFETCH(int, status);

    TestShop shop;
    const QString moved = QStringLiteral("/Index/moved");
    shop.setAnswer(
        ShopApi::Path::OrderList, ShopAnswer::redirect((shop.baseUrl() + moved).toUtf8(), status));
    // The target exists and would answer properly, on the same origin. If the client did follow,
    // the test would see a different body and a request counted for the target, instead of a mere
    // 404.
    shop.setAnswer(moved, ShopAnswer::envelope(200, QStringLiteral("moved")));
    HttpClient client(shop.baseUrl(), nullptr);
    Outcomes outcomes(&client);

    outcomes.post(ShopApi::Path::OrderList, ShopApi::orderListBody(QStringLiteral("1")));
    QVERIFY(outcomes.waitForTotal(1));

    QCOMPARE(outcomes.errors.count(), 0);
    QCOMPARE(outcomes.responses.count(), 1);
    QCOMPARE(outcomes.responses.first().at(0).toByteArray(), QByteArray("redirected"));
    QCOMPARE(outcomes.responses.first().at(1).toString(), ShopApi::Path::OrderList);
    QCOMPARE(shop.requestCount(moved), 0);
    QCOMPARE(shop.requestCount(), 1);
}

// The first request is held back for 600 ms while the second is answered at once, so the answers
// arrive in the opposite order of the posts. Each must still carry the path of its own request,
// which shows that the client does not match them up by position.
void HttpClientTest::outOfOrderAnswersKeepTheirTags()
{
    TestShop shop;
    shop.setAnswer(ShopApi::Path::IsPay, ShopAnswer::json("first sent").delayed(600));
    shop.setAnswer(ShopApi::Path::OrderList, ShopAnswer::json("second sent"));
    HttpClient client(shop.baseUrl(), nullptr);
    Outcomes outcomes(&client);

    HttpRequest *first = outcomes.post(ShopApi::Path::IsPay, QByteArray());
    QVERIFY(first);
    outcomes.post(ShopApi::Path::OrderList, QByteArray());
    QVERIFY(outcomes.waitForTotal(2));

    QCOMPARE(outcomes.errors.count(), 0);
    QCOMPARE(outcomes.responses.count(), 2);
    QCOMPARE(outcomes.responses.at(0).at(0).toByteArray(), QByteArray("second sent"));
    QCOMPARE(outcomes.responses.at(0).at(1).toString(), ShopApi::Path::OrderList);
    QCOMPARE(outcomes.responses.at(1).at(0).toByteArray(), QByteArray("first sent"));
    QCOMPARE(outcomes.responses.at(1).at(1).toString(), ShopApi::Path::IsPay);
}

void HttpClientTest::baseUrlIsNormalisedSoTagIsThePath_data()
{
    // Spellings of the shop's base URL relative to the origin
    // "http://127.0.0.1:PORT"; %1 is the origin.
    QTest::addColumn<QString>("spelling");
    QTest::addColumn<bool>("upperCaseScheme");

    QTest::newRow("as printed") << QStringLiteral("%1/api") << false;
    QTest::newRow("trailing slash") << QStringLiteral("%1/api/") << false;
    QTest::newRow("upper-case scheme") << QStringLiteral("%1/api") << true;
    QTest::newRow("upper-case scheme, trailing slash") << QStringLiteral("%1/api/") << true;
    // Here the slash is followed by a blank and a line break, so the order of clean-up matters: a
    // slash removed before the blanks are trimmed would not be found at the end of the text.
    QTest::newRow("surrounding blanks") << QStringLiteral("  %1/api/ \n") << false;
}

void HttpClientTest::baseUrlIsNormalisedSoTagIsThePath()
{
    QFETCH(QString, spelling);
    QFETCH(bool, upperCaseScheme);

    TestShop shop;
    shop.setAnswer(ShopApi::Path::IsPay, ShopAnswer::envelope(200, QString(), 1));
    QString origin = shop.origin();
    // Only the scheme is changed, as the host is a numeric address. The normalised text must come
    // out in lower case again to equal the shop's own base URL.
    if (upperCaseScheme)
        origin.replace(QStringLiteral("http://"), QStringLiteral("HTTP://"));
    HttpClient client(spelling.arg(origin), nullptr);
    Outcomes outcomes(&client);

    QCOMPARE(client.baseUrlText(), shop.baseUrl());
    outcomes.post(ShopApi::Path::IsPay, ShopApi::isPayBody(QStringLiteral("7")));
    QVERIFY(outcomes.waitForTotal(1));

    QCOMPARE(outcomes.responses.count(), 1);
    QCOMPARE(outcomes.responses.first().at(1).toString(), ShopApi::Path::IsPay);
    QCOMPARE(shop.requests().size(), 1);
    // Checked on the shop's side as well, where a slash left over from the base URL would show up
    // as a doubled one in the path.
    QCOMPARE(shop.requests().first().fullPath, QStringLiteral("/api/Index/isPay"));
}

void HttpClientTest::configuredBaseUrlIsUsed()
{
    TestShop shop;
    shop.setAnswer(ShopApi::Path::Index, ShopAnswer::envelope(200));
    const QByteArray key = Settings::kShopBaseUrlKey;
    // The variable belongs to the whole process. It is put back as soon as the client has been
    // built, before the first check, because a failing check returns at once and would leave this
    // shop's address behind for the tests that follow.
    const QByteArray saved = qgetenv(key);
    qputenv(key, (shop.baseUrl() + QLatin1Char('/')).toUtf8());
    HttpClient client(Settings::shopBaseUrl(), nullptr);
    if (saved.isNull())
        qunsetenv(key);
    else
        qputenv(key, saved);
    Outcomes outcomes(&client);

    QCOMPARE(client.baseUrlText(), shop.baseUrl());
    // The client is used here without any setter called, so this pins its built-in transfer
    // time-out to Qt's default constant.
    QCOMPARE(client.transferTimeout(), int(QNetworkRequest::DefaultTransferTimeoutConstant));
    outcomes.post(ShopApi::Path::Index, QByteArray());
    QVERIFY(outcomes.waitForTotal(1));
    QCOMPARE(outcomes.responses.count(), 1);
    QCOMPARE(outcomes.responses.first().at(1).toString(), ShopApi::Path::Index);
}

void HttpClientTest::httpsWithTrustedCertificate()
{
    TestShop shop(TestShop::Transport::Https);
    QVERIFY(shop.isRunning());
    QVERIFY(shop.baseUrl().startsWith(QStringLiteral("https://127.0.0.1:")));
    shop.setAnswer(ShopApi::Path::WxPay, ShopAnswer::envelope(200, QStringLiteral("ok")));
    HttpClient client(shop.baseUrl(), nullptr);
    Outcomes outcomes(&client);
    const QByteArray body = ShopApi::wxPayBody(1, QStringLiteral("13800138000"), false);

    outcomes.post(ShopApi::Path::WxPay, body);
    QVERIFY(outcomes.waitForTotal(1));

    // Reported first so that a TLS problem appears with its error text, where the count check
    // below would print nothing but two numbers.
    if (!outcomes.errors.isEmpty())
        QFAIL(qPrintable(outcomes.errors.first().at(0).toString()));
    QCOMPARE(outcomes.responses.count(), 1);
    QCOMPARE(outcomes.responses.first().at(1).toString(), ShopApi::Path::WxPay);
    QCOMPARE(shop.requestsTo(ShopApi::Path::WxPay).size(), 1);
    QCOMPARE(shop.requestsTo(ShopApi::Path::WxPay).first().body, body);
}

void HttpClientTest::httpsWithUntrustedCertificateFails()
{
    TestShop shop(TestShop::Transport::HttpsUntrusted);
    QVERIFY(shop.isRunning());
    shop.setAnswer(ShopApi::Path::WxPay, ShopAnswer::envelope(200, QStringLiteral("ok")));
    HttpClient client(shop.baseUrl(), nullptr);
    Outcomes outcomes(&client);
    DebugCapture failureLog;

    ReplyState state;
    state.watch(outcomes.post(ShopApi::Path::WxPay, QByteArray("{}")));
    QVERIFY(outcomes.waitForTotal(1));

    // Asking for this particular error makes sure that the certificate ended the request, and not,
    // say, a refused connection.
    QCOMPARE(state.error, QNetworkReply::SslHandshakeFailedError);
    QCOMPARE(outcomes.responses.count(), 0);
    QCOMPARE(outcomes.errors.count(), 1);
    QVERIFY(!outcomes.errors.first().at(0).toString().isEmpty());
    QCOMPARE(outcomes.errors.first().at(1).toString(), ShopApi::Path::WxPay);
    // TLS fails before any HTTP is exchanged, so neither the path nor the body may have reached a
    // server that could not prove who it is.
    QCOMPARE(shop.requestCount(), 0);
    QCOMPARE(failureLines(failureLog).size(), 1);
    QCOMPARE(
        urlOfFailureLine(failureLines(failureLog).first()), shop.baseUrl() + ShopApi::Path::WxPay);
}

void HttpClientTest::connectionRefusedTakesErrorPath()
{
    const int port = closedPort();
    QVERIFY(port > 0);
    const QString baseUrl = QStringLiteral("http://127.0.0.1:%1/api").arg(port);
    HttpClient client(baseUrl, nullptr);
    Outcomes outcomes(&client);
    DebugCapture failureLog;

    ReplyState state;
    state.watch(outcomes.post(ShopApi::Path::Index, QByteArray()));
    QVERIFY(outcomes.waitForTotal(1));

    // A closed loopback port refuses straight away, so the failure comes from the connection
    // attempt itself and not from a time-out.
    QCOMPARE(state.error, QNetworkReply::ConnectionRefusedError);
    QCOMPARE(outcomes.responses.count(), 0);
    QCOMPARE(outcomes.errors.count(), 1);
    QVERIFY(!outcomes.errors.first().at(0).toString().isEmpty());
    QCOMPARE(outcomes.errors.first().at(1).toString(), ShopApi::Path::Index);
    QCOMPARE(failureLines(failureLog).size(), 1);
    QCOMPARE(urlOfFailureLine(failureLines(failureLog).first()), baseUrl + ShopApi::Path::Index);
}

void HttpClientTest::silentServerEndsInErrorAfterTimeout()
{
    TestShop shop;
    shop.setAnswer(ShopApi::Path::IsPay, ShopAnswer::never());
    HttpClient client(shop.baseUrl(), nullptr);
    client.setTransferTimeout(300);
    Outcomes outcomes(&client);

    ReplyState state;
    state.watch(outcomes.post(ShopApi::Path::IsPay, ShopApi::isPayBody(QStringLiteral("9"))));
    // Waiting for the request to arrive proves that the shop got it and kept silent. The time-out
    // is then tested on a missing answer and not on a connection that never came about. Should the
    // failure come during this wait it is recorded all the same, and waitForTotal returns
    // immediately.
    QVERIFY(shop.waitForRequests(ShopApi::Path::IsPay, 1));
    QVERIFY(outcomes.waitForTotal(1));

    QVERIFY(state.error != QNetworkReply::NoError);
    QCOMPARE(state.httpStatus, 0);
    QCOMPARE(outcomes.responses.count(), 0);
    QCOMPARE(outcomes.errors.count(), 1);
    QCOMPARE(outcomes.errors.first().at(1).toString(), ShopApi::Path::IsPay);
}

void HttpClientTest::stuckRequestsDoNotBlockLaterOnes()
{
    // Qt runs at most six requests per host at once; without a time-out six
    // unanswered requests would hold every later one back for good. The
    // time-out also runs while a request waits in Qt's queue, so the request
    // queued behind the stuck ones may end either way, but it does end.
    constexpr int kStuck = 6;
    TestShop shop;
    shop.setAnswer(ShopApi::Path::ZfbPay, ShopAnswer::never());
    shop.setAnswer(ShopApi::Path::IsPay, ShopAnswer::envelope(200, QString(), 2));
    HttpClient client(shop.baseUrl(), nullptr);
    client.setTransferTimeout(300);
    Outcomes outcomes(&client);

    for (int i = 0; i < kStuck; ++i)
        outcomes.post(ShopApi::Path::ZfbPay, QByteArray());
    // All six must have reached the shop, and so occupy the connections, before the seventh is
    // posted. Otherwise the seventh might slip in ahead of one of them and would not be queued at
    // all.
    QVERIFY(shop.waitForRequests(ShopApi::Path::ZfbPay, kStuck));
    outcomes.post(ShopApi::Path::IsPay, QByteArray());
    QVERIFY(outcomes.waitForTotal(kStuck + 1));

    int stuckErrors = 0;
    // Counted by path because the queued request may have failed too: there are six errors or
    // seven, but exactly six of them belong to the stuck path.
    for (const QList<QVariant> &error : qAsConst(outcomes.errors))
        stuckErrors += error.at(1).toString() == ShopApi::Path::ZfbPay ? 1 : 0;
    QCOMPARE(stuckErrors, kStuck);
    QCOMPARE(outcomes.total(), kStuck + 1);

    outcomes.post(ShopApi::Path::IsPay, QByteArray());
    QVERIFY(outcomes.waitForTotal(kStuck + 2));
    QVERIFY(!outcomes.responses.isEmpty());
    QCOMPARE(outcomes.responses.last().at(1).toString(), ShopApi::Path::IsPay);
    // The expected text lists code, data and message in alphabetical order because QJsonObject
    // keeps its keys sorted, whatever order they were inserted in.
    QCOMPARE(outcomes.responses.last().at(0).toByteArray(),
        QByteArray(R"({"code":200,"data":2,"message":""})"));
    // Still six after everything has ended: a POST that timed out was not sent again behind the
    // caller's back.
    QCOMPARE(shop.requestCount(ShopApi::Path::ZfbPay), kStuck);
}

void HttpClientTest::replyIsDeletedAfterItsOneSignal_data()
{
    QTest::addColumn<ShopAnswer>("answer");
    QTest::addColumn<bool>("expectError");

    QTest::newRow("response") << ShopAnswer::envelope(200) << false;
    QTest::newRow("http error") << ShopAnswer::httpError(500, "down") << true;
}

// Both ways of ending are held to the same life cycle: the request is alive while its receivers
// run, emits one signal, and is deleted afterwards by the event loop. Receivers depend on the
// first part, as they read the request's path inside the slot.
void HttpClientTest::replyIsDeletedAfterItsOneSignal()
{
    QFETCH(ShopAnswer, answer);
    QFETCH(bool, expectError);

    TestShop shop;
    shop.setAnswer(ShopApi::Path::CheckPriceType, answer);
    HttpClient client(shop.baseUrl(), nullptr);
    Outcomes outcomes(&client);

    QPointer<HttpRequest> reply = outcomes.post(ShopApi::Path::CheckPriceType,
        ShopApi::checkPriceTypeBody(QStringLiteral("5"), ShopApi::AliPayType));
    QVERIFY(reply);
    // Created while the request exists, as a spy cannot be attached to a null pointer. A count of
    // one later confirms the deletion independently of the QPointer.
    QSignalSpy destroyed(reply.data(), &QObject::destroyed);
    int receiverCalls = 0;
    bool aliveInReceiver = false;
    const auto receiver = [&] {
        ++receiverCalls;
        aliveInReceiver = !reply.isNull();
    };
    // One receiver is connected to both signals, so its call count covers an answer followed by a
    // failure as well as the same signal emitted twice.
    connect(reply, &HttpRequest::answered, this, receiver);
    connect(reply, &HttpRequest::failed, this, receiver);

    QVERIFY(outcomes.waitForTotal(1));
    QVERIFY(aliveInReceiver);
    QTRY_VERIFY(reply.isNull());
    QCOMPARE(destroyed.count(), 1);
    QCOMPARE(receiverCalls, 1);
    QCOMPARE(outcomes.total(), 1);
    QCOMPARE(outcomes.errors.count(), expectError ? 1 : 0);
}

// Each row names the signal that must be the only one heard. The envelope's code picks it: 200
// gives the endpoint's own signal, 500 a refusal, 10 the switch to the other way of paying; an
// HTTP error leads to the general failure without an envelope being considered.
void HttpClientTest::shopCallHasEndedWhenItTells_data()
{
    QTest::addColumn<ShopAnswer>("answer");
    QTest::addColumn<QString>("outcome");

    QTest::newRow("the endpoint's answer")
        << ShopAnswer::envelope(200, QString(), 1) << "stateArrived";
    QTest::newRow("refused") << ShopAnswer::envelope(500, QStringLiteral("不行")) << "refused";
    QTest::newRow("code 10") << ShopAnswer::envelope(10, QStringLiteral("去支付")) << "goToWxPay";
    QTest::newRow("failed") << ShopAnswer::httpError(502, "down") << "failed";
}

// A call is over before it tells its outcome: a slot that opens a modal box
// runs an event loop, and while the box is open the call must neither count
// as in flight (no warm connection, no "busy") nor be ended a second time.
void HttpClientTest::shopCallHasEndedWhenItTells()
{
    QFETCH(ShopAnswer, answer);
    QFETCH(QString, outcome);

    TestShop shop;
    shop.setAnswer(ShopApi::Path::IsPay, answer);
    ShopClient client(shop.baseUrl());
    QPointer<PaymentStateCall> call = client.askIsPaid(QStringLiteral("26121622730575"));
    // The call counts as in flight from the moment it is made, before the event loop has sent
    // anything. This is the starting point against which the later 0 means something.
    QCOMPARE(client.requestsInFlight(), 1);
    QVERIFY(!call->hasEnded());

    // The state of the call at the very moment a signal arrives. It has to be recorded inside the
    // slot: once the test looks again, the call has ended in any case and the distinction would be
    // lost.
    struct Told
    {
        QString outcome;
        bool ended = false;
        int inFlight = -1;
    };
    QList<Told> told;
    const auto note = [&](const QString &name) {
        // The pointer is tested first because it turns null when the call is deleted; a signal
        // that came without a living call would be noted as not ended and fail the check.
        told.append({name, call && call->hasEnded(), client.requestsInFlight()});
    };
    connect(call, &PaymentStateCall::stateArrived, this, [&] { note("stateArrived"); });
    connect(call, &ShopCall::refused, this, [&] { note("refused"); });
    connect(call, &ShopCall::goToWxPay, this, [&] { note("goToWxPay"); });
    connect(call, &ShopCall::failed, this, [&] { note("failed"); });

    QVERIFY(runEventsUntil([&] { return !told.isEmpty(); }, 10000));
    QCOMPARE(told.size(), 1);
    QCOMPARE(told.first().outcome, outcome);
    QVERIFY2(told.first().ended, "the call was not ended yet when it told its outcome");
    QCOMPARE(told.first().inFlight, 0);
    // And it goes, once told.
    QTRY_VERIFY(call.isNull());
    // Repeated after the deletion, since the loop that waited for it could have brought a second
    // signal.
    QCOMPARE(told.size(), 1);
}

void HttpClientTest::answerSizeIsLimited_data()
{
    QTest::addColumn<ShopAnswer>("answer");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<bool>("delivered");

    constexpr qint64 k50MB = 50 * qint64(1000 * 1000);
    QTest::newRow("50 MB, length declared")
        << ShopAnswer::huge(k50MB, true) << HttpClient::kDefaultMaxAnswerBytes << false;
    QTest::newRow("50 MB, chunked without length")
        << ShopAnswer::huge(k50MB, false) << HttpClient::kDefaultMaxAnswerBytes << false;
    // The pair around 65536 bytes pins the comparison: a body of exactly the limit passes, 65537
    // fails. The larger one declares no length, so the excess can be found only by counting what
    // arrives.
    constexpr qint64 k64KiB = 64 * qint64(1024);
    QTest::newRow("at the limit") << ShopAnswer::huge(k64KiB, true) << k64KiB << true;
    QTest::newRow("one byte over, chunked")
        << ShopAnswer::huge(k64KiB + 1, false) << k64KiB << false;
    // The client as the program builds it: 4 MiB pass, one byte more does not.
    constexpr qint64 k4MiB = 4 * qint64(1024 * 1024);
    QTest::newRow("default limit: 4 MiB") << ShopAnswer::huge(k4MiB, true) << qint64(-1) << true;
    QTest::newRow("default limit: 4 MiB + 1, length declared")
        << ShopAnswer::huge(k4MiB + 1, true) << qint64(-1) << false;
    QTest::newRow("default limit: 4 MiB + 1, chunked")
        << ShopAnswer::huge(k4MiB + 1, false) << qint64(-1) << false;
}

void HttpClientTest::answerSizeIsLimited()
{
    QFETCH(ShopAnswer, answer);
    QFETCH(qint64, limit);
    QFETCH(bool, delivered);

    TestShop shop;
    shop.setAnswer(ShopApi::Path::Index, answer);
    HttpClient client(shop.baseUrl(), nullptr);
    // A negative limit leaves the client's own.
    if (limit >= 0)
        client.setMaxAnswerSize(limit);
    else
        limit = 4 * qint64(1024 * 1024);
    Outcomes outcomes(&client);

    outcomes.post(ShopApi::Path::Index, QByteArray());
    QVERIFY(outcomes.waitForTotal(1, 30000));

    QCOMPARE(outcomes.responses.count(), delivered ? 1 : 0);
    QCOMPARE(outcomes.errors.count(), delivered ? 0 : 1);
    if (delivered) {
        // Works because both rows that expect delivery send a body of exactly their limit, 65536
        // and 4194304 bytes.
        QCOMPARE(outcomes.responses.first().at(0).toByteArray().size(), int(limit));
        return;
    }
    QVERIFY2(outcomes.errors.first().at(0).toString().contains(QStringLiteral("larger than")),
        qPrintable(outcomes.errors.first().at(0).toString()));
    QCOMPARE(outcomes.errors.first().at(1).toString(), ShopApi::Path::Index);
    // With the length declared the client stops at the headers: what the
    // shop got out is what the sockets buffer, far from the whole body.
    // (Without a length, Qt's network thread may read on ahead of the abort
    // for as long as the machine's load delays it.)
    if (answer.declareLength) {
        // With the 4 MiB limit the allowance is 24 MiB, or 25165824 bytes, about half of the
        // 50000000 the shop would send to a client that read everything.
        QVERIFY2(shop.streamedBytes() < limit + 20 * qint64(1024 * 1024),
            qPrintable(QString::number(shop.streamedBytes())));
    }
}

// Qt's network thread reads a body only a little ahead of what the client
// has taken. A client held up for a moment (a box, a busy window) must not
// come back to an endless answer read into memory in the meantime, for the
// answer's size limit to see only afterwards.
void HttpClientTest::bodyIsNotReadFarAheadOfTheClient()
{
    constexpr qint64 kMiB = qint64(1024) * 1024;
    ShopAnswer answer = ShopAnswer::huge(128 * kMiB, false);
    // One chunk of 1 MiB every 50 ms means that 48 MiB take about 2.4 s at full speed. The hold-up
    // of 6 s below leaves more than twice that, so an unbounded reader would reach the mark in
    // time.
    answer.streamChunk = int(kMiB);
    // The headers reach the client a moment before the body follows them,
    // and the body comes at 20 MiB/s at most: a client slow to take up the
    // headers has little read ahead of it before it can set the bound.
    answer.streamIntervalMs = 50;
    // Far more than the sockets on loopback hold between them (about 10 MiB
    // here, with the system's default buffer sizes).
    constexpr qint64 kFarAhead = 48 * kMiB;
    TestShop shop;
    shop.setAnswer(ShopApi::Path::Index, answer);
    HttpClient client(shop.baseUrl(), nullptr);
    Outcomes outcomes(&client);

    outcomes.post(ShopApi::Path::Index, QByteArray());
    // The search goes down through the request to its reply, which exists as soon as the post
    // returns. It must be found now, so that the handler is in place before the headers arrive.
    auto *reply = client.findChild<QNetworkReply *>();
    QVERIFY(reply);
    qint64 sentWhileHeldUp = -1;
    // Once the client has handled the headers, it is held up and takes
    // nothing: the shop gets out what the sockets and the read-ahead hold,
    // and then has to wait. It is given time enough to send far more, which
    // only a reader without a bound would take.
    connect(reply, &QNetworkReply::metaDataChanged, this, [shop = &shop, sent = &sentWhileHeldUp] {
        // The signal may come more than once. Only the first hold-up is measured; the start value
        // of -1 marks that none has happened yet, and the check after the wait fails if it is
        // still there.
        if (*sent >= 0)
            return;
        QElapsedTimer heldUp;
        heldUp.start();
        // This blocks the client's thread on purpose, without running events, so that the client
        // cannot take any data. The shop's counter still advances because it sends independently
        // of this thread. The loop ends early at 48 MiB, when the result is already clear, or
        // after 6 s.
        while (shop->streamedBytes() < kFarAhead && !heldUp.hasExpired(6000))
            QThread::msleep(20);
        *sent = shop->streamedBytes();
    });
    QVERIFY(outcomes.waitForTotal(1, 30000));
    QVERIFY(sentWhileHeldUp >= 0);
    QVERIFY2(sentWhileHeldUp < kFarAhead, qPrintable(QString::number(sentWhileHeldUp)));
    // Then the size limit ends it.
    QCOMPARE(outcomes.errors.count(), 1);
}

void HttpClientTest::deadlineEndsADrippingAnswer()
{
    // Each byte restarts the transfer time-out; only the deadline ends this
    // 40-second answer early.
    TestShop shop;
    shop.setAnswer(ShopApi::Path::IsPay,
        ShopAnswer::envelope(200, QString(QStringLiteral("x")).repeated(150), 2).dripped(200));
    HttpClient client(shop.baseUrl(), nullptr);
    // A byte comes every 200 ms; the transfer time-out leaves a busy machine
    // room for a late one.
    client.setTransferTimeout(2000);
    // Longer than the transfer time-out, so the elapsed time tells which of the two timers fired:
    // about 2 s for the one, about 3 s for the other.
    client.setRequestDeadline(3000);
    Outcomes outcomes(&client);

    QElapsedTimer sent;
    sent.start();
    outcomes.post(ShopApi::Path::IsPay, ShopApi::isPayBody(QStringLiteral("9")));
    QVERIFY(outcomes.waitForTotal(1, 15000));
    // Ended by the deadline's own timer: not before 3 s (a coarse timer may
    // fire 5 % early), so not by one that ran for the transfer time-out's 2 s.
    QVERIFY2(sent.elapsed() >= 2850, qPrintable(QString::number(sent.elapsed())));

    QCOMPARE(outcomes.responses.count(), 0);
    QCOMPARE(outcomes.errors.count(), 1);
    // The message gives the deadline in seconds, 3 for the 3000 ms set above, which identifies the
    // deadline as the cause independently of the measured time.
    QVERIFY2(outcomes.errors.first().at(0).toString().contains(QStringLiteral("within 3 s")),
        qPrintable(outcomes.errors.first().at(0).toString()));
    QCOMPARE(outcomes.errors.first().at(1).toString(), ShopApi::Path::IsPay);
    // Some of the body did go out, so the request was ended in the middle of an answer and not
    // while waiting for its beginning.
    QVERIFY(shop.streamedBytes() > 0);
}

// The headers declare 50 MB and no body follows: the declared length alone
// ends the request, rather than the transfer time-out once the shop falls
// silent.
void HttpClientTest::declaredLengthOverLimitEndsAtHeaders()
{
    TestShop shop;
    // Declares 50000000 bytes, far above the default limit of 4 MiB, so the headers alone suffice
    // to decide.
    ShopAnswer answer = ShopAnswer::huge(50 * qint64(1000 * 1000), true);
    // The first body byte would come after a minute.
    answer.streamIntervalMs = 60000;
    shop.setAnswer(ShopApi::Path::Index, answer);
    HttpClient client(shop.baseUrl(), nullptr);
    client.setTransferTimeout(5000);
    Outcomes outcomes(&client);

    outcomes.post(ShopApi::Path::Index, QByteArray());
    QVERIFY(outcomes.waitForTotal(1, 20000));
    QCOMPARE(outcomes.errors.count(), 1);
    QVERIFY2(outcomes.errors.first().at(0).toString().contains(QStringLiteral("larger than")),
        qPrintable(outcomes.errors.first().at(0).toString()));
    // Too large an answer counts as a network failure, whereas an expired transfer time-out would
    // be reported as TimedOut. Together with the message this shows that the 5 s ran out for
    // nobody.
    QCOMPARE(
        outcomes.errors.first().at(3).value<HttpClient::Failure>(), HttpClient::Failure::Network);
    QCOMPARE(shop.streamedBytes(), qint64(0));
}

void HttpClientTest::answerCutShortIsAFailure_data()
{
    QTest::addColumn<ShopAnswer>("answer");

    const ShopAnswer whole = ShopAnswer::envelope(200, "ok", QJsonArray {1, 2, 3});
    // The rows differ in how the connection ends: closed in an orderly way or reset, with part of
    // the body sent or none of it. The orderly close is the subtle one, since to a careless reader
    // it looks like the normal end of an answer.
    QTest::newRow("closed after 10 bytes") << whole.cutAfter(10);
    QTest::newRow("reset after 10 bytes") << whole.resetAfter(10);
    QTest::newRow("closed before the body") << whole.cutAfter(0);
}

void HttpClientTest::answerCutShortIsAFailure()
{
    QFETCH(ShopAnswer, answer);

    // Several rounds: whether Qt notices the missing bytes itself depends on
    // how the end of the connection and the data reach it.
    constexpr int kRounds = 8;
    TestShop shop;
    shop.setAnswer(ShopApi::Path::OrderList, answer);
    HttpClient client(shop.baseUrl(), nullptr);
    Outcomes outcomes(&client);
    // All eight are posted before any event is handled. They compete for the six connections Qt
    // opens per host, which varies the timing between rounds more than eight requests in a row
    // would.
    for (int round = 0; round < kRounds; ++round)
        outcomes.post(ShopApi::Path::OrderList, ShopApi::orderListBody(kPhone));
    QVERIFY(outcomes.waitForTotal(kRounds, 30000));

    // Any delivered answer is an error here, so the loop stops at the first and prints its
    // truncated body. It comes before the count check because the body says more than a wrong
    // number.
    for (const QList<QVariant> &response : qAsConst(outcomes.responses))
        QFAIL(qPrintable("delivered as complete: " + response.at(0).toByteArray()));
    QCOMPARE(outcomes.errors.count(), kRounds);
}

void HttpClientTest::plainHttpOnlyToLoopback_data()
{
    QTest::addColumn<QString>("baseUrl");
    QTest::addColumn<bool>("permitted");

    QTest::newRow("https") << "https://shop.example.com/api" << true;
    QTest::newRow("https, upper case, port") << "HTTPS://SHOP.EXAMPLE.COM:8443/api/" << true;
    QTest::newRow("https to an address") << "https://203.0.113.7/api" << true;
    QTest::newRow("http 127.0.0.1") << "http://127.0.0.1:8421/api" << true;
    QTest::newRow("http 127.255.0.9") << "http://127.255.0.9/api" << true;
    QTest::newRow("http localhost") << "http://localhost:8421/api" << true;
    QTest::newRow("http LOCALHOST") << "HTTP://LOCALHOST/api" << true;
    QTest::newRow("http ::1") << "http://[::1]:8421/api" << true;
    QTest::newRow("http host name") << "http://shop.example.com/api" << false;
    QTest::newRow("http private address") << "http://192.168.1.10/api" << false;
    QTest::newRow("http 0.0.0.0") << "http://0.0.0.0/api" << false;
    QTest::newRow("http 128.0.0.1") << "http://128.0.0.1/api" << false;
    QTest::newRow("http ::2") << "http://[::2]/api" << false;
    QTest::newRow("http localhost as a subdomain") << "http://localhost.example.com/api" << false;
    QTest::newRow("http 127.0.0.1 as a subdomain") << "http://127.0.0.1.example.com/api" << false;
    QTest::newRow("ftp") << "ftp://127.0.0.1/api" << false;
    QTest::newRow("file") << "file:///tmp/api" << false;
    QTest::newRow("no scheme") << "127.0.0.1:8421/api" << false;
    QTest::newRow("https without host") << "https:///api" << false;
    QTest::newRow("empty") << "" << false;
}

void HttpClientTest::plainHttpOnlyToLoopback()
{
    QFETCH(QString, baseUrl);
    QFETCH(bool, permitted);

    QCOMPARE(HttpClient::isPermittedBaseUrl(baseUrl), permitted);
}

void HttpClientTest::refusedBaseUrlSendsNothing()
{
    // Registered before the client is built, so that it is in place whenever the warning is
    // printed. It is also a check: Qt Test fails the test if the announced message does not come.
    // The dots of the host name are escaped to match only themselves.
    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression("^shop base URL refused, .*: http://shop\\.example\\.com/api$"));
    HttpClient client(QStringLiteral("http://shop.example.com/api"), nullptr);
    Outcomes outcomes(&client);

    // Nothing goes out, and the caller still gets its one signal, later;
    // then the request is gone, so no second can follow.
    QPointer<HttpRequest> request = outcomes.post(ShopApi::Path::WxPay, QByteArray("{}"));
    QVERIFY(request);
    // Still nothing right after the post. A failure signalled from inside the call would come
    // before the caller had a chance to connect to the request, and would be lost.
    QCOMPARE(outcomes.total(), 0);
    QVERIFY(outcomes.waitForTotal(1));
    QTRY_VERIFY(request.isNull());
    QCOMPARE(outcomes.responses.count(), 0);
    QCOMPARE(outcomes.errors.count(), 1);
    QCOMPARE(outcomes.errors.first().at(1).toString(), ShopApi::Path::WxPay);
    // Without a QNetworkReply there was nothing that could have gone out, which is a stronger
    // proof than watching for traffic to a host outside the test's control.
    QVERIFY(client.findChildren<QNetworkReply *>().isEmpty());

    // Nor is a connection opened ahead of need: Qt makes the reply of an
    // opening at once, so its absence right after the call tells.
    client.openConnection();
    QVERIFY(client.findChildren<QNetworkReply *>().isEmpty());
    // The same call for a permitted address does open one.
    HttpClient permitted(QStringLiteral("http://127.0.0.1:9/api"), nullptr);
    permitted.openConnection();
    // The reply exists as soon as the call returns and no event loop runs in between, so it does
    // not matter whether something listens on that port. The check keeps the previous one
    // meaningful: it shows that an opening would have been seen.
    QCOMPARE(permitted.findChildren<QNetworkReply *>().size(), 1);
}

// In each row that expects TimedOut a single limit is short enough to strike and the others lie
// far beyond it, so the three sources of a time-out are tested one by one. The rows that expect
// Network end by an event from the shop or by the size limit, before any timer.
void HttpClientTest::failureSaysWhetherOurOwnTimeRanOut_data()
{
    QTest::addColumn<ShopAnswer>("answer");
    QTest::addColumn<int>("transferTimeoutMs");
    QTest::addColumn<int>("deadlineMs");
    // 0: the client's deadline; otherwise one given for the request alone.
    QTest::addColumn<int>("requestDeadlineMs");
    QTest::addColumn<HttpClient::Failure>("failure");

    using Failure = HttpClient::Failure;
    const ShopAnswer ok = ShopAnswer::envelope(200, "ok");
    QTest::newRow("silent server, transfer time-out")
        << ShopAnswer::never() << 300 << 60000 << 0 << Failure::TimedOut;
    // At 50 ms a byte the 200 filler characters alone take 10 s, so the deadline of 600 ms strikes
    // in the middle of the body, while the bytes keep the 2 s transfer time-out from expiring.
    QTest::newRow("dripping answer, deadline")
        << ShopAnswer::envelope(200, "ok", QString(200, 'x')).dripped(50) << 2000 << 600 << 0
        << Failure::TimedOut;
    // The answer is due after 1500 ms. Only the 300 ms given for this one request are shorter,
    // which shows that they take precedence over the client's 60 s deadline.
    QTest::newRow("slow answer, deadline of the request")
        << ok.delayed(1500) << 30000 << 60000 << 300 << Failure::TimedOut;
    QTest::newRow("HTTP 502") << ShopAnswer::httpError(502) << 300 << 600 << 0 << Failure::Network;
    QTest::newRow("connection reset") << ok.resetAfter(5) << 300 << 600 << 0 << Failure::Network;
    // 8 MiB declared against the default limit of 4 MiB. The client gives up by its own decision
    // here, yet this is not a time-out and must not be reported as one.
    QTest::newRow("answer too large") << ShopAnswer::huge(8 * qint64(1024 * 1024), true) << 2000
                                      << 10000 << 0 << Failure::Network;
}

// A time-out of ours may leave the shop working on the request; a failure
// the network or the shop reports does not. Callers tell them apart.
void HttpClientTest::failureSaysWhetherOurOwnTimeRanOut()
{
    QFETCH(ShopAnswer, answer);
    QFETCH(int, transferTimeoutMs);
    QFETCH(int, deadlineMs);
    QFETCH(int, requestDeadlineMs);
    QFETCH(HttpClient::Failure, failure);

    TestShop shop;
    shop.setAnswer(ShopApi::Path::IsPay, answer);
    HttpClient client(shop.baseUrl(), nullptr);
    client.setTransferTimeout(transferTimeoutMs);
    client.setRequestDeadline(deadlineMs);
    Outcomes outcomes(&client);
    const HttpRequest *request
        = outcomes.post(ShopApi::Path::IsPay, QByteArray(), requestDeadlineMs);
    QVERIFY(outcomes.waitForTotal(1, 20000));
    QCOMPARE(outcomes.errors.count(), 1);
    const QList<QVariant> error = outcomes.errors.first();
    QCOMPARE(error.at(1).toString(), ShopApi::Path::IsPay);
    // Compares addresses and nothing more; the request may have been deleted by now, so neither
    // pointer is followed.
    QCOMPARE(error.at(2).value<void *>(), static_cast<const void *>(request));
    QCOMPARE(error.at(3).value<HttpClient::Failure>(), failure);
}

// The guiless variant creates a QCoreApplication, which provides the event loop that networking
// needs without requiring a display. The moc output is included below because the class with
// Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(HttpClientTest)
#include "tst_httpclient.moc"
