#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "catalogue.h"

enum class OrderState : int { Waiting = 1, Paid = 2, Withdrawn = 3 };
enum class PayType : int { WeChat = 1, Alipay = 2 };

struct Order
{
    std::string orderSn;
    std::string mobile;
    std::int64_t goodsId = 0;
    std::string goodsName;
    std::int64_t amountFen = 0;
    PayType payType = PayType::WeChat;
    OrderState state = OrderState::Waiting;
    std::string createdAt;
    // Empty until the order is paid.
    std::string payTime;
};

// The orders, in one SQLite file in WAL mode. Every change is committed
// before the call returns, so an answer sent after it survives a killed
// process. Safe to call from any number of threads at once: each call
// borrows a connection with its statements already prepared. Changes are
// made one at a time, queued on a mutex in the process instead of in
// SQLite's sleeping busy handler.
class OrderStore
{
public:
    explicit OrderStore(const std::string &path);
    ~OrderStore();
    OrderStore(const OrderStore &) = delete;
    OrderStore &operator=(const OrderStore &) = delete;

    bool hasPaidOrder(const std::string &mobile, std::int64_t goodsId);
    // A new waiting order with a fresh, unique order number.
    Order createOrder(const std::string &mobile, const catalogue::Edition &edition,
        std::int64_t amountFen, PayType payType);
    std::optional<Order> find(const std::string &orderSn);
    // The following change a waiting order only; each returns the order as
    // it stands afterwards (so the caller sees whether it was paid or
    // withdrawn already), or nothing when there is no such order.
    std::optional<Order> choosePayType(const std::string &orderSn, PayType payType);
    std::optional<Order> withdraw(const std::string &orderSn);
    // `payType` empty keeps the type chosen before.
    std::optional<Order> pay(const std::string &orderSn, std::optional<PayType> payType);
    // Newest first, at most `limit`.
    std::vector<Order> ordersOf(const std::string &mobile, int limit);

private:
    struct Connection;
    class Lease;

    std::unique_ptr<Connection> openConnection();
    // Makes `change` on a connection of its own while no other change is
    // under way, so that an order read back inside it is as the change left
    // it. Each statement commits by itself.
    void write(const std::function<void(Connection &)> &change);

    std::string mPath;
    std::mutex mPoolMutex;
    std::vector<std::unique_ptr<Connection>> mIdle;
    std::mutex mWriteMutex;
};
