#pragma once

#include <memory>
#include <string>
#include <utility>

class OrderStore;

namespace httplib {
class Server;
}

// The sandbox shop's HTTP face: the eight Shop API endpoints under /api, the
// pay pages the QR codes point at, the download addresses and the
// customer-service page.
class ShopServer
{
public:
    // Requests above this size are refused without being read into memory.
    static constexpr size_t kMaxBodyBytes = 64 * size_t(1024);

    ShopServer(OrderStore &store, std::string host);
    ~ShopServer();
    ShopServer(const ShopServer &) = delete;
    ShopServer &operator=(const ShopServer &) = delete;

    // Binds the listening socket; port 0 picks a free port. Returns the port
    // bound, or -1 when the address cannot be bound.
    int bind(int port);
    // Serves until stop() is called (from any thread).
    bool listen();
    void stop();

    // "http://<host>:<port>", the start of every address the shop hands out.
    std::string origin() const;

    // Answers one Shop API request as the HTTP interface answers
    // POST /api<path> with this body and Host header, without a connection:
    // the HTTP status and the answer's body. For fuzzing the request
    // handling directly.
    std::pair<int, std::string> answerApi(
        const std::string &path, const std::string &body, const std::string &hostHeader);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
