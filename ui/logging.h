#pragma once

#include <QLoggingCategory>

// Diagnostics of the windows beyond the fixed lines that support tooling
// matches ("widgetName:", "QMessageBox closed by the close button!"): boxes
// dropped, pictures and addresses refused. Warnings are failures; debug lines
// say what was decided. QT_LOGGING_RULES turns them on and off, e.g.
// "plantrix.ui.debug=false".
inline const QLoggingCategory &lcUi()
{
    static const QLoggingCategory category("plantrix.ui");
    return category;
}
