#pragma once

class QAbstractButton;
class QWidget;

// Keys a buyer without a mouse expects from the windows' fields and buttons.
namespace Keyboard {

// Return or Enter in `source` presses `button`, whatever `source` holds (a
// half-typed number included: the button then says what is wrong with it).
// Other keys go on to `source` as before.
void pressOnEnter(QWidget *source, QAbstractButton *button);

// Return or Enter on a focused button presses it, as Space does. Outside a
// dialog Qt leaves Enter to the window, and these windows have no default
// button to take it.
void pressOnEnter(QAbstractButton *button);

} // namespace Keyboard
