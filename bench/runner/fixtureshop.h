#pragma once

#include <memory>
#include <string>

// A shop server on 127.0.0.1 whose catalogue and order list hold as many
// entries as the bench asks for. Ordering always goes on to WeChat Pay; an
// order counts as paid once it has been paid through pay().
class FixtureShop
{
public:
    FixtureShop();
    ~FixtureShop();

    FixtureShop(const FixtureShop &) = delete;
    FixtureShop &operator=(const FixtureShop &) = delete;

    bool isRunning() const;
    // "http://127.0.0.1:PORT/api"
    std::string baseUrl() const;

    void setEditions(int count);
    void setOrders(int count);

    // Marks the order paid, as a buyer's payment would.
    void pay(const std::string &orderSn);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// A QR-code-like PNG as the shop sends it: "data:png;base64,...".
std::string qrPicture();
