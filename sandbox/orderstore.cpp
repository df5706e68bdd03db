/*
 * Keeps orders in SQLite and lets many threads read and change them. A call takes a Lease, which
 * lends a Connection from the idle pool, runs one of its prepared statements and turns rows into
 * Order values through orderFrom. Reads need only a lease; changes pass through write, which also
 * holds the write mutex, and the three updates then fetch the row again with readBack. The
 * constructor must create the schema before it opens a Connection, because the statements are
 * prepared against the orders table.
 */
#include "orderstore.h"

#include <sqlite3.h>

#include <ctime>
#include <random>

#include "sqlite.h"

namespace {

// The CHECK lists mirror the values of PayType and OrderState, so a new enum value needs a change
// here as well. IF NOT EXISTS leaves a table already in the file untouched, so an edit to the
// columns does not reach existing databases.
constexpr char kSchema[] = R"sql(
CREATE TABLE IF NOT EXISTS orders (
    id           INTEGER PRIMARY KEY,
    order_sn     TEXT    NOT NULL UNIQUE,
    mobile       TEXT    NOT NULL,
    goods_id     INTEGER NOT NULL,
    goods_name   TEXT    NOT NULL,
    amount_fen   INTEGER NOT NULL,
    price_type   INTEGER NOT NULL CHECK (price_type IN (1, 2)),
    state        INTEGER NOT NULL CHECK (state IN (1, 2, 3)),
    created_at   TEXT    NOT NULL,
    pay_time     TEXT    NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS orders_by_mobile ON orders (mobile, goods_id, state);
)sql";

// Every statement that reads orders returns these columns in this order.
#define ORDER_COLUMNS                                                                              \
    "order_sn, mobile, goods_id, goods_name, amount_fen, price_type, state, created_at, pay_time"

// Ten seconds. The write mutex covers one OrderStore only; this wait is for locks held elsewhere,
// such as by another process using the same file.
constexpr int kBusyTimeoutMs = 10000;

// The indexes follow ORDER_COLUMNS, counted from 0, so a column inserted there shifts those after
// it. The enum casts check nothing; the table's CHECK constraints keep the values in range.
Order orderFrom(const sqlite::Statement &row)
{
    Order order;
    order.orderSn = row.text(0);
    order.mobile = row.text(1);
    order.goodsId = row.integer(2);
    order.goodsName = row.text(3);
    order.amountFen = row.integer(4);
    order.payType = static_cast<PayType>(row.integer(5));
    order.state = static_cast<OrderState>(row.integer(6));
    order.createdAt = row.text(7);
    order.payTime = row.text(8);
    return order;
}

std::string localTime(const char *format)
{
    const std::time_t now = std::time(nullptr);
    std::tm parts {};
#ifdef _WIN32
    localtime_s(&parts, &now);
#else
    localtime_r(&now, &parts);
#endif
    // Room for 31 characters and the terminator. The longest format used here gives 19, as in
    // "2031-03-05 14:07:09"; strftime leaves the contents unspecified when the result does not
    // fit.
    char text[32];
    std::strftime(text, sizeof text, format, &parts);
    return text;
}

// The date (yymmdd), then eight random digits: fourteen in all, as many as
// the storefront's order list shows uncut. Unique in practice (the UNIQUE
// constraint catches the rest) and not guessable from a neighbour's number.
std::string newOrderSn()
{
    // One generator per thread, seeded on that thread's first call, so drawing needs no lock.
    thread_local std::mt19937_64 generator {std::random_device {}()};
    std::uniform_int_distribution<std::uint64_t> digits(0, 99999999ULL);
    char tail[16];
    // The zero padding keeps the length fixed: 42 becomes "00000042", which on 5 March 2031 gives
    // 31030500000042.
    std::snprintf(tail, sizeof tail, "%08llu", static_cast<unsigned long long>(digits(generator)));
    return localTime("%y%m%d") + tail;
}

// Steps a write statement to its end, so that its change is committed (or
// its failure reported) before the order is read back.
void finishWrite(sqlite::Statement &statement)
{
    while (statement.step()) { }
}

} // namespace

