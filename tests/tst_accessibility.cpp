#include <algorithm>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QBuffer>
#include <QColor>
#include <QPointer>
#include <QGroupBox>
#include <QHeaderView>
#include <QTableWidget>

#include "storefrontfixture.h"
#include "ui/detailform.h"
#include "ui/orderform.h"
#include "ui/purchasetexts.h"

using namespace fixture;

// What a buyer on the keyboard alone, or with a screen reader, meets in the
// four windows: the names, roles and states that Qt's accessibility layer
// hands to the desktop's screen reader, and where the focus goes with Tab,
// Enter and Space. Everything is read through QAccessible, as the platform
// bridge reads it.

namespace {

const QString kPhone = QStringLiteral("13800138000");

QAccessibleInterface *accessible(QObject *object)
{
    return QAccessible::queryAccessibleInterface(object);
}

QString nameOf(QObject *object)
{
    QAccessibleInterface *iface = accessible(object);
    return iface ? iface->text(QAccessible::Name) : QStringLiteral("<no interface>");
}

// The labels a control is labelled by (its buddies).
QStringList labelsOf(QObject *object)
{
    QStringList labels;
    const auto relations = accessible(object)->relations(QAccessible::Label);
    for (const auto &relation : relations)
        labels << relation.first->text(QAccessible::Name);
    return labels;
}

ShopAnswer payment(const QString &orderSn)
{
    return ShopAnswer::envelope(
        200, "ok", QJsonObject {{"order_sn", orderSn}, {"erweima", erweima(qrPicture())}});
}

QJsonObject orderInState(const QString &sn, const QString &state)
{
    return fixture::orderRow(sn, "199", "https://dl.example.com/" + sn + ".zip", state);
}

// A widget as the focus chain lists it: its object name, and for a row's
// button the row it sits in.
QString stop(QWidget *widget)
{
    if (!widget)
        return QStringLiteral("<none>");
    // A row's button sits in the cell's widget, in the table's viewport.
    QWidget *cell = widget->parentWidget();
    QWidget *viewport = cell ? cell->parentWidget() : nullptr;
    auto *table = viewport ? qobject_cast<QTableWidget *>(viewport->parentWidget()) : nullptr;
    if (table && widget != table->viewport()) {
        const QModelIndex cell = table->indexAt(widget->parentWidget()->geometry().center());
        return widget->objectName() + QLatin1Char('@') + QString::number(cell.row());
    }
    return widget->objectName();
}

// Presses `key` where the focus is in `window` and tells where it went.
QString press(QWidget *window, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(window->focusWidget(), Qt::Key(key), modifiers);
    return stop(window->focusWidget());
}

QStringList chain(QWidget *window, int steps, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QStringList stops;
    for (int i = 0; i < steps; ++i)
        stops << press(window, Qt::Key_Tab, modifiers);
    return stops;
}

bool activate(QWidget *window)
{
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

// Every control and picture of `window` that is on screen has a name a
// screen reader can say; an edition box is named by its label. Returns the
// object names of those that have none.
QStringList unnamed(QWidget *window)
{
    QStringList missing;
    const QList<QWidget *> widgets = window->findChildren<QWidget *>();
    for (QWidget *widget : widgets) {
        if (!widget->isVisibleTo(window) || qobject_cast<QHeaderView *>(widget))
            continue;
        auto *label = qobject_cast<QLabel *>(widget);
        const bool picture = label && !label->pixmap(Qt::ReturnByValue).isNull();
        const bool control = qobject_cast<QAbstractButton *>(widget)
            || qobject_cast<QLineEdit *>(widget) || qobject_cast<QAbstractItemView *>(widget);
        if (qobject_cast<QComboBox *>(widget)) {
            if (labelsOf(widget).join(QString()).isEmpty())
                missing << widget->objectName();
        } else if ((picture || control) && nameOf(widget).trimmed().isEmpty()) {
            missing << widget->objectName();
        }
    }
    return missing;
}

// What a screen reader hears of while the object lives: which widgets got
// the keyboard focus (Qt reports each to the screen reader), and what the
// notifications that appeared said (a screen reader reads a notification as
// it appears), in order.
class EventLog : public QObject
{
public:
    EventLog() { qApp->installEventFilter(this); }
    ~EventLog() override { qApp->removeEventFilter(this); }

    void clear()
    {
        mFocus.clear();
        mNotices.clear();
    }
    QStringList focus() const { return mFocus; }
    QStringList notices() const { return mNotices; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!watched->isWidgetType())
            return false;
        if (event->type() == QEvent::FocusIn) {
            mFocus << watched->objectName();
        } else if (event->type() == QEvent::Show) {
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(watched);
            if (iface && iface->role() == QAccessible::Notification)
                mNotices << iface->text(QAccessible::Name);
        }
        return false;
    }

private:
    QStringList mFocus;
    QStringList mNotices;
};

// The first column and row, from the left and the top, whose pixel differs
// from the image's top left corner, and the last ones: where a button's face
// begins and ends on the middle row and column.
QList<int> faceEdges(const QImage &image)
{
    const QRgb corner = image.pixel(0, 0);
    const int midY = image.height() / 2;
    const int midX = image.width() / 2;
    int left = -1, right = -1, top = -1, bottom = -1;
    for (int x = 0; x < image.width(); ++x) {
        if (image.pixel(x, midY) != corner) {
            if (left < 0)
                left = x;
            right = x;
        }
    }
    for (int y = 0; y < image.height(); ++y) {
        if (image.pixel(midX, y) != corner) {
            if (top < 0)
                top = y;
            bottom = y;
        }
    }
    return {left, right, top, bottom};
}

} // namespace

