// The Win32 main window, its frameless chrome and its window commands (see window_win.h).
#include "window_win.h"

#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <cstdint>

#include "chrome.h"
#include "wintext.h"

namespace {

constexpr wchar_t kWindowClass[] = L"TesmarSongManagerWindow";
// The window's owner (MainWindowEvents*) and options, and the procedure the frameless one passes messages on
// to, as properties of the window.
constexpr wchar_t kEventsProp[] = L"TesmarWindowEvents";
constexpr wchar_t kMinSizeProp[] = L"TesmarWindowMinSize";
constexpr wchar_t kPreviousProcProp[] = L"TesmarPreviousWndProc";
constexpr UINT kDispatchMessage = WM_APP + 1;

MainWindowEvents* eventsOf(HWND window) { return static_cast<MainWindowEvents*>(::GetPropW(window, kEventsProp)); }

UINT dpiOf(HWND window) {
    const UINT dpi = ::GetDpiForWindow(window);
    return dpi ? dpi : USER_DEFAULT_SCREEN_DPI;
}

// Halves rounded down, also when the window is larger than the screen.
int halfDown(int n) { return n >= 0 ? n / 2 : -((1 - n) / 2); }

// The minimum at the window's scale, and the monitor's work area as the maximised window's place: the
// borders that stay (left, right, bottom) and the top one the frameless procedure takes back lie outside
// it, so the page fills the work area exactly and the taskbar stays visible.
void fillMinMaxInfo(HWND window, MINMAXINFO* info) {
    const auto packed = reinterpret_cast<std::uintptr_t>(::GetPropW(window, kMinSizeProp));
    const int minWidth = static_cast<int>(packed & 0xFFFF), minHeight = static_cast<int>((packed >> 16) & 0xFFFF);
    const UINT dpi = dpiOf(window);
    if (minWidth > 0 && minHeight > 0) {
        info->ptMinTrackSize.x = ::MulDiv(minWidth, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
        info->ptMinTrackSize.y = ::MulDiv(minHeight, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
    }
    HMONITOR monitor = ::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    if (!monitor || !::GetMonitorInfoW(monitor, &mi)) return;
    const int border = frameBorderY(window);
    info->ptMaxPosition.x = mi.rcWork.left - mi.rcMonitor.left - border;
    info->ptMaxPosition.y = mi.rcWork.top - mi.rcMonitor.top - border;
    info->ptMaxSize.x = mi.rcWork.right - mi.rcWork.left + 2 * border;
    info->ptMaxSize.y = mi.rcWork.bottom - mi.rcWork.top + 2 * border;
    // A larger minimum would push the maximised window past the work area.
    info->ptMaxTrackSize.x = std::max(info->ptMaxTrackSize.x, info->ptMaxSize.x);
    info->ptMaxTrackSize.y = std::max(info->ptMaxTrackSize.y, info->ptMaxSize.y);
}

// The window's own procedure: the one the frameless procedure passes every other message on to.
LRESULT CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    MainWindowEvents* events = eventsOf(window);
    switch (message) {
    case WM_GETMINMAXINFO:
        fillMinMaxInfo(window, reinterpret_cast<MINMAXINFO*>(lParam));
        return 0;
    case WM_SIZE:
        if (events) events->resized(window);
        break;
    case WM_DPICHANGED: {
        // The system's suggestion keeps the window's size in physical terms on the new monitor.
        const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
        ::SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                       suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_ACTIVATE:
        if (LOWORD(wParam) != WA_INACTIVE && events) events->activated(window);
        break;
    case kDispatchMessage:
        if (events) events->dispatched();
        return 0;
    case WM_DESTROY:
        if (events) events->destroyed();
        ::RemovePropW(window, kEventsProp);
        ::RemovePropW(window, kMinSizeProp);
        ::RemovePropW(window, kPreviousProcProp);
        ::PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

bool registerWindowClass(HINSTANCE instance, int iconGroup) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = mainWindowProc;
    wc.hInstance = instance;
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = kWindowClass;
    if (iconGroup > 0) {
        // Shared icons at the system's default sizes, from the one group.
        wc.hIcon = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(iconGroup), IMAGE_ICON, 0, 0,
                                                   LR_DEFAULTSIZE | LR_SHARED));
        wc.hIconSm = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(iconGroup), IMAGE_ICON,
                                                     ::GetSystemMetrics(SM_CXSMICON),
                                                     ::GetSystemMetrics(SM_CYSMICON), LR_SHARED));
    }
    if (::RegisterClassExW(&wc)) return true;
    return ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

UINT_PTR hitCode(FrameEdge edge) {
    switch (edge) {
    case FrameEdge::Top: return HTTOP;
    case FrameEdge::TopLeft: return HTTOPLEFT;
    case FrameEdge::TopRight: return HTTOPRIGHT;
    default: return HTCLIENT;
    }
}

}  // namespace

