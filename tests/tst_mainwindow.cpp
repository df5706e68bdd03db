/*
 * Checks the shop's main window through its widgets: size, texts, style sheets, pictures, typed
 * input, button colours and the address opened by the chat button. initTestCase() prepares fonts,
 * pictures and the URL recorder once; init() then builds a new window before each test function or
 * data row, and cleanup() deletes it. Widgets are looked up by object name, so renaming one in the
 * form breaks its rows here. The colour test and the two chat tests build a second window, because
 * they need a working catalogue or another chat address.
 */
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include "storefrontfixture.h"
#include "ui/weblinks.h"

class TestMainWindow : public QObject
{
    Q_OBJECT

public:
    // As the program does before it creates the application.
    static void initMain() { Startup::enableHighDpiScaling(); }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void titleAndFixedSize();
    void formTexts_data();
    void formTexts();
    void styleSheets_data();
    void styleSheets();
    void pictures_data();
    void pictures();
    void initialState();
    void applicationFontShowsChinese();
    void phoneFieldValidator_data();
    void phoneFieldValidator();
    void buttonsAreBlue();
    void chatButtonOpensOnlyWebAddresses_data();
    void chatButtonOpensOnlyWebAddresses();
    void chatAddressIsSetApartFromTheShops_data();
    void chatAddressIsSetApartFromTheShops();

private:
    // Valid only between init() and cleanup(); a test must not keep it, or a widget found in it,
    // for a later row.
    MainWindow *window = nullptr;
    // Shared by all rows. The chat tests compare its whole list, so one address left over from an
    // earlier row would make them fail.
    UrlRecorder recorder;
};

void TestMainWindow::initTestCase()
{
    Startup::installApplicationFont(*qApp);
    // Must come before the first window is built: the form names its pictures by resource path,
    // such as :/image/back.jpg in the style sheet of groupBox.
    Startup::registerImages();
    recorder.install();
}

void TestMainWindow::init()
{
    recorder.opened.clear();
    // Has to precede the Settings::chatUrl() call below. A chat address set in the environment of
    // the test run would otherwise end up in the window instead of the built-in one.
    qunsetenv(Settings::kChatUrlKey);
    // Nothing listens on the discard port: the catalogue request fails quietly.
    window = new MainWindow(new Checkout(new ShopClient(QStringLiteral("http://127.0.0.1:9/api")),
                                fixture::kTestPollIntervalMs),
        Settings::chatUrl());
    // As the program entry does.
    window->setFixedHeight(650);
    window->setFixedWidth(1000);
    window->show();
    // Later checks use isVisible(), grab() and simulated input, so the window has to be on screen
    // before a test body starts.
    QVERIFY(QTest::qWaitForWindowExposed(window));
}

void TestMainWindow::cleanup()
{
    // Runs after a failed check too, since a failing QVERIFY or QCOMPARE merely returns from the
    // test function. The next row therefore starts without this window.
    delete window;
    window = nullptr;
}

void TestMainWindow::titleAndFixedSize()
{
    QCOMPARE(window->windowTitle(), QStringLiteral("Vorlane Plantrix"));
    QCOMPARE(window->size(), QSize(1000, 650));
    // The minimum and maximum sizes are equal, so Qt clamps the request: 1200 x 800 becomes 1000 x
    // 650 again.
    window->resize(1200, 800);
    QCOMPARE(window->size(), QSize(1000, 650));
    QCOMPARE(window->minimumSize(), QSize(1000, 650));
    QCOMPARE(window->maximumSize(), QSize(1000, 650));
}

void TestMainWindow::formTexts_data()
{
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QString>("text");

    // Pairs of object name and expected text, held as UTF-8 bytes and decoded with fromUtf8()
    // below. The logo label shows a picture, hence its empty text.
    const QList<QPair<const char *, const char *>> texts = {
        {"btn_connect", "联系客服"},
        {"btn_order", "我的订单"},
        {"label_4", "专业软件"},
        {"label_5", "完全无毒"},
        {"label_6", "免费更新"},
        {"label_7", "赠送课程"},
        {"label_8", "远程协助"},
        {"label_9", "永久使用"},
        {"label_2", "手机号码:"},
        {"pushButton", "立即激活"},
        {"label_3", "*手机号作为用户的激活凭证"},
        {"label", "选择版本："},
        {"logo", ""},
    };
    for (const auto &[name, text] : texts)
        QTest::newRow(name) << QString::fromUtf8(name) << QString::fromUtf8(text);
}

