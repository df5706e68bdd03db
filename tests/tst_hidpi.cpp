// The storefront on a scaled desktop. Runs on a real X server (xcb) whose
// screen and Xft.dpi report the density given in XVFB_DPI; the suite is
// started through support/with-xvfb.sh, once per density.

#include <QAbstractButton>
#include <QGroupBox>
#include <QIcon>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTableWidget>
#include <QWindow>

#include "ui/orderform.h"
#include "storefrontfixture.h"

using namespace fixture;

namespace {

const QString kPhone = QStringLiteral("13800138000");

// The density the X server was started with, as a Windows desktop states
// its display scaling: 96 is 100 %.
qreal expectedRatio()
{
    return qEnvironmentVariableIntValue("XVFB_DPI") / 96.0;
}

// A payment code as the shop sends it: black and white squares, larger than
// the 140 x 140 place the panel gives it.
QString qrErweima()
{
    return erweima(qrPicture(Qt::black, 25, 8));
}

QJsonObject paidOrder(const QString &sn)
{
    return fixture::orderRow(sn, "199.00", "https://download.vorlane.example/plantrix/setup.exe");
}

// One text that does not fit: the widget, the text, the width it needs and
// the width its widget gives it (logical pixels).
QString cutOff(const QWidget *widget, const QString &text, int needed, int room)
{
    return QStringLiteral("%1 \"%2\": needs %3 px, has %4")
        .arg(widget->objectName(), text)
        .arg(needed)
        .arg(room);
}

// The width a push button leaves for its text: what the style keeps inside
// border and padding, less the icon and the 4 px the style puts beside it.
int textRoom(const QPushButton *button)
{
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    int room
        = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
    if (!option.icon.isNull()) {
        const QPixmap icon = option.icon.pixmap(button->window()->windowHandle(), option.iconSize);
        room -= qRound(icon.width() / icon.devicePixelRatio()) + 4;
    }
    return room;
}

// Every single-line label or button text under `root` that is wider than
// the room its widget gives it, so the window shows it cut off.
QStringList cutOffTexts(const QWidget *root)
{
    QStringList cut;
    for (const QLabel *label : root->findChildren<QLabel *>()) {
        if (!label->isVisible() || label->wordWrap() || label->text().isEmpty())
            continue;
        const int margin = label->margin();
        const int room = label->contentsRect().width() - 2 * margin - qMax(label->indent(), 0);
        for (const QString &line : label->text().split(QLatin1Char('\n'))) {
            const int needed = label->fontMetrics().horizontalAdvance(line);
            if (needed > room)
                cut.append(cutOff(label, line, needed, room));
        }
    }
    for (const QPushButton *button : root->findChildren<QPushButton *>()) {
        if (!button->isVisible() || button->text().isEmpty())
            continue;
        const int needed = button->fontMetrics().horizontalAdvance(button->text());
        const int room = textRoom(button);
        if (needed > room)
            cut.append(cutOff(button, button->text(), needed, room));
    }
    return cut;
}

// Pixmaps hold premultiplied pixels; compare in that form.
QImage argb(const QImage &image)
{
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// `path` with "@2x" before its suffix: the picture drawn at twice the size.
QString doubleSized(const QString &path)
{
    QString result = path;
    return result.insert(result.lastIndexOf(QLatin1Char('.')), QLatin1String("@2x"));
}

enum class Screen { MainWindow, PaymentPanel, OrderHistory };

} // namespace

Q_DECLARE_METATYPE(Screen)

class TestHighDpi : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void windowScalesAsAWhole();
    void textsFitTheirWidgets_data();
    void textsFitTheirWidgets();
    void labelPicturesAreSharp_data();
    void labelPicturesAreSharp();
    void buttonIconsHaveSharpVariant_data();
    void buttonIconsHaveSharpVariant();
    void qrCodeIsSharp();
    void backgroundArtworkIsSharp();

private:
    void open(Storefront &store, Screen screen);
    // Opens `screen`; false, with the failure recorded, when that failed.
    bool opened(Storefront &store, Screen screen);

    UrlRecorder recorder;
};

void TestHighDpi::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QVERIFY2(expectedRatio() > 0, "XVFB_DPI is not set: run through with-xvfb.sh");
    Startup::installApplicationFont(*qApp);
    Startup::registerImages();
    recorder.install();
}

void TestHighDpi::cleanup()
{
    delete Storefront::orderHistory();
}