class TestAccessibility : public QObject
{
    Q_OBJECT

public:
    static void initMain() { Startup::enableHighDpiScaling(); }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void mainWindowNames_data();
    void mainWindowNames();
    void everyControlAndPictureNamed();
    void mainWindowTabOrder();
    void enterPressesTheButton_data();
    void enterPressesTheButton();
    void paymentPanelByKeyboard();
    void checkingAMethodChangesNoPixel();
    void editionBoxSaysEditionAndPrice();
    void textFieldsReportFocusFirst();
    void serviceButtonSaysWhatItDid();
    void nothingElseAnnouncedOnTheWayToThePanel();
    void disabledControlsLookDisabled();
    void noPlaceholderShownAsData();
    void paidOrderIsCurrentAndFocused();
    void eachOrderGivesTheKeyboardBackWhereItWasPlaced();
    void historyByKeyboard();
    void historyEnterKeys_data();
    void historyEnterKeys();

private:
    // Edition, number and 立即激活 with keys only, up to the payment panel.
    void buyByKeyboard(Storefront &store, const QString &orderSn);
    // Fills the order history with `rows` and gives it the keyboard.
    detailform *historyWith(Storefront &store, const QJsonArray &rows);

    UrlRecorder recorder;
};

void TestAccessibility::initTestCase()
{
    Startup::installApplicationFont(*qApp);
    Startup::registerImages();
    recorder.install();
}

void TestAccessibility::init()
{
    recorder.opened.clear();
}

void TestAccessibility::cleanup()
{
    delete Storefront::orderHistory();
}

void TestAccessibility::buyByKeyboard(Storefront &store, const QString &orderSn)
{
    store.shop.setAnswer("/Index/lockOrder", ShopAnswer::envelope(10, "去支付"));
    store.shop.setAnswer("/Wxpay/wxPay", payment(orderSn));
    QWidget *window = store.window.get();
    QVERIFY(activate(window));
    auto *edition = store.find<QComboBox>("comboBox");
    edition->setFocus(Qt::TabFocusReason);
    QCOMPARE(press(window, Qt::Key_Down), QString("comboBox"));
    QCOMPARE(edition->currentText(), QString("Plantrix 标准版"));
    QCOMPARE(press(window, Qt::Key_Tab), QString("lineEdit"));
    QTest::keyClicks(window->focusWidget(), kPhone);
    press(window, Qt::Key_Return);
    QTRY_VERIFY(store.find<QGroupBox>("groupBox_order")->isVisible());
    // The panel shows in the area a turn of the event loop later, and takes
    // the keyboard then.
    QTRY_COMPARE(
        QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(),
        QString("btn_wxpay"));
}

detailform *TestAccessibility::historyWith(Storefront &store, const QJsonArray &rows)
{
    store.showOrderList(rows);
    auto *history = qobject_cast<detailform *>(Storefront::orderHistory());
    if (!history || !activate(history))
        return nullptr;
    return history;
}

void TestAccessibility::mainWindowNames_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("name");

    QTest::newRow("phone") << "lineEdit" << int(QAccessible::EditableText) << "手机号码:";
    QTest::newRow("buy") << "pushButton" << int(QAccessible::Button) << "立即激活";
    QTest::newRow("service") << "btn_connect" << int(QAccessible::Button) << "联系客服";
    QTest::newRow("orders") << "btn_order" << int(QAccessible::Button) << "我的订单";
    QTest::newRow("product mark") << "logo" << int(QAccessible::Graphic) << "Plantrix";
    QTest::newRow("brand mark") << "label_10" << int(QAccessible::Graphic) << "Vorlane";
    // Each selling point's picture says the selling point written beside it.
    const char *const icons[][2]
        = {{"icon_soft", "专业软件"}, {"icon_safe", "完全无毒"}, {"icon_update", "免费更新"},
            {"icon_give", "赠送课程"}, {"icon_remote", "远程协助"}, {"icon_permanent", "永久使用"}};
    for (const auto &icon : icons)
        QTest::newRow(icon[0]) << icon[0] << int(QAccessible::Graphic) << QString(icon[1]);
}

void TestAccessibility::mainWindowNames()
{
    QFETCH(QString, object);
    QFETCH(int, role);
    QFETCH(QString, name);

    Storefront store;
    QVERIFY(store.waitForCatalogue());
    QWidget *widget = store.find(object.toLatin1().constData());
    QVERIFY(widget);
    QAccessibleInterface *iface = accessible(widget);
    QVERIFY(iface);
    QCOMPARE(int(iface->role()), role);
    QCOMPARE(iface->text(QAccessible::Name), name);
}

