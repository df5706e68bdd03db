/*
 * Serves scripted answers over HTTP or HTTPS on the loopback address and records the requests that
 * arrive. The accept loop runs on its own thread and hands connections to ConnectionPool, whose
 * workers call Private::serve(): it records the request, picks an answer, holds it if asked, and
 * sends it whole or piece by piece through writePiece(). The test thread and the workers share
 * scripts, records and the stop flag under one mutex, while the counters are atomic. stop() has to
 * raise the flag before it joins the thread, because held workers end only when they see it.
 */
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
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#ifndef _WIN32
#include <arpa/inet.h>
#include <csignal>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#endif

#include "tcpsegments.h"

namespace {

constexpr char kLoopback[] = "127.0.0.1";
constexpr char kApiPrefix[] = "/api";
// Connections held by never-answering paths each keep a worker busy until the
// shop stops; httplib's default of eight workers runs out quickly.
constexpr size_t kWorkerThreads = 32;
constexpr time_t kKeepAliveSeconds = 5;
// How often a held answer looks whether its client is still connected.
constexpr std::chrono::milliseconds kHeldCheckInterval(10);

// The connection a worker thread serves: httplib serves each connection on
// one worker from its first byte to its close.
struct ServedConnection
{
    int number = -1;
    // Data segments the connection had received when the last request (or
    // the TLS handshake) was read; the client sends nothing more until it has
    // the answer.
    int segmentsSeen = 0;
    // Counted once its TLS handshake is done; null once counted.
    std::atomic<int> *ready = nullptr;
};
// Filled in by the pool's task before httplib reads from the socket, then used by noteHandshake()
// and segmentsOf() on the same worker. Being thread-local, it needs no lock.
thread_local ServedConnection tConnection;

// httplib's thread pool, numbering the connections it is handed and counting
// those ready for a request: at once over plain HTTP, after the handshake
// over TLS.
class ConnectionPool : public httplib::ThreadPool
{
public:
    // Keeps references to the two counters, so their owner has to outlive the pool.
    ConnectionPool(size_t workers, std::atomic<int> &accepted, std::atomic<int> &ready, bool tls)
        : httplib::ThreadPool(workers)
        , mAccepted(accepted)
        , mReady(ready)
        , mTls(tls)
    { }

    void enqueue(std::function<void()> serve) override
    {
        // The number is taken here and not in the task, because workers may start queued
        // connections in another order. Numbers begin at 0.
        const int number = mAccepted++;
        if (!mTls)
            ++mReady;
        std::atomic<int> *ready = mTls ? &mReady : nullptr;
        httplib::ThreadPool::enqueue([number, ready, serve = std::move(serve)] {
            // Workers are reused, so this also wipes the number and segment count of the
            // connection served before.
            tConnection = {number, 0, ready};
            serve();
        });
    }

private:
    std::atomic<int> &mAccepted;
    std::atomic<int> &mReady;
    const bool mTls;
};

// OpenSSL calls this at many stages of a handshake; only its completion matters here. The segments
// received up to then become the baseline, so the first request is not charged with the
// handshake's. Exchanging the pointer for null keeps a repeated event from counting the connection
// twice.
void noteHandshake(const SSL *ssl, int where, int)
{
    if (!(where & SSL_CB_HANDSHAKE_DONE))
        return;
    tConnection.segmentsSeen = tcpDataSegmentsIn(SSL_get_fd(ssl));
    if (tConnection.ready)
        ++*std::exchange(tConnection.ready, nullptr);
}

// "/api/Index/orderList" becomes "/Index/orderList" and "/api" becomes empty, while "/apix" stays
// whole because the prefix must end at a slash or at the end of the path. Scripts are looked up by
// the result.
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
    // Looked up in the list filled just above, so it has to come after the loop.
    record.contentType = record.header("Content-Type");
    return record;
}