void TestMainWindow::formTexts()
{
    QFETCH(QString, objectName);
    QFETCH(QString, text);
    QWidget *widget = window->findChild<QWidget *>(objectName);
    QVERIFY2(widget, qPrintable(objectName));
    // The texts belong to two unrelated widget classes, so the cast picks the text() to call. A
    // name that now belongs to another kind of widget fails instead of being skipped.
    if (auto *label = qobject_cast<QLabel *>(widget))
        QCOMPARE(label->text(), text);
    else if (auto *button = qobject_cast<QPushButton *>(widget))
        QCOMPARE(button->text(), text);
    else
        QFAIL("neither a label nor a button");
}

void TestMainWindow::styleSheets_data()
{
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QString>("styleSheet");

    // The comparison is character by character, spaces included. Adjacent literals are joined by
    // the compiler, so the "#" ending one line and the "317AE3" starting the next form the single
    // colour #317AE3.
    QTest::newRow("window")
        << "MainWindow"
        << "QPushButton{background-color:#378CFF; color:white; border-radius:5px; "
           "height:30px;padding-left:15px; padding-right:15px;}QPushButton:hover{"
           "background-color:#58A1FF;}QPushButton:pressed{background-color:#"
           "317AE3;}";
    QTest::newRow("groupBox_info")
        << "groupBox_info"
        << "QGroupBox{background-color:rgb(248, 247, 247); border:0px;border-radius:10px;}";
    QTest::newRow("comboBox") << "comboBox"
                              << "QComboBox {padding-left: 15px;}";
    QTest::newRow("logo") << "logo"
                          << "QLabel {margin-top:32px;}";
    QTest::newRow("label_3") << "label_3"
                             << "color:red; font-size:10px;";
    QTest::newRow("groupBox") << "groupBox"
                              << "QGroupBox#groupBox{ border:0px;background-image: "
                                 "url(':/image/back.jpg');background-repeat:no-repeat;background-"
                                 "position: center center;}";
    QTest::newRow("interview") << "interview"
                               << "font-size: 14px;line-height: 35px;";
    QTest::newRow("groupBox_Soft") << "groupBox_Soft"
                                   << "QGroupBox {border:0px;margin-top:20px;}";
    QTest::newRow("groupBox_order") << "groupBox_order"
                                    << "QGroupBox {border:0px;}";
    QTest::newRow("groupBox_index") << "groupBox_index"
                                    << "QGroupBox {border:0px;}";
    QTest::newRow("pushButton") << "pushButton"
                                << "margin-left:20px;";
    QTest::newRow("label_10") << "label_10"
                              << "margin-left:12px;";
    QTest::newRow("btn_order") << "btn_order"
                               << "margin-left:6px;";
}

void TestMainWindow::styleSheets()
{
    QFETCH(QString, objectName);
    QFETCH(QString, styleSheet);
    // findChild() searches only the descendants of the window, never the window itself, so that
    // row needs the pointer directly.
    QWidget *widget = objectName == QLatin1String("MainWindow")
        ? window
        : window->findChild<QWidget *>(objectName);
    QVERIFY2(widget, qPrintable(objectName));
    QCOMPARE(widget->styleSheet(), styleSheet);
}

void TestMainWindow::pictures_data()
{
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QSize>("fixedSize");
    QTest::addColumn<QSize>("maxPixmap");

    // The first size is the label's own, the second the box its picture has to fit. They differ in
    // height: the logo label is 100 high, its picture at most 93.
    QTest::newRow("logo") << "logo" << QSize(462, 100) << QSize(462, 93);
    QTest::newRow("label_10") << "label_10" << QSize(164, 80) << QSize(164, 40);
    for (const char *icon :
        {"icon_soft", "icon_safe", "icon_update", "icon_give", "icon_remote", "icon_permanent"})
        QTest::newRow(icon) << icon << QSize(40, 60) << QSize(40, 40);
}