void TestAccessibility::everyControlAndPictureNamed()
{
    Storefront store;
    QVERIFY(store.waitForCatalogue());
    QWidget *window = store.window.get();
    QCOMPARE(unnamed(window), QStringList());

    // The two fields are linked to their labels; the note under the phone
    // field is its description, without the star that marks it as a note.
    QCOMPARE(labelsOf(store.find("comboBox")), QStringList {"选择版本："});
    QCOMPARE(labelsOf(store.find("lineEdit")), QStringList {"手机号码:"});
    QCOMPARE(accessible(store.find("lineEdit"))->text(QAccessible::Description),
        QString("手机号作为用户的激活凭证"));

    buyByKeyboard(store, "SN1");
    QCOMPARE(unnamed(window), QStringList());

    detailform *history
        = historyWith(store, {orderInState("SN1", "已支付"), orderInState("SN0", "待支付")});
    QVERIFY(history);
    QCOMPARE(nameOf(history), QString("订单详情"));
    QCOMPARE(unnamed(history), QStringList());
    QCOMPARE(nameOf(history->findChild<QTableWidget *>("tableWidget")), QString("订单列表"));
    QCOMPARE(nameOf(history->findChild<QLineEdit *>("lineEdit_Search")), QString("搜索手机号码"));

    // The coupon box, from inside its own event loop.
    QStringList boxNames;
    QStringList boxUnnamed {"<box never opened>"};
    QString boxFocus;
    store.boxes.answerNext([&](QMessageBox *box) {
        boxUnnamed = unnamed(box);
        boxNames << nameOf(box);
        const QList<QPushButton *> buttons = box->findChildren<QPushButton *>();
        for (QPushButton *button : buttons)
            boxNames << nameOf(button);
        for (QLabel *label : box->findChildren<QLabel *>(QStringLiteral("qt_msgbox_label")))
            boxNames << nameOf(label);
        boxFocus = nameOf(box->focusWidget());
        box->button(QMessageBox::No)->click();
    });
    window->close();
    QCOMPARE(boxUnnamed, QStringList());
    QCOMPARE(boxFocus, QString("取消"));
    QVERIFY2(boxNames.contains("确定") && boxNames.contains("取消")
            && boxNames.filter("恭喜您获得【10.00元优惠券】").size() == 1,
        qPrintable(boxNames.join(" | ")));
}

void TestAccessibility::mainWindowTabOrder()
{
    Storefront store;
    QVERIFY(store.waitForCatalogue());
    QWidget *window = store.window.get();
    QVERIFY(activate(window));
    store.find("comboBox")->setFocus(Qt::TabFocusReason);

    // The form from top to bottom, then the two buttons on the right, and
    // round again.
    const QStringList forward {"lineEdit", "pushButton", "btn_connect", "btn_order", "comboBox"};
    QCOMPARE(chain(window, forward.size()), forward);
    QStringList backward = forward;
    std::reverse(backward.begin(), backward.end());
    backward.removeFirst();
    backward << "comboBox";
    QCOMPARE(chain(window, backward.size(), Qt::ShiftModifier), backward);
}

void TestAccessibility::enterPressesTheButton_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QString>("phone");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("ordered");

    QTest::newRow("Return in phone field") << "lineEdit" << kPhone << int(Qt::Key_Return) << true;
    QTest::newRow("keypad Enter in phone field")
        << "lineEdit" << kPhone << int(Qt::Key_Enter) << true;
    QTest::newRow("Return on 立即激活") << "pushButton" << kPhone << int(Qt::Key_Return) << true;
    // A number too short is not sent, but the buyer is told, as with the mouse.
    QTest::newRow("Return, number too short") << "lineEdit"
                                              << "1380013800" << int(Qt::Key_Return) << false;
}

