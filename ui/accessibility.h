#pragma once

#include <QList>
#include <QString>

class QAbstractButton;
class QLineEdit;
class QWidget;

// What a screen reader needs from the windows beyond names: roles that Qt
// does not give a widget by itself, and the events a screen reader speaks.
// Orca, for one, reads an object's description when it gets the focus, and
// speaks a change of the focused object's description; Qt 5 has no way to
// have a sentence spoken, so that is the way a window tells what happened.
namespace Accessibility {

// `panel` is a region of its own: a screen reader says its name when the
// focus enters it. A plain widget counts as layout and is passed over.
void makePanel(QWidget *panel);

// `buttons`, children of `container`, are one choice: radio buttons in a
// group named `name` for assistive technology, whatever they look like.
// The group's own children are the buttons alone, so a screen reader counts
// "1 of 2". Left and Right move between them as Up and Down do.
void makeChoiceGroup(
    QWidget *container, const QString &name, const QList<QAbstractButton *> &buttons);

// Sets the accessible description of `widget`. A screen reader speaks a new
// description of the focused object, so an unchanged one is not set again.
// On Windows it is the help text as well, which Narrator reads
// (docs/windows-screen-readers.md).
void describe(QWidget *widget, const QString &description);

// Has a screen reader say `text` now, whatever has the focus: a notification
// in the window of `widget` appears with that text. Orca reads it at once,
// after the word for a notification. On Windows, where UI Automation has
// notifications, one is raised instead (ui/windowsannouncer.h).
void announce(QWidget *widget, const QString &text);

// A line edit reports the focus before anything else when it gets it. Qt
// reports the cursor and the selection first when the field is entered by
// Tab, and a screen reader that takes the cursor move as the focus change
// never says the field's label.
void reportFocusFirst(QLineEdit *edit);

} // namespace Accessibility
