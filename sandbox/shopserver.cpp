#include "shopserver.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <optional>
#include <regex>
#include <unordered_map>

#include "catalogue.h"
#include "orderstore.h"
#include "pages.h"
#include "qrpng.h"

using nlohmann::json;

namespace {

constexpr int kSuccess = 200;
constexpr int kGoAndPay = 10;
constexpr int kBadRequest = 400;
constexpr int kNotFound = 404;
constexpr int kConflict = 409;
constexpr int kTooLarge = 413;
constexpr int kInternal = 500;

// A number holds few orders in practice; the bound keeps one answer small
// whatever the database holds.
constexpr int kMaxListedOrders = 100;
constexpr size_t kMaxOrderSnLength = 32;

const std::string kJson = "application/json; charset=utf-8";
const std::string kHtml = "text/html; charset=utf-8";

// The Shop API's answer: HTTP 200 with this envelope, whatever the outcome.
struct Reply
{
    int code = kSuccess;
    std::string message = "操作成功";
    json data = nullptr;
};

Reply failure(int code, std::string message)
{
    return {code, std::move(message), nullptr};
}

std::string envelope(const Reply &reply)
{
    const json answer = {{"code", reply.code}, {"message", reply.message}, {"data", reply.data}};
    return answer.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Set by the API handler, read by the request log on the same thread.
thread_local int tEnvelopeCode = 0;
// The pay page of an order just answered, so that someone without a phone
// to scan the QR code finds its address in the log.
thread_local std::string tPayAddress;
thread_local std::chrono::steady_clock::time_point tRequestStart;
thread_local bool tRequestTimed = false;

// Each reader below checks one member of a request body. It returns the
// refusal to answer with when the member is missing or not acceptable, and
// nothing when the value was stored.

std::optional<Reply> missing(const char *key)
{
    return failure(kBadRequest, std::string("缺少参数 ") + key);
}

std::optional<Reply> wrongType(const char *key)
{
    return failure(kBadRequest, std::string("参数 ") + key + " 的类型不正确");
}

// Whole JSON numbers only: 1.0, "1" and true are refused. Values beyond the
// 64-bit range read as -1, which no edition, payment type or tag has.
std::optional<Reply> readInteger(
    const json &body, const char *key, std::optional<std::int64_t> &out, bool required)
{
    const auto it = body.find(key);
    if (it == body.end())
        return required ? missing(key) : std::nullopt;
    if (!it->is_number_integer())
        return wrongType(key);
    if (it->is_number_unsigned()
        && it->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        out = -1;
    else
        out = it->get<std::int64_t>();
    return std::nullopt;
}

std::optional<Reply> readString(const json &body, const char *key, std::string &out)
{
    const auto it = body.find(key);
    if (it == body.end())
        return missing(key);
    if (!it->is_string())
        return wrongType(key);
    out = it->get<std::string>();
    return std::nullopt;
}

bool isMobile(const std::string &text)
{
    return text.size() == 11 && text[0] == '1'
        && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<Reply> readMobile(const json &body, std::string &mobile)
{
    if (auto refusal = readString(body, "mobile", mobile))
        return refusal;
    if (!isMobile(mobile))
        return failure(kBadRequest, "手机号格式不正确，请输入以 1 开头的 11 位数字");
    return std::nullopt;
}

// Order numbers are made of letters and digits; anything else cannot be one.
bool isOrderSn(const std::string &text)
{
    return !text.empty() && text.size() <= kMaxOrderSnLength
        && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
           });
}

Reply unknownOrder()
{
    return failure(kNotFound, "订单不存在");
}

std::optional<Reply> readOrderSn(const json &body, std::string &orderSn)
{
    if (auto refusal = readString(body, "order_sn", orderSn))
        return refusal;
    if (!isOrderSn(orderSn))
        return unknownOrder();
    return std::nullopt;
}

std::optional<Reply> readEdition(const json &body, const catalogue::Edition *&edition)
{
    std::optional<std::int64_t> goodsId;
    if (auto refusal = readInteger(body, "goods_id", goodsId, true))
        return refusal;
    edition = catalogue::find(*goodsId);
    if (!edition)
        return failure(kNotFound, "商品不存在");
    return std::nullopt;
}

// "tag" is optional; when present it must be the coupon's value.
std::optional<Reply> readCoupon(const json &body, bool &coupon)
{
    std::optional<std::int64_t> tag;
    if (auto refusal = readInteger(body, "tag", tag, false))
        return refusal;
    if (tag && *tag != catalogue::kCouponTag)
        return failure(kBadRequest, "优惠券标记不正确");
    coupon = tag.has_value();
    return std::nullopt;
}

std::optional<Reply> readPayType(const json &body, PayType &type)
{
    std::optional<std::int64_t> value;
    if (auto refusal = readInteger(body, "price_type", value, true))
        return refusal;
    if (*value != int(PayType::WeChat) && *value != int(PayType::Alipay))
        return failure(kBadRequest, "支付方式不正确");
    type = static_cast<PayType>(*value);
    return std::nullopt;
}

// Only a waiting order may still change; the others are refused with the
// reason.
std::optional<Reply> refuseUnlessWaiting(const std::optional<Order> &order)
{
    if (!order)
        return unknownOrder();
    if (order->state == OrderState::Paid)
        return failure(kConflict, "订单已支付");
    if (order->state == OrderState::Withdrawn)
        return failure(kConflict, "订单已取消");
    return std::nullopt;
}

std::string catalogueAnswer()
{
    json goods = json::array();
    for (const catalogue::Edition &edition : catalogue::editions()) {
        goods.push_back({{"goods_id", edition.goodsId}, {"goods_name", edition.name},
            {"price", catalogue::yuan(edition.priceFen)}});
    }
    const json labels = json::array({
        {{"label_id", 1}, {"label_name", "正版授权"}},
        {{"label_id", 2}, {"label_name", "永久激活"}},
        {{"label_id", 3}, {"label_name", "免费升级"}},
    });
    Reply reply;
    reply.data = {{"goodsList", goods}, {"labelList", labels},
        {"configInfo",
            {{"company_dec",
                "Plantrix 是 Vorlane "
                "出品的计算机辅助设计软件，适用于建筑、电气、工厂与机械设计。"}}}};
    return envelope(reply);
}

const char *stateText(OrderState state)
{
    switch (state) {
    case OrderState::Paid:
        return "已支付";
    case OrderState::Withdrawn:
        return "已取消";
    case OrderState::Waiting:
        break;
    }
    return "待支付";
}

// The payment method a pay page address names in its query, if any.
std::optional<PayType> methodOf(const httplib::Request &request)
{
    const std::string method = request.get_param_value("method");
    if (method == "alipay")
        return PayType::Alipay;
    if (method == "wechat" || method == "wxpay")
        return PayType::WeChat;
    return std::nullopt;
}

bool isWildcard(const std::string &host)
{
    return host == "0.0.0.0" || host == "::" || host == "[::]";
}

// A Host header we are willing to copy into addresses: a name or an address
// with an optional port, nothing else.
bool isPlainHost(const std::string &host)
{
    if (host.empty() || host.size() > 255)
        return false;
    return std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
            || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    });
}

