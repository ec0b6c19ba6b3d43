// The frameless main window on a real display (Wine's, through with_display.sh): the same window code as the
// app's, with a plain child filling the client area where the web view goes. Hit tests, the client area's top,
// minimise, maximise and restore, the minimum size and closing, through the window commands the page calls.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>

#include "window_win.h"

namespace {

// Stands in for the web-view shell: a static child kept over the whole client area.
class PlainChild final : public MainWindowEvents {
public:
    void resized(HWND window) override {
        if (!child) return;
        RECT client{};
        ::GetClientRect(window, &client);
        ::MoveWindow(child, 0, 0, client.right, client.bottom, TRUE);
    }
    void destroyed() override { ++destroyedCount; }

    HWND child = nullptr;
    int destroyedCount = 0;
};

// Runs the thread's messages until `done` holds or `ms` have passed; true when it held.
bool pumpUntil(const std::function<bool()>& done, ULONGLONG ms = 2000) {
    const ULONGLONG deadline = ::GetTickCount64() + ms;
    for (;;) {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) continue;  // a closed window's end of loop; the test runs its own
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        if (done()) return true;
        if (::GetTickCount64() >= deadline) return false;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

// Lets the system's follow-up messages of a change (sizes, frame, activation) arrive and run.
void pump() {
    pumpUntil([] { return false; }, 250);
}

RECT windowRect(HWND window) {
    RECT r{};
    ::GetWindowRect(window, &r);
    return r;
}

// The client area in screen coordinates.
RECT clientRect(HWND window) {
    RECT r{};
    ::GetClientRect(window, &r);
    POINT topLeft{r.left, r.top}, bottomRight{r.right, r.bottom};
    ::ClientToScreen(window, &topLeft);
    ::ClientToScreen(window, &bottomRight);
    return RECT{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
}

LRESULT hitTest(HWND window, int x, int y) {
    return ::SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)));
}

const char* hitName(LRESULT code) {
    switch (code) {
    case HTCLIENT: return "HTCLIENT";
    case HTCAPTION: return "HTCAPTION";
    case HTTOP: return "HTTOP";
    case HTTOPLEFT: return "HTTOPLEFT";
    case HTTOPRIGHT: return "HTTOPRIGHT";
    case HTLEFT: return "HTLEFT";
    case HTRIGHT: return "HTRIGHT";
    case HTBOTTOM: return "HTBOTTOM";
    case HTBOTTOMLEFT: return "HTBOTTOMLEFT";
    case HTBOTTOMRIGHT: return "HTBOTTOMRIGHT";
    case HTBORDER: return "HTBORDER";
    default: return "other";
    }
}

class FramelessWindow : public ::testing::Test {
protected:
    static constexpr int kWidth = 1200, kHeight = 800;

    void SetUp() override {
        MainWindowOptions options;
        options.title = "TesmarSongManager test";
        options.width = kWidth;
        options.height = kHeight;
        options.minWidth = 960;
        options.minHeight = 640;
        options.centred = true;
        window = createMainWindow(options, &events);
        ASSERT_NE(window, nullptr) << "CreateWindowExW failed: " << ::GetLastError();
        events.child = ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, window, nullptr,
                                         ::GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(events.child, nullptr);
        events.resized(window);
        makeFrameless(window);
        pump();
    }

    void TearDown() override {
        if (window && ::IsWindow(window)) ::DestroyWindow(window);
        pump();
    }

    PlainChild events;
    HWND window = nullptr;
};

