// Renders the storefront's windows on the offscreen platform to PNG files:
//   QT_QPA_PLATFORM=offscreen screenshot <output folder>
// The windows are fed with a sample catalogue, payment and order list through
// the ShopClient entry the shop server's answers arrive at; no server is used.
// It ends once it has written mainwindow.png, payment.png, orders.png and
// coupon.png (exit status 0), or failed to (1).

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QTimer>

#include "app/startup.h"
#include "net/shopclient.h"
#include "ui/custommessagebox.h"
#include "ui/mainwindow.h"
#include "qrpng.h"

namespace {

QByteArray answer(const QJsonValue &data)
{
    QJsonObject object {{"code", 200}, {"message", "ok"}, {"data", data}};
    return QJsonDocument(object).toJson();
}

// Hands the window an answer as if the shop had sent it for `request`.
void deliver(MainWindow &window, const ShopClient::Request &request, const QByteArray &body)
{
    window.findChild<ShopClient *>()->handleAnswer(body, request);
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

    // Nothing listens there: every request fails; the answers below are
    // handed in as if they had come.
    MainWindow window(new Checkout(new ShopClient(QStringLiteral("http://127.0.0.1:9/api"))),
        QStringLiteral("http://127.0.0.1:9/chat"));
    window.setFixedHeight(650);
    window.setFixedWidth(1000);
    window.show();

    const QJsonArray goods {
        QJsonObject {{"goods_id", 1}, {"goods_name", "Plantrix 专业版"}, {"price", "199"}},
        QJsonObject {{"goods_id", 2}, {"goods_name", "Plantrix 标准版"}, {"price", "99.9"}}};
    deliver(window, ShopClient::Request(ShopApi::Path::Index),
        answer(QJsonObject {
            {"goodsList", goods}, {"labelList", QJsonArray()}, {"configInfo", QJsonObject()}}));
    QApplication::processEvents();
    bool ok = save(&window, folder + "/mainwindow.png");

    // The code the sandbox shop would send for this order.
    const std::string qr = qrpng::base64(qrpng::encode("http://127.0.0.1:8421/pay/202612150001"));
    ShopClient::Request order(ShopApi::Path::WxPay);
    order.edition = ShopApi::readEditions(goods).value(0);
    order.mobile = QStringLiteral("13800138000");
    deliver(window, order,
        answer(QJsonObject {{"order_sn", "202612150001"},
            {"erweima", "data:png;base64," + QString::fromStdString(qr)}}));
    QApplication::processEvents();
    ok = save(&window, folder + "/payment.png") && ok;

    const QJsonArray orders {
        QJsonObject {{"order_sn", "202612150001"}, {"mobile", "13800138000"},
            {"goods_name", "Plantrix 专业版"}, {"pay_time", "2026-12-15 10:21:05"},
            {"total_price", "199.00"}, {"order_state", "已支付"},
            {"annex_url", "https://download.vorlane.example/plantrix/setup.exe"}},
        QJsonObject {{"order_sn", "202611020417"}, {"mobile", "13800138000"},
            {"goods_name", "Plantrix 标准版"}, {"pay_time", "2026-11-02 16:47:33"},
            {"total_price", "99.90"}, {"order_state", "已支付"},
            {"annex_url", "https://download.vorlane.example/plantrix/setup.exe"}}};
    deliver(window, ShopClient::Request(ShopApi::Path::OrderList), answer(orders));
    QApplication::processEvents();
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->objectName() == QLatin1String("detailform"))
            ok = save(top, folder + "/orders.png") && ok;
    }

    // Paid: back to the ordering area, so closing offers the coupon without an
    // order to place again. The window then asks for the order list, which
    // fails here (no server), and says so in a box of its own.
    deliver(window, ShopClient::Request(ShopApi::Path::IsPay, QStringLiteral("202612150001")),
        answer(2));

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
