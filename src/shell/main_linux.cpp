// The Linux entry point: brings the host up in its fixed order, opens the one frameless window with the
// built-in page, binds the page's host functions and runs the window's loop until the window is gone.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bridge.h"
#include "config.h"
#include "debug.h"
#include "deployment.h"
#include "libraryfolder.h"
#include "playlists.h"
#include "resources.h"
#include "streamrelay.h"
#include "vasl.h"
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

// Ends the process at once. The stores write after every change, so nothing is lost; the relay, the monitor
// and downloads in flight end with the process instead of racing the static destructors.
[[noreturn]] void endProcess(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

[[noreturn]] void failStart(const std::string& cause) {
    const bool haveDisplay = gdk_display_get_default() != nullptr;
    std::fprintf(stderr, "%s: cannot create the window: %s\n", kAppTitle, cause.c_str());
    messageBox(kAppTitle, kStartFailure, haveDisplay);
    endProcess(1);
}

// LOCALAPPDATA joined with the app's folder name; without LOCALAPPDATA, the app data folder itself, so the
// web view's storage never lands in whatever folder the program was started from.
std::string webViewDataDir() {
    const char* local = std::getenv("LOCALAPPDATA");
    if (local && *local) return (std::filesystem::path(local) / kAppTitle).string();
    return appDataDir();
}

}  // namespace

int main() {
    // The application id doubles as the X11 class (the shell keeps it as given), so docks match the window
    // with its desktop entry.
    g_set_prgname(kAppID);
    g_set_application_name(kAppTitle);

    loadDeployment();
    loadConfig();
    loadPlaylists();
    sweepLeftoverFiles();
    const std::string dataDir = webViewDataDir();
    {
        std::error_code ec;
        std::filesystem::create_directories(dataDir, ec);
        if (!ec) std::filesystem::permissions(dataDir, std::filesystem::perms(0755), ec);
    }
    (void)startStreamRelay();
    startSourceMonitor();

    WebViewOptions options;
    options.title = kAppTitle;
    options.width = 1380;
    options.height = 920;
    options.centred = true;
    options.debug = false;
    options.dataDir = dataDir;
    options.iconPNGs = builtinIcons();
    options.onRuntimeFailure = [](const std::string& reason) { failStart(reason); };
    options.onIgnoredMessage = [](const std::string& address) { dbg("bridge: ignored message from %q", address); };
    auto created = createWebViewShell(options);
    if (!created) failStart(created.error().message);
    // Shared with the delivery function, which tasks may still hold when the loop has ended.
    std::shared_ptr<WebViewShell> shell(std::move(*created));

    GtkWindowChrome chrome(static_cast<GtkWidget*>(shell->nativeHandle()),
                           static_cast<GtkWidget*>(shell->webViewHandle()));
    chrome.makeFrameless();

    AsyncRunner runner([shell](const std::string& reqID, const std::string& payload, DeliveryKind kind) {
        const std::string script = bridgeDeliveryScript(reqID, payload, kind);
        WebViewShell* target = shell.get();
        target->dispatch([target, script] { target->evaluate(script); });
    });
    BridgeContext context{runner, chrome};
    for (const Binding& binding : bridgeBindings(context)) {
        (void)shell->bind(binding.name, [binding](std::string_view args) { return bridgeInvoke(binding, args); });
    }

    shell->loadHTML(std::string(builtinPage()));
    shell->run();
    shell->destroy();
    endProcess(0);
}