TEST_F(FramelessWindow, OpensCentredWithItsSizeAndNoCaption) {
    const RECT r = windowRect(window);
    EXPECT_EQ(r.right - r.left, kWidth);
    EXPECT_EQ(r.bottom - r.top, kHeight);
    EXPECT_EQ(r.left, (::GetSystemMetrics(SM_CXSCREEN) - kWidth) / 2);
    EXPECT_EQ(r.top, (::GetSystemMetrics(SM_CYSCREEN) - kHeight) / 2);
    // The style keeps its caption bit (the system adds clipping of siblings to every top-level window).
    const DWORD style = static_cast<DWORD>(::GetWindowLongW(window, GWL_STYLE)) & ~static_cast<DWORD>(WS_CLIPSIBLINGS);
    EXPECT_EQ(style, static_cast<DWORD>(WS_VISIBLE | WS_OVERLAPPEDWINDOW));
    // The client area reaches the window's top edge; the other three sizing borders stay.
    const RECT c = clientRect(window);
    EXPECT_EQ(c.top, r.top);
    EXPECT_GT(c.left, r.left);
    EXPECT_LT(c.right, r.right);
    EXPECT_LT(c.bottom, r.bottom);
    // The child where the web view goes fills the client area.
    RECT child{};
    ::GetWindowRect(events.child, &child);
    EXPECT_TRUE(::EqualRect(&child, &c));
}

TEST_F(FramelessWindow, HitTestsGiveBandsEdgesAndTheClientArea) {
    const RECT r = windowRect(window);
    const int d = frameBorderY(window);
    ASSERT_GT(d, 0);
    const int midX = (r.left + r.right) / 2, midY = (r.top + r.bottom) / 2;
    // The page draws its 32 px title band: a drag strip, then three 46 px caption buttons at the right.
    const int captionY = r.top + 16;
    struct Case {
        const char* where;
        int x, y;
        LRESULT want;
    };
    const Case cases[] = {
        {"top edge", midX, r.top, HTTOP},
        {"last row of the top band", midX, r.top + d - 1, HTTOP},
        {"first row below the top band", midX, r.top + d, HTCLIENT},
        {"top-left corner", r.left, r.top, HTTOPLEFT},
        {"top band within 2d of the left end", r.left + 2 * d - 1, r.top + 1, HTTOPLEFT},
        {"top band 2d from the left end", r.left + 2 * d, r.top + 1, HTTOP},
        {"top band 2d from the right end", r.right - 2 * d, r.top + 1, HTTOP},
        {"top band within 2d of the right end", r.right - 2 * d + 1, r.top + 1, HTTOPRIGHT},
        {"top-right corner", r.right - 1, r.top, HTTOPRIGHT},
        {"caption: the drag strip", midX, captionY, HTCLIENT},
        {"caption: left end of the strip", r.left + 4 * d, captionY, HTCLIENT},
        {"caption button: minimise", r.right - 46 * 3 + 23, captionY, HTCLIENT},
        {"caption button: maximise", r.right - 46 * 2 + 23, captionY, HTCLIENT},
        {"caption button: close", r.right - 23, captionY, HTCLIENT},
        {"left edge", r.left, midY, HTLEFT},
        {"right edge", r.right - 1, midY, HTRIGHT},
        {"bottom edge", midX, r.bottom - 1, HTBOTTOM},
        {"bottom-left corner", r.left, r.bottom - 1, HTBOTTOMLEFT},
        {"bottom-right corner", r.right - 1, r.bottom - 1, HTBOTTOMRIGHT},
        {"the page", midX, midY, HTCLIENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        EXPECT_STREQ(hitName(hitTest(window, c.x, c.y)), hitName(c.want)) << "at " << c.x << "," << c.y;
    }
}

TEST_F(FramelessWindow, MaximiseAndRestoreThroughTheCommands) {
    Win32WindowCommands commands(window);
    const RECT restored = windowRect(window);
    EXPECT_FALSE(commands.isMaximized());

    EXPECT_TRUE(commands.toggleMaximize());  // "maximized"
    pump();
    EXPECT_TRUE(::IsZoomed(window));
    EXPECT_TRUE(commands.isMaximized());
    const RECT r = windowRect(window);
    const RECT c = clientRect(window);
    // The client area's top lies a border below the window's, and the page fills the monitor's work area.
    EXPECT_EQ(c.top - r.top, frameBorderY(window));
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    ASSERT_TRUE(::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &mi));
    EXPECT_EQ(c.left, mi.rcWork.left);
    EXPECT_EQ(c.top, mi.rcWork.top);
    EXPECT_EQ(c.right, mi.rcWork.right);
    EXPECT_EQ(c.bottom, mi.rcWork.bottom);
    // Maximised, no band: the window's own procedure answers every point.
    const int points[][2] = {{(r.left + r.right) / 2, r.top + 1}, {(r.left + r.right) / 2, c.top},
                             {c.left + 1, c.top + 1}, {(r.left + r.right) / 2, (r.top + r.bottom) / 2}};
    for (const auto& p : points) {
        SCOPED_TRACE(std::to_string(p[0]) + "," + std::to_string(p[1]));
        const LPARAM at = MAKELPARAM(static_cast<WORD>(p[0]), static_cast<WORD>(p[1]));
        EXPECT_EQ(hitTest(window, p[0], p[1]), ::DefWindowProcW(window, WM_NCHITTEST, 0, at));
    }

    EXPECT_FALSE(commands.toggleMaximize());  // "restored"
    pump();
    EXPECT_FALSE(::IsZoomed(window));
    const RECT back = windowRect(window);
    EXPECT_TRUE(::EqualRect(&back, &restored));
    EXPECT_EQ(clientRect(window).top, back.top);
}

