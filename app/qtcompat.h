#pragma once

// The few calls whose spelling differs between Qt 5.15 and Qt 6. Everything
// else in the program is written against the API both versions share. The
// one other place that asks which Qt it is built with is net/singlewrite.cpp,
// which reaches into Qt 5's HTTP reply; keep it at that.

#include <QCoreApplication>
#include <QFontDatabase>
#include <QStringList>
#include <QtGlobal>

namespace QtCompat {

// Qt 6 always scales by the screen's device pixel ratio and picks @2x
// pictures; Qt 5.15 does both only when asked, before the application object
// exists.
inline void enableHighDpiScaling()
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
#endif
}

// Qt 6 made the font database's functions static and deprecated its
// constructor.
inline QStringList installedFontFamilies()
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    return QFontDatabase().families();
#else
    return QFontDatabase::families();
#endif
}

} // namespace QtCompat
