/*
 * Turns the command line into an Options value and supplies the help text and the default database
 * path. Parsing stops at the first argument it cannot use and returns with error set, so a caller
 * must check error before the other fields. The help text calls defaultDatabasePath(), so it shows
 * the path for the current environment.
 */
#include "options.h"

#include <cstdlib>
#include <filesystem>

namespace {

// At most five digits reach std::stoi, so it can neither throw nor overflow: "70000" converts and
// then fails the range test. By then port already holds 70000, so it counts only when the result
// is true.
bool readPort(const std::string &text, int &port)
{
    if (text.empty() || text.size() > 5
        || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    port = std::stoi(text);
    return port <= 65535;
}

std::string environment(const char *name)
{
    // getenv gives null for an unset variable, which std::string cannot be built from; unset and
    // empty read alike.
    const char *value = std::getenv(name);
    return value ? value : "";
}

} // namespace

Options Options::parse(int argc, char **argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::string value;
        // Tells "--host=", an empty value, from "--host", whose value is the next argument.
        bool hasValue = false;
        // Splits at the first '=': "--db=a=b" gives the value "a=b".
        if (const size_t equals = name.find('=');
            name.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
            hasValue = true;
        }
        // Parsing goes on after this, so a later bad option still sets error.
        if (name == "--help" || name == "-h") {
            options.help = true;
            continue;
        }
        if (name != "--host" && name != "--port" && name != "--db") {
            options.error = "未知选项：" + name;
            return options;
        }
        if (!hasValue) {
            if (i + 1 >= argc) {
                options.error = "选项 " + name + " 缺少取值";
                return options;
            }
            value = argv[++i];
        }
        if (name == "--host") {
            // An unset variable in a script must not open the shop to the
            // whole network: every interface only when asked for by name.
            if (value.empty()) {
                options.error = "监听地址不能为空（接受来自网络的连接请写 --host 0.0.0.0）";
                return options;
            }
            options.host = value;
        } else if (name == "--port") {
            if (!readPort(value, options.port)) {
                options.error = "端口号不正确：" + value;
                return options;
            }
        } else {
            if (value.empty()) {
                options.error = "数据库文件名不能为空";
                return options;
            }
            options.database = value;
        }
    }
    return options;
}

std::string Options::usage()
{
    return "用法：shop-sandbox [--host 地址] [--port 端口] [--db 文件]\n"
           "\n"
           "Plantrix 本地沙箱商店：在本机提供商店接口（/api）、支付页面（/pay/订单号）、\n"
           "下载地址（/download/订单号）和客服页面（/chat）。付款无需真实支付。\n"
           "\n"
           "  --host 地址   监听的地址，默认 127.0.0.1（只接受本机连接）；\n"
           "                0.0.0.0 接受来自网络的连接（例如用手机扫码）\n"
           "  --port 端口   监听的端口，默认 8421；0 表示任选一个空闲端口\n"
           "  --db 文件     订单数据库，默认 "
        + defaultDatabasePath()
        + "\n"
          "  --help        显示本说明\n"
          "\n"
          "启动后在标准输出打印商店地址（如 http://127.0.0.1:8421），\n"
          "每个请求在标准错误输出记一行：方法、路径、状态码、耗时。\n";
}

std::string defaultDatabasePath()
{
    namespace fs = std::filesystem;
    fs::path folder;
#ifdef _WIN32
    folder = environment("LOCALAPPDATA");
#else
    folder = environment("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored like an unset one. With HOME=/home/u the result is
    // /home/u/.local/share/plantrix-sandbox/shop.sqlite3; without HOME it starts from the current
    // folder.
    if (folder.empty() || folder.is_relative()) {
        const std::string home = environment("HOME");
        folder = fs::path(home.empty() ? "." : home) / ".local" / "share";
    }
#endif
    return (folder / "plantrix-sandbox" / "shop.sqlite3").string();
}