void TestAccessibility::enterPressesTheButton()
{
    QFETCH(QString, focus);
    QFETCH(QString, phone);
    QFETCH(int, key);
    QFETCH(bool, ordered);

    Storefront store;
    QVERIFY(store.waitForCatalogue());
    store.shop.setAnswer("/Index/lockOrder", ShopAnswer::envelope(200, "已购买"));
    store.shop.setAnswer("/Index/orderList", ShopAnswer::envelope(200, "ok", QJsonArray()));
    store.typePhone(phone);
    QVERIFY(activate(store.window.get()));
    store.find(focus.toLatin1().constData())->setFocus(Qt::TabFocusReason);

    store.boxes.acceptWarnings();
    QTest::keyClick(store.window->focusWidget(), Qt::Key(key),
        key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    if (ordered) {
        QVERIFY(store.shop.waitForRequests("/Index/lockOrder", 1));
        QCOMPARE(store.shop.requestsTo("/Index/lockOrder").first().body,
            body({{"goods_id", 1}, {"mobile", phone}}));
        QCOMPARE(store.boxes.warnings, QStringList());
    } else {
        QTRY_COMPARE(store.boxes.warnings, QStringList {"提示|请输入正确的11位手机号码"});
        QVERIFY(store.shop.requestsTo("/Index/lockOrder").isEmpty());
    }
}

void TestAccessibility::paymentPanelByKeyboard()
{
    Storefront store;
    QVERIFY(store.waitForCatalogue());
    store.shop.setAnswer("/Zfbpay/zfbPay", payment("SN1"));
    store.shop.setAnswer("/Index/checkPriceType", ShopAnswer::envelope(200));
    buyByKeyboard(store, "SN1");
    QWidget *window = store.window.get();

    // The panel takes the keyboard to the method on, and says what it is.
    auto *wx = store.find<QPushButton>("btn_wxpay");
    auto *ali = store.find<QPushButton>("btn_alipay");
    auto *qr = store.find<QLabel>("lbl_qrcode");
    QTRY_COMPARE(stop(window->focusWidget()), QString("btn_wxpay"));
    // The panel is a region of its own, which a screen reader names when the
    // focus comes in; a plain widget would count as layout.
    QAccessibleInterface *panel = accessible(store.find("OrderForm"));
    QCOMPARE(panel->role(), QAccessible::Grouping);
    QCOMPARE(panel->text(QAccessible::Name), QString("订单详情"));
    QCOMPARE(panel->text(QAccessible::Description), QString("Plantrix 标准版，应付 ￥99.9元"));
    QCOMPARE(accessible(qr)->role(), QAccessible::Graphic);
    QCOMPARE(nameOf(qr), QString("微信支付二维码，应付 ￥99.9元"));

    // The two methods are radio buttons in a group of their own: "1 of 2".
    QAccessibleInterface *wxFace = accessible(wx);
    QAccessibleInterface *aliFace = accessible(ali);
    QCOMPARE(wxFace->role(), QAccessible::RadioButton);
    QCOMPARE(aliFace->role(), QAccessible::RadioButton);
    QCOMPARE(nameOf(wx), QString("微信"));
    QCOMPARE(nameOf(ali), QString("支付宝"));
    QAccessibleInterface *group = wxFace->parent();
    QVERIFY(group);
    QCOMPARE(aliFace->parent(), group);
    QCOMPARE(group->role(), QAccessible::Grouping);
    QCOMPARE(group->text(QAccessible::Name), QString("支付方式"));
    QCOMPARE(group->childCount(), 2);
    QCOMPARE(group->child(0), wxFace);
    QCOMPARE(group->child(1), aliFace);
    QCOMPARE(group->indexOfChild(aliFace), 1);
    QCOMPARE(group->parent(), panel);
    QVERIFY(panel->indexOfChild(group) >= 0);
    QCOMPARE(panel->child(panel->indexOfChild(group)), group);
    for (int i = 0; i < panel->childCount(); ++i)
        QVERIFY(panel->child(i) != wxFace && panel->child(i) != aliFace);
    QVERIFY(wxFace->state().checkable && aliFace->state().checkable);
    QVERIFY(wxFace->state().checked);
    QVERIFY(!aliFace->state().checked);
    QVERIFY(wxFace->state().focused);
    // Each says, when it gets the focus, what is paid and how.
    QCOMPARE(wxFace->text(QAccessible::Description),
        QString("Plantrix 标准版，应付 ￥99.9元，请用微信扫描二维码支付"));
    QCOMPARE(aliFace->text(QAccessible::Description),
        QString("Plantrix 标准版，应付 ￥99.9元，请用支付宝扫描二维码支付"));

    // The two methods are one group, as radio buttons are: the arrows move
    // between them and choose, Tab stops at the one on. Down to 支付宝: the
    // Alipay code is fetched, and the state and the code's name follow.
    QCOMPARE(press(window, Qt::Key_Down), QString("btn_alipay"));
    QVERIFY(store.shop.waitForRequests("/Zfbpay/zfbPay", 1));
    // Checked once its code is on screen: until then the WeChat Pay code is.
    QTRY_VERIFY(accessible(ali)->state().checked);
    QVERIFY(!accessible(wx)->state().checked);
    QCOMPARE(nameOf(qr), QString("支付宝二维码，应付 ￥99.9元"));
    QVERIFY(ali->styleSheet().endsWith("QPushButton{border: 1px solid #0D63F7;}"));

    // Up, back to WeChat Pay.
    QCOMPARE(press(window, Qt::Key_Up), QString("btn_wxpay"));
    QVERIFY(store.shop.waitForRequests("/Index/checkPriceType", 1));
    QVERIFY(accessible(wx)->state().checked && !accessible(ali)->state().checked);
    QCOMPARE(nameOf(qr), QString("微信支付二维码，应付 ￥99.9元"));

    // Right and Left switch as Down and Up do: the buyer tries either. The
    // Alipay code has come by then, so switching to it tells the shop.
    QTRY_VERIFY(!store.checkout()->purchase().qrCode(ShopApi::AliPayType).isEmpty());
    QCOMPARE(press(window, Qt::Key_Right), QString("btn_alipay"));
    QVERIFY(store.shop.waitForRequests("/Index/checkPriceType", 2));
    QVERIFY(accessible(ali)->state().checked && !accessible(wx)->state().checked);
    QCOMPARE(press(window, Qt::Key_Left), QString("btn_wxpay"));
    QVERIFY(store.shop.waitForRequests("/Index/checkPriceType", 3));
    QVERIFY(accessible(wx)->state().checked && !accessible(ali)->state().checked);

    // The Tab chain stays inside what is on screen: the method on, 返回重选
    // and the two buttons on the right. Enter on the method on presses it.
    QCOMPARE(
        chain(window, 4), (QStringList {"btn_return", "btn_connect", "btn_order", "btn_wxpay"}));
    press(window, Qt::Key_Return);
    QVERIFY(store.shop.waitForRequests("/Index/checkPriceType", 4));

    // 支付宝 again, then 返回重选 by Enter: the ordering area comes back, and
    // the next order's panel shows its WeChat Pay code, marked, and takes
    // the keyboard there.
    QCOMPARE(press(window, Qt::Key_Down), QString("btn_alipay"));
    QVERIFY(store.shop.waitForRequests("/Index/checkPriceType", 5));
    QCOMPARE(press(window, Qt::Key_Tab), QString("btn_return"));
    press(window, Qt::Key_Return);
    QTRY_VERIFY(store.find<QGroupBox>("groupBox_index")->isVisible());
    QVERIFY(!store.find<QGroupBox>("groupBox_order")->isVisible());
    store.find("pushButton")->setFocus(Qt::TabFocusReason);
    store.shop.setAnswer("/Wxpay/wxPay", payment("SN2"));
    press(window, Qt::Key_Space);
    QVERIFY(store.shop.waitForRequests("/Wxpay/wxPay", 2));
    QTRY_VERIFY(store.find<QGroupBox>("groupBox_order")->isVisible());
    QTRY_COMPARE(stop(window->focusWidget()), QString("btn_wxpay"));
    QVERIFY(accessible(wx)->state().focused && accessible(wx)->state().checked);
    QVERIFY(!accessible(ali)->state().checked);
    QCOMPARE(nameOf(qr), QString("微信支付二维码，应付 ￥99.9元"));
}

void TestAccessibility::checkingAMethodChangesNoPixel()
{
    // The border alone shows the method on; being checked must not draw the
    // buttons any other way (sunken, shifted, highlighted).
    OrderForm form;
    form.setOrderInfo({"Plantrix 专业版", "Plantrix 专业版 软件下载", "￥199元 / 永久激活"});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto *wx = form.findChild<QPushButton *>("btn_wxpay");
    auto *ali = form.findChild<QPushButton *>("btn_alipay");
    QVERIFY(wx->isChecked() && !ali->isChecked());
    const QImage wxOn = wx->grab().toImage();
    const QImage aliOff = ali->grab().toImage();

    ali->setChecked(true);
    QVERIFY(!wx->isChecked());
    QCOMPARE(ali->grab().toImage(), aliOff);
    QCOMPARE(wx->grab().toImage(), wxOn);

    // The marking itself: the amount is named with the method's code. A
    // place without a picture says so rather than promise a code.
    QCOMPARE(nameOf(form.findChild<QLabel *>("lbl_qrcode")), QString("暂无二维码"));
    Checkout::PaymentView view;
    view.orderNo = "SN1";
    view.edition = ShopApi::Edition::of(1, "Plantrix 专业版", "199");
    view.amount = AmountDue::of(*view.edition, false);
    view.qrText = erweima(qrPicture()).mid(QStringLiteral("data:png;base64,").size());
    view.method = ShopApi::AliPayType;
    form.showPayment(view);
    QVERIFY(ali->isChecked() && !wx->isChecked());
    QCOMPARE(nameOf(form.findChild<QLabel *>("lbl_qrcode")), QString("支付宝二维码，应付 ￥199元"));
    view.method = ShopApi::WxPayType;
    form.showPayment(view);
    QVERIFY(wx->isChecked() && !ali->isChecked());
    QCOMPARE(
        nameOf(form.findChild<QLabel *>("lbl_qrcode")), QString("微信支付二维码，应付 ￥199元"));
    view.qrText.clear();
    form.showPayment(view);
    QCOMPARE(nameOf(form.findChild<QLabel *>("lbl_qrcode")), QString("暂无二维码"));
}

void TestAccessibility::paidOrderIsCurrentAndFocused()
{
    Storefront store(ShopAnswer::envelope(200, "ok", catalogue(editions())), 50);
    QVERIFY(store.waitForCatalogue());
    buyByKeyboard(store, "SN2");

    // The focus leaves the closing panel for nothing in the main window: the
    // edition box would be heard before the payment.
    EventLog events;
    // The paid order is not the first row: the shop decides the order.
    store.shop.setAnswer("/Index/orderList",
        ShopAnswer::envelope(200, "ok",
            QJsonArray {orderInState("SN1", "待支付"), orderInState("SN2", "已支付"),
                orderInState("SN0", "已取消")}));
    store.shop.setAnswer("/Index/isPay", ShopAnswer::envelope(200, "ok", 2));
    QTRY_VERIFY(Storefront::orderTable() && Storefront::orderTable()->rowCount() == 3);
    QTableWidget *table = Storefront::orderTable();
    QTRY_VERIFY(table->window()->isActiveWindow());
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(table));
    QCOMPARE(table->currentRow(), 1);

    // What the screen reader reads first: the state of the paid order.
    QAccessibleInterface *iface = accessible(table);
    QCOMPARE(iface->role(), QAccessible::Table);
    QAccessibleTableInterface *cells = iface->tableInterface();
    QVERIFY(cells);
    QAccessibleInterface *current = cells->cellAt(1, table->currentColumn());
    QCOMPARE(current->text(QAccessible::Name), QString("已支付"));
    QVERIFY(current->state().focused);
    // The table is named before its row: the name says first, in words,
    // that the payment went through, for which edition and amount.
    QCOMPARE(
        iface->text(QAccessible::Name), QString("支付成功：Plantrix 专业版，￥199元。订单列表"));
    const QStringList heardBefore
        = events.focus().filter(QRegularExpression("^(comboBox|lineEdit|pushButton|btn_)"));
    QVERIFY2(heardBefore.isEmpty(),
        qPrintable(QStringLiteral("focus went to: ") + events.focus().join(QStringLiteral(", "))));

    // Enter on that row downloads that order.
    press(table->window(), Qt::Key_Return);
    QCOMPARE(recorder.opened, QList<QUrl> {QUrl("https://dl.example.com/SN2.zip")});

    // A search afterwards lists orders and tells of no payment: the name
    // went with the list it was given for, or the screen reader would
    // announce the payment again at every search.
    auto *search = table->window()->findChild<QLineEdit *>("lineEdit_Search");
    search->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(search, kPhone);
    store.shop.setAnswer("/Index/orderList",
        ShopAnswer::envelope(
            200, "ok", QJsonArray {orderInState("SN3", "待支付"), orderInState("SN2", "已支付")}));
    press(table->window(), Qt::Key_Return);
    QTRY_COMPARE(table->rowCount(), 2);
    QCOMPARE(nameOf(table), QString("订单列表"));
}

