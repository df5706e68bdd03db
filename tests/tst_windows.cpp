/*
 * Drives OrderForm, detailform and CustomMessageBox from outside. The tests find child widgets by
 * object name, send them clicks and keys, and compare texts, sizes, style sheets, signals and
 * opened addresses with fixed values. The windows are built afresh inside the test functions, so
 * the state shared between tests is the address recorder, which is emptied before each one. Order
 * rows come from small helpers that derive every field but the download address from a number,
 * which lets a test rebuild the text it expects in a table cell.
 */
#include <QApplication>
#include <QKeyEvent>
#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

#include <algorithm>

#include "settings/settings.h"
#include "app/startup.h"
#include "ui/custommessagebox.h"
#include "ui/detailform.h"
#include "ui/orderform.h"
#include "ui/purchasetexts.h"
#include "ui/weblinks.h"
#include "support/debugcapture.h"
#include "support/modalboxes.h"
#include "support/urlrecorder.h"

namespace {

// clang-format off
const char kUnselectedStyle[] = "QPushButton{background-color:white; color:black; border-radius:10px; height:40px;padding-left:15px; padding-right:15px;}QPushButton:hover{background-color:white;}QPushButton:pressed{background-color:white;}";
// Differs from the unselected sheet in its 5px radius and its 1px outline. Tests compare sheets as
// whole strings, so a changed space in the form's sheet has to be repeated here.
const char kSelectedStyle[] = "QPushButton{background-color:white; color:black; border-radius:5px;border: 1px solid #0D63F7; height:40px;padding-left:15px; padding-right:15px;}QPushButton:hover{background-color:white;}QPushButton:pressed{background-color:white;}";
const char kBoxStyle[] = "QMessageBox {background-color: #f0f0f0;color: red;}QPushButton {background-color: rgb(55, 140, 255);color: white;border: none;padding: 5px 10px;}QPushButton:hover {background-color: rgb(88, 161, 255);}QPushButton:pressed {background-color: rgb(49, 122, 227);}";
const char kOfferText[] = "<p style='line-height: 40px; font-size:14px;'>恭喜您获得<span style='color:red; font-weight:bold;'>【10.00元优惠券】</span><br>是否使用优惠券继续购买？</p>";
// clang-format on

// A module pattern with dark finder-like squares, so that smooth and fast
// scaling give different pixels.
QPixmap qrLikePixmap(int width, int height)
{
    // Only whole modules are painted. A width of 100 holds 14 modules of 7 pixels, which leaves a
    // white strip of 2 pixels at the right edge.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    const int module = 7;
    // The remainder test gives an irregular but repeatable pattern. Module (2, 1) yields 62 + 17 +
    // 2 = 81 and is black, while (1, 1) yields 49 and stays white.
    for (int y = 0; y < height / module; ++y)
        for (int x = 0; x < width / module; ++x)
            if ((x * 31 + y * 17 + x * y) % 3 == 0)
                painter.fillRect(x * module, y * module, module, module, Qt::black);
    // Painted last, so it covers the pattern in the top left 35 x 35 pixels and makes the picture
    // asymmetric.
    painter.fillRect(0, 0, 5 * module, 5 * module, Qt::black);
    return QPixmap::fromImage(image);
}

// Builds a row whose order number, phone and date end in n, so rows can be told apart: n = 2 gives
// SN20242 and 13800138002. The fields are only compared as text, so n may exceed 9 even though the
// date is then no real date.
ShopApi::OrderRow orderRow(int n, const QString &annexUrl)
{
    return {QStringLiteral("SN2024%1").arg(n), QStringLiteral("1380013800%1").arg(n),
        QStringLiteral("Plantrix 专业版"), QStringLiteral("2024-05-0%1 10:00:00").arg(n),
        QStringLiteral("%199.00").arg(n), QStringLiteral("已支付"), annexUrl};
}

// A list of `count` rows, each with a download address of its own.
QList<ShopApi::OrderRow> orderRows(int count)
{
    // Row index and n differ by one: index 189 holds n = 190, which is order SN2024190.
    QList<ShopApi::OrderRow> rows;
    for (int n = 1; n <= count; ++n)
        rows << orderRow(n, QStringLiteral("https://dl.example.com/%1.zip").arg(n));
    return rows;
}

// The text of `row` that belongs in table column `column`.
QString cell(const ShopApi::OrderRow &row, int column)
{
    // The member pointer comes from the field table of ShopApi, so the expected text follows that
    // table's column order and not a second list kept here. Column 6 of the table holds buttons
    // and is not looked up this way.
    return row.*ShopApi::kOrderFields[column].member;
}

// Returns the cell as a point with the column as x and the row as y. A widget that is not in the
// grid gives (-1, -1) and leaves the two spans as the caller set them.
QPoint gridPosition(QGridLayout *grid, QWidget *widget, int *rowSpan, int *columnSpan)
{
    int row = -1, column = -1;
    const int index = grid->indexOf(widget);
    if (index >= 0)
        grid->getItemPosition(index, &row, &column, rowSpan, columnSpan);
    return QPoint(column, row);
}

// Clicks the middle of the part of the button that is drawn: the style sheet
// margins of the offer's buttons are not clickable.
void clickVisiblePart(QAbstractButton *button)
{
    // The style needs the button's current rectangle and state to work out the part inside the
    // margins. For the No button, 220 wide with margins of 10 and 110, that part is 100 wide and
    // its centre is near x = 60, whereas the centre of the whole widget falls at the edge of the
    // margin.
    QStyleOptionButton option;
    option.initFrom(button);
    const QRect bevel
        = button->style()->subElementRect(QStyle::SE_PushButtonBevel, &option, button);
    QTest::mouseClick(button, Qt::LeftButton, {}, bevel.center());
}

} // namespace

// Qt Test finds the private slots by name through the meta-object. initTestCase runs once, init
// runs before every test function and again for every data row, and a slot ending in _data fills
// the table for the slot without that ending, so the two must be renamed together.
class TestWindows : public QObject
{
    Q_OBJECT

public:
    // As the program does before it creates the application.
    static void initMain() { Startup::enableHighDpiScaling(); }

private slots:
    void initTestCase();
    void init();

    void orderFormTexts_data();
    void orderFormTexts();
    void orderFormGrid_data();
    void orderFormGrid();
    void orderFormLook();
    void orderFormSetOrderInfo();
    void orderFormSetQrCode_data();
    void orderFormSetQrCode();
    void orderFormAccessors();
    void orderFormMarksDoNotGrow();
    void orderFormPressMarksNothing();

    void detailFormWindow();
    void detailFormRows();
    void detailFormResetKeepsColumns();
    void detailFormLongList_data();
    void detailFormLongList();
    void detailFormResetDropsPendingRows();
    void detailFormTableLook();
    void detailFormNoEditing();
    void detailFormSearchField();
    void detailFormReturnHides();
    void detailFormDownload_data();
    void detailFormDownload();
    void detailFormService();
    void detailFormShowsPaidOrderOfALongList_data();
    void detailFormShowsPaidOrderOfALongList();
    void detailFormResetForgetsPaidOrder_data();
    void detailFormResetForgetsPaidOrder();

    void messageBoxAppearance();
    void messageBoxButtonRow();
    void messageBoxLogsChildren();
    void messageBoxAnswers_data();
    void messageBoxAnswers();

private:
    // Must outlive all tests, since it is installed once and then read by the tests that press
    // download or service buttons. Its list keeps the opened addresses in the order of the
    // presses.
    UrlRecorder mCatcher;
};

