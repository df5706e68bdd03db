// What a Windows screen reader sees of the storefront's windows through UI
// Automation, read beside tavimo.exe under Wine by the windows-exe check
// (driven by uia-purchase.py). Never shipped.
//
// It uses UIA's flat node API alone (UiaNodeFromHandle, UiaNavigate,
// UiaGetPropertyValue, UiaGetUpdatedCache, UiaAddEvent): that is what
// Wine 8.0's uiautomationcore implements, while its IUIAutomation class,
// UiaNodeFromFocus and UiaGetRootNode are stubs. Every function is looked up
// at run time, so that one Wine lacks is reported by name instead of the
// client failing to start. The tree is read from the windows' handles;
// what has the keyboard is read from each element's HasKeyboardFocus, as a
// screen reader asks after it missed an event.
//
// A call that does not come back is reported, not waited for: Wine 8.0
// can block for good in UiaNavigate on a provider that asks for COM
// threading, as Qt's do. The tree is read on a thread of its own; after
// kCallTimeout the client prints which call it is in, and from then on reads
// each window's own element only.
//
// Commands, one a line on stdin:
//   tree <label>   every element of the program's visible top-level windows,
//                  from each window's element by UiaNavigate
//   windows <label>  the element of every visible window of the program,
//                  child windows too, each from its own handle; an
//                  avoided window is named, not asked, and its children read
//   layout <label> every visible window of the program by its handle and
//                  place alone, no element asked for
//   avoid <hwnd>   never ask that window's element again
//   probe          which functions uiautomationcore.dll exports
//   quit
// Answers and events go to stdout, one JSON object a line, in UTF-8.
//
// usage: uia-client.exe [window class prefix, default "Qt5"]

#include <windows.h>
#include <oleauto.h>
#include <objbase.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The parts of UIAutomationCoreApi.h the client needs; MinGW's header has
// only the provider side.
DECLARE_HANDLE(Node);
DECLARE_HANDLE(EventHandle);

enum ConditionType { ConditionType_True = 0 };
struct Condition
{
    int type;
};
struct CacheRequest
{
    Condition *viewCondition;
    int scope; // TreeScope
    int *properties;
    int propertyCount;
    int *patterns;
    int patternCount;
    int elementMode; // AutomationElementMode
};
struct EventArgs
{
    int type; // EventArgsType
    int eventId;
};
struct PropertyChangedEventArgs
{
    int type;
    int eventId;
    int propertyId;
    VARIANT oldValue;
    VARIANT newValue;
};
struct NotificationEventArgs
{
    int type;
    int eventId;
    int kind;
    int processing;
    BSTR displayString;
    BSTR activityId;
};

enum {
    TreeScope_Element = 1,
    TreeScope_Subtree = 7,
    NavigateDirection_NextSibling = 1,
    NavigateDirection_FirstChild = 3,
    AutomationElementMode_Full = 1,
    NormalizeState_None = 0,
    EventArgsType_PropertyChanged = 1,
    EventArgsType_Notification = 7,
};

typedef void WINAPI EventCallback(EventArgs *, SAFEARRAY *, BSTR);
using NodeFromHandleFn = HRESULT(WINAPI *)(HWND, Node *);
using NodeReleaseFn = BOOL(WINAPI *)(Node);
using GetPropertyValueFn = HRESULT(WINAPI *)(Node, int, VARIANT *);
using NavigateFn = HRESULT(WINAPI *)(Node, int, Condition *, CacheRequest *, SAFEARRAY **, BSTR *);
using GetUpdatedCacheFn
    = HRESULT(WINAPI *)(Node, CacheRequest *, int, Condition *, SAFEARRAY **, BSTR *);
using NodeFromVariantFn = HRESULT(WINAPI *)(VARIANT *, Node *);
using AddEventFn
    = HRESULT(WINAPI *)(Node, int, EventCallback *, int, int *, int, CacheRequest *, EventHandle *);
using GetReservedNotSupportedValueFn = HRESULT(WINAPI *)(IUnknown **);

