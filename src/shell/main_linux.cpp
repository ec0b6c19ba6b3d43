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

constexpr const char* kStartFailure =
    "Failed to create the app window.\n"
    "\n"
    "The WebKitGTK runtime is required.\n"
    "It comes with most Linux desktops, but if it is missing, install it with:\n"
    "sudo apt install libwebkit2gtk-4.1-0 libgl1-mesa-dri";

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

// Tells the user the window could not be made; main then returns 1.
void reportStartFailure(const std::string& cause) {
    const bool haveDisplay = gdk_display_get_default() != nullptr;
    std::fprintf(stderr, "%s: cannot create the window: %s\n", kAppTitle, cause.c_str());
    messageBox(kAppTitle, kStartFailure, haveDisplay);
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
    options.centred = true;
    options.debug = false;
    options.dataDir = dataDir;
    options.iconPNGs = builtinIcons();
    options.onRuntimeFailure = [&](const std::string& reason) {
        runtimeFailed = true;
        reportStartFailure(reason);
        if (shell) shell->destroy();
    };
    options.onIgnoredMessage = [](const std::string& address) { dbg("bridge: ignored message from %q", address); };
    auto created = createWebViewShell(options);
    if (!created) {
        reportStartFailure(created.error().message);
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