// Calls `found` with each of this process's TCP sockets on 127.0.0.1 whose
// local port is `localPort` and which are connected: the server's side of
// its connections. With `remotePort` only the one to that client port.
void forEachConnection(int localPort, int remotePort, const std::function<void(int socket)> &found)
{
#ifndef _WIN32
    DIR *folder = opendir("/proc/self/fd");
    if (!folder)
        return;
    // The entries are named after descriptor numbers; "." and ".." fail the conversion. The
    // descriptor that reads this folder is in the list too and is skipped.
    while (const dirent *entry = readdir(folder)) {
        bool number = false;
        const int fd = QByteArray(entry->d_name).toInt(&number);
        if (!number || fd == dirfd(folder))
            continue;
        sockaddr_in local {};
        sockaddr_in peer {};
        socklen_t localSize = sizeof local;
        socklen_t peerSize = sizeof peer;
        // Files and pipes fail the first call, and the listening socket fails the second because
        // it has no peer.
        if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localSize) != 0
            || getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peerSize) != 0)
            continue;
        // A client in the same process has the shop's port as its peer port, not its local one, so
        // its end of the connection is left out. A negative `remotePort` accepts all peers.
        if (local.sin_family != AF_INET || ntohs(local.sin_port) != localPort
            || (remotePort >= 0 && ntohs(peer.sin_port) != remotePort))
            continue;
        found(fd);
    }
    closedir(folder);
#else
    Q_UNUSED(localPort)
    Q_UNUSED(remotePort)
    Q_UNUSED(found)
#endif
}

