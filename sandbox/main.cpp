// shop-sandbox: a local shop the storefront can buy from without money.

#include <chrono>
#include <mutex>
#include <filesystem>
#include <iostream>
#include <thread>

#ifndef _WIN32
#include <csignal>
#include <pthread.h>
#endif

#include "options.h"
#include "orderstore.h"
#include "shopserver.h"

int main(int argc, char **argv)
{
    const Options options = Options::parse(argc, argv);
    if (!options.error.empty()) {
        std::cerr << options.error << "\n（shop-sandbox --help 显示用法）\n";
        return 2;
    }
    if (options.help) {
        std::cout << Options::usage();
        return 0;
    }

#ifndef _WIN32
    // Ctrl+C and SIGTERM stop the server from a thread of its own: every
    // thread started below inherits the blocked mask, and the waiting thread
    // takes the signal with sigwait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
#endif

    const std::string database
        = options.database.empty() ? defaultDatabasePath() : options.database;
    std::unique_ptr<OrderStore> store;
    try {
        std::error_code ignored;
        const std::filesystem::path parent = std::filesystem::path(database).parent_path();
        if (!parent.empty())
            std::filesystem::create_directories(parent, ignored);
        store = std::make_unique<OrderStore>(database);
    } catch (const std::exception &error) {
        std::cerr << "无法打开订单数据库 " << database << "：" << error.what() << "\n";
        return 1;
    }

    ShopServer server(*store, options.host);
    if (server.bind(options.port) < 0) {
        std::cerr << "无法监听 " << options.host << ":" << options.port << "（端口已被占用？）\n";
        return 1;
    }

    static std::mutex stopMutex;
    static bool listenReturned = false;
#ifndef _WIN32
    std::thread stopper([&server, stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        // stop() only reaches a server that is already accepting, so a
        // signal that arrives right after start-up is repeated until
        // listen() has returned.
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(stopMutex);
                if (listenReturned)
                    return;
                server.stop();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    stopper.detach();
#endif

    // The address alone on standard output, for scripts and tests.
    std::cout << server.origin() << std::endl;
    std::cerr << "Plantrix 沙箱商店已启动：" << server.origin() << "/api ，数据库 " << database
              << "\n";
    server.listen();
    {
        std::lock_guard<std::mutex> lock(stopMutex);
        listenReturned = true;
    }
    std::cerr << "Plantrix 沙箱商店已停止\n";
    return 0;
}
