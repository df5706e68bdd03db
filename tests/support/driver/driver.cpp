// A generic plugin that the start-up tests load into the real program
// (QT_QPA_GENERIC_PLUGINS=plantrixdriver) to act as the buyer there: it runs
// the steps listed in PLANTRIX_DRIVER_STEPS one after the other and reports
// each on standard error, so that a test can watch the real process react.
//
// Steps are separated by ';':
//   click <window>/<button>   clicks the visible button of that name in the
//                             top-level window of that object name
//   close <window>            closes that top-level window
//   answer Yes|No             presses that button of the open message box
//   select <window>/<box> <i> makes item i (from 0) the current one of that
//                             combo box, as a buyer picking it does
//   type <window>/<field> <text>
//                             types the text into that line edit, key by key
//   wait <window>[/<widget>]  waits until that window (or widget in it) is
//                             visible; a label must show a picture
//   wait <window>/<field> <text>
//                             waits until that line edit holds the text
//   sleep <ms>                does nothing for that long
//   read <window>/<widget>    once it is visible, reports what a screen
//                             reader reads of it: "read <window>/<widget>:
//                             <accessible name> | <text>", the text being a
//                             line edit's, or the texts of a table's current
//                             row joined by " / "
//
// With PLANTRIX_DRIVER_CLOCK set, each report ends with " at <ms>", the
// monotonic clock (CLOCK_MONOTONIC) in milliseconds, so that a bench can put
// the program's steps beside what a server saw; PLANTRIX_DRIVER_TICK_MS makes
// the steps' polling finer than its 50 ms. PLANTRIX_DRIVER_CA names a CA
// certificate to trust besides the system's, for a shop of the bench's own;
// PLANTRIX_DRIVER_STEP_TIMEOUT_MS gives a step longer than 15 s.
//
// A modal box that opens while no "answer" step is due is unexpected: the
// driver names it ("driver: unexpected modal box …"), closes it and stops.

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGenericPlugin>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTableWidget>
#include <QTimer>

#include <chrono>
#include <cstdio>

namespace {

constexpr int kTickMs = 50;
// Pause after each step so the program has handled it before the next one.
constexpr int kSettleMs = 300;
// Generous: on a loaded machine a step may wait long for the program; only
// a fault reaches this. The test that starts the driver waits longer still.
constexpr int kStepTimeoutMs = 45000;

const bool kClock = qEnvironmentVariableIsSet("PLANTRIX_DRIVER_CLOCK");

void report(const QString &line)
{
    if (kClock) {
        const double at = std::chrono::duration<double, std::milli>(
            std::chrono::steady_clock::now().time_since_epoch())
                              .count();
        std::fprintf(stderr, "driver: %s at %.1f\n", line.toUtf8().constData(), at);
    } else {
        std::fprintf(stderr, "driver: %s\n", line.toUtf8().constData());
    }
    std::fflush(stderr);
}

QWidget *topLevel(const QString &name)
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == name && widget->isVisible())
            return widget;
    }
    return nullptr;
}

// The visible widget of that type and name in the top-level window named
// before the slash.
template<typename Widget> Widget *child(const QString &path)
{
    QWidget *window = topLevel(path.section(QLatin1Char('/'), 0, 0));
    if (!window)
        return nullptr;
    for (Widget *widget : window->findChildren<Widget *>(path.section(QLatin1Char('/'), 1))) {
        if (widget->isVisible())
            return widget;
    }
    return nullptr;
}

class Driver : public QObject
{
public:
    explicit Driver(const QStringList &steps)
        : steps(steps)
    {
        connect(&ticker, &QTimer::timeout, this, &Driver::tick);
        const int tickMs = qEnvironmentVariableIntValue("PLANTRIX_DRIVER_TICK_MS");
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.start(tickMs > 0 ? tickMs : kTickMs);
        sinceStep.start();
    }

private:
    void tick()
    {
        QWidget *modal = QApplication::activeModalWidget();
        const bool answerDue
            = next < steps.size() && steps.at(next).startsWith(QLatin1String("answer "));
        if (modal && !answerDue) {
            const auto *box = qobject_cast<QMessageBox *>(modal);
            report(QStringLiteral("unexpected modal box %1 \"%2\": %3")
                       .arg(QLatin1String(modal->metaObject()->className()), modal->windowTitle(),
                           box ? box->text() : QString()));
            modal->close();
            ticker.stop();
            return;
        }
        if (next >= steps.size() || (next > 0 && sinceStep.elapsed() < kSettleMs))
            return;

        const QString step = steps.at(next);
        if (step.startsWith(QLatin1String("sleep "))) {
            if (sinceStep.elapsed() < step.section(QLatin1Char(' '), 1).toInt())
                return;
        } else if (step.startsWith(QLatin1String("read "))) {
            QWidget *widget = child<QWidget>(step.section(QLatin1Char(' '), 1));
            if (!widget) {
                if (sinceStep.elapsed() > kStepTimeoutMs) {
                    report(QStringLiteral("step timed out: ") + step);
                    ticker.stop();
                }
                return;
            }
            report(step + QStringLiteral(": ") + widget->accessibleName() + QStringLiteral(" | ")
                + textOf(widget));
            ++next;
            sinceStep.restart();
            if (next == steps.size())
                report(QStringLiteral("done"));
            return;
        } else if (!run(step, modal)) {
            const int timeoutMs = qEnvironmentVariableIntValue("PLANTRIX_DRIVER_STEP_TIMEOUT_MS");
            if (sinceStep.elapsed() > (timeoutMs > 0 ? timeoutMs : kStepTimeoutMs)) {
                report(QStringLiteral("step timed out: ") + step);
                ticker.stop();
            }
            return;
        }
        report(step);
        ++next;
        sinceStep.restart();
        // Said at once: the last step may well end the program.
        if (next == steps.size())
            report(QStringLiteral("done"));
    }