struct OrderStore::Connection
{
    explicit Connection(const std::string &path)
        : db(path, sqlite::Database::Mode::ReadWrite)
        , hasPaid(db.prepare("SELECT 1 FROM orders WHERE mobile = ?1 AND goods_id = ?2 "
                             "AND state = 2 LIMIT 1"))
        , insert(db.prepare("INSERT INTO orders (order_sn, mobile, goods_id, goods_name, "
                            "amount_fen, price_type, state, created_at) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, ?7)"))
        , find(db.prepare("SELECT " ORDER_COLUMNS " FROM orders WHERE order_sn = ?1"))
        , choosePayType(db.prepare("UPDATE orders SET "
                                   "price_type = CASE WHEN state = 1 THEN ?2 ELSE price_type END "
                                   "WHERE order_sn = ?1"))
        , withdraw(db.prepare("UPDATE orders SET state = CASE WHEN state = 1 THEN 3 ELSE state END "
                              "WHERE order_sn = ?1"))
        // In an UPDATE every expression sees the row as it was before, so
        // all three columns test the old state.
        , pay(db.prepare("UPDATE orders SET "
                         "pay_time = CASE WHEN state = 1 THEN ?2 ELSE pay_time END, "
                         "price_type = CASE WHEN state = 1 AND ?3 > 0 THEN ?3 ELSE price_type END, "
                         "state = CASE WHEN state = 1 THEN 2 ELSE state END "
                         "WHERE order_sn = ?1"))
        , ordersOf(db.prepare("SELECT " ORDER_COLUMNS " FROM orders WHERE mobile = ?1 "
                              "ORDER BY id DESC LIMIT ?2"))
    { }

    // Declared before the statements, so it is initialised before they are prepared from it and
    // destroyed after them.
    sqlite::Database db;
    sqlite::Statement hasPaid;
    sqlite::Statement insert;
    sqlite::Statement find;
    sqlite::Statement choosePayType;
    sqlite::Statement withdraw;
    // A waiting order takes type 2 when ?3 is 2 and keeps its stored type when ?3 is 0. For an
    // order already paid, all three CASEs take the ELSE branch, so a second payment leaves the
    // first pay_time in place.
    sqlite::Statement pay;
    sqlite::Statement ordersOf;
};

namespace {

// The order as the connection sees it: inside a write, as the change left it.
std::optional<Order> readBack(sqlite::Statement &find, const std::string &orderSn)
{
    sqlite::Use query(find);
    query->bind(1, orderSn);
    // An UPDATE that matches no row is not an error in SQLite, so this is where a change to an
    // unknown order number shows up.
    if (!query->step())
        return std::nullopt;
    return orderFrom(find);
}

} // namespace

// Borrows an idle connection (or opens one) and gives it back afterwards.
class OrderStore::Lease
{
public:
    explicit Lease(OrderStore &store)
        : mStore(store)
    {
        {
            std::lock_guard<std::mutex> lock(store.mPoolMutex);
            if (!store.mIdle.empty()) {
                mConnection = std::move(store.mIdle.back());
                store.mIdle.pop_back();
            }
        }
        // Opened outside the pool lock, so other threads can borrow and return meanwhile. If
        // opening throws, the destructor does not run and no null pointer enters the pool.
        if (!mConnection)
            mConnection = store.openConnection();
    }
    ~Lease()
    {
        // Nothing trims the list, so the pool grows to the largest number of leases held at once.
        std::lock_guard<std::mutex> lock(mStore.mPoolMutex);
        mStore.mIdle.push_back(std::move(mConnection));
    }
    Lease(const Lease &) = delete;
    Lease &operator=(const Lease &) = delete;

    Connection *operator->() { return mConnection.get(); }
    Connection *get() { return mConnection.get(); }

private:
    OrderStore &mStore;
    std::unique_ptr<Connection> mConnection;
};

OrderStore::OrderStore(const std::string &path)
    : mPath(path)
{
    {
        // A connection of its own, in a scope of its own: it may create the file, while pooled
        // connections open in ReadWrite mode and prepare statements that need the table to exist.
        sqlite::Database db(path, sqlite::Database::Mode::ReadWriteCreate);
        // WAL with synchronous=NORMAL: a commit is in the log (and so in the
        // operating system's hands) when it returns, which survives the
        // process being killed; only a power cut could lose the last ones.
        db.exec("PRAGMA journal_mode = WAL");
        db.exec(kSchema);
    }
    mIdle.push_back(openConnection());
}

// Closing the last connection copies the write-ahead log into the database
// and removes it.
OrderStore::~OrderStore() = default;

std::unique_ptr<OrderStore::Connection> OrderStore::openConnection()
{
    auto connection = std::make_unique<Connection>(mPath);
    sqlite3_busy_timeout(connection->db.handle(), kBusyTimeoutMs);
    // Unlike the journal mode, which is stored in the database file, this setting belongs to one
    // connection and must be repeated for each.
    connection->db.exec("PRAGMA synchronous = NORMAL");
    return connection;
}