// Makes the close that follows a reset (RST) instead of an orderly end.
void resetOnClose(int localPort, int remotePort)
{
#ifndef _WIN32
    forEachConnection(localPort, remotePort, [](int fd) {
        // Lingering for zero seconds makes close() drop unsent data and send RST. The socket stays
        // open here; httplib closes it after writePiece() has returned false.
        const linger abortive {1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    });
#else
    Q_UNUSED(localPort)
    Q_UNUSED(remotePort)
#endif
}

// The server's socket of the connection `request` came over; -1 where the
// system does not tell.
int socketOf(const httplib::Request &request)
{
    // A TLS request carries its socket in the SSL object. A plain one is found by its pair of
    // ports, which tells it from the shop's other connections.
    int fd = request.ssl ? SSL_get_fd(request.ssl) : -1;
    if (fd < 0)
        forEachConnection(
            request.local_port, request.remote_port, [&fd](int found) { fd = found; });
    return fd;
}

// Whether the client has closed or reset the connection on `fd`. Bytes it
// sent before closing, a TLS close alert among them, do not hide the close.
bool closedByClient(int fd)
{
#ifdef __linux__
    if (fd < 0)
        return false;
    // The zero timeout only looks at the present state, so serve() can call this with the mutex
    // held. POLLHUP and POLLERR are reported without being asked for.
    pollfd watched {fd, POLLRDHUP, 0};
    return ::poll(&watched, 1, 0) > 0 && (watched.revents & (POLLRDHUP | POLLHUP | POLLERR));
#else
    Q_UNUSED(fd)
    return false;
#endif
}

// Segments of the request just read, on the connection this thread serves.
int segmentsOf(const httplib::Request &request)
{
    const int fd = socketOf(request);
    const int now = tcpDataSegmentsIn(fd);
    if (now < 0)
        return -1;
    // With 3 segments seen after the handshake and 5 now, the request took 2. The new total
    // becomes the next baseline, so a second call for the same request would give 0.
    const int segments = now - tConnection.segmentsSeen;
    tConnection.segmentsSeen = now;
    return segments;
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
    // An Undefined value leaves the key out, whereas a JSON null is sent as null.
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

// The body holds only the pattern, which writePiece() repeats up to `bytes`: "ab" with 5 bytes
// goes out as "ababa". The whole answer is therefore never built in memory.
ShopAnswer ShopAnswer::huge(
    qint64 bytes, bool declareLength, const QByteArray &pattern, const QByteArray &contentType)
{
    ShopAnswer answer = raw(pattern, contentType);
    answer.streamBytes = bytes;
    answer.declareLength = declareLength;
    return answer;
}

// Like the modifiers below, this changes a copy, so calls can be chained and the original answer
// stays usable.
ShopAnswer ShopAnswer::delayed(int milliseconds) const
{
    ShopAnswer answer = *this;
    answer.delayMs = milliseconds;
    return answer;
}

// One byte goes out per interval, so 20 bytes at 50 ms take about a second. With an empty body
// streamBytes is 0, and serve() sends the answer in one go.
ShopAnswer ShopAnswer::dripped(int milliseconds) const
{
    ShopAnswer answer = *this;
    answer.streamBytes = body.size();
    answer.streamChunk = 1;
    answer.streamIntervalMs = milliseconds;
    return answer;
}

// The body's own length becomes the total of the stream, and writePiece() breaks off once `bytes`
// of it have gone out.
ShopAnswer ShopAnswer::resetAfter(qint64 bytes) const
{
    ShopAnswer answer = *this;
    answer.streamBytes = body.size();
    answer.resetAfterBytes = bytes;
    return answer;
}

ShopAnswer ShopAnswer::cutAfter(qint64 bytes) const
{
    ShopAnswer answer = resetAfter(bytes);
    // Keeps the same cut, but the connection then ends with an ordinary close instead of RST.
    answer.reset = false;
    return answer;
}

bool ShopRequest::hasHeader(const QByteArray &name) const
{
    for (const auto &header : headers) {
        // HTTP header names do not depend on case, so "content-type" matches "Content-Type".
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The first match wins. An absent header and one with an empty value both give an empty result;
// hasHeader() tells them apart.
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
    // What one path answers with. A responder takes precedence; otherwise `served` walks through
    // the list and the last answer repeats.
    struct Script
    {
        QList<ShopAnswer> answers;
        int served = 0;
        Responder responder;
    };

    Transport transport = Transport::Http;
    Connections connections = Connections::OnePerAnswer;
    std::atomic<int> accepted {0};
    std::atomic<int> ready {0};
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = -1;

    // Guards the stop flag, scripts, default answer and both request lists. `released` is waited
    // on with it.
    mutable std::mutex mutex;
    std::condition_variable released;
    bool stopping = false;
    QHash<QString, Script> scripts;
    std::optional<ShopAnswer> defaultAnswer;
    QList<ShopRequest> requests;
    // Requests whose connection the client closed while their answer was held.
    QList<ShopRequest> abandoned;
    std::atomic<qint64> streamed {0};

    ShopAnswer answerFor(const ShopRequest &request);
    void serve(const httplib::Request &request, httplib::Response &response);
    void stream(
        const ShopAnswer &answer, const httplib::Request &request, httplib::Response &response);
    bool writePiece(const ShopAnswer &answer, size_t offset, httplib::DataSink &sink, int localPort,
        int remotePort);
};

// Picks the answer by path alone, whatever the method. The responder is copied out and called
// after the lock is released, so it may use the shop's own functions, which take the same mutex,
// and a slow one does not block other workers. It can run on several workers at once.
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
            // With two answers, successive requests get index 0, 1, 1 and so on. The list must not
            // be empty, or the index would be -1.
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
    ShopRequest record = recordOf(request);
    record.connection = tConnection.number;
    // Measured before an answer leaves, since the client's next request would add to the same
    // counter.
    record.segments = segmentsOf(request);
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Recorded before the answer is picked, so a test can wait for a request whose answer is
        // still held, and a responder finds its own request in the list.
        requests.append(record);
    }
    const ShopAnswer answer = answerFor(record);

    if (answer.neverAnswer || answer.delayMs > 0) {
        // Held until the shop stops or the delay is over, looking in between
        // whether the client gave the request up by closing its connection.
        const int fd = socketOf(request);
        // For an answer that never comes this time point has no meaning, and the loop does not
        // look at it.
        const auto until = std::chrono::steady_clock::now()
            + std::chrono::milliseconds(answer.neverAnswer ? 0 : answer.delayMs);
        std::unique_lock<std::mutex> lock(mutex);
        while (!stopping && (answer.neverAnswer || std::chrono::steady_clock::now() < until)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            // The wait gives the mutex up while it sleeps. A delay of 25 ms is waited for in steps
            // of about 10, 10 and 5 ms; the clamp turns a remainder that has just become negative
            // into 0.
            released.wait_for(lock,
                answer.neverAnswer
                    ? kHeldCheckInterval
                    : std::clamp(left, std::chrono::milliseconds(0), kHeldCheckInterval),
                [this] { return stopping; });
            if (!stopping && closedByClient(fd)) {
                // The mutex is held again after the wait, so the list can be changed here.
                abandoned.append(record);
                response.status = 503;
                return;
            }
        }
        // A delay cut short by stop() also ends in 503 instead of its scripted answer. A delay
        // that ran out goes on below, with the mutex released.
        if (answer.neverAnswer || stopping) {
            response.status = 503;
            return;
        }
    }

    response.status = answer.status;
    for (const auto &[name, value] : answer.headers)
        response.set_header(name.toStdString(), value.toStdString());
    if (answer.streamBytes > 0)
        stream(answer, request, response);
    else
        response.set_content(answer.body.toStdString(), answer.contentType.toStdString());
}

// httplib calls the providers after serve() has returned, when its local answer is gone. They
// therefore capture the answer and the ports by value and do not touch `request`.
void TestShop::Private::stream(
    const ShopAnswer &answer, const httplib::Request &request, httplib::Response &response)
{
    const int localPort = request.local_port;
    const int remotePort = request.remote_port;
    const std::string contentType = answer.contentType.toStdString();
    // With a declared length httplib sends Content-Length and asks for pieces until that many
    // bytes are out. The chunked form has no known end, so writePiece() has to announce it.
    if (answer.declareLength) {
        response.set_content_provider(size_t(answer.streamBytes), contentType,
            [=](size_t offset, size_t, httplib::DataSink &sink) {
                return writePiece(answer, offset, sink, localPort, remotePort);
            });
    } else {
        response.set_chunked_content_provider(
            contentType, [=](size_t offset, httplib::DataSink &sink) {
                return writePiece(answer, offset, sink, localPort, remotePort);
            });
    }
}

// Sends the piece that starts at `offset`, the number of body bytes already sent. Returning false
// makes httplib give up the connection, which is how stops, cuts and failed writes end a stream.
bool TestShop::Private::writePiece(
    const ShopAnswer &answer, size_t offset, httplib::DataSink &sink, int localPort, int remotePort)
{
    if (answer.streamIntervalMs > 0) {
        std::unique_lock<std::mutex> lock(mutex);
        // The pause comes before each piece, the first included. Waiting on `released` lets stop()
        // end it early, and the lock is gone again before the write, which may block.
        if (released.wait_for(lock, std::chrono::milliseconds(answer.streamIntervalMs),
                [this] { return stopping; }))
            return false;
    }
    const qint64 start = qint64(offset);
    if (answer.resetAfterBytes >= 0 && start >= answer.resetAfterBytes) {
        // The option has to be set while the socket is still open, because it only affects the
        // close that follows.
        if (answer.reset)
            resetOnClose(localPort, remotePort);
        return false;
    }
    // With 100 bytes in all, chunks of 16 and a cut after 40, the pieces end at 16, 32 and 40; the
    // next call starts at 40 and breaks off above.
    qint64 end = std::min(answer.streamBytes, start + answer.streamChunk);
    if (answer.resetAfterBytes > start)
        end = std::min(end, answer.resetAfterBytes);
    std::string piece;
    piece.reserve(size_t(end - start));
    // An empty body is replaced by one space, since the remainder below needs a pattern of at
    // least one byte.
    const QByteArray &pattern = answer.body.isEmpty() ? QByteArrayLiteral(" ") : answer.body;
    // The index counts from the start of the stream, so the pattern runs on across pieces: with
    // "abc", a piece starting at 4 begins with "b".
    for (qint64 i = start; i < end; ++i)
        piece.push_back(pattern.at(int(i % pattern.size())));
    if (!sink.write(piece.data(), piece.size()))
        return false;
    // Counts body bytes after a successful write only, without the framing of chunks.
    streamed += qint64(piece.size());
    if (!answer.declareLength && end >= answer.streamBytes)
        sink.done();
    return true;
}

TestShop::TestShop(Transport transport, int port, Connections connections)
    : d(new Private)
{
#ifndef _WIN32
    // httplib writes with plain send(): an answer released after the client
    // hung up would otherwise end the test process with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    d->transport = transport;
    d->connections = connections;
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
    case Transport::HttpsWrongHost:
        d->server
            = std::make_unique<httplib::SSLServer>(TESTSHOP_WRONGHOST_CERT, TESTSHOP_WRONGHOST_KEY);
        break;
    }
    // The port stays -1 and no thread is started; stop() copes with both.
    if (!d->server->is_valid()) {
        qWarning("TestShop: the server could not be set up (certificate files?)");
        return;
    }

    // The cast holds because each transport other than Http created an SSLServer above. The
    // callback is in place before the first connection is accepted.
    if (transport != Transport::Http) {
        SSL_CTX_set_info_callback(
            static_cast<httplib::SSLServer *>(d->server.get())->ssl_context(), noteHandshake);
    }
    // httplib calls this when the accept loop starts and then owns the pool. The raw pointer stays
    // valid because the destructor joins the thread before `d` goes.
    d->server->new_task_queue = [p = d.get(), tls = transport != Transport::Http] {
        return new ConnectionPool(kWorkerThreads, p->accepted, p->ready, tls);
    };
    if (connections == Connections::KeepAlive) {
        d->server->set_keep_alive_max_count(1000);
        d->server->set_keep_alive_timeout(kKeepAliveSeconds);
    } else {
        // One request per connection: the server closes it after the answer.
        d->server->set_keep_alive_max_count(1);
        d->server->set_keep_alive_timeout(1);
    }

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

    // A port of 0 or less lets the system choose a free one. A fixed port that is already taken
    // leads to -1 and the warning below.
    if (port > 0)
        d->port = d->server->bind_to_port(kLoopback, port) ? port : -1;
    else
        d->port = d->server->bind_to_any_port(kLoopback);
    if (d->port <= 0) {
        qWarning("TestShop: could not bind a port on %s", kLoopback);
        d->port = -1;
        return;
    }
    // The port is bound before the thread starts, so it is known, and a failure reported, on the
    // caller's thread.
    d->thread = std::thread([server = d->server.get()] { server->listen_after_bind(); });

    // stop() is a no-op until the accept loop runs, so wait for it here. The
    // thread may not get a core for a while on a loaded machine; only a loop
    // that never starts reaches the limit.
    const QDeadlineTimer deadline(60000);
    while (!d->server->is_running() && !deadline.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!d->server->is_running())
        qWarning("TestShop: the accept loop on port %d did not start", d->port);
}

