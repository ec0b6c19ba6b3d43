// The web-view window shell: one top-level window whose whole face is a web view, with named host functions
// bound into its pages as promise-returning functions. The app implements it over GTK 3 and WebKitGTK 4.1 on
// Linux and over WebView2 on Windows (src/shell/); nothing else includes their headers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

struct WebViewOptions {
    std::string title;
    int width = 800;   // outer size in pixels
    int height = 600;
    // The smallest size the window may be given, by the user or the window manager; 0 for no limit.
    int minWidth = 0;
    int minHeight = 0;
    bool centred = true;  // on the primary monitor
    // Off: no context menu and no developer tools.
    bool debug = false;
    // Where the web view keeps its storage ("cache" under it for its caches); created when missing.
    std::string dataDir;
    // Window icon images (PNG bytes, any sizes); the window manager picks the size it shows.
    std::vector<std::string_view> iconPNGs;
    // Windows: the executable's icon group resource the window's icons come from instead; 0 for none.
    int iconGroup = 0;
    // Called on the window thread when the web view's page process dies before the first page has finished
    // loading: the web-view runtime is missing or broken. The shell does nothing else about it.
    std::function<void(const std::string& reason)> onRuntimeFailure;
    // Called on the window thread, once per address, when a binding call is ignored because the view does
    // not show the page given to loadHTML (nothing else can call: the view refuses every other navigation,
    // and frames cannot call at all). `address` is that of the document that called.
    std::function<void(const std::string& address)> onIgnoredMessage;
};

// Answers one call of a bound function: the JSON text of the value the page's promise resolves with, or an
// error whose message becomes the rejection reason (a text). Runs on the window thread.
using BindingHandler = std::function<Result<std::string>(std::string_view argsJSON)>;

class WebViewShell {
public:
    virtual ~WebViewShell() = default;

    // The native window (a GtkWindow*, an HWND). Window thread.
    virtual void* nativeHandle() = 0;
    // The web view inside it (a GtkWidget*, an ICoreWebView2Controller*). Window thread.
    virtual void* webViewHandle() = 0;
    // Makes `name` a function of the page's top document: calling it with any arguments posts them (as a JSON
    // array; undefined becomes null) to `handler` and returns a promise of the answer. The promise settles
    // through the dispatch queue after the handler returns, so after every dispatch queued before it. Only
    // the page given to loadHTML is answered. Window thread, before the page is loaded; a name bound twice is
    // an error.
    virtual Result<void> bind(const std::string& name, BindingHandler handler) = 0;
    // Queues `fn` to run on the window thread at the loop's next turn, in the order queued. Any thread.
    virtual void dispatch(std::function<void()> fn) = 0;
    // Runs script in the current page; its value is not used. Window thread.
    virtual void evaluate(const std::string& script) = 0;
    // Loads a page from HTML text: the one document the view ever shows (again after a crash of the page's
    // process); every other navigation, new window and drop is refused. Window thread.
    virtual void loadHTML(const std::string& html) = 0;
    // Runs the window's loop on the calling thread until the window has been destroyed.
    virtual void run() = 0;
    // Asks the window to close, as its close button would; nothing when it is already gone. Window thread.
    virtual void destroy() = 0;
};

// Creates and shows the window with its web view. Fails when there is no display or the web view cannot be
// made. Call on the thread that will run the loop.
Result<std::unique_ptr<WebViewShell>> createWebViewShell(const WebViewOptions& options);
