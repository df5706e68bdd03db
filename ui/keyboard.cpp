#include "ui/keyboard.h"

#include <QAbstractButton>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>

namespace Keyboard {

namespace {

// Lives as a child of the widget it watches, and goes with it.
class EnterPresses : public QObject
{
public:
    EnterPresses(QWidget *source, QAbstractButton *button)
        : QObject(source)
        , mButton(button)
    { }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Keypad Enter carries KeypadModifier; Shift, Ctrl or Alt with it mean something else.
        const Qt::KeyboardModifiers other = key->modifiers() & ~Qt::KeypadModifier;
        if (!enter || other != Qt::NoModifier || !mButton)
            return QObject::eventFilter(watched, event);
        if (!key->isAutoRepeat() && mButton->isEnabled())
            mButton->click();
        return true;
    }

private:
    QPointer<QAbstractButton> mButton;
};

} // namespace

void pressOnEnter(QWidget *source, QAbstractButton *button)
{
    source->installEventFilter(new EnterPresses(source, button));
}

void pressOnEnter(QAbstractButton *button)
{
    pressOnEnter(button, button);
}

} // namespace Keyboard