TestShop::~TestShop()
{
    stop();
}

// Can be called again, as the destructor does after an explicit stop: the thread is then no longer
// joinable. The stop flag is not lowered again, so a stopped shop stays stopped.
void TestShop::stop()
{
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        // Set under the mutex so that a worker cannot check the flag, miss the notification and
        // then sleep through its whole interval.
        d->stopping = true;
    }
    d->released.notify_all();
    if (d->server)
        d->server->stop();
    // Kept connections would each hold a worker, and so the stop, until
    // their time is up.
    if (d->connections == Connections::KeepAlive && d->port > 0)
        closeConnections();
    // The accept loop waits for its workers before it returns, so no handler runs any more after
    // the join.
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

// `path` is given without "/api". The whole script is replaced, so counting starts again at the
// first answer.
void TestShop::setAnswers(const QString &path, const QList<ShopAnswer> &answers)
{
    Q_ASSERT(!answers.isEmpty());
    std::lock_guard<std::mutex> lock(d->mutex);
    d->scripts.insert(path, Private::Script {answers, 0, Responder()});
}

// Replaces a list of answers for the same path. The responder will be called on a worker thread,
// not on the test's.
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

// An answer already picked is a copy, so a request being held keeps it.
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
    // requests() takes the mutex itself and returns a copy. Locking here as well would deadlock,
    // as the mutex is not recursive.
    for (const ShopRequest &request : requests()) {
        if (request.path == path)
            matching.append(request);
    }
    return matching;
}

