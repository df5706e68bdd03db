/*
 * Measures how many purchases a shop server can take: each of `clients` threads opens its own HTTP
 * client and repeats `flow` until a shared deadline, adding to two atomic counters. The deadline
 * is tested between purchases, so one already under way still runs to its end and is counted.
 */
#include "load.h"

#include "probedrun.h"

#include <httplib.h>

#include <atomic>
#include <thread>
#include <vector>

LoadResult runLoad(int port, int clients, double seconds, const OrderFlow &flow)
{
    std::atomic<int64_t> orders {0};
    std::atomic<int64_t> failures {0};
    const int64_t start = monotonicNs();
    const int64_t deadline = start + int64_t(seconds * 1e9);

    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            // Without it each request waits on Nagle's algorithm and the peer's
            // delayed acknowledgement, and every server measures 40 ms a request.
            client.set_tcp_nodelay(true);
            client.set_connection_timeout(5);
            client.set_read_timeout(10);
            for (int64_t sequence = 0; monotonicNs() < deadline; ++sequence) {
                if (flow(client, c, sequence))
                    ++orders;
                else
                    ++failures;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();

    LoadResult result;
    result.orders = orders;
    result.failures = failures;
    // Read after the joins, so purchases that overran the deadline are divided by the time they
    // took.
    result.seconds = double(monotonicNs() - start) / 1e9;
    return result;
}
