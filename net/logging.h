#pragma once

#include <QLoggingCategory>

// Diagnostics of the shop conversation beyond the fixed lines that support
// tooling matches ("异常Url:", "Invalid JSON document."): failed requests,
// refused settings, answers acted on differently than they ask. Warnings
// are failures; debug lines say what was decided. QT_LOGGING_RULES turns
// them on and off, e.g. "plantrix.net.debug=false".
inline const QLoggingCategory &lcNet()
{
    static const QLoggingCategory category("plantrix.net");
    return category;
}
