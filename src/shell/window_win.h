// The Win32 main window and its frameless chrome: the window (its class, title, outer size, icon group 2,
// centred on the primary monitor, its minimum size and the work area it maximises into), the subclassed
// window procedure that removes the caption and the top border while the other sizing borders stay, and the
// window commands of the page's caption buttons. The previous window procedure is kept per window as a
// window property; everything here runs on the window thread.
#pragma once

#include <windows.h>

#include <string>

#include "bridge.h"

// What the window's own procedure hands to its owner: the web-view shell, or a test's plain child.
class MainWindowEvents {
public:
    virtual ~MainWindowEvents() = default;
    // The client area changed size (also on maximise, restore and a change of monitor scale).
    virtual void resized(HWND window) = 0;
    // The window became the active one; the shell moves the keyboard into its web view.
    virtual void activated(HWND) {}
    // A message posted by postDispatch reached the window: run the queued work.
    virtual void dispatched() {}
    // The window is being destroyed; its message loop ends after this.
    virtual void destroyed() {}
};

struct MainWindowOptions {
    std::string title;
    int width = 800;  // outer size in device pixels, not scaled
    int height = 600;
    // The smallest outer size at 96 dpi, scaled to the window's monitor; 0 for no limit.
    int minWidth = 0;
    int minHeight = 0;
    bool centred = true;  // on the primary monitor, halves rounded down
    // The icon group resource of the executable; 0 for the system's application icon.
    int iconGroup = 0;
};

// Creates and shows the top-level window; `events` must outlive it. nullptr when the system refuses (its error
// in GetLastError). Ends the thread's message loop (WM_QUIT) when the window is destroyed.
HWND createMainWindow(const MainWindowOptions& options, MainWindowEvents* events);

// Wakes the window's thread to call its events' dispatched(). False when the window is gone. Any thread.
bool postDispatch(HWND window);

// Makes the window frameless: the style with its caption bit, the frameless procedure installed in front of
// the window's own (once; a second call replaces nothing), and the frame recomputed at once.
void makeFrameless(HWND window);

// The window procedure makeFrameless installs.
LRESULT CALLBACK framelessWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The sizing border's thickness at the window's scale: the frame plus its padding, 8 when that is not positive.
int frameBorderY(HWND window);

// Starts the system's move loop as if the caption had been pressed; returns when the move ends.
void beginDrag(HWND window);

// The page's window commands on one window.
class Win32WindowCommands final : public WindowCommands {
public:
    explicit Win32WindowCommands(HWND window) : window_(window) {}
    void drag() override;
    void minimize() override;
    bool toggleMaximize() override;
    bool isMaximized() override;
    void close() override;
    // ShellExecuteW's "open" with no owner window; the bridge passes only http and https addresses.
    void openURL(const std::string& address) override;

private:
    HWND window_;
};