void TestMainWindow::pictures()
{
    QFETCH(QString, objectName);
    QFETCH(QSize, fixedSize);
    QFETCH(QSize, maxPixmap);
    auto *label = window->findChild<QLabel *>(objectName);
    QVERIFY(label);
    // Equal minimum and maximum sizes are what a fixed size looks like from outside; the current
    // size alone would not show that the layout cannot stretch the label.
    QCOMPARE(label->minimumSize(), fixedSize);
    QCOMPARE(label->maximumSize(), fixedSize);
    const QPixmap pixmap = label->pixmap(Qt::ReturnByValue);
    QVERIFY(!pixmap.isNull());
    // Scaled to fit: one side fills the box, neither overflows it.
    QVERIFY(pixmap.width() <= maxPixmap.width() && pixmap.height() <= maxPixmap.height());
    // For the 164 x 40 box of label_10, a picture of 164 x 27 passes because its width fills the
    // box, while 150 x 30 fails because neither side does.
    QVERIFY(pixmap.width() == maxPixmap.width() || pixmap.height() == maxPixmap.height());
}

void TestMainWindow::initialState()
{
    auto *order = window->findChild<QGroupBox *>("groupBox_order");
    auto *index = window->findChild<QGroupBox *>("groupBox_index");
    QVERIFY(order && index);
    // isVisible() is true only when the widget and all its parents are shown, so this pair of
    // checks relies on init() having shown the window.
    QVERIFY(!order->isVisible());
    QVERIFY(index->isVisible());
    QVERIFY(!order->layout());

    auto *phone = window->findChild<QLineEdit *>("lineEdit");
    QCOMPARE(phone->placeholderText(), QStringLiteral("请输入您的手机号"));
    QCOMPARE(phone->text(), QString());
    QCOMPARE(phone->textMargins(), QMargins(15, 0, 0, 0));
    // The editions come from the catalogue, and the address given in init() never delivers one, so
    // the list stays empty here.
    QCOMPARE(window->findChild<QComboBox *>("comboBox")->count(), 0);

    auto *picture = window->findChild<QGroupBox *>("groupBox");
    // 754 is the full height of back.jpg, which is 605 x 754, and more than the window's 650. The
    // box is 105 pixels narrower than the picture, which its style sheet centres.
    QCOMPARE(picture->size(), QSize(500, 754));
    QVERIFY(!window->findChild<QPushButton *>("btn_connect")->icon().isNull());
    QVERIFY(!window->findChild<QPushButton *>("btn_order")->icon().isNull());
}

void TestMainWindow::applicationFontShowsChinese()
{
    // family() returns the name that was asked for, even where the system substitutes another
    // font. That is why the glyphs are checked separately below, with QFontInfo naming the family
    // really used if one is missing.
    QCOMPARE(QApplication::font().family(), QStringLiteral("Microsoft YaHei"));
    QCOMPARE(QApplication::font().pointSize(), 10);

    auto *label = window->findChild<QLabel *>("label_2");
    QCOMPARE(label->font().family(), QStringLiteral("Microsoft YaHei"));
    // Whatever family stands in for it must hold the Chinese glyphs.
    const QFontMetrics metrics(label->font());
    for (const QChar c : QStringLiteral("手机号码立即激活"))
        QVERIFY2(metrics.inFont(c), qPrintable(QFontInfo(label->font()).family()));
    QCOMPARE(window->findChild<QLabel *>("label_4")->font().pointSize(), 12);
    QCOMPARE(window->findChild<QPushButton *>("btn_order")->font().pointSize(), 10);
}

void TestMainWindow::phoneFieldValidator_data()
{
    // "typed" is sent key by key, "kept" is what the field holds afterwards. Ten digits must stay
    // as they are: an unfinished number has to be accepted while the buyer is still typing.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");

    QTest::newRow("letters") << "abc"
                             << "";
    QTest::newRow("letters between digits") << "13a8x0"
                                            << "1380";
    QTest::newRow("ten digits") << "1380013800"
                                << "1380013800";
    QTest::newRow("eleven digits") << "13800138000"
                                   << "13800138000";
    QTest::newRow("twelfth digit refused") << "138001380001"
                                           << "13800138000";
    QTest::newRow("space and sign") << " +86"
                                    << "86";
}