void TestHighDpi::open(Storefront &store, Screen screen)
{
    QVERIFY(QTest::qWaitForWindowExposed(store.window.get()));
    QVERIFY(store.waitForCatalogue());
    switch (screen) {
    case Screen::MainWindow:
        return;
    case Screen::PaymentPanel:
        store.shop.setAnswer("/Index/lockOrder", ShopAnswer::envelope(10, "去支付"));
        store.shop.setAnswer("/Wxpay/wxPay",
            ShopAnswer::envelope(
                200, "ok", QJsonObject {{"order_sn", "SN1"}, {"erweima", qrErweima()}}));
        store.typePhone(kPhone);
        store.pressBuy();
        QTRY_VERIFY(store.find<QGroupBox>("groupBox_order")->isVisible()
            || !store.boxes.unexpected.isEmpty());
        QVERIFY2(store.boxes.unexpected.isEmpty(), qPrintable(store.boxes.unexpected.join(", ")));
        return;
    case Screen::OrderHistory:
        store.shop.setAnswer("/Index/lockOrder", ShopAnswer::envelope(200, "已下单"));
        store.shop.setAnswer("/Index/orderList",
            ShopAnswer::envelope(200, "ok", QJsonArray {paidOrder("SN1"), paidOrder("SN2")}));
        store.typePhone(kPhone);
        store.pressBuy();
        QTRY_VERIFY(
            store.shop.requestCount("/Index/orderList") == 1 || !store.boxes.unexpected.isEmpty());
        QVERIFY2(store.boxes.unexpected.isEmpty(), qPrintable(store.boxes.unexpected.join(", ")));
        QTRY_VERIFY(Storefront::orderHistory()
            && Storefront::orderHistory()->findChild<QTableWidget *>()->rowCount() == 2);
        QVERIFY(QTest::qWaitForWindowExposed(Storefront::orderHistory()));
        return;
    }
}

bool TestHighDpi::opened(Storefront &store, Screen screen)
{
    open(store, screen);
    return !QTest::currentTestFailed();
}

void TestHighDpi::windowScalesAsAWhole()
{
    Storefront store;
    if (!opened(store, Screen::MainWindow))
        return;
    MainWindow *window = store.window.get();

    QCOMPARE(window->devicePixelRatioF(), expectedRatio());
    QCOMPARE(window->size(), QSize(1000, 650));
    // What the X server holds: the whole layout in device pixels.
    const QPixmap onScreen = window->screen()->grabWindow(window->winId());
    QCOMPARE(onScreen.size(), QSize(1000, 650) * expectedRatio());
    // Fonts keep their size in logical pixels.
    QCOMPARE(window->logicalDpiX(), 96);
}

void TestHighDpi::textsFitTheirWidgets_data()
{
    QTest::addColumn<Screen>("screen");
    QTest::newRow("main window") << Screen::MainWindow;
    QTest::newRow("payment panel") << Screen::PaymentPanel;
    QTest::newRow("order history") << Screen::OrderHistory;
}

void TestHighDpi::textsFitTheirWidgets()
{
    QFETCH(Screen, screen);
    Storefront store;
    if (!opened(store, screen))
        return;

    const QWidget *root = store.window.get();
    if (screen == Screen::PaymentPanel)
        root = store.window->findChild<OrderForm *>();
    else if (screen == Screen::OrderHistory)
        root = Storefront::orderHistory();
    QVERIFY(root);
    const QStringList cut = cutOffTexts(root);
    QVERIFY2(cut.isEmpty(), qPrintable("cut off: " + cut.join("; ")));
    QCOMPARE(root->window()->devicePixelRatioF(), expectedRatio());
}

void TestHighDpi::labelPicturesAreSharp_data()
{
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QString>("path");
    // The size the picture takes on a 100 % screen, in logical pixels.
    QTest::addColumn<QSize>("shownSize");

    QTest::newRow("logo") << "logo"
                          << ":/image/logo.jpg" << QSize(462, 93);
    QTest::newRow("label_10") << "label_10"
                              << ":/image/vorlane.jpg" << QSize(164, 28);
    const char *icons[]
        = {"icon_soft", "icon_safe", "icon_update", "icon_give", "icon_remote", "icon_permanent"};
    for (int i = 0; i < 6; ++i)
        QTest::newRow(icons[i]) << icons[i] << QStringLiteral(":/image/%1.jpg").arg(i + 1)
                                << QSize(40, 40);
}

