#pragma once

// The few calls whose spelling differs between Qt 5.15 and Qt 6. Everything
// else in the program is written against the API both versions share. Where
// it relies on something Qt does not promise (a private name, an undocumented
// object, a fault of one version), docs/qt-internals.md lists the place and
// what notices a change; add any new one there.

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