// The control an order was placed from gets the keyboard back when the order
// ends without a payment panel; a later order's is its own, not the first
// one's.
void TestAccessibility::eachOrderGivesTheKeyboardBackWhereItWasPlaced()
{
    Storefront store;
    QVERIFY(store.waitForCatalogue());
    // The first order from the number field, by Enter, up to the panel; then
    // back to the form.
    store.shop.setAnswer("/Index/isPay", ShopAnswer::envelope(200, "ok", 1));
    buyByKeyboard(store, "SN1");
    QTest::mouseClick(store.find<QPushButton>("btn_return"), Qt::LeftButton);
    QTRY_VERIFY(store.find<QGroupBox>("groupBox_index")->isVisible());

    // The next from "立即激活", refused by the shop.
    store.shop.setAnswer("/Index/lockOrder", ShopAnswer::envelope(500, "该版本暂停销售"));
    store.boxes.acceptWarnings();
    auto *buy = store.find<QPushButton>("pushButton");
    buy->setFocus(Qt::TabFocusReason);
    QVERIFY(buy->hasFocus());
    QTest::keyClick(buy, Qt::Key_Space);
    QTRY_COMPARE(store.boxes.warnings.size(), 1);
    QVERIFY2(store.boxes.warnings.first().endsWith("|该版本暂停销售"),
        qPrintable(store.boxes.warnings.first()));
    // The window's focus widget: it has the keyboard once the window is
    // active again (the offscreen platform does not reactivate it).
    QTRY_COMPARE(stop(store.window->focusWidget()), QString("pushButton"));
}