// Control characters in a logged path would let a client forge log lines.
std::string printable(const std::string &text)
{
    constexpr size_t kMaxLogged = 200;
    std::string out = text.substr(0, kMaxLogged);
    for (char &c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    }
    if (text.size() > kMaxLogged)
        out += "...";
    return out;
}

void sendPage(httplib::Response &response, int status, const std::string &html)
{
    response.status = status;
    response.set_header("Cache-Control", "no-store");
    response.set_header("Content-Security-Policy",
        "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'");
    response.set_content(html, kHtml);
}

// Each connection holds one worker from the moment it is accepted until it
// closes, so the limits below bound what a slow or silent client costs, all
// through cpp-httplib's own settings:
//  - a connection that sends nothing for kIdleSeconds, before its first
//    request or between two, is closed;
//  - a request is refused once kWaitSeconds pass without a byte of it, and
//    an answer given up once the client takes as long to make room for it.
//    That is a bound on each wait, not on the request as a whole:
//    cpp-httplib has no deadline for the whole request, so a client that
//    sends a byte every second or so keeps its worker until the size limits
//    end the request (a request line and each header line 8 KiB, though not
//    their number; the body kMaxBodyBytes).
//  - kWorkers connections are served at once, far more than one buyer's
//    storefront, browser and phone open; a slow client holds only its own.
constexpr time_t kIdleSeconds = 1;
constexpr time_t kWaitSeconds = 2;
constexpr size_t kWorkers = 64;

} // namespace