void TestMainWindow::phoneFieldValidator()
{
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    auto *phone = window->findChild<QLineEdit *>("lineEdit");
    // Each character arrives as its own key event, so a refused one is dropped and the next is
    // still tried: "13a8x0" loses the a and the x and leaves 1380.
    QTest::keyClicks(phone, typed);
    QCOMPARE(phone->text(), kept);
}

static QColor backgroundOf(QPushButton *button)
{
    // Left padding area, clear of icon, text and rounded corners.
    const QImage image = button->grab().toImage();
    // The sample lies four columns from the right edge, halfway down, inside the 15 pixels of
    // right padding. On this side it also avoids the left margins that btn_order (6 pixels) and
    // pushButton (20 pixels) have in their style sheets.
    return image.pixelColor(image.width() - 4, image.height() / 2);
}

void TestMainWindow::buttonsAreBlue()
{
    // The buy button is blue once a catalogue has enabled it. Forcing it on
    // in the window whose catalogue never comes would race that window's
    // retries, each of which switches it off again.
    window->hide();
    // This storefront has a catalogue to offer, unlike the window from init(). The checks wait for
    // exposure, then the catalogue, then the enabled buy button, because a disabled button would
    // fail in the loop.
    fixture::Storefront store;
    QVERIFY(QTest::qWaitForWindowExposed(store.window.get()));
    QVERIFY(store.waitForCatalogue());
    QTRY_VERIFY(store.find<QPushButton>("pushButton")->isEnabled());

    for (const char *name : {"btn_connect", "btn_order", "pushButton"}) {
        auto *button = store.find<QPushButton>(name);
        QVERIFY(button);
        QVERIFY2(button->isEnabled(), name);
        // The three colours tested are those of the window's style sheet: #378CFF at rest, #317AE3
        // pressed, #58A1FF under the pointer. A change there has to be made here and in
        // styleSheets_data() as well.
        QCOMPARE(backgroundOf(button), QColor(0x37, 0x8C, 0xFF));

        // setDown() gives the pressed look without emitting clicked(), so no page changes and no
        // order starts while the colour is read.
        button->setDown(true);
        QCOMPARE(backgroundOf(button), QColor(0x31, 0x7A, 0xE3));
        button->setDown(false);

        // Hovering depends on events still to be delivered, hence the retrying comparisons.
        QTest::mouseMove(button, button->rect().center());
        QTRY_COMPARE(backgroundOf(button), QColor(0x58, 0xA1, 0xFF));
        // Moving the pointer to the window's corner ends the hover, so the button returns to its
        // resting colour before its text is examined.
        QTest::mouseMove(store.window.get(), QPoint(1, 1));
        QTRY_COMPARE(backgroundOf(button), QColor(0x37, 0x8C, 0xFF));

        const QImage image = button->grab().toImage();
        bool whiteText = false;
        // One pure white pixel on the middle row is enough, and the scan stops there. Smoothed
        // glyph edges blend with the blue and do not count.
        for (int x = 0; x < image.width() && !whiteText; ++x)
            whiteText = image.pixelColor(x, image.height() / 2) == QColor(Qt::white);
        QVERIFY2(whiteText, name);
    }
}

void TestMainWindow::chatButtonOpensOnlyWebAddresses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("opened");

    // The address the program falls back on goes through the same check as any other, so it must
    // be a web address too.
    QTest::newRow("built in") << Settings::chatUrl() << true;
    QTest::newRow("https") << "https://chat.example.net/chat?siteId=1&userId=2&siteToken=ff"
                           << true;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("custom scheme") << "ms-settings:privacy" << false;
    QTest::newRow("empty") << "" << false;
}

