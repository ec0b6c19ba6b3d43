// The reference for the shell benchmark: the least a GTK 3 + WebKitGTK 4.1 program needs to show a trivial
// page that calls the host once. Prints "bare: first binding call" on standard error when that call arrives.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

void onMessage(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
    static bool traced = false;
    if (traced) return;
    traced = true;
    std::fprintf(stderr, "bare: first binding call\n");
    std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    g_signal_connect(ucm, "script-message-received::bare", G_CALLBACK(onMessage), nullptr);
    webkit_user_content_manager_register_script_message_handler(ucm, "bare");
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, nullptr));
    // Rendered as the app renders (see webview_gtk.cpp), so the comparison is about what the app adds.
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1380, 920);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                              "<!DOCTYPE html><html><body><p>bare</p><script>"
                              "window.webkit.messageHandlers.bare.postMessage('hello');"
                              "</script></body></html>",
                              nullptr);
    gtk_main();
    return 0;
}
