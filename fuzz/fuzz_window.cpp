// The main window's answer handling end to end: the input is a script of
// shop answers, network failures, buyer actions and time passing, played
// against a fresh MainWindow on the offscreen platform. Modal boxes are
// answered as they open. The window's requests go to a scripted shop that
// holds each one until the script answers or fails the oldest open request
// to that endpoint; time moves only when the script says so.
//
// Script: records of one operation byte, a two-byte little-endian length and
// that many bytes of argument (fewer when the input ends first).

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QUrl>

#include "app/startup.h"
#include "net/shopapi.h"
#include "scriptedshop.h"
#include "virtualclock.h"
#include "ui/mainwindow.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

const QString kPaths[] = {ShopApi::Path::Index, ShopApi::Path::LockOrder, ShopApi::Path::WxPay,
    ShopApi::Path::ZfbPay, ShopApi::Path::CheckPriceType, ShopApi::Path::IsPay,
    ShopApi::Path::OrderList, ShopApi::Path::DeleteOrder};
constexpr int kPathCount = int(sizeof kPaths / sizeof kPaths[0]);

const char *const kWindowButtons[]
    = {"pushButton", "btn_order", "btn_connect", "btn_return", "btn_alipay", "btn_wxpay"};

enum Operation : uint8_t {
    // 0 to 7: the argument answers the oldest open request to kPaths[operation].
    Failure = kPathCount, // the oldest open request to kPaths[argument[0]] failed
    TypePhone, // the argument typed into the phone field
    PressButton, // kWindowButtons[argument[0]]
    SearchOrders, // the argument typed into the order search, then 搜索
    Download, // "下载" of row argument[0] of the order table
    PickEdition, // edition argument[0] of the combo box
    CloseWindow, // close; the coupon box is answered by argument[0]
    Wait, // argument[0] tenths of a second pass
    OperationCount
};

// Answers every modal box the moment its event loop runs.
class BoxAnswerer : public QObject
{
public:
    bool yes = false;

protected:
    void timerEvent(QTimerEvent *) override
    {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
            box->done(yes ? QMessageBox::Yes : QMessageBox::No);
    }
};

// Stands in for the browser.
class Browser : public QObject
{
    Q_OBJECT
public slots:
    void open(const QUrl &) { }
};

QApplication *application = nullptr;
BoxAnswerer *answerer = nullptr;

// Debug lines by the thousand would only slow the fuzzer; Qt still aborts on
// a fatal message after this handler.
void quiet(QtMsgType, const QMessageLogContext &, const QString &)
{ }

void settle()
{
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

QWidget *orderHistory()
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->objectName() == QLatin1String("detailform"))
            return top;
    }
    return nullptr;
}

void click(QWidget *root, const char *name)
{
    if (!root)
        return;
    if (auto *button = root->findChild<QPushButton *>(QLatin1String(name)))
        button->click();
}

void play(MainWindow &window, VirtualClock &clock, uint8_t operation, const QByteArray &argument)
{
    const int first = argument.isEmpty() ? 0 : uint8_t(argument.at(0));
    ScriptedShop *shop = window.findChild<ScriptedShop *>();
    switch (operation) {
    case Failure:
        shop->answerNow(kPaths[first % kPathCount],
            ScriptedShop::Answer::failing(
                first & 0x80 ? HttpFailure::TimedOut : HttpFailure::Network));
        break;
    case Wait:
        clock.advance(qint64(first) * 100);
        break;
    case TypePhone: {
        auto *phone = window.findChild<QLineEdit *>(QStringLiteral("lineEdit"));
        phone->clear();
        phone->insert(QString::fromUtf8(argument));
        break;
    }
    case PressButton:
        click(&window, kWindowButtons[first % int(sizeof kWindowButtons / sizeof(char *))]);
        break;
    case SearchOrders:
        if (QWidget *history = orderHistory()) {
            history->findChild<QLineEdit *>(QStringLiteral("lineEdit_Search"))
                ->setText(QString::fromUtf8(argument));
            click(history, "btn_Search");
        }
        break;
    case Download:
        if (QWidget *history = orderHistory()) {
            auto *table = history->findChild<QTableWidget *>(QStringLiteral("tableWidget"));
            if (table->rowCount() > 0)
                click(table->cellWidget(first % table->rowCount(), 6), "btn_download");
        }
        break;
    case PickEdition: {
        auto *editions = window.findChild<QComboBox *>(QStringLiteral("comboBox"));
        if (editions->count() > 0)
            editions->setCurrentIndex(first % editions->count());
        break;
    }
    case CloseWindow:
        answerer->yes = first & 1;
        window.close();
        break;
    default:
        shop->answerNow(kPaths[operation], ScriptedShop::Answer::of(argument));
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(quiet);
    // Kept until the process ends: tearing Qt down at exit is not what is
    // under test, and its font caches go down in an order LeakSanitizer
    // would take for leaks.
    application = new QApplication(*argc, *argv);
    Startup::registerImages();
    static Browser browser;
    for (const char *scheme : {"http", "https"})
        QDesktopServices::setUrlHandler(QLatin1String(scheme), &browser, "open");
    answerer = new BoxAnswerer;
    answerer->startTimer(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    VirtualClock clock;
    auto window = std::make_unique<MainWindow>(
        new Checkout(new ScriptedShop(&clock), Checkout::kPollIntervalMs, &clock),
        QStringLiteral("https://chat.invalid/"));
    // Shown as far as the window's logic can tell, but never painted: the
    // painting is Qt's, and would take most of the time.
    window->setAttribute(Qt::WA_DontShowOnScreen);
    window->show();
    settle();

    size_t position = 0;
    while (position < size) {
        const uint8_t operation = data[position++] % OperationCount;
        size_t length = 0;
        for (int i = 0; i < 2 && position < size; ++i)
            length |= size_t(data[position++]) << (8 * i);
        length = std::min(length, size - position);
        const QByteArray argument(reinterpret_cast<const char *>(data + position), int(length));
        position += length;

        play(*window, clock, operation, argument);
        settle();
    }

    window.reset();
    settle();
    return 0;
}

#include "fuzz_window.moc"
