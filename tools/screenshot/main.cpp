// Renders the storefront's windows on the offscreen platform to PNG files:
//   QT_QPA_PLATFORM=offscreen screenshot <output folder>
// The windows are fed with a sample catalogue, payment and order list by a
// scripted shop in the process, on a clock moved by hand; no server is used.
// It ends once it has written mainwindow.png, payment.png, orders.png and
// coupon.png (exit status 0), or failed to (1).

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QMessageBox>
#include <QTimer>

#include "app/startup.h"
#include "scriptedshop.h"
#include "ui/custommessagebox.h"
#include "ui/mainwindow.h"
#include "qrpng.h"
#include "virtualclock.h"

namespace {

QByteArray answer(const QJsonValue &data)
{
    QJsonObject object {{"code", 200}, {"message", "ok"}, {"data", data}};
    return QJsonDocument(object).toJson();
}

bool save(QWidget *widget, const QString &file)
{
    const bool ok = widget->grab().save(file);
    qInfo().noquote() << (ok ? "wrote" : "could not write") << file;
    return ok;
}

} // namespace

int main(int argc, char *argv[])
{
    // On a scaled desktop the windows come out as the program shows them.
    Startup::enableHighDpiScaling();
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(folder);

    Startup::installApplicationFont(app);
    Startup::registerImages();

    const QJsonArray goods {
        QJsonObject {{"goods_id", 1}, {"goods_name", "Plantrix 专业版"}, {"price", "199"}},
        QJsonObject {{"goods_id", 2}, {"goods_name", "Plantrix 标准版"}, {"price", "99.9"}}};
    VirtualClock clock;
    auto *shop = new ScriptedShop(&clock);
    shop->setAnswer(ShopApi::Path::Index,
        answer(QJsonObject {
            {"goodsList", goods}, {"labelList", QJsonArray()}, {"configInfo", QJsonObject()}}));
    MainWindow window(new Checkout(shop, Checkout::kPollIntervalMs, &clock),
        QStringLiteral("http://127.0.0.1:9/chat"));
    window.setFixedHeight(650);
    window.setFixedWidth(1000);
    window.show();
    clock.advance(0);
    QApplication::processEvents();
    bool ok = save(&window, folder + "/mainwindow.png");

    // The code the sandbox shop would send for this order.
    const std::string qr = qrpng::base64(qrpng::encode("http://127.0.0.1:8421/pay/202612150001"));
    shop->setAnswer(ShopApi::Path::LockOrder, shopEnvelope(10, QStringLiteral("去支付")));
    shop->setAnswer(ShopApi::Path::WxPay,
        answer(QJsonObject {{"order_sn", "202612150001"},
            {"erweima", "data:png;base64," + QString::fromStdString(qr)}}));
    window.findChild<QLineEdit *>(QStringLiteral("lineEdit"))
        ->setText(QStringLiteral("13800138000"));
    window.findChild<QPushButton *>(QStringLiteral("pushButton"))->click();
    clock.advance(0);
    QApplication::processEvents();
    ok = save(&window, folder + "/payment.png") && ok;

    // Paid: the order list opens with the order first, and the window is back
    // at the ordering area, so closing offers the coupon without an order to
    // place again.
    const QJsonArray orders {
        QJsonObject {{"order_sn", "202612150001"}, {"mobile", "13800138000"},
            {"goods_name", "Plantrix 专业版"}, {"pay_time", "2026-12-15 10:21:05"},
            {"total_price", "199.00"}, {"order_state", "已支付"},
            {"annex_url", "https://download.vorlane.example/plantrix/setup.exe"}},
        QJsonObject {{"order_sn", "202611020417"}, {"mobile", "13800138000"},
            {"goods_name", "Plantrix 标准版"}, {"pay_time", "2026-11-02 16:47:33"},
            {"total_price", "99.90"}, {"order_state", "已支付"},
            {"annex_url", "https://download.vorlane.example/plantrix/setup.exe"}}};
    shop->setAnswer(ShopApi::Path::IsPay, answer(2));
    shop->setAnswer(ShopApi::Path::OrderList, answer(orders));
    clock.advance(Checkout::kPollIntervalMs);
    QApplication::processEvents();
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->objectName() == QLatin1String("detailform"))
            ok = save(top, folder + "/orders.png") && ok;
    }

    // The boxes are modal: each is answered from inside the event loop it
    // runs, the network failure's closed, the coupon offer's grabbed and
    // closed, whichever comes first and however they nest.
    bool couponSaved = false;
    QTimer boxes;
    boxes.setInterval(50);
    QObject::connect(&boxes, &QTimer::timeout, &window, [&] {
        QWidget *box = QApplication::activeModalWidget();
        if (!box || !box->isVisible())
            return;
        if (qobject_cast<CustomMessageBox *>(box)) {
            couponSaved = save(box, folder + "/coupon.png");
        } else if (auto *message = qobject_cast<QMessageBox *>(box)) {
            qInfo().noquote() << "closed the box" << message->windowTitle() << message->text();
        }
        box->close();
    });
    boxes.start();
    window.close();
    boxes.stop();
    return ok && couponSaved ? 0 : 1;
}
