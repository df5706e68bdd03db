#pragma once

#include <cstdint>
#include <functional>

namespace httplib {
class Client;
}

struct LoadResult
{
    int64_t orders = 0;
    int64_t failures = 0;
    double seconds = 0;

    double ordersPerSecond() const { return seconds > 0 ? orders / seconds : 0; }
};

// One purchase through a shop's HTTP interface; true when every step was
// answered as expected. `client` numbers the concurrent client, `sequence`
// the purchase within it.
using OrderFlow = std::function<bool(httplib::Client &, int client, int64_t sequence)>;

// `clients` threads, each with its own keep-alive connection to 127.0.0.1:port,
// run `flow` back to back for `seconds`.
LoadResult runLoad(int port, int clients, double seconds, const OrderFlow &flow);