HWND createMainWindow(const MainWindowOptions& options, MainWindowEvents* events) {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    if (!registerWindowClass(instance, options.iconGroup)) return nullptr;
    int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
    if (options.centred) {
        x = halfDown(::GetSystemMetrics(SM_CXSCREEN) - options.width);
        y = halfDown(::GetSystemMetrics(SM_CYSCREEN) - options.height);
    }
    // Made hidden, so its properties are in place before its first WM_GETMINMAXINFO and WM_SIZE count.
    HWND window = ::CreateWindowExW(0, kWindowClass, wideText(options.title).c_str(), WS_OVERLAPPEDWINDOW, x, y,
                                    options.width, options.height, nullptr, nullptr, instance, nullptr);
    if (!window) return nullptr;
    const auto packed = static_cast<std::uintptr_t>(options.minWidth & 0xFFFF) |
                        (static_cast<std::uintptr_t>(options.minHeight & 0xFFFF) << 16);
    ::SetPropW(window, kMinSizeProp, reinterpret_cast<HANDLE>(packed));
    ::SetPropW(window, kEventsProp, events);
    ::ShowWindow(window, SW_SHOW);
    ::UpdateWindow(window);
    ::SetForegroundWindow(window);
    return window;
}

bool postDispatch(HWND window) { return ::PostMessageW(window, kDispatchMessage, 0, 0) != FALSE; }

int frameBorderY(HWND window) {
    // At the window's own scale: a per-monitor aware process gets the primary monitor's from GetSystemMetrics.
    const UINT dpi = dpiOf(window);
    return frameBorderY(::GetSystemMetricsForDpi(SM_CYFRAME, dpi) + ::GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi));
}

void makeFrameless(HWND window) {
    ::SetWindowLongW(window, GWL_STYLE, static_cast<LONG>(WS_VISIBLE | WS_OVERLAPPEDWINDOW));
    if (!::GetPropW(window, kPreviousProcProp)) {
        // Saved before the frame change below sends the first WM_NCCALCSIZE, which the new procedure handles.
        const LONG_PTR previous =
            ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(framelessWndProc));
        ::SetPropW(window, kPreviousProcProp, reinterpret_cast<HANDLE>(previous));
    }
    ::SetWindowPos(window, nullptr, 0, 0, 0, 0,
                   SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED | SWP_NOACTIVATE);
}

LRESULT CALLBACK framelessWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const auto previous = reinterpret_cast<WNDPROC>(::GetPropW(window, kPreviousProcProp));
    if (!previous) return ::DefWindowProcW(window, message, wParam, lParam);
    if (message == WM_NCCALCSIZE && wParam != 0) {
        // The standard borders, with the top one and the caption given back to the client area.
        auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam);
        const LONG top = params->rgrc[0].top;
        ::CallWindowProcW(previous, window, message, wParam, lParam);
        params->rgrc[0].top = top;
        // Maximised, the window overhangs its monitor by the border on every side.
        if (::IsZoomed(window)) params->rgrc[0].top += frameBorderY(window);
        return 0;
    }
    if (message == WM_NCHITTEST) {
        const LRESULT hit = ::CallWindowProcW(previous, window, message, wParam, lParam);
        if (hit != HTCLIENT || ::IsZoomed(window)) return hit;
        // The top border is gone: its resize band is made again inside the client area.
        RECT r{};
        if (!::GetWindowRect(window, &r)) return hit;
        const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
        const int d = frameBorderY(window);
        if (y < r.top || y >= r.top + d) return hit;
        return static_cast<LRESULT>(hitCode(frameHitTest(winRect{r.left, r.top, r.right, r.bottom}, x, y, d, false)));
    }
    return ::CallWindowProcW(previous, window, message, wParam, lParam);
}

void beginDrag(HWND window) {
    ::ReleaseCapture();
    ::SendMessageW(window, WM_NCLBUTTONDOWN, HTCAPTION, 0);
}

void Win32WindowCommands::drag() { beginDrag(window_); }

void Win32WindowCommands::minimize() { ::ShowWindow(window_, SW_MINIMIZE); }

bool Win32WindowCommands::toggleMaximize() {
    if (::IsZoomed(window_)) {
        ::ShowWindow(window_, SW_RESTORE);
        return false;
    }
    ::ShowWindow(window_, SW_MAXIMIZE);
    return true;
}

bool Win32WindowCommands::isMaximized() { return ::IsZoomed(window_) != FALSE; }

void Win32WindowCommands::close() { ::PostMessageW(window_, WM_CLOSE, 0, 0); }

void Win32WindowCommands::openURL(const std::string& address) {
    ::ShellExecuteW(nullptr, L"open", wideText(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}
