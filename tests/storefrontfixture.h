#pragma once

// Shared by the window tests: a real MainWindow talking to a real loopback
// shop, plus helpers for the modal boxes the window opens.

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
#include <QTest>
#include <QTimer>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "app/settings.h"
#include "app/startup.h"
#include "net/shopclient.h"
#include "ui/mainwindow.h"
#include "support/debugcapture.h"
#include "support/testshop.h"
#include "support/urlrecorder.h"

namespace fixture {

inline QJsonArray editions()
{
    return {QJsonObject {{"goods_id", 1}, {"goods_name", "Plantrix 专业版"}, {"price", "199"}},
        QJsonObject {{"goods_id", 2}, {"goods_name", "Plantrix 标准版"}, {"price", "99.9"}}};
}

inline QJsonObject catalogue(const QJsonValue &goodsList)
{
    return {{"goodsList", goodsList}, {"labelList", QJsonArray()},
        {"configInfo", QJsonObject {{"company_dec", "来自服务器的介绍"}}}};
}

inline QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson();
}

// Request body bytes as the client serialises them.
inline QByteArray body(const QJsonObject &object)
{
    return json(object);
}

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

// Number of modal boxes the running test has said it will answer; while it is
// zero, any modal box that opens is unexpected (see ModalGuard).
inline int &expectedModals()
{
    static int count = 0;
    return count;
}

// Runs `action` on the next modal widget, from inside its own event loop.
inline void onNextModal(const std::function<void(QWidget *)> &action, QWidget *besides = nullptr)
{
    auto *timer = new QTimer;
    ++expectedModals();
    QObject::connect(timer, &QObject::destroyed, [] { --expectedModals(); });
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, action, besides] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || modal == besides)
            return;
        timer->stop();
        timer->deleteLater();
        action(modal);
    });
    timer->start();
}

// While it lives, answers every box with an OK button (the warning boxes)
// by pressing OK, and notes "title|text" of each.
struct WarningCatcher
{
    QStringList seen;
    QTimer timer;

    WarningCatcher()
    {
        ++expectedModals();
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, &timer, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->button(QMessageBox::Ok))
                return;
            seen.append(box->windowTitle() + QLatin1Char('|') + box->text());
            box->button(QMessageBox::Ok)->click();
        });
        timer.start();
    }
    ~WarningCatcher() { --expectedModals(); }
};

// Fails the running test as soon as a modal box opens that the test did not
// arm onNextModal or a WarningCatcher for, naming the box, and closes it so
// that the test goes on instead of waiting for the runner's time-out. `seen`
// keeps "title: text" of each box it closed, for waits that should end early.
class ModalGuard
{
public:
    QStringList seen;

    ModalGuard()
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, &timer, [this] {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal || expectedModals() > 0)
                return;
            auto *box = qobject_cast<QMessageBox *>(modal);
            seen.append(modal->windowTitle() + QLatin1String(": ")
                + (box ? box->text() : QString::fromLatin1(modal->metaObject()->className())));
            QTest::qFail(qPrintable(QStringLiteral("unexpected modal box ") + seen.last()),
                __FILE__, __LINE__);
            if (auto *dialog = qobject_cast<QDialog *>(modal))
                dialog->done(QDialog::Rejected);
            else
                modal->close();
        });
        timer.start();
    }

    ModalGuard(const ModalGuard &) = delete;
    ModalGuard &operator=(const ModalGuard &) = delete;

private:
    QTimer timer;
};

struct Storefront
{
    explicit Storefront(
        const ShopAnswer &catalogueAnswer = ShopAnswer::envelope(200, "ok", catalogue(editions())),
        int pollIntervalMs = MainWindow::kPollIntervalMs)
    {
        shop.setAnswer("/Index/Index", catalogueAnswer);
        // Answers that change nothing on screen, so that a test which does
        // not care about them sees no failure box for them.
        shop.setAnswer("/Index/checkPriceType", ShopAnswer::envelope(200, "ok"));
        shop.setAnswer("/Index/deleteOrder", ShopAnswer::envelope(200, "ok"));
        shop.setAnswer("/Index/orderList", ShopAnswer::envelope(200, "ok", QJsonArray()));
        window = std::make_unique<MainWindow>(new ShopClient(shop.baseUrl()), pollIntervalMs);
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

    bool waitForCatalogue(int editionCount = 2)
    {
        return shop.waitForRequests("/Index/Index", 1) && QTest::qWaitFor([&] {
            return find<QComboBox>("comboBox")->count() == editionCount;
        });
    }

    ShopClient *shopClient() const { return window->findChild<ShopClient *>(); }

    // Hands an answer to the window as if the shop had sent it for `path`.
    void deliver(const QString &path, const QByteArray &answer)
    {
        shopClient()->handleAnswer(answer, path);
    }

    // As if the request to `path` had failed at the network level.
    void fail(const QString &path, const QString &error = QStringLiteral("Connection refused"))
    {
        shopClient()->handleFailure(error, path);
    }

    void typePhone(const QString &number)
    {
        auto *phone = find<QLineEdit>("lineEdit");
        phone->clear();
        QTest::keyClicks(phone, number);
    }

    void pressBuy() { QTest::mouseClick(find<QPushButton>("pushButton"), Qt::LeftButton); }

    ModalGuard modalGuard;
    TestShop shop;
    std::unique_ptr<MainWindow> window;
};

} // namespace fixture
