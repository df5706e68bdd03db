#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <functional>

// The one way tests answer the modal boxes the program opens with exec().
// While it lives it watches every window that is shown: a modal box gets
// the answer the test armed for it, from inside the box's own event loop. A
// modal box nobody armed an answer for fails the running test at once,
// naming it, and is closed, so the test goes on instead of waiting in the
// box's loop until the runner gives up.
//
//   ModalBoxes boxes;
//   boxes.answerNext(QMessageBox::Yes);          // the closing offer: 确定
//   boxes.acceptWarnings();                      // every OK box: OK, noted
//   ... window->close() ...
//   QCOMPARE(boxes.warnings, QStringList {"网络错误|下单失败：…"});
//
// A box is named "title|text" (the class name for a modal that is not a
// message box).
class ModalBoxes : public QObject
{
public:
    // Runs on the box from inside its event loop; it must end the box (or
    // leave that to another answer armed for a box it opens in turn).
    using Action = std::function<void(QMessageBox *)>;

    ModalBoxes() { qApp->installEventFilter(this); }
    ~ModalBoxes() override { qApp->removeEventFilter(this); }

    ModalBoxes(const ModalBoxes &) = delete;
    ModalBoxes &operator=(const ModalBoxes &) = delete;

    // The next box that opens is answered by pressing `button`. A box
    // without that button is unexpected.
    void answerNext(QMessageBox::StandardButton button) { mAnswers.append(Answer {button, {}}); }
    // The next box that opens is handed to `action`.
    void answerNext(Action action)
    {
        mAnswers.append(Answer {QMessageBox::NoButton, std::move(action)});
    }
    // From now on every box with an OK button (the warning boxes) is
    // answered OK and noted in `warnings`; with `only` given, only boxes of
    // those names, any other is unexpected.
    void acceptWarnings(const QStringList &only = QStringList())
    {
        mAcceptWarnings = true;
        mAcceptedNames = only;
    }

    // Answers armed and not used yet.
    int armed() const { return mAnswers.size(); }
    // Name of each box that opened.
    QStringList seen;
    // Name of each warning box acceptWarnings answered.
    QStringList warnings;
    // Text format of each message box that opened, in order.
    QList<Qt::TextFormat> textFormats;
    // Name of each box nobody expected; waits stop early on one.
    QStringList unexpected;

    static QString nameOf(QWidget *modal)
    {
        if (auto *box = qobject_cast<QMessageBox *>(modal))
            return box->windowTitle() + QLatin1Char('|') + box->text();
        return QString::fromLatin1(modal->metaObject()->className());
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto *widget = static_cast<QWidget *>(watched);
            if (widget->isWindow() && widget->isModal())
                opened(widget);
        }
        return false;
    }

private:
    struct Answer
    {
        QMessageBox::StandardButton button;
        Action action;
    };

    void opened(QWidget *modal)
    {
        const QString name = nameOf(modal);
        seen.append(name);
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (box)
            textFormats.append(box->textFormat());

        std::function<void()> answer;
        if (box && !mAnswers.isEmpty() && mAnswers.first().action) {
            answer = [box, action = mAnswers.takeFirst().action] { action(box); };
        } else if (box && !mAnswers.isEmpty() && box->button(mAnswers.first().button)) {
            answer = [box, button = mAnswers.takeFirst().button] { box->button(button)->click(); };
        } else if (box && mAcceptWarnings && box->button(QMessageBox::Ok)
            && (mAcceptedNames.isEmpty() || mAcceptedNames.contains(name))) {
            warnings.append(name);
            answer = [box] { box->button(QMessageBox::Ok)->click(); };
        } else {
            unexpected.append(name);
            QTest::qFail(
                qPrintable(QStringLiteral("unexpected modal box: ") + name), __FILE__, __LINE__);
            answer = [modal] {
                if (auto *dialog = qobject_cast<QDialog *>(modal))
                    dialog->done(QDialog::Rejected);
                else
                    modal->close();
            };
        }
        // exec() starts the box's event loop after the box is shown: anything
        // that ends the box must wait for that loop, or it ends nothing.
        QTimer::singleShot(0, modal, answer);
    }

    QList<Answer> mAnswers;
    bool mAcceptWarnings = false;
    QStringList mAcceptedNames;
};

// Waits up to `timeoutMs` for `condition`, but stops at once, failing and
// naming the box, when a modal box nobody armed an answer for has opened.
#define QTRY_VERIFY_UNLESS_BOX(boxes, condition, timeoutMs)                                        \
    do {                                                                                           \
        QTRY_VERIFY_WITH_TIMEOUT((condition) || !(boxes).unexpected.isEmpty(), timeoutMs);         \
        QVERIFY2((boxes).unexpected.isEmpty(), qPrintable((boxes).unexpected.join(", ")));         \
    } while (false)
