// The sandbox shop's request handling: the input is a series of Shop API
// requests (path, Host header and body) answered by a ShopServer on a
// scratch order database, as its HTTP interface would answer them.
//
// Script: records of one operation byte, a two-byte little-endian length and
// that many bytes of argument (fewer when the input ends first). Operations
// 0 to 7 post the argument to the endpoint of that number, 8 sets the Host
// header of the requests that follow and 9 posts to a path given by the
// argument.

#include "orderstore.h"
#include "shopserver.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

const char *const kPaths[] = {"/Index/Index", "/Index/lockOrder", "/Wxpay/wxPay", "/Zfbpay/zfbPay",
    "/Index/checkPriceType", "/Index/isPay", "/Index/orderList", "/Index/deleteOrder"};
constexpr int kPathCount = int(sizeof kPaths / sizeof kPaths[0]);
enum : uint8_t { SetHost = kPathCount, AnyPath, OperationCount };

std::unique_ptr<OrderStore> store;
std::unique_ptr<ShopServer> server;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // A database of its own in memory-backed storage: every order is
    // committed, and a disk would set the pace.
    char folder[] = "/dev/shm/fuzz-sandbox-XXXXXX";
    if (!mkdtemp(folder)) {
        char fallback[] = "/tmp/fuzz-sandbox-XXXXXX";
        if (!mkdtemp(fallback))
            std::abort();
        std::strcpy(folder, fallback);
    }
    store = std::make_unique<OrderStore>(std::string(folder) + "/shop.sqlite3");
    // Listening on every interface makes the answers depend on the Host
    // header too; nothing is bound.
    server = std::make_unique<ShopServer>(*store, "0.0.0.0");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string host = "127.0.0.1:8421";
    size_t position = 0;
    while (position < size) {
        const uint8_t operation = data[position++] % OperationCount;
        size_t length = 0;
        for (int i = 0; i < 2 && position < size; ++i)
            length |= size_t(data[position++]) << (8 * i);
        length = std::min(length, size - position);
        const std::string argument(reinterpret_cast<const char *>(data + position), length);
        position += length;

        if (operation == SetHost)
            host = argument;
        else if (operation == AnyPath)
            server->answerApi(argument, std::string(), host);
        else
            server->answerApi(kPaths[operation], argument, host);
    }
    return 0;
}