void TestAccessibility::historyByKeyboard()
{
    Storefront store;
    QVERIFY(store.waitForCatalogue());
    detailform *history = historyWith(store,
        {orderInState("SN0", "已支付"), orderInState("SN1", "已支付"),
            orderInState("SN2", "待支付")});
    QVERIFY(history);
    auto *table = history->findChild<QTableWidget *>("tableWidget");
    QVERIFY(!table->tabKeyNavigation());
    history->findChild<QWidget *>("btn_return")->setFocus(Qt::TabFocusReason);

    // Tab goes through the search row, into the table once, out of it to the
    // rows' buttons and round to "返回"; Shift+Tab comes back the same way.
    const QStringList forward {"lineEdit_Search", "btn_Search", "tableWidget", "btn_download@0",
        "btn_service@0", "btn_download@1", "btn_service@1", "btn_download@2", "btn_service@2",
        "btn_return"};
    QCOMPARE(chain(history, forward.size()), forward);
    QStringList backward = forward;
    std::reverse(backward.begin(), backward.end());
    backward.removeFirst();
    backward << "btn_return";
    QCOMPARE(chain(history, backward.size(), Qt::ShiftModifier), backward);

    // Each row's actions are buttons named as they read, inside the table.
    table->setFocus(Qt::TabFocusReason);
    QCOMPARE(press(history, Qt::Key_Down), QString("tableWidget"));
    QCOMPARE(press(history, Qt::Key_Down), QString("tableWidget"));
    QCOMPARE(table->currentRow(), 2);
    // Tab from a row goes to that row's buttons.
    QCOMPARE(press(history, Qt::Key_Tab), QString("btn_download@2"));
    QWidget *download = history->focusWidget();
    QAccessibleInterface *iface = accessible(download);
    QCOMPARE(iface->role(), QAccessible::Button);
    QCOMPARE(iface->text(QAccessible::Name), QString("下载"));
    QVERIFY(iface->state().focused);
    bool insideTable = false;
    for (QAccessibleInterface *up = iface->parent(); up && !insideTable; up = up->parent())
        insideTable = up->object() == table;
    QVERIFY(insideTable);
    QCOMPARE(nameOf(history->focusWidget()->parentWidget()->findChild<QWidget *>("btn_service")),
        QString("联系客服"));

    // A row's button that takes the focus makes its row current, so the
    // arrows go on from there.
    QCOMPARE(press(history, Qt::Key_Tab, Qt::ShiftModifier), QString("btn_service@1"));
    QCOMPARE(table->currentRow(), 1);
    QCOMPARE(table->currentColumn(), 6);

    // Enter in the search field searches.
    auto *search = history->findChild<QLineEdit *>("lineEdit_Search");
    search->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(search, "13900000000");
    store.shop.setAnswer("/Index/orderList", ShopAnswer::envelope(200, "ok", QJsonArray()));
    press(history, Qt::Key_Return);
    QVERIFY(store.shop.waitForRequests("/Index/orderList", 1));
    QCOMPARE(
        store.shop.requestsTo("/Index/orderList").first().body, body({{"mobile", "13900000000"}}));
}

