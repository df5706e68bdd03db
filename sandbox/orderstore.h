#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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
// borrows a connection with its statements already prepared. Changes queue
// in the process and are made by one thread at a time, so that concurrent
// writers wait on a condition variable instead of SQLite's sleeping busy
// handler, and changes made at the same moment share one commit.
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
    struct PendingWrite;

    std::unique_ptr<Connection> openConnection();
    // Makes `change` on the writing connection and returns once it is
    // committed.
    void write(const std::function<void(Connection &)> &change);
    void writeBatch(const std::vector<PendingWrite *> &batch);
    // Takes the writers' turn (waiting for a commit under way) and gives it
    // back; changes queue meanwhile.
    void holdWriters();
    void releaseWriters();
    // With mQueueMutex held: ends a turn and wakes whoever takes the next.
    void passTurn();
    void checkpointLoop();

    std::string mPath;
    std::mutex mPoolMutex;
    std::vector<std::unique_ptr<Connection>> mIdle;

    // Changes waiting for the next commit, and whether one is under way.
    std::mutex mQueueMutex;
    std::vector<PendingWrite *> mQueue;
    bool mCommitting = false;
    // The checkpointer waiting to hold the writers back.
    std::condition_variable mWritersIdle;
    int mHoldsWaiting = 0;

    std::mutex mCheckpointMutex;
    std::condition_variable mCheckpointWake;
    bool mStopping = false;
    std::thread mCheckpointer;
};
