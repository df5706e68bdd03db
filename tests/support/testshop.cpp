#include "testshop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QThread>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#ifndef _WIN32
#include <csignal>
#endif

namespace {

constexpr char kLoopback[] = "127.0.0.1";
constexpr char kApiPrefix[] = "/api";
// Connections held by never-answering paths each keep a worker busy until the
// shop stops; httplib's default of eight workers runs out quickly.
constexpr size_t kWorkerThreads = 32;

QString pathBelowApi(const QString &fullPath)
{
    const QString prefix = QLatin1String(kApiPrefix);
    if (fullPath == prefix || fullPath.startsWith(prefix + QLatin1Char('/')))
        return fullPath.mid(prefix.size());
    return fullPath;
}

ShopRequest recordOf(const httplib::Request &request)
{
    ShopRequest record;
    record.method = QByteArray::fromStdString(request.method);
    record.fullPath = QString::fromStdString(request.path);
    record.path = pathBelowApi(record.fullPath);
    record.target = QByteArray::fromStdString(request.target);
    record.body = QByteArray::fromStdString(request.body);
    for (const auto &[name, value] : request.headers)
        record.headers.append({QByteArray::fromStdString(name), QByteArray::fromStdString(value)});
    record.contentType = record.header("Content-Type");
    return record;
}

} // namespace

ShopAnswer ShopAnswer::json(const QByteArray &text, int status)
{
    ShopAnswer answer;
    answer.status = status;
    answer.body = text;
    return answer;
}

ShopAnswer ShopAnswer::envelope(int code, const QString &message, const QJsonValue &data)
{
    QJsonObject object;
    object.insert(QStringLiteral("code"), code);
    object.insert(QStringLiteral("message"), message);
    if (!data.isUndefined())
        object.insert(QStringLiteral("data"), data);
    return json(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

ShopAnswer ShopAnswer::raw(const QByteArray &bytes, const QByteArray &contentType, int status)
{
    ShopAnswer answer;
    answer.status = status;
    answer.contentType = contentType;
    answer.body = bytes;
    return answer;
}

ShopAnswer ShopAnswer::httpError(int status, const QByteArray &body, const QByteArray &contentType)
{
    return raw(body, contentType, status);
}

ShopAnswer ShopAnswer::redirect(const QByteArray &location, int status)
{
    ShopAnswer answer = raw(QByteArrayLiteral("redirected"), "text/plain", status);
    answer.headers.append({QByteArrayLiteral("Location"), location});
    return answer;
}

ShopAnswer ShopAnswer::never()
{
    ShopAnswer answer;
    answer.neverAnswer = true;
    return answer;
}

ShopAnswer ShopAnswer::delayed(int milliseconds) const
{
    ShopAnswer answer = *this;
    answer.delayMs = milliseconds;
    return answer;
}

bool ShopRequest::hasHeader(const QByteArray &name) const
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QByteArray ShopRequest::header(const QByteArray &name) const
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return QByteArray();
}

struct TestShop::Private
{
    struct Script
    {
        QList<ShopAnswer> answers;
        int served = 0;
        Responder responder;
    };

    Transport transport = Transport::Http;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = -1;

    mutable std::mutex mutex;
    std::condition_variable released;
    bool stopping = false;
    QHash<QString, Script> scripts;
    std::optional<ShopAnswer> defaultAnswer;
    QList<ShopRequest> requests;

    ShopAnswer answerFor(const ShopRequest &request);
    void serve(const httplib::Request &request, httplib::Response &response);
};

ShopAnswer TestShop::Private::answerFor(const ShopRequest &request)
{
    Responder responder;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto script = scripts.find(request.path);
        if (script == scripts.end()) {
            if (defaultAnswer)
                return *defaultAnswer;
            QJsonObject object;
            object.insert(QStringLiteral("code"), 404);
            object.insert(QStringLiteral("message"),
                QStringLiteral("no answer scripted for ") + request.path);
            return ShopAnswer::json(QJsonDocument(object).toJson(QJsonDocument::Compact), 404);
        }
        if (!script->responder) {
            const int index = std::min(script->served, int(script->answers.size()) - 1);
            ++script->served;
            return script->answers.at(index);
        }
        responder = script->responder;
    }
    return responder(request);
}

void TestShop::Private::serve(const httplib::Request &request, httplib::Response &response)
{
    const ShopRequest record = recordOf(request);
    {
        std::lock_guard<std::mutex> lock(mutex);
        requests.append(record);
    }
    const ShopAnswer answer = answerFor(record);

    {
        std::unique_lock<std::mutex> lock(mutex);
        if (answer.neverAnswer) {
            released.wait(lock, [this] { return stopping; });
        } else if (answer.delayMs > 0) {
            released.wait_for(
                lock, std::chrono::milliseconds(answer.delayMs), [this] { return stopping; });
        }
        if (answer.neverAnswer || (stopping && answer.delayMs > 0)) {
            response.status = 503;
            return;
        }
    }

    response.status = answer.status;
    for (const auto &[name, value] : answer.headers)
        response.set_header(name.toStdString(), value.toStdString());
    response.set_content(answer.body.toStdString(), answer.contentType.toStdString());
}