void TestAccessibility::historyEnterKeys_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QString>("opened");

    const QString second = QStringLiteral("https://dl.example.com/SN1.zip");
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    // The number pad's Enter comes as Key_Enter with KeypadModifier.
    const Qt::KeyboardModifiers keypad = Qt::KeypadModifier;
    QTest::newRow("Space on 下载") << "btn_download@1" << int(Qt::Key_Space) << none << second;
    QTest::newRow("Return on 下载") << "btn_download@1" << int(Qt::Key_Return) << none << second;
    QTest::newRow("keypad Enter on 下载")
        << "btn_download@1" << int(Qt::Key_Enter) << keypad << second;
    QTest::newRow("Return on a row") << "tableWidget@1" << int(Qt::Key_Return) << none << second;
    QTest::newRow("keypad Enter on a row")
        << "tableWidget@1" << int(Qt::Key_Enter) << keypad << second;
    QTest::newRow("Return on 联系客服")
        << "btn_service@1" << int(Qt::Key_Return) << none << Settings::chatUrl();
}

void TestAccessibility::historyEnterKeys()
{
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QString, opened);

    Storefront store;
    QVERIFY(store.waitForCatalogue());
    detailform *history
        = historyWith(store, {orderInState("SN0", "已支付"), orderInState("SN1", "已支付")});
    QVERIFY(history);
    auto *table = history->findChild<QTableWidget *>("tableWidget");
    const QString name = focus.section('@', 0, 0);
    const int row = focus.section('@', 1).toInt();
    if (name == QLatin1String("tableWidget")) {
        table->setCurrentCell(row, 2);
        table->setFocus(Qt::TabFocusReason);
    } else {
        table->cellWidget(row, 6)->findChild<QWidget *>(name)->setFocus(Qt::TabFocusReason);
    }
    QCOMPARE(stop(history->focusWidget()), name == "tableWidget" ? name : focus);
    EventLog events;
    press(history, key, modifiers);
    QCOMPARE(recorder.opened, QList<QUrl> {QUrl(opened)});
    // And says what it did, as often as it does it.
    const QString done = name == QLatin1String("btn_service") ? QString("已在浏览器中打开客服页面")
                                                              : QString("已在浏览器中打开下载地址");
    QCOMPARE(events.notices(), QStringList {done});
    press(history, key, modifiers);
    QCOMPARE(events.notices(), (QStringList {done, done}));
}

void TestAccessibility::editionBoxSaysEditionAndPrice()
{
    Storefront store;
    QVERIFY(store.waitForCatalogue());
    QVERIFY(activate(store.window.get()));
    auto *edition = store.find<QComboBox>("comboBox");
    edition->setFocus(Qt::TabFocusReason);

    // Its description is read with it when it gets the focus.
    QCOMPARE(
        accessible(edition)->text(QAccessible::Description), QString("Plantrix 专业版，￥199元"));

    // A change while it has the focus is announced, and described.
    EventLog events;
    press(store.window.get(), Qt::Key_Down);
    QCOMPARE(events.notices(), QStringList {"Plantrix 标准版，￥99.9元"});
    QCOMPARE(
        accessible(edition)->text(QAccessible::Description), QString("Plantrix 标准版，￥99.9元"));
    press(store.window.get(), Qt::Key_Up);
    QCOMPARE(
        events.notices(), (QStringList {"Plantrix 标准版，￥99.9元", "Plantrix 专业版，￥199元"}));

    // Chosen while the keyboard is elsewhere, it is described but not announced.
    store.find("lineEdit")->setFocus(Qt::TabFocusReason);
    edition->setCurrentIndex(1);
    QCOMPARE(events.notices().size(), 2);
    QCOMPARE(
        accessible(edition)->text(QAccessible::Description), QString("Plantrix 标准版，￥99.9元"));
}

void TestAccessibility::textFieldsReportFocusFirst()
{
    // A field entered by Tab reports the focus before its cursor and its
    // selection: a screen reader that heard of the cursor first would take
    // it for the focus change and never say the field's label. Qt reports
    // the focus once the field has taken it, so the field must not move its
    // cursor or selection while it takes it.
    Storefront store;
    QVERIFY(store.waitForCatalogue());
    detailform *history = historyWith(store, {orderInState("SN1", "已支付")});
    QVERIFY(history);
    const QList<std::pair<QWidget *, QLineEdit *>> fields {
        {store.find("comboBox"), store.find<QLineEdit>("lineEdit")},
        {history->findChild<QWidget *>("btn_return"),
            history->findChild<QLineEdit *>("lineEdit_Search")}};
    for (const auto &[before, field] : fields) {
        QVERIFY(activate(field->window()));
        field->setText("139");
        field->setCursorPosition(1);
        before->setFocus(Qt::TabFocusReason);
        int moves = 0;
        const auto count = [&moves] { ++moves; };
        QMetaObject::Connection cursor
            = connect(field, &QLineEdit::cursorPositionChanged, this, count);
        QMetaObject::Connection selection
            = connect(field, &QLineEdit::selectionChanged, this, count);
        QCOMPARE(press(field->window(), Qt::Key_Tab), field->objectName());
        QVERIFY2(moves == 0, qPrintable(field->objectName()));
        // Then it selects what it holds, as a field entered by Tab does.
        QTRY_COMPARE(field->selectedText(), QString("139"));
        disconnect(cursor);
        disconnect(selection);
    }
}