struct ShopServer::Private
{
    using Endpoint = Reply (Private::*)(const json &body, const std::string &origin);

    Private(OrderStore &store, std::string host)
        : store(store)
        , host(std::move(host))
        , catalogue(catalogueAnswer())
    { }

    OrderStore &store;
    std::string host;
    int port = 0;
    httplib::Server server;
    const std::string catalogue;
    const std::unordered_map<std::string, Endpoint> endpoints {
        {"/Index/lockOrder", &Private::lockOrder},
        {"/Wxpay/wxPay", &Private::wxPay},
        {"/Zfbpay/zfbPay", &Private::zfbPay},
        {"/Index/checkPriceType", &Private::checkPriceType},
        {"/Index/isPay", &Private::isPay},
        {"/Index/orderList", &Private::orderList},
        {"/Index/deleteOrder", &Private::deleteOrder},
    };

    std::string fixedOrigin() const
    {
        const bool ipv6 = host.find(':') != std::string::npos;
        return "http://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
    }

    std::string originFor(const httplib::Request &request) const
    {
        if (!isWildcard(host))
            return fixedOrigin();
        // Listening on every interface: hand out the address the client
        // used to reach us, so that a phone on the network can follow it.
        const std::string requested = request.get_header_value("Host");
        if (isPlainHost(requested))
            return "http://" + requested;
        return "http://127.0.0.1:" + std::to_string(port);
    }

    static std::string payAddress(const std::string &origin, const Order &order, PayType type)
    {
        std::string address = origin + "/pay/" + order.orderSn;
        if (type == PayType::Alipay)
            address += "?method=alipay";
        return address;
    }

    static json payment(const std::string &origin, const Order &order, PayType type)
    {
        tPayAddress = payAddress(origin, order, type);
        return {{"order_sn", order.orderSn},
            {"erweima", "data:png;base64," + qrpng::base64(qrpng::encode(tPayAddress))}};
    }

    Reply lockOrder(const json &body, const std::string &)
    {
        const catalogue::Edition *edition = nullptr;
        std::string mobile;
        bool coupon = false;
        if (auto refusal = readEdition(body, edition))
            return *refusal;
        if (auto refusal = readMobile(body, mobile))
            return *refusal;
        if (auto refusal = readCoupon(body, coupon))
            return *refusal;
        if (store.hasPaidOrder(mobile, edition->goodsId))
            return {kSuccess, "该手机号已购买此版本", nullptr};
        return {kGoAndPay, "请支付", nullptr};
    }

    Reply wxPay(const json &body, const std::string &origin)
    {
        const catalogue::Edition *edition = nullptr;
        std::string mobile;
        PayType type = PayType::WeChat;
        bool coupon = false;
        if (auto refusal = readEdition(body, edition))
            return *refusal;
        if (auto refusal = readMobile(body, mobile))
            return *refusal;
        if (auto refusal = readPayType(body, type))
            return *refusal;
        if (auto refusal = readCoupon(body, coupon))
            return *refusal;
        const std::int64_t amount = edition->priceFen - (coupon ? catalogue::kCouponFen : 0);
        const Order order = store.createOrder(mobile, *edition, amount, type);
        return {kSuccess, "操作成功", payment(origin, order, PayType::WeChat)};
    }

