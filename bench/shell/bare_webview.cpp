// The reference for the window benchmarks: the least a GTK 3 + WebKitGTK 4.1 program needs to show a page.
// Without arguments it shows a trivial page that calls the host once and prints "bare: first binding call" on
// standard error when that call arrives (start-up and memory). With `--play URL` its page is an audio element
// and nothing else, playing URL as the app's page plays a track; it prints "bare: playing" and "bare: paused"
// as the element reports them, and SIGUSR1 pauses it (CPU while playing and paused).
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    static bool traced = false;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    gchar* text = jsc_value_to_string(value);
    const std::string message = text ? text : "";
    g_free(text);
    if (message == "hello") {
        if (traced) return;
        traced = true;
        std::fprintf(stderr, "bare: first binding call\n");
    } else {
        std::fprintf(stderr, "bare: %s\n", message.c_str());
    }
    std::fflush(stderr);
}

gboolean onPauseSignal(gpointer view) {
    const char* script = "document.querySelector('audio').pause();";
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script, -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
    return G_SOURCE_CONTINUE;
}

// Only the quote needs care: the address sits in a double-quoted attribute.
std::string playerPage(const std::string& url) {
    std::string attribute;
    for (char c : url) attribute += c == '"' ? std::string("&quot;") : std::string(1, c);
    return "<!DOCTYPE html><html><body><audio preload=\"auto\" src=\"" + attribute +
           "\"></audio><script>"
           "var post = function (m) { window.webkit.messageHandlers.bare.postMessage(m); };"
           "var audio = document.querySelector('audio');"
           "audio.addEventListener('playing', function () { post('playing'); });"
           "audio.addEventListener('pause', function () { post('paused'); });"
           "audio.addEventListener('error', function () { post('error'); });"
           "audio.play().catch(function () { post('error'); });"
           "post('hello');"
           "</script></body></html>";
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    std::string playURL;
    if (argc == 3 && std::strcmp(argv[1], "--play") == 0) playURL = argv[2];

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    g_signal_connect(ucm, "script-message-received::bare", G_CALLBACK(onMessage), nullptr);
    webkit_user_content_manager_register_script_message_handler(ucm, "bare");
    // Playback starts without a gesture, as in the app.
    WebKitWebsitePolicies* policies =
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm,
                                              "website-policies", policies, nullptr));
    g_object_unref(policies);
    // Rendered as the app renders (see webview_gtk.cpp), so the comparison is about what the app adds.
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1380, 920);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    if (playURL.empty()) {
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                                  "<!DOCTYPE html><html><body><p>bare</p><script>"
                                  "window.webkit.messageHandlers.bare.postMessage('hello');"
                                  "</script></body></html>",
                                  nullptr);
    } else {
        g_unix_signal_add(SIGUSR1, onPauseSignal, view);
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), playerPage(playURL).c_str(), nullptr);
    }
    gtk_main();
    return 0;
}