// "联系客服" opens the address the window was given, and only a web address.
void TestMainWindow::chatButtonOpensOnlyWebAddresses()
{
    QFETCH(QString, address);
    QFETCH(bool, opened);

    MainWindow other(
        new Checkout(new ShopClient(QStringLiteral("http://127.0.0.1:9/api"))), address);
    other.show();
    // Has to be registered before the click that triggers the warning. It also makes the warning
    // compulsory: the test fails if no matching message arrives.
    if (!opened)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("not a web address"));
    QTest::mouseClick(other.findChild<QPushButton *>("btn_connect"), Qt::LeftButton);
    // For a refused address the expected list is empty, so nothing at all may have been opened.
    // One click on an accepted address must open it exactly once.
    QCOMPARE(recorder.opened, opened ? QList<QUrl> {QUrl(address)} : QList<QUrl>());
    QVERIFY(other.findChild<QGroupBox *>("groupBox_index")->isVisible());
}

void TestMainWindow::chatAddressIsSetApartFromTheShops_data()
{
    // An empty value in either of the first two columns means that variable stays unset for the
    // row.
    QTest::addColumn<QByteArray>("shopVariable");
    QTest::addColumn<QByteArray>("chatVariable");
    // Empty: the address built in.
    QTest::addColumn<QString>("chatOpened");

    const QByteArray shop = "http://127.0.0.1:9/api";
    const QByteArray chat = "https://chat.example.net/chat?siteId=1&userId=2&siteToken=ff";
    QTest::newRow("shop's set") << shop << QByteArray() << QString();
    QTest::newRow("chat's set") << QByteArray() << chat << QString::fromUtf8(chat);
    QTest::newRow("both set") << shop << chat << QString::fromUtf8(chat);
}

// Each address comes from its own variable, as main() hands them to the
// window: a shop address given at run time leaves "联系客服" on the chat page.
void TestMainWindow::chatAddressIsSetApartFromTheShops()
{
    QFETCH(QByteArray, shopVariable);
    QFETCH(QByteArray, chatVariable);
    QFETCH(QString, chatOpened);

    // qgetenv() gives a null array for an unset variable and an empty one for a variable set to
    // nothing. The guard below tells them apart with isNull() and puts back the same state.
    const QByteArray savedShop = qgetenv(Settings::kShopBaseUrlKey);
    // Restores the environment on every way out, including the early return of a failed QCOMPARE,
    // so later tests do not inherit this row's addresses.
    const auto restore = qScopeGuard([&] {
        qunsetenv(Settings::kChatUrlKey);
        if (savedShop.isNull())
            qunsetenv(Settings::kShopBaseUrlKey);
        else
            qputenv(Settings::kShopBaseUrlKey, savedShop);
    });
    qunsetenv(Settings::kShopBaseUrlKey);
    qunsetenv(Settings::kChatUrlKey);
    // The built-in addresses can be read only while both variables are unset, so these two calls
    // must stay between the qunsetenv() calls above and the qputenv() calls below.
    const QString builtInShop = Settings::shopBaseUrl();
    const QString builtInChat = Settings::chatUrl();
    if (chatOpened.isEmpty())
        chatOpened = builtInChat;
    if (!shopVariable.isEmpty())
        qputenv(Settings::kShopBaseUrlKey, shopVariable);
    if (!chatVariable.isEmpty())
        qputenv(Settings::kChatUrlKey, chatVariable);

    // The shop variable is checked through Settings alone; the window below gets a fixed shop
    // address in every row, so only its chat address varies.
    QCOMPARE(Settings::shopBaseUrl(),
        shopVariable.isEmpty() ? builtInShop : QString::fromUtf8(shopVariable));
    // The window from init() received its chat address before the variables were set, so a new one
    // is needed to see the effect.
    MainWindow other(new Checkout(new ShopClient(QStringLiteral("http://127.0.0.1:9/api"))),
        Settings::chatUrl());
    other.show();
    QTest::mouseClick(other.findChild<QPushButton *>("btn_connect"), Qt::LeftButton);
    QCOMPARE(recorder.opened, QList<QUrl> {QUrl(chatOpened)});
}

// The main() made by this macro calls initMain() before it creates the QApplication.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
