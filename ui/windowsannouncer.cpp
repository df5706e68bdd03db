#include "ui/windowsannouncer.h"

#include <QtGlobal>

#ifdef Q_OS_WIN

#include "ui/logging.h"

#include <QString>
#include <QWidget>
#include <QWindow>

#include <windows.h>
#include <oleauto.h>
#include <unknwn.h>

namespace WindowsAnnouncer {

namespace {

// From UIAutomationCoreApi.h. A notification of the "other" kind; of several
// raised in a row with the same activity, only the newest is spoken (a buyer
// going down the edition list hears where the list stopped).
constexpr int kNotificationKindOther = 4;
constexpr int kNotificationProcessingImportantMostRecent = 1;
const wchar_t *const kActivity = L"Plantrix.Announcement";

// The provider is the window's host provider: UI Automation completes it
// with what Qt's own provider says of that window.
using HostProviderFromHwnd = HRESULT(WINAPI *)(HWND, IUnknown **);
using RaiseNotificationEvent = HRESULT(WINAPI *)(IUnknown *, int, int, BSTR, BSTR);

struct Functions
{
    HostProviderFromHwnd hostProvider = nullptr;
    RaiseNotificationEvent raise = nullptr;
};

const Functions &functions()
{
    static const Functions found = [] {
        Functions f;
        // Qt has it loaded once a client has asked for the windows' elements;
        // otherwise from the system folder only, never from beside the program.
        HMODULE dll = GetModuleHandleW(L"UIAutomationCore.dll");
        if (!dll)
            dll = LoadLibraryExW(L"UIAutomationCore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (dll) {
            f.hostProvider = reinterpret_cast<HostProviderFromHwnd>(
                reinterpret_cast<void *>(GetProcAddress(dll, "UiaHostProviderFromHwnd")));
            f.raise = reinterpret_cast<RaiseNotificationEvent>(
                reinterpret_cast<void *>(GetProcAddress(dll, "UiaRaiseNotificationEvent")));
        }
        // ASCII only: the check reads this line through Wine's code page.
        if (!dll)
            qCDebug(lcUi)
                << "announcements: UIAutomationCore.dll not loaded; the notice widget speaks";
        else if (!f.raise || !f.hostProvider)
            qCDebug(lcUi) << "announcements: UiaRaiseNotificationEvent not in UIAutomationCore.dll"
                             " (before Windows 10 1709, or Wine); the notice widget speaks";
        else
            qCDebug(lcUi) << "announcements: raised as UI Automation notifications";
        return f;
    }();
    return found;
}

} // namespace

bool notify(QWidget *widget, const QString &text)
{
    const Functions &f = functions();
    QWindow *window = widget ? widget->window()->windowHandle() : nullptr;
    if (!f.raise || !f.hostProvider || !window)
        return false;
    IUnknown *provider = nullptr;
    HRESULT result = f.hostProvider(reinterpret_cast<HWND>(window->winId()), &provider);
    if (FAILED(result) || !provider) {
        qCDebug(lcUi) << "announcements: no host provider for the window (" << Qt::hex
                      << ulong(result) << "); the notice widget speaks";
        return false;
    }
    BSTR display
        = SysAllocStringLen(reinterpret_cast<const OLECHAR *>(text.utf16()), UINT(text.size()));
    BSTR activity = SysAllocString(kActivity);
    result = f.raise(provider, kNotificationKindOther, kNotificationProcessingImportantMostRecent,
        display, activity);
    SysFreeString(activity);
    SysFreeString(display);
    provider->Release();
    if (FAILED(result)) {
        qCDebug(lcUi) << "announcements: UiaRaiseNotificationEvent failed (" << Qt::hex
                      << ulong(result) << "); the notice widget speaks";
        return false;
    }
    return true;
}

} // namespace WindowsAnnouncer

#else

namespace WindowsAnnouncer {

bool notify(QWidget *, const QString &)
{
    return false;
}

} // namespace WindowsAnnouncer

#endif