bool OrderStore::hasPaidOrder(const std::string &mobile, std::int64_t goodsId)
{
    Lease connection(*this);
    // Declared after the lease and so destroyed before it: the statement is let go before another
    // thread can borrow the connection. The other methods keep the same order.
    sqlite::Use query(connection->hasPaid);
    query->bind(1, mobile).bind(2, goodsId);
    return query->step();
}

void OrderStore::write(const std::function<void(Connection &)> &change)
{
    // Taken before the lease, so writers waiting in the queue hold no connection. The mutex is not
    // recursive: a change that called write again would deadlock.
    std::lock_guard<std::mutex> writing(mWriteMutex);
    Lease connection(*this);
    change(*connection.get());
}

Order OrderStore::createOrder(const std::string &mobile, const catalogue::Edition &edition,
    std::int64_t amountFen, PayType payType)
{
    // This object is returned as filled in here, without a read back, so it must agree with the
    // row: the INSERT writes state 1, which is Waiting, and pay_time defaults to the empty string.
    Order order;
    order.mobile = mobile;
    order.goodsId = edition.goodsId;
    order.goodsName = edition.name;
    order.amountFen = amountFen;
    order.payType = payType;
    order.state = OrderState::Waiting;
    order.createdAt = localTime("%Y-%m-%d %H:%M:%S");

    auto insert = [&order](Connection &connection) {
        // Only the order number changes between attempts. Other failures, such as a broken CHECK,
        // are rethrown, since a new number would not cure them and the loop would never end.
        for (;;) {
            order.orderSn = newOrderSn();
            sqlite::Use statement(connection.insert);
            statement->bind(1, order.orderSn)
                .bind(2, order.mobile)
                .bind(3, order.goodsId)
                .bind(4, order.goodsName)
                .bind(5, order.amountFen)
                .bind(6, static_cast<std::int64_t>(order.payType))
                .bind(7, order.createdAt);
            try {
                statement->step();
                return;
            } catch (const sqlite::Error &error) {
                // Two orders drew the same number: draw again.
                if (error.code() != SQLITE_CONSTRAINT_UNIQUE)
                    throw;
            }
        }
    };
    write(insert);
    return order;
}

std::optional<Order> OrderStore::find(const std::string &orderSn)
{
    Lease connection(*this);
    return readBack(connection->find, orderSn);
}

std::optional<Order> OrderStore::choosePayType(const std::string &orderSn, PayType payType)
{
    std::optional<Order> result;
    auto update = [&](Connection &connection) {
        sqlite::Use statement(connection.choosePayType);
        statement->bind(1, orderSn).bind(2, static_cast<std::int64_t>(payType));
        finishWrite(connection.choosePayType);
        result = readBack(connection.find, orderSn);
    };
    write(update);
    return result;
}

std::optional<Order> OrderStore::withdraw(const std::string &orderSn)
{
    std::optional<Order> result;
    auto update = [&](Connection &connection) {
        sqlite::Use statement(connection.withdraw);
        statement->bind(1, orderSn);
        finishWrite(connection.withdraw);
        result = readBack(connection.find, orderSn);
    };
    write(update);
    return result;
}

std::optional<Order> OrderStore::pay(const std::string &orderSn, std::optional<PayType> payType)
{
    // Taken before queueing for the write mutex, so it records when the call was made, not when
    // the commit happened.
    const std::string now = localTime("%Y-%m-%d %H:%M:%S");
    std::optional<Order> result;
    auto update = [&](Connection &connection) {
        sqlite::Use statement(connection.pay);
        statement->bind(1, orderSn)
            .bind(2, now)
            .bind(3, payType ? static_cast<std::int64_t>(*payType) : 0);
        finishWrite(connection.pay);
        result = readBack(connection.find, orderSn);
    };
    write(update);
    return result;
}

std::vector<Order> OrderStore::ordersOf(const std::string &mobile, int limit)
{
    Lease connection(*this);
    sqlite::Use query(connection->ordersOf);
    // SQLite reads a negative LIMIT as no limit, so a caller that wants a bound must pass zero or
    // more.
    query->bind(1, mobile).bind(2, static_cast<std::int64_t>(limit));
    std::vector<Order> orders;
    while (query->step())
        orders.push_back(orderFrom(connection->ordersOf));
    return orders;
}