void TestWindows::initTestCase()
{
    // Done before the first test builds a window, so that the later clicks on download and service
    // buttons are already recorded.
    mCatcher.install();
}

void TestWindows::init()
{
    // Tests compare the entire list or its size, so an address left from the previous test or data
    // row would make them fail.
    mCatcher.opened.clear();
}

// ---- OrderForm

void TestWindows::orderFormTexts_data()
{
    // The column names and types here must match the QFETCH lines of the test, which look the
    // values up by name at run time.
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QString>("text");

    // Plain string literals streamed into a row are stored as QString from UTF-8, which is why the
    // column is declared as QString and the Chinese texts survive.
    QTest::newRow("title") << "label"
                           << "订单详情";
    QTest::newRow("version caption") << "label_2"
                                     << "软件版本：";
    // The value labels and the code's place start empty: the form's
    // placeholder must never be read as the edition, the note or the price.
    QTest::newRow("version") << "lbl_version"
                             << "";
    QTest::newRow("instructions caption") << "label_3"
                                          << "安装说明:";
    QTest::newRow("instructions") << "lbl_Instructions"
                                  << "";
    QTest::newRow("price caption") << "label_4"
                                   << "应付金额：";
    QTest::newRow("price") << "lbl_price"
                           << "";
    QTest::newRow("qr caption") << "label_5"
                                << "扫码支付：";
    QTest::newRow("qr") << "lbl_qrcode"
                        << "";
    QTest::newRow("note") << "label_style"
                          << "安装程序将在付款后运行...";
    QTest::newRow("wxpay") << "btn_wxpay"
                           << "微信";
    QTest::newRow("alipay") << "btn_alipay"
                            << "支付宝";
    QTest::newRow("return") << "btn_return"
                            << "返回重选";
}

void TestWindows::orderFormTexts()
{
    QFETCH(QString, objectName);
    QFETCH(QString, text);

    // Nothing has been set on this form yet, so the texts compared are those it has straight after
    // construction.
    OrderForm form;
    auto *widget = form.findChild<QWidget *>(objectName);
    QVERIFY(widget);
    // Read through the property system because the data rows name both labels and buttons, which
    // share no base class with a text() method.
    QCOMPARE(widget->property("text").toString(), text);
}

void TestWindows::orderFormGrid_data()
{
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("rowSpan");
    QTest::addColumn<int>("columnSpan");

    // The title sits in column 2 because column 3 of the same row belongs to the spacer that
    // orderFormLook checks.
    QTest::newRow("label") << "label" << 0 << 2 << 1 << 1;
    QTest::newRow("label_2") << "label_2" << 1 << 0 << 1 << 1;
    QTest::newRow("lbl_version") << "lbl_version" << 1 << 1 << 1 << 2;
    QTest::newRow("label_3") << "label_3" << 2 << 0 << 1 << 1;
    QTest::newRow("lbl_Instructions") << "lbl_Instructions" << 2 << 1 << 1 << 2;
    QTest::newRow("label_4") << "label_4" << 3 << 0 << 1 << 1;
    QTest::newRow("lbl_price") << "lbl_price" << 3 << 1 << 1 << 2;
    QTest::newRow("label_5") << "label_5" << 4 << 0 << 1 << 1;
    // The code spans rows 4 to 6, so it stands beside the three buttons, which take one of those
    // rows each. Moving a button to another row means changing this span too.
    QTest::newRow("lbl_qrcode") << "lbl_qrcode" << 4 << 1 << 3 << 1;
    QTest::newRow("btn_wxpay") << "btn_wxpay" << 4 << 2 << 1 << 2;
    QTest::newRow("btn_alipay") << "btn_alipay" << 5 << 2 << 1 << 2;
    QTest::newRow("btn_return") << "btn_return" << 6 << 2 << 1 << 2;
    QTest::newRow("label_style") << "label_style" << 7 << 0 << 1 << 2;
}

void TestWindows::orderFormGrid()
{
    QFETCH(QString, objectName);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(int, rowSpan);
    QFETCH(int, columnSpan);

    OrderForm form;
    // The cast gives null when the form has no layout or one of another kind, so the check below
    // has to come before any use of the grid.
    auto *grid = qobject_cast<QGridLayout *>(form.layout());
    QVERIFY(grid);
    QCOMPARE(grid->objectName(), QString("gridLayout"));
    auto *widget = form.findChild<QWidget *>(objectName);
    QVERIFY(widget);

    // Start at 0, which no data row expects, so spans that were never filled in cannot pass by
    // chance.
    int actualRowSpan = 0, actualColumnSpan = 0;
    // The point is (column, row), the reverse of the order in the data table. A widget outside the
    // grid shows up here as (-1, -1).
    QCOMPARE(gridPosition(grid, widget, &actualRowSpan, &actualColumnSpan), QPoint(column, row));
    QCOMPARE(actualRowSpan, rowSpan);
    QCOMPARE(actualColumnSpan, columnSpan);
}

