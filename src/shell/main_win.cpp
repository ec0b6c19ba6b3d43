// The Windows entry point: brings the host up, opens the one frameless window and runs the host on it with
// the built-in page until the window is gone. What is here is Win32's: the window's options, its chrome, and
// the message box when the window cannot be made.
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "debug.h"
#include "host.h"
#include "resources.h"
#include "webview.h"
#include "window_win.h"
#include "wintext.h"

namespace {

constexpr const char* kAppTitle = "TesmarSongManager";
constexpr int kIconGroup = 2;

// The smallest window that holds every control of the page in both languages.
constexpr int kMinWidth = 960;
constexpr int kMinHeight = 640;

constexpr const char* kStartFailureText =
    "Failed to create the app window.\n"
    "\n"
    "The Microsoft WebView2 Runtime is required.\n"
    "It is preinstalled on Windows 10/11, but if it is missing, install it from:\n"
    "https://developer.microsoft.com/en-us/microsoft-edge/webview2/";

// The one message box the host shows: no owner, OK, the error icon; returns when it is dismissed.
void messageBox(const std::string& title, const std::string& text) {
    ::MessageBoxW(nullptr, wideText(text).c_str(), wideText(title).c_str(), MB_OK | MB_ICONERROR);
}

// LOCALAPPDATA joined with the app's folder name; without LOCALAPPDATA, the app data folder itself, so the
// web view's storage never lands in whatever folder the program was started from.
std::string webViewDataDir(const Host& host) {
    const wchar_t* local = ::_wgetenv(L"LOCALAPPDATA");
    if (local && *local) return utf8Text((std::filesystem::path(local) / kAppTitle).wstring());
    return host.dataDir();
}

}  // namespace

int main() {
    Host host;
    const std::string dataDir = webViewDataDir(host);
    {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(wideText(dataDir)), ec);
    }

    bool runtimeFailed = false;
    std::unique_ptr<WebViewShell> shell;
    WebViewOptions options;
    options.title = kAppTitle;
    options.width = 1380;
    options.height = 920;
    options.minWidth = kMinWidth;
    options.minHeight = kMinHeight;
    options.centred = true;
    options.debug = false;
    options.dataDir = dataDir;
    options.iconGroup = kIconGroup;
    options.onRuntimeFailure = [&](const std::string& reason) {
        runtimeFailed = true;
        dbg("window: the web view failed before the page showed: %s", reason);
        messageBox(kAppTitle, kStartFailureText);
        if (shell) shell->destroy();
    };
    options.onIgnoredMessage = [](const std::string& address) { dbg("bridge: ignored message from %q", address); };
    auto created = createWebViewShell(options);
    if (!created) {
        // The relay and the source monitor are up by now; they end with the process.
        const std::string relay = host.relayBaseURL();
        dbg("window: cannot be created: %s; relay %s", created.error().message, relay.empty() ? "not started" : relay);
        messageBox(kAppTitle, kStartFailureText);
        return 1;
    }
    shell = std::move(*created);

    HWND window = static_cast<HWND>(shell->nativeHandle());
    makeFrameless(window);
    Win32WindowCommands commands(window);
    const int status = runHost(host, *shell, commands, std::string(builtinPage()));
    return runtimeFailed ? 1 : status;
}
