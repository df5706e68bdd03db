#include "ui/accessibility.h"

#include "ui/windowsannouncer.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <QWindow>

namespace Accessibility {

namespace {

// What the factory below makes of a widget, kept on the widget itself.
const char *const kKindProperty = "plantrixAccessibleKind";
// A choice button's group, by its accessible id.
const char *const kGroupProperty = "plantrixChoiceGroup";

enum class Kind { Panel = 1, Choice = 2, Notice = 3 };

// A window's announcements appear in this child, invisible on screen.
const char *const kNoticeName = "plantrixNotice";

QString withoutMnemonic(const QString &text)
{
    QString plain;
    plain.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        plain += text.at(i);
    }
    return plain;
}

// The group of choice buttons, an object of the accessibility tree alone:
// on screen the buttons sit in their container's layout with everything else.
class ChoiceGroup : public QAccessibleInterface
{
public:
    ChoiceGroup(QWidget *container, const QString &name, const QList<QAbstractButton *> &buttons)
        : mContainer(container)
        , mName(name)
    {
        for (QAbstractButton *button : buttons)
            mButtons << button;
    }

    bool isValid() const override { return mContainer; }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override
    {
        return mContainer ? mContainer->window()->windowHandle() : nullptr;
    }

    QAccessibleInterface *parent() const override
    {
        return QAccessible::queryAccessibleInterface(mContainer.data());
    }
    int childCount() const override { return mButtons.size(); }
    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= mButtons.size() || !mButtons.at(index))
            return nullptr;
        return QAccessible::queryAccessibleInterface(mButtons.at(index).data());
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        for (int i = 0; i < mButtons.size(); ++i) {
            if (child && child->object() && child->object() == mButtons.at(i))
                return i;
        }
        return -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        for (int i = 0; i < mButtons.size(); ++i) {
            QAccessibleInterface *button = child(i);
            if (button && button->rect().contains(x, y))
                return button;
        }
        return nullptr;
    }

    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name ? mName : QString();
    }
    void setText(QAccessible::Text, const QString &) override { }
    QRect rect() const override
    {
        QRect area;
        for (int i = 0; i < mButtons.size(); ++i) {
            if (QAccessibleInterface *button = child(i))
                area |= button->rect();
        }
        return area;
    }
    QAccessible::Role role() const override { return QAccessible::Grouping; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.invisible = !mContainer || !mContainer->isVisible();
        return state;
    }

    bool holds(const QObject *object) const
    {
        for (const QPointer<QAbstractButton> &button : mButtons) {
            if (button == object)
                return true;
        }
        return false;
    }

private:
    QPointer<QWidget> mContainer;
    QString mName;
    QList<QPointer<QAbstractButton>> mButtons;
};

ChoiceGroup *groupOf(const QObject *object)
{
    const QVariant id = object ? object->property(kGroupProperty) : QVariant();
    if (!id.isValid())
        return nullptr;
    auto *group = dynamic_cast<ChoiceGroup *>(QAccessible::accessibleInterface(id.toUInt()));
    return group && group->holds(object) ? group : nullptr;
}

// A region with a name of its own; its choice buttons are presented
// inside their group rather than beside the other controls.
class PanelAccessible : public QAccessibleWidget
{
public:
    explicit PanelAccessible(QWidget *panel)
        : QAccessibleWidget(panel, QAccessible::Grouping)
    { }

    int childCount() const override { return children().size(); }
    QAccessibleInterface *child(int index) const override
    {
        const QList<QAccessibleInterface *> all = children();
        return index >= 0 && index < all.size() ? all.at(index) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return children().indexOf(const_cast<QAccessibleInterface *>(child));
    }

private:
    QList<QAccessibleInterface *> children() const
    {
        QList<QAccessibleInterface *> all;
        const int count = QAccessibleWidget::childCount();
        for (int i = 0; i < count; ++i) {
            QAccessibleInterface *child = QAccessibleWidget::child(i);
            if (!child)
                continue;
            QAccessibleInterface *group = groupOf(child->object());
            QAccessibleInterface *shown = group ? group : child;
            if (!all.contains(shown))
                all << shown;
        }
        return all;
    }
};

// A button that is one option of a choice, reported as a radio button
// whatever it looks like.
class ChoiceAccessible : public QAccessibleWidget
{
public:
    explicit ChoiceAccessible(QAbstractButton *button)
        : QAccessibleWidget(button, QAccessible::RadioButton)
    { }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return withoutMnemonic(button()->text());
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = button()->isChecked();
        return state;
    }
    QAccessibleInterface *parent() const override
    {
        if (ChoiceGroup *group = groupOf(object()))
            return group;
        return QAccessibleWidget::parent();
    }
    QStringList actionNames() const override
    {
        return QStringList {pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &action) override
    {
        if (action == pressAction())
            button()->click();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    QAbstractButton *button() const { return static_cast<QAbstractButton *>(widget()); }
};

QAccessibleInterface *factory(const QString &, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    const QVariant kind = object->property(kKindProperty);
    if (!kind.isValid())
        return nullptr;
    switch (Kind(kind.toInt())) {
    case Kind::Panel:
        return new PanelAccessible(static_cast<QWidget *>(object));
    case Kind::Choice:
        if (auto *button = qobject_cast<QAbstractButton *>(object))
            return new ChoiceAccessible(button);
        break;
    case Kind::Notice:
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Notification);
    }
    return nullptr;
}