void TestWindows::orderFormLook()
{
    OrderForm form;
    QCOMPARE(form.windowTitle(), QString("Form"));
    // Read before the form is shown, so this is the size the form gives itself and not one chosen
    // by a window manager.
    QCOMPARE(form.size(), QSize(509, 439));

    auto *title = form.findChild<QLabel *>("label");
    // pointSize() returns -1 for a font set in pixels, so this also requires the title font to be
    // set in points.
    QCOMPARE(title->font().pointSize(), 12);
    QVERIFY(title->font().bold());
    QCOMPARE(title->minimumHeight(), 60);

    // The only spacer sits right of the title and takes the spare width.
    auto *grid = qobject_cast<QGridLayout *>(form.layout());
    QSpacerItem *spacer = nullptr;
    // Stops at the first spacer in item order. spacerItem() returns null for items that hold a
    // widget or a layout, so those are passed over.
    for (int i = 0; i < grid->count() && !spacer; ++i) {
        spacer = grid->itemAt(i)->spacerItem();
        if (spacer) {
            int row, column, rowSpan, columnSpan;
            grid->getItemPosition(i, &row, &column, &rowSpan, &columnSpan);
            QCOMPARE(QPoint(column, row), QPoint(3, 0));
        }
    }
    // Fails when the loop ran through all items without a spacer, and guards the pointer for the
    // checks that follow.
    QVERIFY(spacer);
    QCOMPARE(spacer->sizeHint(), QSize(149, 20));
    QCOMPARE(spacer->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(spacer->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);

    // These labels have a fixed height of 38 but a free width, so a long edition name or price can
    // use the columns it spans.
    for (const char *name : {"lbl_version", "lbl_Instructions", "lbl_price"}) {
        auto *label = form.findChild<QLabel *>(name);
        QCOMPARE(label->minimumSize(), QSize(0, 38));
        QCOMPARE(label->maximumSize(), QSize(QWIDGETSIZE_MAX, 38));
    }
    auto *qr = form.findChild<QLabel *>("lbl_qrcode");
    // Equal minimum and maximum fix the label at 146 pixels a side, 6 more than the 140 pixel box
    // that orderFormSetQrCode expects the code to be fitted into.
    QCOMPARE(qr->minimumSize(), QSize(146, 146));
    QCOMPARE(qr->maximumSize(), QSize(146, 146));

    auto *note = form.findChild<QLabel *>("label_style");
    QCOMPARE(note->minimumHeight(), 100);
    QCOMPARE(note->styleSheet(), QString("font:10px;color:#9E9D9C;"));
    QCOMPARE(form.findChild<QLabel *>("lbl_price")->styleSheet(), QString("color:red;"));

    auto *wxpay = form.findChild<QPushButton *>("btn_wxpay");
    auto *alipay = form.findChild<QPushButton *>("btn_alipay");
    auto *back = form.findChild<QPushButton *>("btn_return");
    // Equal limits keep the three buttons the same size whatever their captions or icons need.
    for (QPushButton *button : {wxpay, alipay, back}) {
        QCOMPARE(button->minimumSize(), QSize(148, 40));
        QCOMPARE(button->maximumSize(), QSize(148, 40));
    }
    // The first method is outlined before anything is drawn. orderFormMarksDoNotGrow relies on the
    // same two starting sheets.
    QCOMPARE(wxpay->styleSheet(), QString(kSelectedStyle));
    QCOMPARE(alipay->styleSheet(), QString(kUnselectedStyle));
    QVERIFY(back->styleSheet().isEmpty());

    QVERIFY2(!wxpay->icon().isNull(), "\":/image/wx.jpg\" is missing or unreadable");
    QVERIFY2(!alipay->icon().isNull(), "\":/image/ali.jpg\" is missing or unreadable");
    QVERIFY(back->icon().isNull());
}

void TestWindows::orderFormSetOrderInfo()
{
    OrderForm form;
    // The three texts go by position: edition, instructions, price. A change in the order of the
    // structure's fields would put them in the wrong labels, and the comparisons below would show
    // it.
    form.setOrderInfo({"Plantrix 专业版", "Plantrix 专业版 软件下载", "￥189元 / 永久激活"});

    QCOMPARE(form.findChild<QLabel *>("lbl_version")->text(), QString("Plantrix 专业版"));
    QCOMPARE(
        form.findChild<QLabel *>("lbl_Instructions")->text(), QString("Plantrix 专业版 软件下载"));
    QCOMPARE(form.findChild<QLabel *>("lbl_price")->text(), QString("￥189元 / 永久激活"));
    // Filling in the order must not put text where the code belongs, as the code arrives by a
    // separate call.
    QCOMPARE(form.findChild<QLabel *>("lbl_qrcode")->text(), QString());
}

void TestWindows::orderFormSetQrCode_data()
{
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QSize>("shown");

    // The expected size is the largest one with the same proportions that fits in 140 x 140. A
    // source of 400 x 200 is scaled by 0.35 to 140 x 70, one of 100 x 350 by 0.4 to 40 x 140, and
    // a smaller source is enlarged.
    QTest::newRow("larger square") << QSize(290, 290) << QSize(140, 140);
    QTest::newRow("smaller square") << QSize(70, 70) << QSize(140, 140);
    QTest::newRow("wide") << QSize(400, 200) << QSize(140, 70);
    QTest::newRow("tall") << QSize(100, 350) << QSize(40, 140);
    // A default QSize is (-1, -1) and therefore invalid. The test reads it as a null pixmap on the
    // way in and as no picture on the label afterwards.
    QTest::newRow("no image") << QSize() << QSize();
}

void TestWindows::orderFormSetQrCode()
{
    QFETCH(QSize, source);
    QFETCH(QSize, shown);

    OrderForm form;
    auto *qr = form.findChild<QLabel *>("lbl_qrcode");
    // The label may have been resized by someone else; the panel puts it back.
    qr->setFixedSize(200, 120);

    // The null pixmap of the last row goes through the same call as real pictures, so setQrCode
    // has to accept it.
    const QPixmap pixmap
        = source.isValid() ? qrLikePixmap(source.width(), source.height()) : QPixmap();
    form.setQrCode(pixmap);

    // The size limits are checked for the null pixmap as well, since this comes before the early
    // return.
    QCOMPARE(qr->minimumSize(), QSize(146, 146));
    QCOMPARE(qr->maximumSize(), QSize(146, 146));
    QVERIFY(qr->text().isEmpty());

    const QPixmap onLabel = qr->pixmap(Qt::ReturnByValue);
    // Without a code the label must hold no picture at all, and there is nothing left to compare.
    if (!shown.isValid()) {
        QVERIFY(onLabel.isNull());
        return;
    }
    QCOMPARE(onLabel.size(), shown);
    // Computes the picture independently with smooth scaling, so the comparison covers the scaling
    // mode and not just the size.
    const QImage expected
        = pixmap.scaled(140, 140, Qt::KeepAspectRatio, Qt::SmoothTransformation).toImage();
    // Images compare equal only in the same format, and the trip through a pixmap may change it,
    // so the shown image is converted first.
    QCOMPARE(onLabel.toImage().convertToFormat(expected.format()), expected);
}

// The panel's buttons are the buyer's intents: each press says which, once,
// and a method pressed is the one checked.
void TestWindows::orderFormAccessors()
{
    OrderForm form;
    // The spies are connected before the first click and count from zero, so the totals below
    // cover the entire test.
    QSignalSpy back(&form, &OrderForm::backPressed);
    QSignalSpy methods(&form, &OrderForm::paymentMethodChosen);
    auto *wx = form.findChild<QPushButton *>("btn_wxpay");
    auto *ali = form.findChild<QPushButton *>("btn_alipay");

    // A press asks; the mark stays on the code shown (here WeChat Pay's).
    QTest::mouseClick(ali, Qt::LeftButton);
    QCOMPARE(methods.count(), 1);
    // The first signal argument carries the method pressed, and last() picks the newest emission.
    QCOMPARE(methods.last().at(0).value<ShopApi::PriceType>(), ShopApi::AliPayType);
    QVERIFY(wx->isChecked() && !ali->isChecked());
    // Pressing the method that is already marked still emits the signal, so the form does not
    // filter out a repeated choice.
    QTest::mouseClick(wx, Qt::LeftButton);
    QCOMPARE(methods.count(), 2);
    QCOMPARE(methods.last().at(0).value<ShopApi::PriceType>(), ShopApi::WxPayType);
    QVERIFY(wx->isChecked() && !ali->isChecked());
    QCOMPARE(back.count(), 0);

    QTest::mouseClick(form.findChild<QPushButton *>("btn_return"), Qt::LeftButton);
    QCOMPARE(back.count(), 1);
    // The count is still 2, so the return button did not also announce a payment method.
    QCOMPARE(methods.count(), 2);
}

// Each press appends the mark to the sheet the button was created with, in
// place of the previous press's mark: after hundreds of presses, in turn and
// on the same button, each sheet is exactly what one press makes of it.
void TestWindows::orderFormMarksDoNotGrow()
{
    // Both marks are rules appended to the end of a sheet. With equal selectors the later rule
    // wins, so the 0px border removes the outline that kSelectedStyle would otherwise draw.
    const QString marked = "QPushButton{border: 1px solid #0D63F7;}";
    const QString unmarked = "QPushButton{border: 0px solid #0D63F7;}";
    OrderForm form;
    auto *wx = form.findChild<QPushButton *>("btn_wxpay");
    auto *ali = form.findChild<QPushButton *>("btn_alipay");
    // Left as constructed for the first draw, in which no mark is expected on either button. The
    // loop below reuses this object and changes only the method.
    Checkout::PaymentView view;
    // Drawn as the first order shows it, the panel keeps its sheets as
    // created: WeChat Pay is outlined from the start.
    form.showPayment(view);
    QCOMPARE(ali->styleSheet(), QString(kUnselectedStyle));
    QCOMPARE(wx->styleSheet(), QString(kSelectedStyle));
    // 300 draws repeat a cycle of six 50 times. The cycle is A, W, A, A, W, W with A for Alipay
    // and W for WeChat Pay, so it holds both changes of method and repeats of the same one.
    for (int draw = 0; draw < 300; ++draw) {
        // Alipay, WeChat Pay, then each of them twice running.
        const bool alipay = draw % 6 == 0 || draw % 6 == 2 || draw % 6 == 3;
        view.method = alipay ? ShopApi::AliPayType : ShopApi::WxPayType;
        form.showPayment(view);
        // Whole sheets are compared, so a second copy of a mark fails on the next draw. Once a
        // method has been drawn this way both sheets carry a mark: after draw 0 the Alipay sheet
        // ends in the 1px rule and the WeChat Pay sheet in the 0px rule.
        QCOMPARE(ali->styleSheet(), QString(kUnselectedStyle) + (alipay ? marked : unmarked));
        QCOMPARE(wx->styleSheet(), QString(kSelectedStyle) + (alipay ? unmarked : marked));
        // The checked state has to follow the drawn method together with the outline, since one
        // could change without the other.
        QCOMPARE(ali->isChecked(), alipay);
        QCOMPARE(wx->isChecked(), !alipay);
    }
}

// A press asks for a method and marks nothing: the mark stays on the code
// shown until the checkout draws another.
void TestWindows::orderFormPressMarksNothing()
{
    OrderForm form;
    auto *wx = form.findChild<QPushButton *>("btn_wxpay");
    auto *ali = form.findChild<QPushButton *>("btn_alipay");
    // Collecting the values through a typed lambda checks the number of signals and their content
    // in one comparison.
    QList<ShopApi::PriceType> chosen;
    connect(&form, &OrderForm::paymentMethodChosen, this,
        [&chosen](ShopApi::PriceType method) { chosen.append(method); });
    QTest::mouseClick(ali, Qt::LeftButton);
    QCOMPARE(chosen, QList<ShopApi::PriceType> {ShopApi::AliPayType});
    QVERIFY(wx->isChecked() && !ali->isChecked());
    // Neither sheet has gained even the 0px mark, so the press did not redraw the panel.
    QCOMPARE(ali->styleSheet(), QString(kUnselectedStyle));
    QCOMPARE(wx->styleSheet(), QString(kSelectedStyle));
}

// ---- detailform

void TestWindows::detailFormWindow()
{
    // Created without a parent, which is what makes the form a window of its own.
    detailform window;
    QCOMPARE(window.objectName(), QString("detailform"));
    QCOMPARE(window.windowTitle(), QString("Form"));
    QVERIFY(window.isWindow());
    // Size, minimum and maximum are equal, so the window cannot be resized and the table tests can
    // count on its 1000 x 650 pixels.
    QCOMPARE(window.size(), QSize(1000, 650));
    QCOMPARE(window.minimumSize(), QSize(1000, 650));
    QCOMPARE(window.maximumSize(), QSize(1000, 650));
    QVERIFY(window.styleSheet().isEmpty());

    auto *grid = qobject_cast<QGridLayout *>(window.layout());
    QVERIFY(grid);
    QCOMPARE(grid->objectName(), QString("gridLayout"));
    // The rows are, from the top, a spacer, the search row, a second spacer and the table.
    QCOMPARE(grid->rowCount(), 4);
    QCOMPARE(grid->columnCount(), 1);
    for (int row : {0, 2}) {
        QSpacerItem *spacer = grid->itemAtPosition(row, 0)->spacerItem();
        QVERIFY(spacer);
        QCOMPARE(spacer->sizeHint(), QSize(20, 20));
        QCOMPARE(spacer->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    }
    auto *searchRow = qobject_cast<QHBoxLayout *>(grid->itemAtPosition(1, 0)->layout());
    QVERIFY(searchRow);
    QCOMPARE(searchRow->objectName(), QString("horizontalLayout"));
    // The five items are the return button, a fixed gap, the field, the search button and an
    // expanding gap that keeps the others to the left.
    QCOMPARE(searchRow->count(), 5);
    QCOMPARE(searchRow->itemAt(0)->widget(), window.findChild<QWidget *>("btn_return"));
    QCOMPARE(
        searchRow->itemAt(1)->spacerItem()->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(searchRow->itemAt(2)->widget(), window.findChild<QWidget *>("lineEdit_Search"));
    QCOMPARE(searchRow->itemAt(3)->widget(), window.findChild<QWidget *>("btn_Search"));
    QCOMPARE(searchRow->itemAt(4)->spacerItem()->sizePolicy().horizontalPolicy(),
        QSizePolicy::Expanding);
    QCOMPARE(grid->itemAtPosition(3, 0)->widget(), window.findChild<QWidget *>("tableWidget"));

    auto *back = window.findChild<QPushButton *>("btn_return");
    QCOMPARE(back->text(), QString("返回"));
    QCOMPARE(back->minimumSize(), QSize(150, 36));
    QCOMPARE(back->maximumSize(), QSize(150, 36));
    auto *field = window.findChild<QLineEdit *>("lineEdit_Search");
    QCOMPARE(field->minimumSize(), QSize(300, 30));
    QCOMPARE(field->maximumSize(), QSize(300, 30));
    QVERIFY(field->placeholderText().isEmpty());
    // With no validator and no placeholder the field accepts any text. detailFormSearchField
    // depends on this when it types spaces.
    QVERIFY(!field->validator());
    auto *search = window.findChild<QPushButton *>("btn_Search");
    QCOMPARE(search->text(), QString("搜索"));
    QCOMPARE(search->maximumSize(), QSize(54, 30));
    // Only the maximum is limited here, unlike the return button and the field, so the layout may
    // make this button smaller.
    QCOMPARE(search->minimumSize(), QSize(0, 0));
}

void TestWindows::detailFormRows()
{
    detailform window;
    auto *table = window.findChild<QTableWidget *>("tableWidget");
    QVERIFY(table);

    // Resetting before adding is the order in which a new answer is put into the table. Here it
    // runs on an empty table, which must be harmless.
    window.resetTable();
    QList<ShopApi::OrderRow> rows;
    for (int n = 1; n <= 3; ++n)
        rows << orderRow(n, QStringLiteral("https://dl.example.com/plantrix-%1.zip").arg(n));
    // One call per row checks that repeated calls append to the table and do not replace what is
    // there.
    for (const ShopApi::OrderRow &row : rows)
        window.addOrderRows({row});
    // The window has to be shown for the visibility and geometry checks below, because a hidden
    // window has neither visible children nor a settled layout.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QCOMPARE(table->rowCount(), 3);
    QCOMPARE(table->columnCount(), 7);
    for (int r = 0; r < rows.size(); ++r) {
        // Columns 0 to 5 hold plain items. Column 6 holds a widget with the buttons and no item,
        // so code that walks all columns must expect a null item there.
        for (int c = 0; c < 6; ++c) {
            QTableWidgetItem *item = table->item(r, c);
            QVERIFY(item);
            QCOMPARE(item->text(), cell(rows[r], c));
            QCOMPARE(item->type(), int(QTableWidgetItem::Type));
        }
        QVERIFY(!table->item(r, 6));

        QWidget *actions = table->cellWidget(r, 6);
        QVERIFY(actions);
        // The order in the layout matters: download is item 0 and service is item 1, so download
        // is drawn above.
        auto *layout = qobject_cast<QVBoxLayout *>(actions->layout());
        QVERIFY(layout);
        auto *download = qobject_cast<QPushButton *>(layout->itemAt(0)->widget());
        auto *service = qobject_cast<QPushButton *>(layout->itemAt(1)->widget());
        QVERIFY(download && service);
        QCOMPARE(download->objectName(), QString("btn_download"));
        QCOMPARE(download->text(), QString("下载"));
        QCOMPARE(service->objectName(), QString("btn_service"));
        QCOMPARE(service->text(), QString("联系客服"));
        QVERIFY(download->isVisible() && service->isVisible());
        // bottom() is the last pixel row inside the rectangle, so a strict comparison means the
        // two buttons do not overlap.
        QVERIFY(download->geometry().bottom() < service->geometry().top());
    }

    // The download address is used by the button only, never shown.
    for (int r = 0; r < table->rowCount(); ++r)
        for (int c = 0; c < table->columnCount(); ++c)
            if (table->item(r, c))
                QVERIFY(!table->item(r, c)->text().contains("https://"));

    // Every row's button keeps its own address.
    table->cellWidget(1, 6)->findChild<QPushButton *>("btn_download")->click();
    // Table row 1 was built with n = 2, so exactly plantrix-2.zip is expected, once.
    QCOMPARE(mCatcher.opened, QList<QUrl> {QUrl(rows[1].annexUrl)});
}

void TestWindows::detailFormResetKeepsColumns()
{
    detailform window;
    auto *table = window.findChild<QTableWidget *>("tableWidget");
    const QStringList headers
        = {"订单号", "激活手机", "版本", "时间", "订单金额", "订单状态", "操作"};

    // A failing QCOMPARE returns from the function it stands in, which is this lambda. The failure
    // is recorded, yet the rest of the test goes on.
    auto checkHeadersAndWidths = [&] {
        QCOMPARE(table->columnCount(), 7);
        for (int c = 0; c < 7; ++c) {
            QVERIFY(table->horizontalHeaderItem(c));
            QCOMPARE(table->horizontalHeaderItem(c)->text(), headers[c]);
            // Seven columns of 140 pixels make 980, which fits into the window's width of 1000.
            QCOMPARE(table->columnWidth(c), 140);
        }
    };
    checkHeadersAndWidths();

    window.addOrderRows({orderRow(1, "https://dl.example.com/a.zip")});
    window.addOrderRows({orderRow(2, "https://dl.example.com/b.zip")});
    // The QPointer turns null when the widget is destroyed, which lets the test see that a reset
    // frees the old buttons.
    QPointer<QWidget> oldActions = table->cellWidget(0, 6);
    window.resetTable();
    // The rows must be gone as soon as resetTable returns, without any turn of the event loop.
    QCOMPARE(table->rowCount(), 0);
    checkHeadersAndWidths();
    // Cell widgets may be deleted later from the event loop, so this check keeps trying, while the
    // row count above is checked at once.
    QTRY_VERIFY(oldActions.isNull());

    // Rows of a new answer replace the old ones instead of piling up.
    window.addOrderRows({orderRow(3, "https://dl.example.com/c.zip")});
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(table->item(0, 0)->text(), QString("SN20243"));
    checkHeadersAndWidths();
}

void TestWindows::detailFormLongList_data()
{
    // atOnce tells whether the whole list is in the table when addOrderRows returns. Up to 50 rows
    // are; with 51 at least one is left for the event loop.
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("atOnce");
    QTest::newRow("one row") << 1 << true;
    QTest::newRow("first slice exactly") << 50 << true;
    QTest::newRow("one row past the first slice") << 51 << false;
    QTest::newRow("long list") << 600 << false;
}

void TestWindows::detailFormLongList()
{
    QFETCH(int, rows);
    QFETCH(bool, atOnce);
    detailform window;
    auto *table = window.findChild<QTableWidget *>("tableWidget");
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Samples what the event loop sees while the list fills.
    QList<int> seen;
    // With an interval of 0 the timer fires whenever the event loop gets a turn, so it can only
    // take a sample if the filling lets the loop run.
    QTimer sampler;
    sampler.setInterval(0);
    connect(&sampler, &QTimer::timeout, &window, [&] { seen << window.pendingRowCount(); });
    sampler.start();

    QList<ShopApi::OrderRow> list;
    for (int n = 1; n <= rows; ++n)
        list << orderRow(n, QStringLiteral("https://dl.example.com/%1.zip").arg(n));
    window.resetTable();
    window.addOrderRows(list);
    // Checked before any event is processed, so these values are the direct result of the call.
    if (atOnce) {
        QCOMPARE(window.pendingRowCount(), 0);
        QCOMPARE(table->rowCount(), rows);
    } else {
        // Part of the list must still be outside the table here. The wait below runs the event
        // loop until the remaining slices are in, and allows a minute for slow machines.
        QVERIFY(table->rowCount() < rows);
        QTRY_COMPARE_WITH_TIMEOUT(window.pendingRowCount(), 0, 60000);
        // The windows were served while the rows went in.
        QVERIFY(std::any_of(seen.cbegin(), seen.cend(), [](int pending) { return pending > 0; }));
    }
    // Stopped once the list is complete, as further samples would only add zeros.
    sampler.stop();

    QCOMPARE(table->rowCount(), rows);
    // Compares each row by its index, so a slice that was lost, repeated or added out of order is
    // found. The first and last text columns stand for the others.
    for (int r = 0; r < rows; ++r) {
        QCOMPARE(table->item(r, 0)->text(), cell(list[r], 0));
        QCOMPARE(table->item(r, 5)->text(), cell(list[r], 5));
        QWidget *actions = table->cellWidget(r, 6);
        QVERIFY(actions);
        QVERIFY(actions->findChild<QPushButton *>("btn_download"));
        QVERIFY(actions->findChild<QPushButton *>("btn_service"));
    }
    // The last row of the long lists arrives in a later slice, so this shows that the addresses
    // stay with their rows across slices.
    table->cellWidget(rows - 1, 6)->findChild<QPushButton *>("btn_download")->click();
    QCOMPARE(mCatcher.opened, QList<QUrl> {QUrl(list.last().annexUrl)});
}

void TestWindows::detailFormResetDropsPendingRows()
{
    detailform window;
    auto *table = window.findChild<QTableWidget *>("tableWidget");
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QList<ShopApi::OrderRow> first;
    // 400 rows are far more than the 50 that go in at once, so most of the list is still waiting
    // when the reset comes.
    for (int n = 1; n <= 400; ++n)
        first << orderRow(n, "https://dl.example.com/old.zip");
    window.addOrderRows(first);
    QVERIFY(window.pendingRowCount() > 0);

    // The next answer starts with a reset: what is left of the first one
    // must not follow its rows into the table.
    window.resetTable();
    // The waiting rows are dropped by the reset itself, not when the next slice would have been
    // due.
    QCOMPARE(window.pendingRowCount(), 0);
    window.addOrderRows({orderRow(7, "https://dl.example.com/new.zip")});
    // Gives a slice that was already scheduled before the reset several chances to run, so that
    // old rows would show up in the count below.
    for (int turn = 0; turn < 20; ++turn)
        QCoreApplication::processEvents();
    QCOMPARE(table->rowCount(), 1);
    // Checks the content too: row 0 of the old list would read SN20241.
    QCOMPARE(table->item(0, 0)->text(), QString("SN20247"));
}

void TestWindows::detailFormTableLook()
{
    detailform window;
    auto *table = window.findChild<QTableWidget *>("tableWidget");
    window.resetTable();
    // Nine rows of 80 pixels need 720, more than the whole window's height of 650.
    for (int n = 1; n <= 9; ++n)
        window.addOrderRows({orderRow(n, "https://dl.example.com/x.zip")});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    for (int r = 0; r < table->rowCount(); ++r)
        QCOMPARE(table->rowHeight(r), 80);
    QVERIFY(!table->verticalHeader()->isVisible());
    QVERIFY(table->horizontalHeader()->isVisible());
    // Interactive means the 140 pixel widths are only starting values, so the user can widen a
    // column, which setColumnWidth imitates further down.
    QCOMPARE(table->horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
    QVERIFY(!table->isSortingEnabled());
    QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectItems);
    QCOMPARE(table->selectionMode(), QAbstractItemView::ExtendedSelection);
    QVERIFY(table->showGrid());

    // Columns wider than the table still get no horizontal scroll bar.
    table->setColumnWidth(0, 600);
    // Widening column 0 makes the header 600 + 6 x 140 = 1440 pixels long. This confirms that the
    // columns really overflow, or the check for a missing scroll bar would prove nothing.
    QVERIFY(table->horizontalHeader()->length() > table->viewport()->width());
    QCOMPARE(table->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // Nine rows of 80 pixels do not fit: the vertical bar keeps its default
    // policy and appears once the table has been laid out again.
    QTRY_VERIFY(table->verticalScrollBar()->isVisible());
    QVERIFY(!table->horizontalScrollBar()->isVisible());
}

void TestWindows::detailFormNoEditing()
{
    detailform window;
    auto *table = window.findChild<QTableWidget *>("tableWidget");
    window.resetTable();
    window.addOrderRows({orderRow(1, "https://dl.example.com/a.zip")});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The trigger setting alone could be bypassed by other code, so the loop also tries a double
    // click, typing and F2 on each text column.
    QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    for (int c = 0; c < 6; ++c) {
        // visualItemRect gives viewport coordinates, so the double click has to go to the viewport
        // and not to the table.
        const QPoint centre = table->visualItemRect(table->item(0, c)).center();
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, centre);
        QTest::keyClicks(table, "99");
        QTest::keyClick(table, Qt::Key_F2);
        QTest::keyClicks(table, "77");
        QTest::keyClick(table, Qt::Key_Return);
        // The default editor of a text cell is a line edit inside the table, so finding none means
        // that no editor is open.
        QVERIFY(!table->findChild<QLineEdit *>());
        // The row is rebuilt with an empty address, which is enough because columns 0 to 5 do not
        // show it.
        QCOMPARE(table->item(0, c)->text(), cell(orderRow(1, QString()), c));
    }
}

// "搜索" and Enter in the field ask for the text as typed; clearSearch
// empties the field.
void TestWindows::detailFormSearchField()
{
    detailform window;
    // Each emission is kept with its arguments, so the number of searches and their text are both
    // checked at the end.
    QSignalSpy searches(&window, &detailform::searchRequested);
    auto *field = window.findChild<QLineEdit *>("lineEdit_Search");

    // The spaces at both ends are deliberate: the signal must carry the text untrimmed, so any
    // trimming is left to the receiver.
    QTest::keyClicks(field, " 13800138000 ");
    QTest::mouseClick(window.findChild<QPushButton *>("btn_Search"), Qt::LeftButton);
    QTest::keyClick(field, Qt::Key_Return);
    // Enter held down repeats its key press; only the first one searches.
    for (int repeat = 0; repeat < 3; ++repeat) {
        // The event is built by hand because its last argument marks it as an automatic repeat,
        // which a simulated key click would not be.
        QKeyEvent held(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(field, &held);
    }
    // One search comes from the button and one from the first Return; the three repeats add
    // nothing.
    QCOMPARE(searches.count(), 2);
    for (const QList<QVariant> &search : qAsConst(searches))
        QCOMPARE(search.at(0).toString(), QString(" 13800138000 "));

    window.clearSearch();
    QCOMPARE(field->text(), QString());
}

void TestWindows::detailFormReturnHides()
{
    // Held through a QPointer on the heap so that the test can tell a window that hides from one
    // that deletes itself.
    QPointer<detailform> window = new detailform;
    auto *table = window->findChild<QTableWidget *>("tableWidget");
    window->addOrderRows({orderRow(1, "https://dl.example.com/a.zip")});
    window->findChild<QLineEdit *>("lineEdit_Search")->setText("13800138000");
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));

    QTest::mouseClick(window->findChild<QPushButton *>("btn_return"), Qt::LeftButton);
    QVERIFY(!window->isVisible());
    // Deferred deletion needs a turn of the event loop. Without this wait the pointer would still
    // be set even if the button had asked for the window to be deleted.
    QTest::qWait(0);
    QVERIFY(window);

    // Shown again, it is the same window with its table and search text.
    window->show();
    // The table and its row must have survived hiding, so hiding does not act as a reset.
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(window->findChild<QLineEdit *>("lineEdit_Search")->text(), QString("13800138000"));
    // The window has no parent that would delete it, so the test does.
    delete window;
}

void TestWindows::detailFormDownload_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("opened");

    // Only http and https addresses with a host may be opened. The query string of the first row
    // must arrive unchanged.
    QTest::newRow("https") << "https://dl.example.com/files/Plantrix-setup.exe?v=3&t=1" << true;
    QTest::newRow("http") << "http://dl.example.com/Plantrix.zip" << true;
    // QUrl turns the scheme into lower case when it parses an address, so this row also passes the
    // lower-case comparison in the test.
    QTest::newRow("upper-case scheme") << "HTTPS://dl.example.com/Plantrix.zip" << true;
    QTest::newRow("file") << "file:///C:/Windows/System32/calc.exe" << false;
    QTest::newRow("smb") << "smb://fileserver/share/setup.exe" << false;
    QTest::newRow("custom scheme") << "plantrix://install?run=1" << false;
    QTest::newRow("mailto") << "mailto:sales@example.com" << false;
    QTest::newRow("empty") << "" << false;
    // The scheme is allowed here, so this row is refused for its missing host alone.
    QTest::newRow("no host") << "https://" << false;
}

void TestWindows::detailFormDownload()
{
    QFETCH(QString, address);
    QFETCH(bool, opened);

    detailform window;
    window.resetTable();
    // The address reaches the button as part of an order row, as it would from a list of orders.
    window.addOrderRows({orderRow(1, address)});
    auto *table = window.findChild<QTableWidget *>("tableWidget");
    auto *download = table->cellWidget(0, 6)->findChild<QPushButton *>("btn_download");
    QVERIFY(download);
    // A simulated mouse click needs a button that has been laid out, hence the wait for the
    // window. The tests that call click() directly do not depend on its position.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QTest::mouseClick(download, Qt::LeftButton);
    if (opened) {
        QCOMPARE(mCatcher.opened.size(), 1);
        // The expected address is parsed from the same text, so a query or path altered on the way
        // would make the two differ.
        QCOMPARE(mCatcher.opened.first(), QUrl(address, QUrl::TolerantMode));
        QVERIFY(mCatcher.opened.first().scheme() == "https"
            || mCatcher.opened.first().scheme() == "http");
    } else {
        // value(0) yields an empty QUrl for an empty list. The message may be built on a passing
        // check as well, where first() would have no element to return.
        QVERIFY2(mCatcher.opened.isEmpty(), qPrintable(mCatcher.opened.value(0).toString()));
    }
}

void TestWindows::detailFormService()
{
    const QUrl chat(QStringLiteral("https://chat.example.net/chat?siteId=1&userId=2"));
    detailform window;
    // Set once for the window and not per row, so the service buttons of both rows lead to it.
    window.setChatUrl(chat.toString());
    window.resetTable();
    // The two rows carry an address that must not be opened and an empty one. Neither may
    // influence the service button, which uses the chat address only.
    window.addOrderRows({orderRow(1, "file:///etc/passwd")});
    window.addOrderRows({orderRow(2, "")});
    auto *table = window.findChild<QTableWidget *>("tableWidget");

    for (int r = 0; r < 2; ++r)
        table->cellWidget(r, 6)->findChild<QPushButton *>("btn_service")->click();

    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    QCOMPARE(mCatcher.opened, (QList<QUrl> {chat, chat}));
}

void TestWindows::detailFormShowsPaidOrderOfALongList_data()
{
    // paidRow counts from 0. Row 10 is among the 50 that go in at once, while rows 189 and 199 are
    // still pending when showOrder is called.
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("paidRow");
    QTest::newRow("in the first slice") << 200 << 10;
    QTest::newRow("past the first slice") << 200 << 189;
    QTest::newRow("the last row") << 200 << 199;
}

// After a payment the history is shown as the main window does it: the list,
// then the order to show. In a long list that order may come in a later
// slice; the payment is announced and its row focused all the same.
void TestWindows::detailFormShowsPaidOrderOfALongList()
{
    QFETCH(int, rows);
    QFETCH(int, paidRow);
    detailform window;
    auto *table = window.findChild<QTableWidget *>("tableWidget");
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const QList<ShopApi::OrderRow> list = orderRows(rows);
    window.resetTable();
    window.addOrderRows(list);
    // Confirms that the list is still being filled, or the later rows would not test a request
    // that has to wait.
    QVERIFY(window.pendingRowCount() > 0);
    // Called after the list was handed over and before the event loop runs. For row 10 the order
    // is already in the table; for the other two the window must remember the number until the row
    // arrives.
    window.showOrder(list[paidRow].orderSn);
    QTRY_COMPARE_WITH_TIMEOUT(window.pendingRowCount(), 0, 60000);

    QCOMPARE(table->rowCount(), rows);
    // The announcement is put in front of the table's normal name, using the edition from column 2
    // and the amount from column 4 of the paid row.
    QCOMPARE(table->accessibleName(),
        QStringLiteral("支付成功：%1，￥%2元。订单列表")
            .arg(cell(list[paidRow], 2), cell(list[paidRow], 4)));
    QCOMPARE(table->currentRow(), paidRow);
    // Column 5 is the order status, so the focus lands on the cell that tells of the payment.
    QCOMPARE(table->currentColumn(), 5);
    // The cast gives both sides of the comparison the same pointer type, which QCOMPARE requires.
    QCOMPARE(window.focusWidget(), static_cast<QWidget *>(table));
    // Scrolled to, once the table has been laid out with all its rows.
    QTRY_VERIFY(table->viewport()->rect().contains(
        table->visualItemRect(table->item(paidRow, 5)).center()));
}

void TestWindows::detailFormResetForgetsPaidOrder_data()
{
    // With 3 rows the order is not in the list at all. With 200 it is at index 189, still pending,
    // when the reset drops it.
    QTest::addColumn<int>("firstRows");
    QTest::newRow("not in the list it was for") << 3;
    QTest::newRow("still to be added when the list went") << 200;
}

// The paid order to show belongs to the list it came with. A search that
// lists it again afterwards says nothing of a payment, or a screen reader
// would announce it at every search.
void TestWindows::detailFormResetForgetsPaidOrder()
{
    QFETCH(int, firstRows);
    detailform window;
    auto *table = window.findChild<QTableWidget *>("tableWidget");
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const QList<ShopApi::OrderRow> later = orderRows(200);
    // Index 189 is order SN2024190. It lies past the first 50 rows, so a remembered request would
    // only take effect while the later slices are added.
    const int paidRow = 189;
    const QList<ShopApi::OrderRow> first = orderRows(firstRows);
    window.resetTable();
    window.addOrderRows(first);
    window.showOrder(later[paidRow].orderSn);
    // The plain name is right in both cases, as the wanted row is not in the table at this point.
    QCOMPARE(table->accessibleName(), QString("订单列表"));

    window.resetTable();
    window.addOrderRows(later);
    QTRY_COMPARE_WITH_TIMEOUT(window.pendingRowCount(), 0, 60000);
    QCOMPARE(table->rowCount(), later.size());
    QCOMPARE(table->accessibleName(), QString("订单列表"));
    // The second list does contain the order, so a request that survived the reset would have made
    // this row current.
    QVERIFY(table->currentRow() != paidRow);
}

// ---- CustomMessageBox

void TestWindows::messageBoxAppearance()
{
    // The parent is declared first so that the box is destroyed before it. In the reverse order
    // the parent would delete a box that lives on the stack.
    QWidget parent;
    CustomMessageBox box(&parent);

    QCOMPARE(box.standardButtons(), QMessageBox::Yes | QMessageBox::No);
    QAbstractButton *yes = box.button(QMessageBox::Yes);
    QAbstractButton *no = box.button(QMessageBox::No);
    QVERIFY(yes && no);
    QCOMPARE(yes->text(), QString("确定"));
    QCOMPARE(no->text(), QString("取消"));
    // The default button answers Enter, so a hasty key press declines the offer. messageBoxAnswers
    // checks the same with real keys.
    QCOMPARE(box.defaultButton(), qobject_cast<QPushButton *>(no));
    QCOMPARE(box.icon(), QMessageBox::NoIcon);
    QVERIFY(!box.closedByCloseButton);

    // Qt gives the message box's inner text label this object name, and the test has no other
    // access to it.
    auto *label = box.findChild<QLabel *>("qt_msgbox_label");
    QVERIFY(label);
    QCOMPARE(label->text(), QString(kOfferText));
    QCOMPARE(label->alignment(), Qt::AlignHCenter | Qt::AlignVCenter);
    QCOMPARE(label->styleSheet(),
        QString("margin-top:20px;margin-bottom:50px; margin-left:60px;margin-right:60px;"));
    QCOMPARE(box.styleSheet(), QString(kBoxStyle));

    QCOMPARE(box.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(box.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    // Equal limits fix the box at 418 x 300 whatever its content asks for.
    QCOMPARE(box.minimumSize(), QSize(418, 300));
    QCOMPARE(box.maximumSize(), QSize(418, 300));
    for (QAbstractButton *button : {yes, no}) {
        // The 220 pixels include the style sheet margins of 110 and 10, so the part that is drawn
        // is 100 wide.
        QCOMPARE(button->minimumSize(), QSize(220, 38));
        QCOMPARE(button->maximumSize(), QSize(220, 38));
    }
    // The two margins are mirrored: No has its wide margin on the right and Yes on the left.
    // Exchanging the sheets would move the drawn parts, and with them the places that take a
    // click.
    QCOMPARE(no->styleSheet(), QString("margin-right:110px;margin-left:10px;margin-bottom:6px;"));
    QCOMPARE(yes->styleSheet(), QString("margin-left:110px;margin-right:10px;margin-bottom:6px;"));
}

void TestWindows::messageBoxButtonRow()
{
    QWidget parent;
    CustomMessageBox box(&parent);
    QAbstractButton *yes = box.button(QMessageBox::Yes);
    QAbstractButton *no = box.button(QMessageBox::No);

    auto *grid = qobject_cast<QGridLayout *>(box.layout());
    QVERIFY(grid);
    auto *label = box.findChild<QLabel *>("qt_msgbox_label");
    int labelRow, column, rowSpan, columnSpan;
    // Only labelRow is used later; the other three variables are filled again for the button row.
    grid->getItemPosition(grid->indexOf(label), &labelRow, &column, &rowSpan, &columnSpan);

    QHBoxLayout *row = nullptr;
    int rowIndex = -1;
    // Runs through all items instead of stopping at the first match, so that a second horizontal
    // layout is noticed.
    for (int i = 0; i < grid->count(); ++i) {
        if (auto *candidate = qobject_cast<QHBoxLayout *>(grid->itemAt(i)->layout())) {
            QVERIFY2(!row, "more than one button row");
            row = candidate;
            grid->getItemPosition(i, &rowIndex, &column, &rowSpan, &columnSpan);
            QCOMPARE(column, 0);
            // The row covers all columns of the grid, which lets the centred alignment work on the
            // full width of the box.
            QCOMPARE(columnSpan, grid->columnCount());
            QCOMPARE(rowSpan, 1);
            QCOMPARE(grid->itemAt(i)->alignment(), Qt::AlignHCenter);
        }
    }
    QVERIFY(row);
    QCOMPARE(rowIndex, grid->rowCount() - 1);
    QVERIFY(rowIndex > labelRow);

    // stretch, No, 40 x 10, Yes, 100 x 10, stretch
    QCOMPARE(row->count(), 6);
    QCOMPARE(row->itemAt(1)->widget(), no);
    QCOMPARE(row->itemAt(3)->widget(), yes);
    // Pairs of item index and expected size. A size of (0, 0) stands for a stretch, which is
    // recognised below by isEmpty().
    const QList<QPair<int, QSize>> spacers
        = {{0, QSize(0, 0)}, {2, QSize(40, 10)}, {4, QSize(100, 10)}, {5, QSize(0, 0)}};
    for (const auto &spacer : spacers) {
        QSpacerItem *item = row->itemAt(spacer.first)->spacerItem();
        QVERIFY(item);
        // The stretch factors are all 0, so the outer gaps take up spare width through their
        // expanding policy alone.
        QCOMPARE(row->stretch(spacer.first), 0);
        if (spacer.second.isEmpty()) {
            QCOMPARE(item->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        } else {
            QCOMPARE(item->sizeHint(), spacer.second);
            QCOMPARE(item->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
            QCOMPARE(item->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        }
    }

    // The buttons have left the message box's own button area.
    QCOMPARE(yes->parentWidget(), &box);
    QCOMPARE(no->parentWidget(), &box);
    auto *buttonBox = box.findChild<QWidget *>("qt_msgbox_buttonbox");
    QVERIFY(buttonBox);
    QVERIFY(buttonBox->layout()->indexOf(yes) < 0);
    QVERIFY(buttonBox->layout()->indexOf(no) < 0);

    // Positions only mean something once the box is laid out, so it is shown without exec(), which
    // would block the test.
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QVERIFY(no->geometry().right() < yes->geometry().left());
    QVERIFY(no->geometry().top() >= label->geometry().bottom());
    QCOMPARE(no->size(), QSize(220, 38));
    QCOMPARE(yes->size(), QSize(220, 38));
}

void TestWindows::messageBoxLogsChildren()
{
    QWidget parent;
    // Created before the box, because the names are written while the box is being constructed.
    DebugCapture capture;
    CustomMessageBox box(&parent);
    const QStringList lines = capture.lines().filter(QRegularExpression("^widgetName:"));

    QVERIFY(lines.contains("widgetName: qt_msgbox_label"));
    QStringList expected;
    // Grandchildren are left out, as the box lists its direct children only.
    const auto children = box.findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget *child : children) {
        // The two buttons became direct children only after the names were written.
        if (child != box.button(QMessageBox::Yes) && child != box.button(QMessageBox::No))
            expected << "widgetName: " + child->objectName();
    }
    // Compares complete lists, so order and repeated names count too, including children with an
    // empty name.
    QCOMPARE(lines, expected);
}

void TestWindows::messageBoxAnswers_data()
{
    // titleBarFlags selects the set-up, action names the input to simulate, and the last two
    // columns hold the result of exec() and the box's flag.
    QTest::addColumn<bool>("titleBarFlags");
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("closedByCloseButton");

    // The main window gives the box a title bar without buttons; changing the
    // flags re-polishes the box, so both set-ups are answered the same way.
    for (bool flags : {false, true}) {
        // Distinct names keep the two groups of six rows apart in the test output.
        const QByteArray suffix = flags ? " (title-bar flags)" : "";
        QTest::newRow("click 确定" + suffix) << flags << "yes" << int(QMessageBox::Yes) << false;
        QTest::newRow("click 取消" + suffix) << flags << "no" << int(QMessageBox::No) << false;
        // Escape counts as No but not as a use of the close button. Of the six actions only a
        // close by the window system sets the flag.
        QTest::newRow("Escape" + suffix) << flags << "escape" << int(QMessageBox::No) << false;
        QTest::newRow("Enter" + suffix) << flags << "enter" << int(QMessageBox::No) << false;
        QTest::newRow("Return" + suffix) << flags << "return" << int(QMessageBox::No) << false;
        QTest::newRow("closed by the window system" + suffix)
            << flags << "close" << int(QMessageBox::No) << true;
    }
}

void TestWindows::messageBoxAnswers()
{
    QFETCH(bool, titleBarFlags);
    QFETCH(QString, action);
    QFETCH(int, answer);
    QFETCH(bool, closedByCloseButton);

    QWidget parent;
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    CustomMessageBox box(&parent);
    // Done after construction, as the flags are set on a finished box. The styling and the moved
    // buttons have to survive it.
    if (titleBarFlags)
        box.setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    // Starts after the box was built, so it holds only what is written while the box is open and
    // answered.
    DebugCapture capture;

    bool acted = false;
    ModalBoxes boxes;
    // Registered before exec(), which does not return until the box is answered. The answer
    // therefore has to come from inside its event loop.
    boxes.answerNext([&](QMessageBox *modal) {
        // Recorded rather than checked here, because a failing check inside the lambda would leave
        // only the lambda and the box would stay open.
        acted = modal == &box;
        // Keys are sent to the widget that has the focus, as a real key press would be, or to the
        // box when nothing has it.
        QWidget *focus = modal->focusWidget() ? modal->focusWidget() : modal;
        if (action == "yes")
            clickVisiblePart(modal->button(QMessageBox::Yes));
        else if (action == "no")
            clickVisiblePart(modal->button(QMessageBox::No));
        else if (action == "escape")
            QTest::keyClick(focus, Qt::Key_Escape);
        else if (action == "enter")
            QTest::keyClick(focus, Qt::Key_Enter, Qt::KeypadModifier);
        else if (action == "return")
            QTest::keyClick(focus, Qt::Key_Return);
        else if (action == "close")
            modal->close();
        // A click or key that missed leaves the box open; end it so the
        // comparison below fails instead of the test hanging.
        if (modal->isVisible())
            QTimer::singleShot(0, modal, [modal] { modal->done(-2); });
    });
    // Blocks until the box is closed. The fallback value -2 is neither Yes nor No, so a missed
    // click or key ends in a failed comparison.
    const int result = box.exec();

    // False when no box was handed over or it was a different one, in which case the result below
    // would say nothing about this box.
    QVERIFY(acted);
    QCOMPARE(result, answer);
    QCOMPARE(box.closedByCloseButton, closedByCloseButton);
    // The log line must appear exactly when the flag is set, so both ways of reporting the close
    // agree.
    QCOMPARE(
        capture.lines().contains("QMessageBox closed by the close button!"), closedByCloseButton);
    QVERIFY(!box.isVisible());
}

// Calls initMain, creates the application and runs the tests. The moc output is included
// afterwards because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestWindows)
#include "tst_windows.moc"
