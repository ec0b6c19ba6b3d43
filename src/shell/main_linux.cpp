// The Linux entry point: brings the host up, opens the one frameless window and runs the host on it with the
// built-in page until the window is gone. What is here is GTK's: the window's options, its chrome, and the
// message box when the window cannot be made.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "debug.h"
#include "host.h"
#include "mpris_gtk.h"
#include "resources.h"
#include "webview.h"
#include "window_gtk.h"

namespace {

constexpr const char* kAppTitle = "TesmarSongManager";
constexpr const char* kAppID = "io.tesmar.SongManager";

// The smallest window that holds every control of the page in both languages.
constexpr int kMinWidth = 960;
constexpr int kMinHeight = 640;

// What stopped the start, each with its own advice: a runtime hint helps nobody whose display is missing.
enum class WindowFailure { NoDisplay, NoWebView, PageProcessDied };

std::string startFailureText(WindowFailure kind, const std::string& cause) {
    switch (kind) {
    case WindowFailure::NoDisplay: {
        const char* x11 = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        std::string which;
        if (x11 && *x11) which = std::string("DISPLAY=") + x11;
        if (wayland && *wayland) which += (which.empty() ? "" : ", ") + std::string("WAYLAND_DISPLAY=") + wayland;
        return "Failed to create the app window.\n"
               "\n" +
               (which.empty() ? std::string("There is no display to show it on: DISPLAY is not set.\n")
                              : "The display cannot be opened (" + which + ").\n") +
               "Start the app from a desktop session, set DISPLAY to a running X server,\n"
               "or give it a virtual one: xvfb-run -a tesmar-song-manager";
    }
    case WindowFailure::NoWebView:
        return "Failed to create the app window.\n"
               "\n"
               "The web view could not be created (" + cause + ").\n"
               "The WebKitGTK runtime is required.\n"
               "It comes with most Linux desktops, but if it is missing, install it with:\n"
               "sudo apt install libwebkit2gtk-4.1-0 libgl1-mesa-dri";
    case WindowFailure::PageProcessDied:
        return "Failed to show the app's page.\n"
               "\n"
               "The web view's page process ended before the page was shown (" + cause + ").\n"
               "The WebKitGTK runtime or its graphics drivers may be broken; reinstall them with:\n"
               "sudo apt install --reinstall libwebkit2gtk-4.1-0 libgl1-mesa-dri";
    }
    return cause;
}

// The one message box the host shows: a GTK dialog when a display exists, else standard error.
void messageBox(const std::string& title, const std::string& text, bool haveDisplay) {
    if (haveDisplay) {
        GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK,
                                                   "%s", text.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
        gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
    } else {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
}

// Tells the user what stopped the start; main then returns 1. A failure before any display was opened is
// the missing display; otherwise the shell says how far it got.
void reportStartFailure(WindowFailure kind, const std::string& cause) {
    const bool haveDisplay = gdk_display_get_default() != nullptr;
    if (!haveDisplay) kind = WindowFailure::NoDisplay;
    std::fprintf(stderr, "%s: cannot start: %s\n", kAppTitle, cause.c_str());
    messageBox(kAppTitle, startFailureText(kind, cause), haveDisplay);
}

// LOCALAPPDATA joined with the app's folder name; without LOCALAPPDATA, the app data folder itself, so the
// web view's storage never lands in whatever folder the program was started from.
std::string webViewDataDir(const Host& host) {
    const char* local = std::getenv("LOCALAPPDATA");
    if (local && *local) return (std::filesystem::path(local) / kAppTitle).string();
    return host.dataDir();
}

}  // namespace

int main() {
    // The application id doubles as the X11 class (the shell keeps it as given), so docks match the window
    // with its desktop entry.
    g_set_prgname(kAppID);
    g_set_application_name(kAppTitle);

    Host host;
    const std::string dataDir = webViewDataDir(host);
    {
        std::error_code ec;
        std::filesystem::create_directories(dataDir, ec);
        if (!ec) std::filesystem::permissions(dataDir, std::filesystem::perms(0755), ec);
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
    options.iconPNGs = builtinIcons();
    options.onRuntimeFailure = [&](const std::string& reason) {
        runtimeFailed = true;
        reportStartFailure(WindowFailure::PageProcessDied, reason);
        if (shell) shell->destroy();
    };
    options.onIgnoredMessage = [](const std::string& address) { dbg("bridge: ignored message from %q", address); };
    auto created = createWebViewShell(options);
    if (!created) {
        reportStartFailure(WindowFailure::NoWebView, created.error().message);
        return 1;
    }
    shell = std::move(*created);

    GtkWindowChrome chrome(static_cast<GtkWidget*>(shell->nativeHandle()),
                           static_cast<GtkWidget*>(shell->webViewHandle()));
    chrome.makeFrameless();

    // The desktop's media controls, when there is a session bus; without one the page gets no mMediaState.
    GDBusConnection* bus = mprisConnectSessionBus();
    MprisPlayer mpris(bus, static_cast<GtkWidget*>(shell->nativeHandle()), chrome);
    MediaSession* media = bus ? &mpris : nullptr;
    if (bus) g_object_unref(bus);

    const int status = runHost(host, *shell, chrome, std::string(builtinPage()), media);
    return runtimeFailed ? 1 : status;
}
