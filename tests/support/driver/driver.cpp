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
//
// A modal box that opens while no "answer" step is due is unexpected: the
// driver names it ("driver: unexpected modal box …"), closes it and stops.

#include <QApplication>
#include <QElapsedTimer>
#include <QGenericPlugin>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

namespace {

constexpr int kTickMs = 50;
// Pause after each step so the program has handled it before the next one.
constexpr int kSettleMs = 300;
constexpr int kStepTimeoutMs = 15000;

void report(const QString &line)
{
    std::fprintf(stderr, "driver: %s\n", line.toUtf8().constData());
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

class Driver : public QObject
{
public:
    explicit Driver(const QStringList &steps)
        : steps(steps)
    {
        connect(&ticker, &QTimer::timeout, this, &Driver::tick);
        ticker.start(kTickMs);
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
        if (!run(step, modal)) {
            if (sinceStep.elapsed() > kStepTimeoutMs) {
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
        const QStringList steps = qEnvironmentVariable("PLANTRIX_DRIVER_STEPS")
                                      .split(QLatin1Char(';'), Qt::SkipEmptyParts);
        return new Driver(steps);
    }
};

#include "driver.moc"