// Gives `widget` the kind the factory makes it into. An interface made for
// it before (Qt makes one for the first event a widget sends while an
// assistive technology listens, e.g. when its text is set) is dropped, so
// that the next one asked for comes from the factory. When Qt makes and
// caches interfaces is not promised: docs/qt-internals.md.
void setKind(QWidget *widget, Kind kind)
{
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed)
    widget->setProperty(kKindProperty, int(kind));
    QAccessibleInterface *made = QAccessible::queryAccessibleInterface(widget);
    if (made && !dynamic_cast<PanelAccessible *>(made) && !dynamic_cast<ChoiceAccessible *>(made))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

// Left and Right on a choice button move as Up and Down do: the buttons
// stand one above the other, and a buyer tries either pair of arrows.
class SidewaysArrows : public QObject
{
public:
    explicit SidewaysArrows(QObject *parent)
        : QObject(parent)
    { }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() != Qt::Key_Left && key->key() != Qt::Key_Right)
            return false;
        QKeyEvent upright(QEvent::KeyPress, key->key() == Qt::Key_Left ? Qt::Key_Up : Qt::Key_Down,
            key->modifiers(), QString(), key->isAutoRepeat(), ushort(key->count()));
        QCoreApplication::sendEvent(watched, &upright);
        return true;
    }
};

class FocusFirst : public QObject
{
public:
    explicit FocusFirst(QLineEdit *edit)
        : QObject(edit)
        , mEdit(edit)
    { }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::FocusIn)
            return false;
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason != Qt::TabFocusReason && reason != Qt::BacktabFocusReason
            && reason != Qt::ShortcutFocusReason)
            return false;
        // The field selects its text on such a focus, and reports the
        // selection and the cursor at once, before Qt reports the focus.
        // It gets the focus plainly instead, and selects once the focus has
        // been reported.
        QFocusEvent plain(QEvent::FocusIn, Qt::OtherFocusReason);
        QCoreApplication::sendEvent(mEdit, &plain);
        QTimer::singleShot(0, mEdit, [edit = mEdit] {
            if (edit->hasFocus() && !edit->hasSelectedText())
                edit->selectAll();
        });
        return true;
    }

private:
    QLineEdit *mEdit;
};

} // namespace

void makePanel(QWidget *panel)
{
    setKind(panel, Kind::Panel);
}

void makeChoiceGroup(
    QWidget *container, const QString &name, const QList<QAbstractButton *> &buttons)
{
    auto *group = new ChoiceGroup(container, name, buttons);
    const QAccessible::Id id = QAccessible::registerAccessibleInterface(group);
    QObject::connect(container, &QObject::destroyed, container,
        [id] { QAccessible::deleteAccessibleInterface(id); });
    for (QAbstractButton *button : buttons) {
        button->setProperty(kGroupProperty, id);
        setKind(button, Kind::Choice);
        button->installEventFilter(new SidewaysArrows(button));
    }
    setKind(container, Kind::Panel);
}

void describe(QWidget *widget, const QString &description)
{
    if (widget->accessibleDescription() != description)
        widget->setAccessibleDescription(description);
#ifdef Q_OS_WIN
    // Qt's UI Automation gives the description as the full description
    // (NVDA reads it) and "What's This" as the help text (Narrator reads it).
    if (widget->whatsThis() != description)
        widget->setWhatsThis(description);
#endif
}

void announce(QWidget *widget, const QString &text)
{
    // Windows' readers do not speak a notification widget as it appears;
    // they speak UI Automation's notifications, where Windows has them.
    if (WindowsAnnouncer::notify(widget, text))
        return;
    QWidget *window = widget->window();
    auto *notice
        = window->findChild<QWidget *>(QLatin1String(kNoticeName), Qt::FindDirectChildrenOnly);
    if (!notice) {
        notice = new QWidget(window);
        notice->setObjectName(QLatin1String(kNoticeName));
        notice->setAttribute(Qt::WA_TransparentForMouseEvents);
        notice->setGeometry(0, 0, 1, 1);
        setKind(notice, Kind::Notice);
    }
    // A notification is read when it appears.
    notice->hide();
    notice->setAccessibleName(text);
    notice->show();
}

void reportFocusFirst(QLineEdit *edit)
{
    edit->installEventFilter(new FocusFirst(edit));
}

} // namespace Accessibility