struct Api
{
    HMODULE dll = nullptr;
    NodeFromHandleFn nodeFromHandle = nullptr;
    NodeReleaseFn nodeRelease = nullptr;
    GetPropertyValueFn getPropertyValue = nullptr;
    NavigateFn navigate = nullptr;
    GetUpdatedCacheFn getUpdatedCache = nullptr;
    NodeFromVariantFn nodeFromVariant = nullptr;
    AddEventFn addEvent = nullptr;
    GetReservedNotSupportedValueFn notSupportedValue = nullptr;
};
Api api;
IUnknown *notSupported = nullptr;

std::mutex outputLock;

// UTF-8 of a UTF-16 string.
std::string utf8(const wchar_t *text, int length = -1)
{
    if (!text)
        return std::string();
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size_t(size) : 0, '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, length, &out[0], size, nullptr, nullptr);
    if (length < 0 && !out.empty())
        out.pop_back(); // the terminating zero
    return out;
}

std::string quoted(const std::string &text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

std::string hex(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(hr));
    return text;
}

// The tree being read; a reading given up on says nothing more.
std::atomic<int> generation {0};
// A reader's generation; -1 on every other thread, which always prints.
thread_local int myGeneration = -1;

void emit(const std::string &line)
{
    std::lock_guard<std::mutex> lock(outputLock);
    if (myGeneration >= 0 && myGeneration != generation)
        return;
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The UIA call the tree's reader is in, for the report when it is stuck.
std::mutex callLock;
std::string currentCall;
std::chrono::steady_clock::time_point callStarted;
void entering(const std::string &call)
{
    std::lock_guard<std::mutex> lock(callLock);
    currentCall = call;
    callStarted = std::chrono::steady_clock::now();
}
std::string stuckCall; // set once a call did not come back
const auto kCallTimeout = std::chrono::seconds(20);

// A property's value as JSON: a string, a number, true/false, null when the
// element gives none, "notsupported" for UIA's reserved value, or
// {"error": "0x…"} when the call failed (what a row cites).
std::string json(const VARIANT &value)
{
    switch (value.vt) {
    case VT_EMPTY:
        return "null";
    case VT_BSTR:
        return quoted(utf8(value.bstrVal, int(SysStringLen(value.bstrVal))));
    case VT_BOOL:
        return value.boolVal ? "true" : "false";
    case VT_I4:
        return std::to_string(value.lVal);
    case VT_R8: {
        char text[32];
        std::snprintf(text, sizeof text, "%g", value.dblVal);
        return text;
    }
    case VT_UNKNOWN:
        if (notSupported && value.punkVal == notSupported)
            return "\"notsupported\"";
        return "\"unknown\"";
    default:
        return "{\"vt\": " + std::to_string(value.vt) + "}";
    }
}

struct Property
{
    const char *key;
    int id;
};
// What a screen reader reads of an element: name, type, help text and full
// description, state, and where it stands in its set.
const Property kProperties[] = {
    {"name", 30005},
    {"type", 30003},
    {"help", 30013},
    {"description", 30159},
    {"enabled", 30010},
    {"focus", 30008},
    {"focusable", 30009},
    {"toggle", 30086},
    {"selected", 30079},
    {"positionInSet", 30152},
    {"sizeOfSet", 30153},
    {"value", 30045},
    {"automationId", 30011},
    {"className", 30012},
};

std::string properties(Node node)
{
    std::string out;
    for (const Property &property : kProperties) {
        VARIANT value;
        VariantInit(&value);
        entering(std::string("UiaGetPropertyValue(") + property.key + ")");
        const HRESULT hr = api.getPropertyValue(node, property.id, &value);
        out += ", " + quoted(property.key) + ": ";
        out += FAILED(hr) ? "{\"error\": " + quoted(hex(hr)) + "}" : json(value);
        VariantClear(&value);
    }
    return out;
}

// The node in the first row of what UiaNavigate returned.
Node firstNode(SAFEARRAY *data)
{
    if (!data)
        return nullptr;
    LONG index[2] = {0, 0};
    VARIANT value;
    VariantInit(&value);
    Node node = nullptr;
    if (SUCCEEDED(SafeArrayGetElement(data, index, &value)))
        api.nodeFromVariant(&value, &node);
    VariantClear(&value);
    return node;
}

// Navigation in the raw view: every element, as a screen reader walks it.
Node navigate(Node from, int direction, std::string &error)
{
    Condition all {ConditionType_True};
    CacheRequest request {
        &all, TreeScope_Element, nullptr, 0, nullptr, 0, AutomationElementMode_Full};
    SAFEARRAY *data = nullptr;
    BSTR structure = nullptr;
    entering(direction == NavigateDirection_FirstChild
            ? "UiaNavigate(NavigateDirection_FirstChild)"
            : "UiaNavigate(NavigateDirection_NextSibling)");
    const HRESULT hr = api.navigate(from, direction, &all, &request, &data, &structure);
    if (FAILED(hr))
        error = hex(hr);
    Node node = SUCCEEDED(hr) ? firstNode(data) : nullptr;
    if (data)
        SafeArrayDestroy(data);
    SysFreeString(structure);
    return node;
}

const int kMaxDepth = 16;
const int kMaxElements = 2000;

void dump(Node node, const std::string &window, int depth, int &count)
{
    if (++count > kMaxElements)
        return;
    emit("{\"window\": " + quoted(window) + ", \"depth\": " + std::to_string(depth)
        + properties(node) + "}");
    if (depth >= kMaxDepth)
        return;
    std::string stuck;
    {
        std::lock_guard<std::mutex> guard(callLock);
        stuck = stuckCall;
    }
    if (!stuck.empty()) {
        emit("{\"window\": " + quoted(window) + ", \"stuck\": " + quoted(stuck)
            + ", \"seconds\": " + std::to_string(kCallTimeout.count()) + "}");
        return;
    }
    std::string error;
    Node child = navigate(node, NavigateDirection_FirstChild, error);
    if (!error.empty())
        emit("{\"window\": " + quoted(window) + ", \"depth\": " + std::to_string(depth + 1)
            + ", \"navigateError\": " + quoted(error) + "}");
    while (child) {
        dump(child, window, depth + 1, count);
        Node next = navigate(child, NavigateDirection_NextSibling, error);
        api.nodeRelease(child);
        child = next;
    }
}

std::wstring windowClassPrefix = L"Qt5";

BOOL CALLBACK collect(HWND hwnd, LPARAM windows)
{
    wchar_t className[256] = {0};
    GetClassNameW(hwnd, className, 256);
    if (IsWindowVisible(hwnd)
        && std::wcsncmp(className, windowClassPrefix.c_str(), windowClassPrefix.size()) == 0)
        reinterpret_cast<std::vector<HWND> *>(windows)->push_back(hwnd);
    return TRUE;
}

std::vector<HWND> programWindows()
{
    std::vector<HWND> windows;
    EnumWindows(collect, reinterpret_cast<LPARAM>(&windows));
    return windows;
}

std::string windowTitle(HWND hwnd)
{
    wchar_t title[512] = {0};
    GetWindowTextW(hwnd, title, 512);
    return utf8(title);
}

// The events this client listens for, by UIA event id.
struct EventName
{
    int id;
    const char *name;
};
const EventName kEvents[] = {
    {20005, "AutomationFocusChanged"},
    {20004, "AutomationPropertyChanged"},
    {20012, "SelectionItem_ElementSelected"},
    {20016, "Window_WindowOpened"},
    {20017, "Window_WindowClosed"},
    {20015, "Text_TextChanged"},
    {20014, "Text_TextSelectionChanged"},
    {20024, "LiveRegionChanged"},
    {20035, "Notification"},
    {20002, "StructureChanged"},
};

const char *eventName(int id)
{
    for (const EventName &event : kEvents) {
        if (event.id == id)
            return event.name;
    }
    return "other";
}

// Name and control type of the event's element, asked for in the event's
// cache request.
int eventProperties[] = {30005, 30003};

void WINAPI onEvent(EventArgs *args, SAFEARRAY *data, BSTR)
{
    std::string line = "{\"event\": " + quoted(eventName(args->eventId))
        + ", \"id\": " + std::to_string(args->eventId);
    if (args->type == EventArgsType_PropertyChanged) {
        auto *changed = reinterpret_cast<PropertyChangedEventArgs *>(args);
        line += ", \"property\": " + std::to_string(changed->propertyId)
            + ", \"newValue\": " + json(changed->newValue);
    } else if (args->type == EventArgsType_Notification) {
        auto *notice = reinterpret_cast<NotificationEventArgs *>(args);
        line += ", \"displayString\": " + quoted(utf8(notice->displayString));
    }
    if (data && SafeArrayGetDim(data) == 2) {
        const char *keys[] = {"name", "type"};
        for (LONG column = 1; column <= 2; ++column) {
            LONG index[2] = {column, 0};
            VARIANT value;
            VariantInit(&value);
            if (SUCCEEDED(SafeArrayGetElement(data, index, &value)))
                line += ", " + quoted(keys[column - 1]) + ": " + json(value);
            VariantClear(&value);
        }
    }
    emit(line + "}");
}

// Listens on each program window once, for every event above. True when
// the node was taken for that, to be kept alive while events may come.
std::vector<HWND> listenedTo;
bool listen(HWND hwnd, Node node)
{
    for (HWND seen : listenedTo) {
        if (seen == hwnd)
            return false;
    }
    listenedTo.push_back(hwnd);
    const std::string window = quoted(windowTitle(hwnd));
    if (!api.addEvent) {
        emit("{\"listen\": " + window + ", \"error\": \"UiaAddEvent is not exported\"}");
        return false;
    }
    static Condition all {ConditionType_True};
    static CacheRequest request {
        &all, TreeScope_Element, eventProperties, 2, nullptr, 0, AutomationElementMode_Full};
    for (const EventName &event : kEvents) {
        EventHandle handle = nullptr;
        int *changed = nullptr;
        int changedCount = 0;
        static int watched[] = {30005, 30045, 30086, 30079, 30159};
        if (event.id == 20004) {
            changed = watched;
            changedCount = int(sizeof watched / sizeof watched[0]);
        }
        entering(std::string("UiaAddEvent(") + event.name + ")");
        const HRESULT hr = api.addEvent(
            node, event.id, onEvent, TreeScope_Subtree, changed, changedCount, &request, &handle);
        emit("{\"listen\": " + window + ", \"event\": " + quoted(event.name)
            + ", \"result\": " + quoted(hex(hr)) + "}");
    }
    return true;
}

void readWindows()
{
    for (HWND hwnd : programWindows()) {
        const std::string title = windowTitle(hwnd);
        Node node = nullptr;
        entering("UiaNodeFromHandle");
        const HRESULT hr = api.nodeFromHandle(hwnd, &node);
        if (FAILED(hr) || !node) {
            emit(
                "{\"window\": " + quoted(title) + ", \"nodeFromHandle\": " + quoted(hex(hr)) + "}");
            continue;
        }
        // The same element through the cache, as a reader that asks for its
        // properties in one call does.
        Condition all {ConditionType_True};
        int cached[] = {30005, 30003};
        CacheRequest request {
            &all, TreeScope_Element, cached, 2, nullptr, 0, AutomationElementMode_Full};
        SAFEARRAY *data = nullptr;
        BSTR structure = nullptr;
        entering("UiaGetUpdatedCache");
        const HRESULT cacheResult
            = api.getUpdatedCache(node, &request, NormalizeState_None, nullptr, &data, &structure);
        std::string cachedName = "null";
        if (SUCCEEDED(cacheResult) && data) {
            // SafeArrayGetElement takes the rightmost dimension, the column,
            // first: this is column 1 (the name) of element 0.
            LONG index[2] = {1, 0};
            VARIANT value;
            VariantInit(&value);
            if (SUCCEEDED(SafeArrayGetElement(data, index, &value)))
                cachedName = json(value);
            VariantClear(&value);
        }
        if (data)
            SafeArrayDestroy(data);
        SysFreeString(structure);
        emit("{\"window\": " + quoted(title) + ", \"hwnd\": " + std::to_string(uintptr_t(hwnd))
            + ", \"getUpdatedCache\": " + quoted(hex(cacheResult))
            + ", \"cachedName\": " + cachedName + "}");
        const bool listening = listen(hwnd, node);
        int count = 0;
        dump(node, title, 0, count);
        // A node listened on stays alive while events may come.
        if (!listening)
            api.nodeRelease(node);
    }
}

// The windows the check has told the client never to ask. Qt's element for
// an item view names no window (its window() is null), so it has no host
// provider even where the view has a window of its own; Wine 8.0 then makes
// its node by asking Qt for its runtime id through COM while the program's
// GUI thread waits for Wine in SendMessage, and the program blocks for good.
std::vector<HWND> avoided;

bool isAvoided(HWND hwnd)
{
    for (HWND a : avoided) {
        if (a == hwnd)
            return true;
    }
    return false;
}

// Every visible window of the program, top-level and child, each read by
// its own handle and without navigation: a window's own element is made
// from its handle, which Wine 8.0 does without asking the program's GUI
// thread anything. With QT_USE_NATIVE_WINDOWS=1 every widget has a window
// of its own, so this reads every widget.
void readWindow(HWND hwnd, HWND parent, const std::string &top, int depth)
{
    if (!IsWindowVisible(hwnd))
        return;
    const std::string place = "{\"window\": " + quoted(top) + ", \"hwnd\": "
        + std::to_string(uintptr_t(hwnd)) + ", \"parentHwnd\": " + std::to_string(uintptr_t(parent))
        + ", \"depth\": " + std::to_string(depth);
    if (isAvoided(hwnd)) {
        emit(place + ", \"avoided\": true}");
        for (HWND child = GetWindow(hwnd, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
            readWindow(child, hwnd, top, depth + 1);
        return;
    }
    Node node = nullptr;
    entering("UiaNodeFromHandle");
    const HRESULT hr = api.nodeFromHandle(hwnd, &node);
    if (FAILED(hr) || !node) {
        emit(place + ", \"nodeFromHandle\": " + quoted(hex(hr)) + "}");
    } else {
        emit(place + properties(node) + "}");
        api.nodeRelease(node);
    }
    for (HWND child = GetWindow(hwnd, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        readWindow(child, hwnd, top, depth + 1);
}

void readByHandles()
{
    for (HWND hwnd : programWindows()) {
        // The window's own element, for the events listened for on it: kept
        // alive while they may come.
        Node node = nullptr;
        entering("UiaNodeFromHandle");
        if (SUCCEEDED(api.nodeFromHandle(hwnd, &node)) && node && !listen(hwnd, node))
            api.nodeRelease(node);
        readWindow(hwnd, nullptr, windowTitle(hwnd), 0);
    }
}

// Every visible window of the program by its handle and place alone, no
// element asked for: what the check chooses the windows to avoid from.
void listWindow(HWND hwnd, HWND parent, const std::string &top, int depth)
{
    if (!IsWindowVisible(hwnd))
        return;
    RECT rect {};
    GetWindowRect(hwnd, &rect);
    int children = 0;
    for (HWND child = GetWindow(hwnd, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        ++children;
    emit("{\"window\": " + quoted(top) + ", \"hwnd\": " + std::to_string(uintptr_t(hwnd))
        + ", \"parentHwnd\": " + std::to_string(uintptr_t(parent))
        + ", \"depth\": " + std::to_string(depth) + ", \"rect\": [" + std::to_string(rect.left)
        + ", " + std::to_string(rect.top) + ", " + std::to_string(rect.right - rect.left) + ", "
        + std::to_string(rect.bottom - rect.top)
        + "], \"childWindows\": " + std::to_string(children) + ", \"notAsked\": true}");
    for (HWND child = GetWindow(hwnd, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        listWindow(child, hwnd, top, depth + 1);
}

void readLayout()
{
    for (HWND hwnd : programWindows())
        listWindow(hwnd, nullptr, windowTitle(hwnd), 0);
}

void tree(const std::string &label, void (*read)())
{
    emit("{\"tree\": " + quoted(label) + ", \"begin\": true}");
    struct Done
    {
        std::mutex lock;
        std::condition_variable signal;
        bool done = false;
    };
    // Shared with the reader, which may outlive this call when it is stuck.
    auto state = std::make_shared<Done>();
    const int reading = generation;
    entering("UiaNodeFromHandle");
    std::thread reader([reading, state, read] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        myGeneration = reading;
        read();
        std::lock_guard<std::mutex> lock(state->lock);
        state->done = true;
        state->signal.notify_all();
    });
    // A whole reading can take long on a loaded machine; one call that has
    // not come back after kCallTimeout is what counts as stuck.
    bool finished = false;
    std::unique_lock<std::mutex> lock(state->lock);
    while (!(finished = state->signal.wait_for(
                 lock, std::chrono::seconds(1), [&state] { return state->done; }))) {
        std::lock_guard<std::mutex> guard(callLock);
        if (std::chrono::steady_clock::now() - callStarted > kCallTimeout)
            break;
    }
    if (finished) {
        lock.unlock();
        reader.join();
    } else {
        lock.unlock();
        std::string call;
        {
            std::lock_guard<std::mutex> guard(callLock);
            stuckCall = currentCall;
            call = stuckCall;
        }
        // The reader stays blocked in Wine; what it would still print
        // belongs to no tree.
        ++generation;
        reader.detach();
        emit("{\"stuck\": " + quoted(call)
            + ", \"seconds\": " + std::to_string(kCallTimeout.count()) + "}");
        emit("{\"tree\": " + quoted(label) + ", \"end\": true}");
        return;
    }
    emit("{\"tree\": " + quoted(label) + ", \"end\": true}");
}

template<typename T> void resolve(T &function, const char *name, std::string &report)
{
    function = reinterpret_cast<T>(reinterpret_cast<void *>(GetProcAddress(api.dll, name)));
    report += std::string(report.empty() ? "" : ", ") + quoted(name) + ": "
        + (function ? "true" : "false");
}

std::string probe()
{
    std::string report;
    resolve(api.nodeFromHandle, "UiaNodeFromHandle", report);
    resolve(api.nodeRelease, "UiaNodeRelease", report);
    resolve(api.getPropertyValue, "UiaGetPropertyValue", report);
    resolve(api.navigate, "UiaNavigate", report);
    resolve(api.getUpdatedCache, "UiaGetUpdatedCache", report);
    resolve(api.nodeFromVariant, "UiaHUiaNodeFromVariant", report);
    resolve(api.addEvent, "UiaAddEvent", report);
    resolve(api.notSupportedValue, "UiaGetReservedNotSupportedValue", report);
    // What the program looks up for its announcements.
    void *notification
        = reinterpret_cast<void *>(GetProcAddress(api.dll, "UiaRaiseNotificationEvent"));
    report += std::string(", ") + quoted("UiaRaiseNotificationEvent") + ": "
        + (notification ? "true" : "false");
    return "{\"exports\": {" + report + "}}";
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1) {
        const std::string prefix = argv[1];
        windowClassPrefix.assign(prefix.begin(), prefix.end());
    }
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(com)) {
        emit("{\"error\": \"CoInitializeEx " + hex(com) + "\"}");
        return 1;
    }
    api.dll = LoadLibraryW(L"uiautomationcore.dll");
    if (!api.dll) {
        emit("{\"error\": \"uiautomationcore.dll cannot be loaded\"}");
        return 1;
    }
    const std::string exports = probe();
    emit(exports);
    if (!api.nodeFromHandle || !api.nodeRelease || !api.getPropertyValue || !api.navigate
        || !api.getUpdatedCache || !api.nodeFromVariant) {
        emit("{\"error\": \"the node API is incomplete\"}");
        return 1;
    }
    if (api.notSupportedValue)
        api.notSupportedValue(&notSupported);
    emit("{\"ready\": true}");

    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("tree ", 0) == 0)
            tree(line.substr(5), readWindows);
        else if (line.rfind("windows ", 0) == 0)
            tree(line.substr(8), readByHandles);
        else if (line.rfind("layout ", 0) == 0)
            tree(line.substr(7), readLayout);
        else if (line.rfind("avoid ", 0) == 0)
            avoided.push_back(reinterpret_cast<HWND>(uintptr_t(std::stoull(line.substr(6)))));
        else if (line == "probe")
            emit(probe());
        else if (line == "quit")
            break;
        else
            emit("{\"error\": " + quoted("unknown command: " + line) + "}");
    }
    CoUninitialize();
    return 0;
}