// One picture pixel per device pixel, drawn from the picture made for the
// screen: the twice-sized one wherever the screen is scaled.
void TestHighDpi::labelPicturesAreSharp()
{
    QFETCH(QString, objectName);
    QFETCH(QString, path);
    QFETCH(QSize, shownSize);
    Storefront store;
    if (!opened(store, Screen::MainWindow))
        return;

    const qreal ratio = expectedRatio();
    const QPixmap pixmap = store.find<QLabel>(qPrintable(objectName))->pixmap(Qt::ReturnByValue);
    QVERIFY(!pixmap.isNull());
    QCOMPARE(pixmap.devicePixelRatio(), ratio);
    // The same room as at 100 %, give or take the rounding of the box to
    // device pixels and of the aspect ratio inside it.
    const QSizeF logical = QSizeF(pixmap.size()) / ratio;
    QVERIFY2(qAbs(logical.width() - shownSize.width()) <= 2
            && qAbs(logical.height() - shownSize.height()) <= 2,
        qPrintable(QStringLiteral("%1 x %2 logical").arg(logical.width()).arg(logical.height())));

    const QImage shown = argb(pixmap.toImage());
    const auto from = [&](const QString &file) {
        // Scaled in the premultiplied form the pixmap was scaled in: Qt 6
        // rounds a straight-alpha scale differently at the soft edges.
        return argb(QImage(file))
            .scaled(shown.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    };
    if (ratio > 1) {
        QVERIFY(QFile::exists(doubleSized(path)));
        QVERIFY2(shown == from(doubleSized(path)), "not drawn from the @2x picture");
        QVERIFY(shown != from(path));
    } else {
        QVERIFY2(shown == from(path), "not the picture as it always was");
    }
}

void TestHighDpi::buttonIconsHaveSharpVariant_data()
{
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QString>("path");
    QTest::newRow("btn_connect") << "btn_connect"
                                 << ":/image/conn.png";
    QTest::newRow("btn_order") << "btn_order"
                               << ":/image/ordd.png";
    QTest::newRow("btn_wxpay") << "btn_wxpay"
                               << ":/image/wx.jpg";
    QTest::newRow("btn_alipay") << "btn_alipay"
                                << ":/image/ali.jpg";
}

void TestHighDpi::buttonIconsHaveSharpVariant()
{
    QFETCH(QString, objectName);
    QFETCH(QString, path);
    Storefront store;
    if (!opened(store, Screen::PaymentPanel))
        return;

    auto *button = store.find<QPushButton>(qPrintable(objectName));
    QVERIFY(button);
    const QIcon icon = button->icon();
    const QSize single = QImage(path).size();
    QVERIFY(icon.availableSizes().contains(single));
    // A scaled screen takes the icon from the twice-sized picture.
    QCOMPARE(icon.availableSizes().contains(single * 2), expectedRatio() > 1);

    const QPixmap drawn = icon.pixmap(button->window()->windowHandle(), button->iconSize());
    QCOMPARE(drawn.devicePixelRatio(), expectedRatio());
}

void TestHighDpi::qrCodeIsSharp()
{
    Storefront store;
    if (!opened(store, Screen::PaymentPanel))
        return;

    const QPixmap qr = store.find<QLabel>("lbl_qrcode")->pixmap(Qt::ReturnByValue);
    QVERIFY(!qr.isNull());
    QCOMPARE(qr.devicePixelRatio(), expectedRatio());
    QCOMPARE(qr.size(), QSize(140, 140) * expectedRatio());
}

// The picture box's artwork comes through its style sheet. On a 2x screen
// every device pixel of the box must be a pixel of the @2x picture, not a
// blown-up pixel of the 1x one.
void TestHighDpi::backgroundArtworkIsSharp()
{
    if (expectedRatio() != 2)
        QSKIP("pixel for pixel only at a whole-number ratio");
    Storefront store;
    if (!opened(store, Screen::MainWindow))
        return;

    auto *box = store.find<QGroupBox>("groupBox");
    const QImage artwork = argb(QImage(QStringLiteral(":/image/back@2x.jpg")));
    QCOMPARE(artwork.size(), QSize(1210, 1508));

    // What the X server shows, once everything is painted.
    store.window->repaint();
    const QImage screen = argb(store.window->screen()->grabWindow(store.window->winId()).toImage());
    // A strip below the button box, clear of every other widget; the window
    // cuts the box off a few pixels before its right edge.
    const QPoint boxOrigin = box->mapTo(store.window.get(), QPoint(0, 0)) * 2;
    const int visibleWidth = qMin(box->width(), store.window->width() - box->x()) * 2;
    const QImage strip = screen.copy(QRect(boxOrigin + QPoint(0, 400), QSize(visibleWidth, 400)));

    // The artwork is wider than the box and cut on both sides: the strip must
    // be an exact cut of it. Qt 5.15 cuts a @2x style-sheet background at
    // half the offset it uses at 1x, so the place is searched, not assumed.
    QList<int> cuts;
    for (int left = 0; left + strip.width() <= artwork.width(); ++left) {
        if (artwork.copy(QRect(QPoint(left, 400), strip.size())) == strip)
            cuts.append(left);
    }
    QCOMPARE(cuts.size(), 1);
}

// Not QTEST_MAIN: it pins fonts to 96 DPI, which would hide what a scaled
// screen does to them. The application is set up as the program does it.
int main(int argc, char *argv[])
{
    Startup::enableHighDpiScaling();
    QApplication app(argc, argv);
    TestHighDpi test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_hidpi.moc"