void TestAccessibility::serviceButtonSaysWhatItDid()
{
    Storefront store;
    QVERIFY(store.waitForCatalogue());
    QVERIFY(activate(store.window.get()));
    store.find("btn_connect")->setFocus(Qt::TabFocusReason);
    EventLog events;
    press(store.window.get(), Qt::Key_Return);
    QCOMPARE(recorder.opened.size(), 1);
    QCOMPARE(events.notices(), QStringList {"已在浏览器中打开客服页面"});
    // The focus stays where it was: nothing else is announced.
    QCOMPARE(events.focus(), QStringList());
}

void TestAccessibility::nothingElseAnnouncedOnTheWayToThePanel()
{
    // While the order goes out the form takes no input; the keyboard must not
    // pass on to "联系客服" meanwhile, which a screen reader would announce.
    Storefront store;
    QVERIFY(store.waitForCatalogue());
    store.shop.setAnswer("/Index/lockOrder", ShopAnswer::envelope(10, "去支付"));
    store.shop.setAnswer("/Wxpay/wxPay", payment("SN1"));
    QWidget *window = store.window.get();
    QVERIFY(activate(window));
    store.find("lineEdit")->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(window->focusWidget(), kPhone);
    EventLog events;
    press(window, Qt::Key_Return);
    QTRY_COMPARE(stop(window->focusWidget()), QString("btn_wxpay"));
    QCOMPARE(events.focus(), QStringList {"btn_wxpay"});
    QVERIFY(accessible(store.find("btn_wxpay"))->state().focused);

    // An order the shop refuses gives the keyboard back to where it was.
    QCOMPARE(press(window, Qt::Key_Tab), QString("btn_return"));
    press(window, Qt::Key_Return);
    QTRY_VERIFY(store.find("groupBox_index")->isVisible());
    store.find("lineEdit")->setFocus(Qt::TabFocusReason);
    store.shop.setAnswer("/Index/lockOrder", ShopAnswer::envelope(500, "商品已下架"));
    store.boxes.acceptWarnings();
    events.clear();
    press(window, Qt::Key_Return);
    QTRY_COMPARE(store.boxes.warnings, QStringList {"错误信息|商品已下架"});
    QTRY_COMPARE(stop(window->focusWidget()), QString("lineEdit"));
    QVERIFY2(!events.focus().contains("btn_connect"), qPrintable(events.focus().join(' ')));
}

void TestAccessibility::disabledControlsLookDisabled()
{
    // While the catalogue is on its way and while an order goes out, the
    // form's controls take no input: each must look it, in the same shape.
    Storefront store;
    QVERIFY(store.waitForCatalogue());
    QWidget *window = store.window.get();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    for (const char *name : {"pushButton", "comboBox", "lineEdit"}) {
        QWidget *control = store.find(name);
        QVERIFY(control->isEnabled());
        const QImage enabled = control->grab().toImage();
        control->setEnabled(false);
        const QImage disabled = control->grab().toImage();
        control->setEnabled(true);
        QVERIFY2(enabled != disabled, name);
        QCOMPARE(disabled.size(), enabled.size());
        QCOMPARE(faceEdges(disabled), faceEdges(enabled));
    }

    // 立即激活 is drawn grey: the blue of a button that can be pressed goes.
    auto *buy = store.find<QPushButton>("pushButton");
    const QPoint middle(buy->width() / 2 + 10, 4);
    const QColor blue = buy->grab().toImage().pixelColor(middle);
    buy->setEnabled(false);
    const QColor grey = buy->grab().toImage().pixelColor(middle);
    buy->setEnabled(true);
    QCOMPARE(blue, QColor(0x37, 0x8C, 0xFF));
    QVERIFY2(grey.hsvSaturation() < 40, qPrintable(grey.name()));
}

void TestAccessibility::noPlaceholderShownAsData()
{
    // The form's placeholder texts are never shown: the panel starts empty.
    OrderForm form;
    for (const char *name : {"lbl_version", "lbl_Instructions", "lbl_price", "lbl_qrcode"})
        QCOMPARE(form.findChild<QLabel *>(name)->text(), QString());

    // An order for an edition the catalogue does not list, and a code that
    // is no picture: nothing is shown as the edition, the note, the price or
    // the code, and the code's place is not named as a code.
    Storefront store(ShopAnswer::envelope(200, "ok", catalogue(QJsonArray())));
    QVERIFY(store.shop.waitForRequests("/Index/Index", 1));
    QTRY_VERIFY(store.find("pushButton")->isEnabled());
    store.shop.setAnswer("/Index/lockOrder", ShopAnswer::envelope(10, "去支付"));
    store.shop.setAnswer("/Wxpay/wxPay",
        ShopAnswer::envelope(
            200, "ok", QJsonObject {{"order_sn", "SN1"}, {"erweima", "data:png;base64,@@@@"}}));
    store.typePhone(kPhone);
    store.find<QPushButton>("pushButton")->click();
    QTRY_VERIFY(store.find<QGroupBox>("groupBox_order")->isVisible());
    for (const char *name : {"lbl_version", "lbl_Instructions", "lbl_price", "lbl_qrcode"})
        QCOMPARE(store.find<QLabel>(name)->text(), QString());
    QVERIFY(store.find<QLabel>("lbl_qrcode")->pixmap(Qt::ReturnByValue).isNull());
    QCOMPARE(nameOf(store.find("lbl_qrcode")), QString("暂无二维码"));
    QCOMPARE(accessible(store.find("btn_wxpay"))->text(QAccessible::Description),
        QString("请用微信扫描二维码支付"));
}

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