TEST_F(FramelessWindow, MinimiseThroughTheCommands) {
    Win32WindowCommands commands(window);
    commands.minimize();
    EXPECT_TRUE(pumpUntil([&] { return ::IsIconic(window) != FALSE; }));
    ::ShowWindow(window, SW_RESTORE);
    EXPECT_TRUE(pumpUntil([&] { return ::IsIconic(window) == FALSE; }));
}

TEST_F(FramelessWindow, ResizingBelowTheMinimumStopsAtIt) {
    ::SetWindowPos(window, nullptr, 0, 0, 600, 400, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    pump();
    const RECT r = windowRect(window);
    const int dpi = static_cast<int>(::GetDpiForWindow(window));
    EXPECT_EQ(r.right - r.left, ::MulDiv(960, dpi, 96));
    EXPECT_EQ(r.bottom - r.top, ::MulDiv(640, dpi, 96));
    // Above the minimum a size is taken as asked.
    ::SetWindowPos(window, nullptr, 0, 0, 1000, 700, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    pump();
    const RECT larger = windowRect(window);
    EXPECT_EQ(larger.right - larger.left, 1000);
    EXPECT_EQ(larger.bottom - larger.top, 700);
}

TEST_F(FramelessWindow, MakingFramelessTwiceKeepsOneFramelessProcedure) {
    makeFrameless(window);
    pump();
    EXPECT_EQ(::GetWindowLongPtrW(window, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(framelessWndProc));
    // A second installation would pass messages to itself without end; the bands still answer.
    const RECT r = windowRect(window);
    EXPECT_EQ(hitTest(window, (r.left + r.right) / 2, r.top), HTTOP);
    EXPECT_EQ(clientRect(window).top, r.top);
}

TEST_F(FramelessWindow, CloseCommandDestroysTheWindowAndEndsItsLoop) {
    Win32WindowCommands commands(window);
    commands.close();
    // Posted, so nothing happens before the loop runs.
    EXPECT_TRUE(::IsWindow(window));
    bool quit = false;
    const ULONGLONG deadline = ::GetTickCount64() + 2000;
    while (!quit && ::GetTickCount64() < deadline) {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) quit = true;
            ::DispatchMessageW(&msg);
        }
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    EXPECT_TRUE(quit) << "no WM_QUIT after the close";
    EXPECT_FALSE(::IsWindow(window));
    EXPECT_EQ(events.destroyedCount, 1);
}

}  // namespace