    // The amount was fixed when the order was placed; a "tag" here is
    // checked but changes nothing.
    Reply zfbPay(const json &body, const std::string &origin)
    {
        std::string orderSn;
        bool coupon = false;
        if (auto refusal = readOrderSn(body, orderSn))
            return *refusal;
        if (auto refusal = readCoupon(body, coupon))
            return *refusal;
        const std::optional<Order> order = store.choosePayType(orderSn, PayType::Alipay);
        if (auto refusal = refuseUnlessWaiting(order))
            return *refusal;
        return {kSuccess, "操作成功", payment(origin, *order, PayType::Alipay)};
    }

    Reply checkPriceType(const json &body, const std::string &)
    {
        std::string orderSn;
        PayType type = PayType::WeChat;
        if (auto refusal = readOrderSn(body, orderSn))
            return *refusal;
        if (auto refusal = readPayType(body, type))
            return *refusal;
        if (auto refusal = refuseUnlessWaiting(store.choosePayType(orderSn, type)))
            return *refusal;
        return {};
    }

    Reply isPay(const json &body, const std::string &)
    {
        std::string orderSn;
        if (auto refusal = readOrderSn(body, orderSn))
            return *refusal;
        const std::optional<Order> order = store.find(orderSn);
        if (!order)
            return unknownOrder();
        return {kSuccess, "操作成功", static_cast<int>(order->state)};
    }

    Reply orderList(const json &body, const std::string &origin)
    {
        std::string mobile;
        if (auto refusal = readMobile(body, mobile))
            return *refusal;
        json rows = json::array();
        for (const Order &order : store.ordersOf(mobile, kMaxListedOrders)) {
            rows.push_back({{"order_sn", order.orderSn}, {"mobile", order.mobile},
                {"goods_name", order.goodsName}, {"pay_time", order.payTime},
                {"total_price", catalogue::yuan(order.amountFen)},
                {"order_state", stateText(order.state)},
                {"annex_url", origin + "/download/" + order.orderSn}});
        }
        return {kSuccess, "操作成功", std::move(rows)};
    }

    Reply deleteOrder(const json &body, const std::string &)
    {
        std::string orderSn;
        if (auto refusal = readOrderSn(body, orderSn))
            return *refusal;
        const std::optional<Order> order = store.withdraw(orderSn);
        if (!order)
            return unknownOrder();
        if (order->state == OrderState::Paid)
            return failure(kConflict, "订单已支付，不能取消");
        return {kSuccess, "订单已取消", nullptr};
    }

    void api(const std::string &path, const httplib::Request &request, httplib::Response &response)
    {
        const bool isCatalogue = path == "/Index/Index";
        const auto endpoint = endpoints.find(path);
        if (!isCatalogue && endpoint == endpoints.end()) {
            response.status = kNotFound; // the error handler writes the body
            return;
        }

        Reply reply;
        // The storefront asks for the catalogue with an empty body.
        const bool empty = request.body.find_first_not_of(" \t\r\n") == std::string::npos;
        const json body
            = empty && isCatalogue ? json::object() : json::parse(request.body, nullptr, false);
        if (body.is_discarded() || !body.is_object()) {
            reply = failure(kBadRequest, "请求内容必须是 JSON 对象");
        } else if (!isCatalogue) {
            try {
                reply = (this->*endpoint->second)(body, originFor(request));
            } catch (const std::exception &error) {
                std::fprintf(stderr, "%s: %s\n", path.c_str(), error.what());
                reply = failure(kInternal, "商店内部错误，请稍后再试");
            }
        }
        tEnvelopeCode = reply.code;
        response.set_content(
            isCatalogue && reply.code == kSuccess ? catalogue : envelope(reply), kJson);
    }

    // An order named in an address; whatever cannot be an order number is none.
    std::optional<Order> findOrder(const std::string &orderSn)
    {
        return isOrderSn(orderSn) ? store.find(orderSn) : std::nullopt;
    }

