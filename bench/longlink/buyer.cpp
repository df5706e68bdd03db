// One buyer over the long link, timed: the storefront as the program entry
// starts it (same steps, same window), then a purchase driven through its
// widgets as a buyer makes it. Prints one line of figures (milliseconds):
//
//   start_editions  program start -> the edition box holds the catalogue
//   press_qr        "立即激活" clicked -> the payment panel shows the QR code
//   poll_history    the poll that saw the payment sent -> order history shown
//   paid_history    the payment confirmed at the shop -> order history shown
//   polls           send -> answer of every payment-state request
//
// Options: --ca FILE (a CA to trust besides the system's), --mobile NUMBER,
// --idle-ms N (time the buyer reads the page before typing the number),
// --key-interval-ms N (time between two keys of the number), --pay-url BASE
// (the shop's pay page, "https://host:port/pay/"). The shop is the
// program's own setting (PLANTRIX_SHOP_BASE_URL).

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPushButton>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTableWidget>
#include <QTextStream>
#include <QTimer>

#include <chrono>
#include <cstdio>

#include "settings/settings.h"
#include "app/startup.h"
#include "net/shopapi.h"
#include "net/shopclient.h"
#include "ui/mainwindow.h"

namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point kStart = Clock::now();

double msSinceStart()
{
    return std::chrono::duration<double, std::milli>(Clock::now() - kStart).count();
}

// The program entry opens the shop's connection before it builds the
// window. The bench also builds against a tree from before it did, for the
// before/after comparison; there this is nothing.
template<typename Shop>
auto openEarly(Shop *shop, int) -> decltype(shop->keepConnectionWarm(), void())
{
    shop->keepConnectionWarm();
}
template<typename Shop> void openEarly(Shop *, long)
{ }

// Notes when each request to the shop is created: Qt makes every reply a
// child of its manager.
class RequestWatch : public QObject
{
public:
    explicit RequestWatch(QNetworkAccessManager *manager) { manager->installEventFilter(this); }
    QList<double> isPaySent;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::ChildAdded) {
            const double at = msSinceStart();
            // The reply is still being built: read its address once it is.
            QPointer<QObject> child = static_cast<QChildEvent *>(event)->child();
            QTimer::singleShot(0, this, [this, child, at] {
                auto *reply = qobject_cast<QNetworkReply *>(child.data());
                if (reply && reply->url().path().endsWith(ShopApi::Path::IsPay))
                    isPaySent.append(at);
            });
        }
        return false;
    }
};

// A click and a key as the platform delivers them, through the application,
// so the widgets react as to a buyer: a click gives the focus and opens the
// connection early. Not QtTest's: the Windows Qt we ship has no test library,
// and this program is built for it too.
void click(QWidget *widget)
{
    const QPointF at = widget->rect().center();
    const QPointF global = widget->mapToGlobal(at.toPoint());
    QMouseEvent press(
        QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(
        QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QApplication::sendEvent(widget, &release);
}

void typeDigit(QWidget *widget, QChar digit)
{
    const int key = Qt::Key_0 + digit.digitValue();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(digit));
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(digit));
    QApplication::sendEvent(widget, &press);
    QApplication::sendEvent(widget, &release);
}

QString option(const QStringList &args, const QString &name, const QString &fallback = QString())
{
    const int at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : fallback;
}

} // namespace

// What the shop answers to each call of one kind, seen as it goes out.
template<typename Call, typename Signal, typename Handler>
void onCalls(Shop *shop, QObject *context, Signal signal, Handler handler)
{
    QObject::connect(shop, &Shop::sent, context, [context, signal, handler](ShopCall *sent) {
        if (auto *call = qobject_cast<Call *>(sent))
            QObject::connect(call, signal, context, handler);
    });
}