int TestShop::requestCount(const QString &path) const
{
    // An empty path counts the requests to all paths.
    return path.isEmpty() ? requests().size() : requestsTo(path).size();
}

bool TestShop::waitForRequests(const QString &path, int count, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    // The count is checked before the deadline, so requests that are already there satisfy even a
    // timeout of 0. More than `count` also passes.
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

// Empties both lists together. Scripts keep their position, and the connection and byte counters
// go on.
void TestShop::clearRequests()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->requests.clear();
    d->abandoned.clear();
}

qint64 TestShop::streamedBytes() const
{
    return d->streamed;
}

int TestShop::abandonedRequests(const QString &path) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return int(std::count_if(d->abandoned.cbegin(), d->abandoned.cend(),
        [&path](const ShopRequest &request) { return path.isEmpty() || request.path == path; }));
}

// Only held answers are watched for a closed connection, so the path needs a delayed or
// never-ending answer for this to succeed.
bool TestShop::waitForAbandonedRequests(const QString &path, int count, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    while (abandonedRequests(path) < count) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(5);
    }
    return true;
}

int TestShop::connectionCount() const
{
    // Connections that became ready since the start, closed ones included. Over TLS those whose
    // handshake failed are left out.
    return d->ready;
}

void TestShop::closeConnections()
{
#ifndef _WIN32
    // Shutting down wakes the workers reading from the sockets but leaves the descriptors to
    // httplib. Closing them here could free a number for reuse before httplib closes it too.
    forEachConnection(d->port, -1, [](int fd) { ::shutdown(fd, SHUT_RDWR); });
#endif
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

QString TestShop::wrongHostCertificatePath()
{
    return QStringLiteral(TESTSHOP_WRONGHOST_CERT);
}

// Changes the default configuration of the whole process, so it has to run before the connections
// that rely on it. False when no certificate could be read.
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
        // Skips what is already there, so calling this again adds nothing twice.
        if (!present.contains(certificate) && !missing.contains(certificate))
            missing.append(certificate);
    }
    configuration.addCaCertificates(missing);
    QSslConfiguration::setDefaultConfiguration(configuration);
    return true;
}