    void payPage(const httplib::Request &request, httplib::Response &response)
    {
        const std::string orderSn = request.matches[1].str();
        const std::optional<Order> order = findOrder(orderSn);
        if (!order)
            return sendPage(response, 404, pages::unknownOrder());
        switch (order->state) {
        case OrderState::Waiting:
            return sendPage(
                response, 200, pages::payForm(*order, methodOf(request).value_or(order->payType)));
        case OrderState::Paid:
            return sendPage(response, 200, pages::paid(*order));
        case OrderState::Withdrawn:
            return sendPage(response, 409, pages::withdrawn(*order));
        }
    }

    // Paying twice is harmless: the second time finds the order paid and
    // says so again.
    void confirmPayment(
        const std::string &orderSn, const httplib::Request &request, httplib::Response &response)
    {
        const std::optional<Order> order
            = isOrderSn(orderSn) ? store.pay(orderSn, methodOf(request)) : std::optional<Order>();
        if (!order)
            return sendPage(response, 404, pages::unknownOrder());
        if (order->state == OrderState::Withdrawn)
            return sendPage(response, 409, pages::withdrawn(*order));
        sendPage(response, 200, pages::paid(*order));
    }

    void download(const httplib::Request &request, httplib::Response &response)
    {
        const std::string orderSn = request.matches[1].str();
        const std::optional<Order> order = findOrder(orderSn);
        if (!order || order->state != OrderState::Paid) {
            response.status = 404;
            response.set_content("订单不存在或尚未支付\n", "text/plain; charset=utf-8");
            return;
        }
        response.set_header(
            "Content-Disposition", "attachment; filename=\"plantrix-" + order->orderSn + ".txt\"");
        response.set_content(pages::downloadFile(*order), "text/plain; charset=utf-8");
    }

    // A POST with neither Content-Length nor Transfer-Encoding has no body
    // (curl -X POST sends one), but httplib would wait for a body until the
    // client hangs up. Such requests are answered here, before httplib tries
    // to read. True when the request was answered.
    bool bodylessPost(const httplib::Request &request, httplib::Response &response)
    {
        if (request.method != "POST" || request.has_header("Content-Length")
            || request.has_header("Transfer-Encoding"))
            return false;
        static const std::regex apiPath(R"(/api(/.+))");
        static const std::regex payPath(R"(/pay/([^/]+))");
        std::smatch match;
        if (std::regex_match(request.path, match, apiPath))
            api(match[1], request, response);
        else if (std::regex_match(request.path, match, payPath))
            confirmPayment(match[1], request, response);
        else
            response.status = kNotFound;
        return true;
    }

    // Fills in the answers httplib makes by itself (no route, body too large,
    // a body that stopped coming).
    httplib::Server::HandlerResponse error(
        const httplib::Request &request, httplib::Response &response)
    {
        if (!response.body.empty())
            return httplib::Server::HandlerResponse::Unhandled;
        const bool api = request.path.rfind("/api/", 0) == 0;
        if (api && response.status == kTooLarge) {
            response.status = 200;
            tEnvelopeCode = kTooLarge;
            response.set_content(envelope(failure(kTooLarge, "请求内容超过 64 KiB")), kJson);
        } else if (api && response.status == kBadRequest) {
            response.status = 200;
            tEnvelopeCode = kBadRequest;
            response.set_content(
                envelope(failure(kBadRequest, "请求内容不完整，请重新发送")), kJson);
        } else if (api && response.status == kNotFound) {
            response.set_content(envelope(failure(kNotFound, "接口不存在")), kJson);
        } else if (response.status == kNotFound) {
            sendPage(response, kNotFound, pages::notFound());
        } else {
            response.set_content(std::to_string(response.status) + "\n", "text/plain");
        }
        return httplib::Server::HandlerResponse::Handled;
    }

