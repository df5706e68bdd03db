#include "app/startup.h"

#include "app/qtcompat.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QSslSocket>
#include <QStandardPaths>

namespace {

const QString kFontFamily = QStringLiteral("Microsoft YaHei");
constexpr int kFontPointSize = 10;
const QString kShortcutName = QStringLiteral("/vorlane360.lnk");

} // namespace

// Q_INIT_RESOURCE must be used outside a namespace.
static void initImageResources()
{
    Q_INIT_RESOURCE(images);
}

namespace Startup {

void enableHighDpiScaling()
{
    // Without this the fixed pixel sizes of the windows stay put while their
    // point-size fonts grow with the screen's DPI, and texts get cut off.
    // PassThrough keeps 125 % and 150 % at exactly 1.25 and 1.5 instead of
    // rounding them to 1 and 2.
    QtCompat::enableHighDpiScaling();
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}

void installApplicationFont(QApplication &app)
{
    const QStringList installed = QtCompat::installedFontFamilies();
    if (!installed.contains(kFontFamily, Qt::CaseInsensitive)) {
        QFont::insertSubstitutions(kFontFamily,
            {QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
                QStringLiteral("Source Han Sans SC"), QStringLiteral("WenQuanYi Zen Hei"),
                QStringLiteral("Droid Sans Fallback")});
    }
    QFont font(kFontFamily);
    font.setPointSize(kFontPointSize);
    app.setFont(font);
}

void logTlsSupport()
{
    qDebug().noquote() << QSslSocket::sslLibraryBuildVersionString();
    qDebug().noquote() << "OpenSSL支持情况:" << QSslSocket::supportsSsl();
}

void ensureDesktopShortcut()
{
    const QStringList desktops = QStandardPaths::standardLocations(QStandardPaths::DesktopLocation);
    if (desktops.isEmpty())
        return;

    const QString executable = QCoreApplication::applicationFilePath();
    // Spelt as support tooling matches it, though it looks like a typo.
    qDebug().noquote().nospace() << "cureent-path " << executable;

    const QString shortcut = desktops.first() + kShortcutName;
    // Anything at that path counts, a dangling link included: the shortcut is
    // made once and never touched again.
#ifdef Q_OS_WIN
    // A shell link is an ordinary file, which exists() sees. isSymLink() must
    // not be asked here: on Windows Qt answers it from the name alone, true
    // for every path ending in ".lnk", so no shortcut would ever be made.
    const bool present = QFile::exists(shortcut);
#else
    const bool present = QFile::exists(shortcut) || QFileInfo(shortcut).isSymLink();
#endif
    if (present) {
        qDebug().noquote() << "快捷键图标已创建";
        return;
    }
    QFile(executable).link(shortcut);
}

void registerImages()
{
    initImageResources();
}

} // namespace Startup
