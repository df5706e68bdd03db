/*
 * Builds the HTML pages and the text file served for orders, as strings and without touching the
 * store. The order pages assemble a table from row, wrap it with a heading and closing text, and
 * hand it to page, which adds the shared frame and style. Escaping happens in row for table cells
 * and in page for the title; body markup passes through unchanged.
 */
#include "pages.h"

namespace pages {

namespace {

// Only the title is escaped. The body is inserted as markup, so a caller must escape any outside
// value before it gets here.
std::string page(std::string_view title, const std::string &body)
{
    std::string html;
    html.reserve(1500 + body.size());
    html += "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
    html += escapeHtml(title);
    html += "</title>\n<style>\n"
            "body{font-family:\"Microsoft YaHei\",\"WenQuanYi Micro Hei\",sans-serif;"
            "background:#f0f2f5;margin:0;padding:24px;color:#333}\n"
            ".card{max-width:420px;margin:0 auto;background:#fff;border-radius:10px;"
            "padding:24px 28px;box-shadow:0 2px 8px rgba(0,0,0,.08)}\n"
            "h1{font-size:20px;margin:0 0 16px}\n"
            "table{width:100%;border-collapse:collapse;margin-bottom:20px}\n"
            "th{text-align:left;color:#888;font-weight:normal;padding:6px 0;width:90px}\n"
            "td{padding:6px 0}\n"
            ".amount{color:red;font-size:22px}\n"
            "button{width:100%;height:44px;border:0;border-radius:5px;background:#378CFF;"
            "color:#fff;font-size:16px;cursor:pointer}\n"
            "button:hover{background:#58A1FF}\n"
            ".note{color:#9E9D9C;font-size:12px;margin-top:16px}\n"
            ".ok{color:#07a35a}.bad{color:#d93025}\n"
            "</style>\n</head>\n<body>\n<div class=\"card\">\n";
    html += body;
    html += "<p class=\"note\">Plantrix 本地沙箱商店：不收取任何费用，仅供试用和测试。</p>\n"
            "</div>\n</body>\n</html>\n";
    return html;
}

// Label and value are escaped, but cssClass goes into the attribute as it is and must be a fixed
// name. With null the cell has no class attribute.
std::string row(std::string_view label, std::string_view value, const char *cssClass = nullptr)
{
    std::string html = "<tr><th>";
    html += escapeHtml(label);
    html += cssClass ? std::string("</th><td class=\"") + cssClass + "\">" : "</th><td>";
    html += escapeHtml(value);
    html += "</td></tr>\n";
    return html;
}

// shownType is separate from order.payType because the pay page may show a method named in its
// address before it is stored. moreRows must be finished row markup, as it is not escaped.
std::string orderTable(const Order &order, PayType shownType, const std::string &moreRows = {})
{
    return "<table>\n" + row("订单号", order.orderSn) + row("版本", order.goodsName)
        + row("应付金额", "￥" + catalogue::yuan(order.amountFen), "amount")
        + row("支付方式", payTypeName(shownType)) + moreRows + "</table>\n";
}

} // namespace

std::string escapeHtml(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // One pass over the input, so the ampersands it writes are not escaped again: "a<b&c" becomes
    // "a&lt;b&amp;c". Calling it twice on the same text would double them. Bytes of multi-byte
    // UTF-8 characters never equal these ASCII characters and pass unchanged.
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string payTypeName(PayType type)
{
    return type == PayType::Alipay ? "支付宝" : "微信支付";
}

std::string payForm(const Order &order, PayType shownType)
{
    // No action attribute: the form posts to this very address, query
    // (the payment method) included.
    return page("确认支付",
        "<h1>确认支付</h1>\n" + orderTable(order, shownType)
            + "<form method=\"post\"><button type=\"submit\">确认支付</button></form>\n");
}

// Shows the stored payment type, since payment has settled it, and expects payTime to be set.
std::string paid(const Order &order)
{
    return page("支付成功",
        "<h1 class=\"ok\">支付成功</h1>\n"
            + orderTable(order, order.payType, row("支付时间", order.payTime))
            + "<p>请回到 Plantrix 商店窗口：它会自动发现这笔付款，并在订单列表中提供下载。</p>\n");
}

std::string withdrawn(const Order &order)
{
    return page("订单已取消",
        "<h1 class=\"bad\">订单已取消</h1>\n" + orderTable(order, order.payType)
            + "<p>这笔订单已被取消，不能再支付。请在 Plantrix 商店中重新下单。</p>\n");
}

std::string unknownOrder()
{
    return page("订单不存在",
        "<h1 class=\"bad\">订单不存在</h1>\n<p>没有找到这笔订单，请检查二维码或地址。</p>\n");
}

std::string chat()
{
    return page("在线客服",
        "<h1>Plantrix 在线客服</h1>\n"
        "<p>您好！这里是本地沙箱商店的客服页面。</p>\n"
        "<p>"
        "沙箱商店中的订单无需真实付款：扫描二维码或在浏览器中打开支付地址，点击“确认支付”即可完成购"
        "买。</p>\n");
}

std::string notFound()
{
    return page("页面不存在", "<h1 class=\"bad\">页面不存在</h1>\n");
}

// Plain text, so nothing is escaped; sent as HTML, it would need escapeHtml. It does not check the
// state: for an unpaid order the payment time would be blank.
std::string downloadFile(const Order &order)
{
    return order.goodsName + " · 永久激活\n订单号：" + order.orderSn + "\n激活手机：" + order.mobile
        + "\n支付时间：" + order.payTime
        + "\n\n这是 Plantrix 本地沙箱商店提供的示例文件，代替真实商店的安装程序。\n";
}

} // namespace pages