    void log(const httplib::Request &request, const httplib::Response &response)
    {
        const double ms = tRequestTimed ? std::chrono::duration<double, std::milli>(
                              std::chrono::steady_clock::now() - tRequestStart)
                                              .count()
                                        : 0.0;
        char code[24] = "";
        if (tEnvelopeCode != 0)
            std::snprintf(code, sizeof code, " code=%d", tEnvelopeCode);
        const std::string pay = tPayAddress.empty() ? "" : " -> " + printable(tPayAddress);
        std::fprintf(stderr, "%s %s %d%s %.1f ms%s\n", printable(request.method).c_str(),
            printable(request.path).c_str(), response.status, code, ms, pay.c_str());
        tEnvelopeCode = 0;
        tPayAddress.clear();
        tRequestTimed = false;
    }
};

ShopServer::ShopServer(OrderStore &store, std::string host)
    : d(std::make_unique<Private>(store, std::move(host)))
{
    httplib::Server &server = d->server;
    server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    server.set_payload_max_length(kMaxBodyBytes);
    server.set_keep_alive_timeout(kIdleSeconds);
    server.set_keep_alive_max_count(1000);
    server.set_read_timeout(kWaitSeconds);
    server.set_write_timeout(kWaitSeconds);
    server.set_tcp_nodelay(true);
    // httplib's default also sets SO_REUSEPORT, which would let a second
    // sandbox share a port already in use instead of failing to start.
    server.set_socket_options([](auto socket) {
        int yes = 1;
        setsockopt(
            socket, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char *>(&yes), sizeof yes);
    });
    server.set_default_headers({{"X-Content-Type-Options", "nosniff"}});

    Private *p = d.get();
    server.set_pre_routing_handler(
        [p](const httplib::Request &request, httplib::Response &response) {
            tRequestStart = std::chrono::steady_clock::now();
            tRequestTimed = true;
            tEnvelopeCode = 0;
            tPayAddress.clear();
            return p->bodylessPost(request, response) ? httplib::Server::HandlerResponse::Handled
                                                      : httplib::Server::HandlerResponse::Unhandled;
        });
    server.Post(R"(/api(/.+))", [p](const auto &request, auto &response) {
        p->api(request.matches[1], request, response);
    });
    server.Get(R"(/pay/([^/]+))",
        [p](const auto &request, auto &response) { p->payPage(request, response); });
    server.Post(R"(/pay/([^/]+))", [p](const auto &request, auto &response) {
        p->confirmPayment(request.matches[1], request, response);
    });
    server.Get(R"(/download/([^/]+))",
        [p](const auto &request, auto &response) { p->download(request, response); });
    server.Get("/chat", [](const httplib::Request &, httplib::Response &response) {
        sendPage(response, 200, pages::chat());
    });
    server.set_error_handler(httplib::Server::HandlerWithResponse(
        [p](const httplib::Request &request, httplib::Response &response) {
            return p->error(request, response);
        }));
    server.set_logger(
        [p](const auto &request, const auto &response) { p->log(request, response); });
}

ShopServer::~ShopServer() = default;

int ShopServer::bind(int port)
{
    if (port == 0) {
        d->port = d->server.bind_to_any_port(d->host);
    } else {
        d->port = d->server.bind_to_port(d->host, port) ? port : -1;
    }
    return d->port;
}

bool ShopServer::listen()
{
    return d->server.listen_after_bind();
}

void ShopServer::stop()
{
    d->server.stop();
}

std::pair<int, std::string> ShopServer::answerApi(
    const std::string &path, const std::string &body, const std::string &hostHeader)
{
    httplib::Request request;
    request.method = "POST";
    request.path = "/api" + path;
    request.body = body;
    request.set_header("Host", hostHeader);
    request.set_header("Content-Length", std::to_string(body.size()));
    httplib::Response response;
    d->api(path, request, response);
    d->error(request, response);
    return {response.status == -1 ? 200 : response.status, response.body};
}

std::string ShopServer::origin() const
{
    return isWildcard(d->host) ? "http://127.0.0.1:" + std::to_string(d->port) : d->fixedOrigin();
}