    static QString textOf(QWidget *widget)
    {
        if (const auto *field = qobject_cast<QLineEdit *>(widget))
            return field->text();
        const auto *table = qobject_cast<QTableWidget *>(widget);
        if (!table || table->currentRow() < 0)
            return QString();
        QStringList cells;
        for (int column = 0; column < table->columnCount(); ++column) {
            // A cell holding widgets (buttons) has no text of its own.
            if (const QTableWidgetItem *item = table->item(table->currentRow(), column))
                cells.append(item->text());
        }
        return cells.join(QStringLiteral(" / "));
    }

    // Starts `step` when what it acts on is there. Every action is queued:
    // it may open a modal box, whose event loop must not run inside tick().
    static bool run(const QString &step, QWidget *modal)
    {
        const QString verb = step.section(QLatin1Char(' '), 0, 0);
        const QString target = step.section(QLatin1Char(' '), 1);
        if (verb == QLatin1String("click")) {
            QWidget *window = topLevel(target.section(QLatin1Char('/'), 0, 0));
            if (!window)
                return false;
            const QString name = target.section(QLatin1Char('/'), 1);
            for (QPushButton *button : window->findChildren<QPushButton *>(name)) {
                if (button->isVisible()) {
                    QMetaObject::invokeMethod(button, &QPushButton::click, Qt::QueuedConnection);
                    return true;
                }
            }
            return false;
        }
        if (verb == QLatin1String("close")) {
            QWidget *window = topLevel(target);
            if (!window)
                return false;
            QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
            return true;
        }
        if (verb == QLatin1String("answer")) {
            auto *box = qobject_cast<QMessageBox *>(modal);
            if (!box)
                return false;
            QAbstractButton *button
                = box->button(target == QLatin1String("Yes") ? QMessageBox::Yes : QMessageBox::No);
            if (!button)
                return false;
            QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
            return true;
        }
        if (verb == QLatin1String("select")) {
            auto *box = child<QComboBox>(target.section(QLatin1Char(' '), 0, 0));
            const int index = target.section(QLatin1Char(' '), 1).toInt();
            if (!box || !box->isEnabled() || index >= box->count())
                return false;
            QMetaObject::invokeMethod(
                box,
                [box, index] {
                    box->setCurrentIndex(index);
                    emit box->activated(index);
                },
                Qt::QueuedConnection);
            return true;
        }
        if (verb == QLatin1String("type")) {
            auto *field = child<QLineEdit>(target.section(QLatin1Char(' '), 0, 0));
            if (!field || !field->isEnabled())
                return false;
            const QString text = target.section(QLatin1Char(' '), 1);
            QMetaObject::invokeMethod(
                field,
                [field, text] {
                    for (const QChar c : text) {
                        const int key = c.isDigit() ? Qt::Key_0 + c.digitValue() : 0;
                        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
                        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
                        QApplication::sendEvent(field, &press);
                        QApplication::sendEvent(field, &release);
                    }
                },
                Qt::QueuedConnection);
            return true;
        }
        if (verb == QLatin1String("wait")) {
            if (!target.contains(QLatin1Char('/')))
                return topLevel(target) != nullptr;
            QWidget *widget = child<QWidget>(target.section(QLatin1Char(' '), 0, 0));
            if (!widget || !widget->isVisible())
                return false;
            if (target.contains(QLatin1Char(' ')))
                return textOf(widget) == target.section(QLatin1Char(' '), 1);
            const auto *label = qobject_cast<QLabel *>(widget);
            return !label || !label->pixmap(Qt::ReturnByValue).isNull();
        }
        report(QStringLiteral("unknown step: ") + step);
        return false;
    }

    QStringList steps;
    int next = 0;
    QTimer ticker;
    QElapsedTimer sinceStep;
};

} // namespace

class DriverPlugin : public QGenericPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "driver.json")

public:
    QObject *create(const QString &key, const QString &) override
    {
        if (key.compare(QLatin1String("plantrixdriver"), Qt::CaseInsensitive) != 0)
            return nullptr;
        const QString ca = qEnvironmentVariable("PLANTRIX_DRIVER_CA");
        if (!ca.isEmpty()) {
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            tls.setCaCertificates(tls.caCertificates() + QSslCertificate::fromPath(ca));
            QSslConfiguration::setDefaultConfiguration(tls);
        }
        const QStringList steps = qEnvironmentVariable("PLANTRIX_DRIVER_STEPS")
                                      .split(QLatin1Char(';'), Qt::SkipEmptyParts);
        return new Driver(steps);
    }
};

#include "driver.moc"
