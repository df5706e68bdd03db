#pragma once

class QString;
class QWidget;

// Windows' screen readers (NVDA, Narrator, JAWS) read a Qt 5 program through
// UI Automation. There, what the buyer must hear at once is raised as a UI
// Automation notification, which they speak whatever has the focus; Qt 5
// offers no call for it. The function that raises one,
// UiaRaiseNotificationEvent, exists from Windows 10 version 1709 on and not
// before (nor under Wine), so it is looked up when first needed and never
// imported: the program starts everywhere.
namespace WindowsAnnouncer {

// Raises `text` as a notification of the window of `widget`. False where it
// cannot be raised (no such function, no window handle, or the call failed):
// the caller then announces it the way that works everywhere. Does nothing
// and returns false on other systems.
bool notify(QWidget *widget, const QString &text);

} // namespace WindowsAnnouncer
