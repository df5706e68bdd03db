#include "fixtureshop.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <httplib.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

namespace {

// Inserts data verbatim, so it must already be valid JSON: envelope(10, "null") gives
// {"code":10,"message":"","data":null}.
std::string envelope(int code, const std::string &data)
{
    return R"({"code":)" + std::to_string(code) + R"(,"message":"","data":)" + data + "}";
}

std::string catalogue(int editions)
{
    std::string goods;
    for (int i = 1; i <= editions; ++i) {
        if (i > 1)
            goods += ',';
        goods += R"({"goods_id":)" + std::to_string(i) + R"(,"goods_name":"Plantrix 版本 )"
            + std::to_string(i) + R"(","price":"199.00"})";
    }
    return envelope(
        200, R"({"goodsList":[)" + goods + R"(],"labelList":[],"configInfo":{"company_dec":""}})");
}

std::string orderList(int orders)
{
    std::string rows;
    for (int i = 1; i <= orders; ++i) {
        if (i > 1)
            rows += ',';
        // Adding 100000 keeps the numbers equally long: order 1 becomes 2024061500100001.
        const std::string sn = "2024061500" + std::to_string(100000 + i);
        rows += R"({"order_sn":")" + sn
            + R"(","mobile":"13800138000","goods_name":"Plantrix 专业版",)"
              R"("pay_time":"2024-06-15 10:00:00","total_price":"399.00","order_state":"已支付",)"
              R"("annex_url":"https://download.vorlane.example/plantrix/)"
            + sn + R"(.zip"})";
    }
    return envelope(200, "[" + rows + "]");
}

std::string readOrderSn(const std::string &body)
{
    // The storefront's bodies are indented JSON: "order_sn": "VALUE"
    const size_t key = body.find("\"order_sn\"");
    if (key == std::string::npos)
        return {};
    const size_t open = body.find('"', body.find(':', key));
    const size_t close = body.find('"', open + 1);
    // Without an opening quote, open is npos and open + 1 wraps to 0, so close may still find a
    // quote at the front of the body; open has to be tested too.
    if (open == std::string::npos || close == std::string::npos)
        return {};
    return body.substr(open + 1, close - open - 1);
}

} // namespace

std::string qrPicture()
{
    // 33 x 33 modules of 6 pixels, a pattern of the size a real code has.
    constexpr int modules = 33;
    constexpr int scale = 6;
    QImage image(modules * scale, modules * scale, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    unsigned seed = 12345;
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            // The fixed seed and wrapping unsigned arithmetic yield the same pattern on each run,
            // keeping the picture's size comparable between runs.
            seed = seed * 1103515245 + 12345;
            if ((seed >> 16) & 1)
                painter.fillRect(x * scale, y * scale, scale, scale, Qt::black);
        }
    }
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return "data:png;base64," + png.toBase64().toStdString();
}

struct FixtureShop::Private
{
    httplib::Server server;
    std::thread thread;
    int port = -1;

    // Guards both bodies and the paid set, which the owner changes while server threads read them.
    // The order counter is atomic instead, and the picture is const, so wxPay takes no lock.
    std::mutex lock;
    std::string catalogueBody = catalogue(2);
    std::string orderListBody = orderList(1);
    std::set<std::string> paid;
    std::atomic<int> nextOrder {1};
    const std::string qr = qrPicture();
};

FixtureShop::FixtureShop()
    : d(std::make_unique<Private>())
{
    auto answer = [this](httplib::Response &response, const std::string &body) {
        response.set_content(body, "application/json");
    };
    d->server.Post("/api/Index/Index", [this, answer](const auto &, auto &response) {
        std::lock_guard<std::mutex> guard(d->lock);
        answer(response, d->catalogueBody);
    });
    d->server.Post("/api/Index/lockOrder",
        [answer](const auto &, auto &response) { answer(response, envelope(10, "null")); });
    d->server.Post("/api/Wxpay/wxPay", [this, answer](const auto &, auto &response) {
        const std::string sn = "BENCH" + std::to_string(d->nextOrder++);
        answer(response,
            envelope(200, R"({"order_sn":")" + sn + R"(","erweima":")" + d->qr + R"("})"));
    });
    d->server.Post("/api/Index/isPay", [this, answer](const auto &request, auto &response) {
        const std::string sn = readOrderSn(request.body);
        std::lock_guard<std::mutex> guard(d->lock);
        // The data is a bare number: 2 once pay() has recorded this order, otherwise 1, also for a
        // number wxPay never issued.
        answer(response, envelope(200, d->paid.count(sn) ? "2" : "1"));
    });
    d->server.Post("/api/Index/orderList", [this, answer](const auto &, auto &response) {
        std::lock_guard<std::mutex> guard(d->lock);
        answer(response, d->orderListBody);
    });
    // Binding before the thread starts makes the port known to baseUrl() as soon as the
    // constructor returns. If it fails, no thread is started and isRunning() is false.
    d->port = d->server.bind_to_any_port("127.0.0.1");
    if (d->port > 0)
        d->thread = std::thread([this] { d->server.listen_after_bind(); });
}

FixtureShop::~FixtureShop()
{
    // Has to precede the join, since the thread sits in listen_after_bind() until the server is
    // stopped.
    d->server.stop();
    if (d->thread.joinable())
        d->thread.join();
}

bool FixtureShop::isRunning() const
{
    return d->port > 0;
}

std::string FixtureShop::baseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(d->port) + "/api";
}

void FixtureShop::setEditions(int count)
{
    // Built before locking, so requests wait only for the move.
    std::string body = catalogue(count);
    std::lock_guard<std::mutex> guard(d->lock);
    d->catalogueBody = std::move(body);
}

void FixtureShop::setOrders(int count)
{
    std::string body = orderList(count);
    std::lock_guard<std::mutex> guard(d->lock);
    d->orderListBody = std::move(body);
}

void FixtureShop::pay(const std::string &orderSn)
{
    std::lock_guard<std::mutex> guard(d->lock);
    d->paid.insert(orderSn);
}
