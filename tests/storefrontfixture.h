#pragma once

// Shared by the window tests: a real MainWindow talking to a real loopback
// shop, with the modal boxes it opens answered as the test arms them.

#include <QApplication>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "settings/settings.h"
#include "app/startup.h"
#include "checkout/checkout.h"
#include "net/shopclient.h"
#include "ui/mainwindow.h"
#include "support/debugcapture.h"
#include "support/modalboxes.h"
#include "support/shopfixture.h"
#include "support/testshop.h"
#include "support/urlrecorder.h"

namespace fixture {

// How often the windows of the tests ask whether the order on screen is
// paid: a test that waits for polls waits tens of milliseconds, not the
// program's seconds.
constexpr int kTestPollIntervalMs = 50;

using ::UrlRecorder;

// Holds the shop's answers given through it until the test opens it, so the
// test decides when they arrive. Opens by itself when it goes, so that the
// shop can stop.
class AnswerGate
{
public:
    ~AnswerGate() { open(); }

    TestShop::Responder hold(const ShopAnswer &answer) const
    {
        return [state = state, answer](const ShopRequest &) {
            std::unique_lock<std::mutex> lock(state->mutex);
            state->opened.wait(lock, [&] { return state->isOpen; });
            return answer;
        };
    }

    void open()
    {
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->isOpen = true;
        }
        state->opened.notify_all();
    }

private:
    struct State
    {
        std::mutex mutex;
        std::condition_variable opened;
        bool isOpen = false;
    };
    std::shared_ptr<State> state = std::make_shared<State>();
};

struct Storefront
{
    explicit Storefront(
        const ShopAnswer &catalogueAnswer = ShopAnswer::envelope(200, "ok", catalogue(editions())),
        int pollIntervalMs = kTestPollIntervalMs)
    {
        shop.setAnswer("/Index/Index", catalogueAnswer);
        // Answers that change nothing on screen, so that a test which does
        // not care about them sees no failure box for them.
        shop.setAnswer("/Index/checkPriceType", ShopAnswer::envelope(200, "ok"));
        shop.setAnswer("/Index/deleteOrder", ShopAnswer::envelope(200, "ok"));
        shop.setAnswer("/Index/orderList", ShopAnswer::envelope(200, "ok", QJsonArray()));
        window = std::make_unique<MainWindow>(
            new Checkout(new ShopClient(shop.baseUrl()), pollIntervalMs), Settings::chatUrl());
        window->setFixedHeight(650);
        window->setFixedWidth(1000);
        window->show();
    }

    ~Storefront()
    {
        window.reset();
        shop.stop();
    }

    template<typename T = QWidget> T *find(const char *name) const
    {
        return window->findChild<T *>(QString::fromLatin1(name));
    }

    // The order history is a top-level window of its own.
    static QWidget *orderHistory()
    {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (top->objectName() == QLatin1String("detailform"))
                return top;
        }
        return nullptr;
    }

    // The order history's table, once the history exists.
    static QTableWidget *orderTable()
    {
        QWidget *history = orderHistory();
        return history ? history->findChild<QTableWidget *>(QStringLiteral("tableWidget"))
                       : nullptr;
    }

    bool waitForCatalogue(int editionCount = 2)
    {
        return shop.waitForRequests("/Index/Index", 1)
            && QTest::qWaitFor(
                [&] { return find<QComboBox>("comboBox")->count() == editionCount; }, 60000);
    }

    Checkout *checkout() const { return window->findChild<Checkout *>(); }
    ShopClient *shopClient() const { return static_cast<ShopClient *>(checkout()->shop()); }

    // As if the checkout had heard the shop refuse `action` with `message`:
    // for what the window makes of it, whatever the request.
    void reportRefusal(
        const QString &message, Checkout::Action action = Checkout::Action::PaymentState)
    {
        emit checkout()->refused(action, message);
    }

    // As if the checkout had brought an order list whose data the shop sent
    // as `data`: for what the order history makes of it.
    void showOrderList(const QJsonValue &data, const QString &paidOrderNo = QString())
    {
        emit checkout()->orderListArrived(ShopApi::readOrderRows(data), paidOrderNo);
    }

    void typePhone(const QString &number)
    {
        auto *phone = find<QLineEdit>("lineEdit");
        phone->clear();
        QTest::keyClicks(phone, number);
    }

    // Closes the window and declines the coupon it offers; true when the
    // offer came, which it does only while no coupon has been granted.
    bool closingOffersCoupon()
    {
        bool offered = false;
        boxes.answerNext([&offered](QMessageBox *box) {
            offered = true;
            box->reject();
        });
        window->close();
        return offered;
    }

    void pressBuy() { QTest::mouseClick(find<QPushButton>("pushButton"), Qt::LeftButton); }

    // Before the window, so that it sees every box the window opens, and
    // after it when they go.
    ModalBoxes boxes;
    TestShop shop;
    std::unique_ptr<MainWindow> window;
};

} // namespace fixture
