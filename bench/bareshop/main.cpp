// The fastest a shop server on cpp-httplib can be: every POST under /api is
// answered with one fixed JSON body. The sandbox's throughput is compared
// with this one's, on the same machine in the same run.
//
//     bareshop [--body FILE] [--max-seconds S]
//
// Listens on an ephemeral port of 127.0.0.1 and prints "port N" on stdout.
// It stops when its standard input closes, or after S seconds (default 900).

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

const char *const kDefaultBody
    = R"({"code":200,"message":"ok","data":{"goodsList":[)"
      R"({"goods_id":1,"goods_name":"Plantrix 标准版","price":"199.00"},)"
      R"({"goods_id":2,"goods_name":"Plantrix 专业版","price":"399.00"}],)"
      R"("labelList":[],"configInfo":{}}})";

} // namespace

int main(int argc, char *argv[])
{
    std::string body = kDefaultBody;
    int maxSeconds = 900;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--body") == 0 && i + 1 < argc) {
            std::ifstream file(argv[++i], std::ios::binary);
            std::stringstream text;
            text << file.rdbuf();
            body = text.str();
        } else if (std::strcmp(argv[i], "--max-seconds") == 0 && i + 1 < argc) {
            maxSeconds = std::atoi(argv[++i]);
        } else {
            std::cerr << "usage: bareshop [--body FILE] [--max-seconds S]\n";
            return 2;
        }
    }

    httplib::Server server;
    // The connection settings a tuned server would use: one connection per
    // client for the whole run, no waiting on Nagle's algorithm.
    server.set_tcp_nodelay(true);
    server.set_keep_alive_max_count(1000);
    server.Post(R"(/api/.*)", [&body](const httplib::Request &, httplib::Response &response) {
        response.set_content(body, "application/json");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::cerr << "bareshop: cannot listen on 127.0.0.1\n";
        return 1;
    }
    std::cout << "port " << port << std::endl;

    std::thread stopper([&server, maxSeconds] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(maxSeconds);
        char byte;
        while (std::chrono::steady_clock::now() < deadline) {
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(STDIN_FILENO, &readable);
            timeval wait {1, 0};
            if (select(STDIN_FILENO + 1, &readable, nullptr, nullptr, &wait) > 0
                && ::read(STDIN_FILENO, &byte, 1) <= 0)
                break;
        }
        server.stop();
    });
    server.listen_after_bind();
    stopper.join();
    return 0;
}
