#include <QApplication>

#include "settings/settings.h"
#include "settings/storedorders.h"
#include "app/startup.h"
#include "checkout/checkout.h"
#include "net/shopclient.h"
#include "net/systemproxy.h"
#include "ui/mainwindow.h"
#include "ui/pictures.h"

int main(int argc, char *argv[])
{
    Startup::enableHighDpiScaling();
    QApplication app(argc, argv);
    // Where the orders remembered between runs are kept follows these names.
    Settings::setApplicationNames();
    SystemProxy::install(); // the buyer's proxy, before the first request
    // The shop is far away for many buyers: its connection (TCP and TLS
    // handshakes, a round trip or more each) is opened now, to be ready by
    // the time the window has been built and asks for the catalogue.
    auto *shop = new ShopClient(Settings::shopBaseUrl());
    shop->keepConnectionWarm();
    Startup::installApplicationFont(app);
    Startup::logTlsSupport();
    Startup::ensureDesktopShortcut();
    Startup::registerImages();
#ifndef Q_OS_WIN
    // Windows takes the icon from the executable's resources.
    app.setWindowIcon(Pictures::icon(QStringLiteral(":/image/logo.png")));
#endif

    // The order waited for, kept for the next start; it outlives the window
    // and its checkout.
    StoredOrders storedOrders;
    auto *checkout = new Checkout(shop);
    checkout->setOrderMemory(&storedOrders);
    MainWindow window(checkout, Settings::chatUrl());
    window.setFixedHeight(650);
    window.setFixedWidth(1000);
    window.show();
    return app.exec();
}
