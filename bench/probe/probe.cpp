// Watches a Qt Widgets program from inside its own process without changing
// it: loaded with LD_PRELOAD, it registers a start-up routine that Qt runs
// when the application object is built, filters the application's events and
// writes one line per milestone to the file descriptor named by
// BENCH_PROBE_FD:
//
//     <event> <CLOCK_MONOTONIC ns> <peak RSS kB> <process CPU ns> [<argument>]
//
// BENCH_PROBE_PLAN says what to watch for and, for the storefront, which
// buttons to press, as a person would (see Plan below). The process ends as
// soon as the plan is done.
//
// The same probe watches the storefront and the reference programs, so its
// own small cost is the same on both sides of every ratio.

#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {

qint64 clockNs(clockid_t clock)
{
    timespec now {};
    clock_gettime(clock, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// VmHWM of /proc/self/status: the peak resident set size so far.
qint64 peakRssKb()
{
    FILE *status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    qint64 kb = -1;
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, "VmHWM:", 6) == 0) {
            kb = std::strtoll(line + 6, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return kb;
}

int outputFd = -1;

void report(const char *event, const QByteArray &argument = QByteArray())
{
    if (outputFd < 0)
        return;
    const qint64 at = clockNs(CLOCK_MONOTONIC);
    const qint64 cpu = clockNs(CLOCK_PROCESS_CPUTIME_ID);
    char line[512];
    const int length = std::snprintf(line, sizeof line, "%s %lld %lld %lld %s\n", event,
        static_cast<long long>(at), static_cast<long long>(peakRssKb()),
        static_cast<long long>(cpu), argument.left(200).constData());
    if (length > 0) {
        ssize_t written;
        do {
            written = ::write(outputFd, line, size_t(qMin<int>(length, sizeof line - 1)));
        } while (written < 0 && errno == EINTR);
    }
}

[[noreturn]] void finish()
{
    report("done");
    std::fflush(nullptr);
    ::_exit(0);
}

// What BENCH_PROBE_PLAN asks for, "<kind>[:<a>[:<b>]]":
//   shown                 the first window exposed and painted
//   catalogue:N           then N editions in the edition box
//   idle:S                shown, then S seconds of nothing
//   poll:S:N              catalogue of N, buy the first edition, payment panel
//                         shown, then S seconds of polling
//   purchases:K:N         catalogue of N, then K purchases, each ending with
//                         the order-history window shown (the payment itself
//                         is made by whoever reads the "poll" lines)
struct Plan
{
    QByteArray kind;
    int a = 0;
    int b = 0;

    static Plan fromEnvironment()
    {
        Plan plan;
        const QList<QByteArray> parts = qgetenv("BENCH_PROBE_PLAN").split(':');
        plan.kind = parts.value(0, "shown");
        plan.a = parts.value(1).toInt();
        plan.b = parts.value(2).toInt();
        return plan;
    }
};

QWidget *topLevel(const char *objectName)
{
    const QWidgetList widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        if (widget->objectName() == QLatin1String(objectName))
            return widget;
    }
    return nullptr;
}

template<typename T> T *childOf(QWidget *parent, const char *objectName)
{
    return parent ? parent->findChild<T *>(QLatin1String(objectName)) : nullptr;
}

class Probe : public QObject
{
public:
    explicit Probe(const Plan &plan)
        : plan(plan)
    { }

    void noteDebugLine(const QString &message)
    {
        // The storefront writes this line on every poll tick; its argument is
        // the order being polled, which the bench pays for.
        static const QString pollLabel = QStringLiteral("获取订单号状态:");
        if (!message.startsWith(pollLabel))
            return;
        const QString orderSn = message.mid(pollLabel.size()).trimmed();
        if (orderSn == lastPolledOrder)
            return;
        lastPolledOrder = orderSn;
        report("poll", orderSn.toUtf8());
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!firstShown && watched->isWidgetType() && static_cast<QWidget *>(watched)->isWindow()) {
            // Milestones of the start-up on the way to the first frame.
            if (event->type() == QEvent::Polish && !polishSeen) {
                polishSeen = true;
                report("polish");
            } else if (event->type() == QEvent::Show && !showSeen) {
                showSeen = true;
                report("showevent");
            }
        }
        switch (event->type()) {
        case QEvent::Expose:
            if (auto *window = qobject_cast<QWindow *>(watched); window && window->isExposed()) {
                // Let the window paint first, then take the time.
                watched->event(event);
                exposed(window);
                return true;
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    void exposed(QWindow *window)
    {
        const QString name = window->objectName();
        if (!firstShown) {
            firstShown = true;
            report("shown");
            QTimer::singleShot(0, this, [this] { afterShown(); });
            return;
        }
        if (name.startsWith(QLatin1String("detailform")) && purchasing) {
            report("orders");
            QTimer::singleShot(0, this, [this] { nextPurchase(); });
        }
    }

    void afterShown()
    {
        if (plan.kind == "shown")
            finish();
        if (plan.kind == "idle") {
            measureCpu(plan.a);
            return;
        }
        whenCatalogueHas(qMax(1, plan.kind == "catalogue" ? plan.a : plan.b));
    }

    void whenCatalogueHas(int editions)
    {
        QComboBox *box = childOf<QComboBox>(topLevel("MainWindow"), "comboBox");
        if (!box) {
            // A reference program: it has no catalogue; its first frame is all.
            report("catalogue");
            afterCatalogue();
            return;
        }
        auto check = [this, box, editions] {
            if (catalogueSeen || box->count() < editions)
                return;
            catalogueSeen = true;
            report("catalogue", QByteArray::number(box->count()));
            QTimer::singleShot(0, this, [this] { afterCatalogue(); });
        };
        connect(box->model(), &QAbstractItemModel::rowsInserted, this, check);
        check();
    }

    void afterCatalogue()
    {
        if (plan.kind == "catalogue")
            finish();
        if (plan.kind == "poll" || plan.kind == "purchases")
            buy();
    }

    void buy()
    {
        QWidget *main = topLevel("MainWindow");
        auto *mobile = childOf<QLineEdit>(main, "lineEdit");
        auto *button = childOf<QPushButton>(main, "pushButton");
        auto *paymentArea = childOf<QWidget>(main, "groupBox_order");
        if (!mobile || !button || !paymentArea) {
            report("error", "no ordering area");
            finish();
        }
        if (!paymentWatch) {
            paymentWatch = new QTimer(this);
            paymentWatch->setInterval(1);
            connect(paymentWatch, &QTimer::timeout, this, [this, paymentArea] {
                auto *qr = childOf<QLabel>(paymentArea, "lbl_qrcode");
                if (!paymentArea->isVisible() || !qr || qr->pixmap(Qt::ReturnByValue).isNull())
                    return;
                paymentWatch->stop();
                report("payment");
                paymentShown();
            });
        }
        purchasing = true;
        ++purchase;
        mobile->setText(QStringLiteral("139%1").arg(
            (QCoreApplication::applicationPid() * 1000 + purchase) % 100000000, 8, 10,
            QLatin1Char('0')));
        report("buy", mobile->text().toUtf8());
        button->click();
        paymentWatch->start();
    }

    void paymentShown()
    {
        if (plan.kind == "poll")
            measureCpu(plan.a);
    }

    void nextPurchase()
    {
        if (QWidget *orders = topLevel("detailform"))
            orders->hide();
        if (purchase >= plan.a)
            finish();
        buy();
    }

    void measureCpu(int seconds)
    {
        report("measure");
        QTimer::singleShot(seconds * 1000, this, [] { finish(); });
    }

    const Plan plan;
    bool polishSeen = false;
    bool showSeen = false;
    bool firstShown = false;
    bool catalogueSeen = false;
    bool purchasing = false;
    int purchase = 0;
    QTimer *paymentWatch = nullptr;
    QString lastPolledOrder;
};

Probe *probe = nullptr;
QtMessageHandler previousHandler = nullptr;

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (probe)
        probe->noteDebugLine(message);
    if (previousHandler)
        previousHandler(type, context, message);
}

void attach()
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    report("application");
    probe = new Probe(Plan::fromEnvironment());
    probe->setParent(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(probe);
    previousHandler = qInstallMessageHandler(messageHandler);
}

// Runs when the library is loaded, before main().
__attribute__((constructor)) void load()
{
    bool ok = false;
    outputFd = qEnvironmentVariableIntValue("BENCH_PROBE_FD", &ok);
    if (!ok)
        return;
    report("loaded");
    qAddPreRoutine(attach);
}

} // namespace