int main(int argc, char *argv[])
{
    Startup::enableHighDpiScaling();
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString ca = option(args, QStringLiteral("--ca"));
    if (!ca.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(tls.caCertificates() + QSslCertificate::fromPath(ca));
        QSslConfiguration::setDefaultConfiguration(tls);
    }
    auto *shop = new ShopClient(Settings::shopBaseUrl());
    openEarly(shop, 0);
    Startup::installApplicationFont(app);
    Startup::logTlsSupport();
    Startup::ensureDesktopShortcut();
    Startup::registerImages();
    MainWindow window(new Checkout(shop), Settings::chatUrl());
    window.setFixedHeight(650);
    window.setFixedWidth(1000);
    window.show();
    const double shownAt = msSinceStart();

    const QString mobile = option(args, QStringLiteral("--mobile"), QStringLiteral("13900000000"));
    const int idleMs = option(args, QStringLiteral("--idle-ms"), QStringLiteral("0")).toInt();
    const int keyMs
        = option(args, QStringLiteral("--key-interval-ms"), QStringLiteral("100")).toInt();
    const QString payUrl = option(args, QStringLiteral("--pay-url"));

    RequestWatch watch(shop->findChild<QNetworkAccessManager *>());
    QNetworkAccessManager payer;
    double editionsAt = -1, pressAt = -1, qrAt = -1, paidAt = -1, pollPaidSent = -1, historyAt = -1;
    QList<double> pollAnswers;
    bool finished = false;
    auto finish = [&](int code) {
        QList<double> polls;
        for (int i = 0; i < pollAnswers.size() && i < watch.isPaySent.size(); ++i)
            polls.append(pollAnswers.at(i) - watch.isPaySent.at(i));
        QString pollText;
        for (double poll : polls)
            pollText += (pollText.isEmpty() ? QString() : QStringLiteral(","))
                + QString::number(poll, 'f', 1);
        std::printf("RESULT window_shown=%.1f start_editions=%.1f press_qr=%.1f "
                    "poll_history=%.1f paid_history=%.1f polls=%s\n",
            shownAt, editionsAt, qrAt - pressAt, historyAt - pollPaidSent, historyAt - paidAt,
            qPrintable(pollText));
        std::fflush(stdout);
        finished = true;
        app.exit(code);
    };
    // Ends once the history is shown and the payment's own request is back.
    auto finishWhenDone = [&] {
        if (!finished && historyAt >= 0 && paidAt >= 0)
            finish(0);
    };

    auto *phone = window.findChild<QLineEdit *>(QStringLiteral("lineEdit"));
    auto *buy = window.findChild<QPushButton *>(QStringLiteral("pushButton"));
    // A buyer clicks into the field, types the number key by key, then
    // presses the button, a key interval between each.
    QTimer keys;
    keys.setInterval(keyMs);
    int typed = 0;
    QObject::connect(&keys, &QTimer::timeout, &app, [&] {
        if (typed < mobile.size()) {
            typeDigit(phone, mobile.at(typed++));
            return;
        }
        keys.stop();
        pressAt = msSinceStart();
        click(buy);
    });
    auto typeAndPress = [&] {
        click(phone);
        keys.start();
    };

    onCalls<CatalogueCall>(shop, &app, &CatalogueCall::catalogueArrived, [&] {
        if (editionsAt >= 0)
            return;
        editionsAt = msSinceStart();
        QTimer::singleShot(idleMs, &app, typeAndPress);
    });
    auto pay = [&](const QString &sn) {
        // The buyer scans and pays a little later, away from the poll.
        QTimer::singleShot(700, &app, [&, sn] {
            QNetworkRequest request(QUrl(payUrl + sn));
            request.setHeader(
                QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
            QNetworkReply *reply = payer.post(request, QByteArray());
            QObject::connect(reply, &QNetworkReply::finished, &app, [&, reply] {
                if (reply->error() != QNetworkReply::NoError) {
                    std::fprintf(stderr, "pay failed: %s\n", qPrintable(reply->errorString()));
                    finish(1);
                }
                paidAt = msSinceStart();
                reply->deleteLater();
                finishWhenDone();
            });
        });
    };
    onCalls<PaymentCall>(shop, &app, &PaymentCall::paymentArrived,
        [&](const std::optional<ShopApi::Payment> &payment) {
            if (qrAt >= 0 || !payment)
                return;
            // A panel added to the window shows on the next turn of the event
            // loop; the QR code is on screen from then.
            QTimer::singleShot(0, &app, [&, sn = payment->orderSn] {
                auto *qr = window.findChild<QLabel *>(QStringLiteral("lbl_qrcode"));
                if (qrAt >= 0 || !qr || !qr->isVisible())
                    return;
                qrAt = msSinceStart();
                pay(sn);
            });
        });
    onCalls<PaymentStateCall>(shop, &app, &PaymentStateCall::stateArrived, [&](bool paid) {
        pollAnswers.append(msSinceStart());
        if (paid && pollPaidSent < 0 && !watch.isPaySent.isEmpty())
            pollPaidSent = watch.isPaySent.last();
    });
    onCalls<OrderListCall>(shop, &app, &OrderListCall::rowsArrived, [&] {
        if (pollPaidSent < 0)
            return;
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (top->objectName() == QLatin1String("detailform") && top->isVisible()) {
                historyAt = msSinceStart();
                finishWhenDone();
                return;
            }
        }
    });
    QTimer::singleShot(idleMs + 60000, &app, [&] {
        if (finished)
            return;
        std::fprintf(stderr, "no purchase within %d s\n", (idleMs + 60000) / 1000);
        finish(2);
    });
    return app.exec();
}