TestShop::TestShop(Transport transport)
    : d(new Private)
{
#ifndef _WIN32
    // httplib writes with plain send(): an answer released after the client
    // hung up would otherwise end the test process with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    d->transport = transport;
    switch (transport) {
    case Transport::Http:
        d->server = std::make_unique<httplib::Server>();
        break;
    case Transport::Https:
        d->server = std::make_unique<httplib::SSLServer>(TESTSHOP_SERVER_CERT, TESTSHOP_SERVER_KEY);
        break;
    case Transport::HttpsUntrusted:
        d->server
            = std::make_unique<httplib::SSLServer>(TESTSHOP_UNTRUSTED_CERT, TESTSHOP_UNTRUSTED_KEY);
        break;
    }
    if (!d->server->is_valid()) {
        qWarning("TestShop: the server could not be set up (certificate files?)");
        return;
    }

    d->server->new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    d->server->set_keep_alive_max_count(1);
    d->server->set_keep_alive_timeout(1);

    const auto handler = [this](const httplib::Request &request, httplib::Response &response) {
        d->serve(request, response);
    };
    const std::string anyPath = ".*";
    d->server->Get(anyPath, handler);
    d->server->Post(anyPath, handler);
    d->server->Put(anyPath, handler);
    d->server->Patch(anyPath, handler);
    d->server->Delete(anyPath, handler);
    d->server->Options(anyPath, handler);

    d->port = d->server->bind_to_any_port(kLoopback);
    if (d->port <= 0) {
        qWarning("TestShop: could not bind a port on %s", kLoopback);
        d->port = -1;
        return;
    }
    d->thread = std::thread([server = d->server.get()] { server->listen_after_bind(); });

    // stop() is a no-op until the accept loop runs, so wait for it here.
    const QDeadlineTimer deadline(5000);
    while (!d->server->is_running() && !deadline.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestShop::~TestShop()
{
    stop();
}

void TestShop::stop()
{
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->stopping = true;
    }
    d->released.notify_all();
    if (d->server)
        d->server->stop();
    if (d->thread.joinable())
        d->thread.join();
}

bool TestShop::isRunning() const
{
    return d->server && d->server->is_running();
}

int TestShop::port() const
{
    return d->port;
}

QString TestShop::origin() const
{
    const QString scheme
        = d->transport == Transport::Http ? QStringLiteral("http") : QStringLiteral("https");
    return QStringLiteral("%1://%2:%3").arg(scheme, QLatin1String(kLoopback)).arg(d->port);
}

QString TestShop::baseUrl() const
{
    return origin() + QLatin1String(kApiPrefix);
}

void TestShop::setAnswer(const QString &path, const ShopAnswer &answer)
{
    setAnswers(path, {answer});
}

void TestShop::setAnswers(const QString &path, const QList<ShopAnswer> &answers)
{
    Q_ASSERT(!answers.isEmpty());
    std::lock_guard<std::mutex> lock(d->mutex);
    d->scripts.insert(path, Private::Script {answers, 0, Responder()});
}

void TestShop::setResponder(const QString &path, Responder responder)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->scripts.insert(path, Private::Script {{}, 0, std::move(responder)});
}

void TestShop::setDefaultAnswer(const ShopAnswer &answer)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->defaultAnswer = answer;
}

void TestShop::clearAnswers()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->scripts.clear();
    d->defaultAnswer.reset();
}

QList<ShopRequest> TestShop::requests() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->requests;
}

QList<ShopRequest> TestShop::requestsTo(const QString &path) const
{
    QList<ShopRequest> matching;
    for (const ShopRequest &request : requests()) {
        if (request.path == path)
            matching.append(request);
    }
    return matching;
}

int TestShop::requestCount(const QString &path) const
{
    return path.isEmpty() ? requests().size() : requestsTo(path).size();
}

bool TestShop::waitForRequests(const QString &path, int count, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    while (requestCount(path) < count) {
        if (deadline.hasExpired())
            return false;
        // Same loop as QTest::qWait, so replies and deferred deletions are
        // delivered while the test waits.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(5);
    }
    return true;
}

void TestShop::clearRequests()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->requests.clear();
}

QString TestShop::caCertificatePath()
{
    return QStringLiteral(TESTSHOP_CA_CERT);
}

QString TestShop::serverCertificatePath()
{
    return QStringLiteral(TESTSHOP_SERVER_CERT);
}

QString TestShop::untrustedCertificatePath()
{
    return QStringLiteral(TESTSHOP_UNTRUSTED_CERT);
}

bool TestShop::trustTestCa()
{
    const QList<QSslCertificate> testCa = QSslCertificate::fromPath(caCertificatePath());
    if (testCa.isEmpty())
        return false;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // With the OpenSSL back end the system roots are loaded on demand and are
    // not in the list yet; setting a list turns that loading off, so the
    // system roots have to be put in explicitly.
    const QList<QSslCertificate> present = configuration.caCertificates();
    QList<QSslCertificate> missing;
    for (const QSslCertificate &certificate : QSslConfiguration::systemCaCertificates() + testCa) {
        if (!present.contains(certificate) && !missing.contains(certificate))
            missing.append(certificate);
    }
    configuration.addCaCertificates(missing);
    QSslConfiguration::setDefaultConfiguration(configuration);
    return true;
}
