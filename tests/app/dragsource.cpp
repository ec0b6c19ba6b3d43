// A drag source for the window test: one small GTK window that, dragged with the first button, offers one
// address as text/uri-list and as text, as a browser offers a link or a file manager a file. It reports on
// standard output, one line each: "ready XID" once shown, "drag-begin", "data-get TARGET" whenever the drop
// site asks for the data, "drag-failed RESULT" and "drag-end".
// Usage: test_drag_source ADDRESS
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {

std::string address;

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void onDataGet(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    gchar* target = gdk_atom_name(gtk_selection_data_get_target(data));
    say(std::string("data-get ") + (target ? target : ""));
    if (target && std::string(target) == "text/uri-list") {
        gchar* uris[] = {const_cast<gchar*>(address.c_str()), nullptr};
        gtk_selection_data_set_uris(data, uris);
    } else {
        gtk_selection_data_set_text(data, address.c_str(), -1);
    }
    g_free(target);
}

gboolean onFailed(GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer) {
    say("drag-failed " + std::to_string(static_cast<int>(result)));
    return TRUE;  // no animation back to the source
}

gboolean onMapped(GtkWidget* window, GdkEvent*, gpointer) {
    say("ready " + std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(window))));
    return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: test_drag_source ADDRESS\n");
        return 2;
    }
    address = argv[1];
    gdk_set_allowed_backends("x11");
    gtk_init(nullptr, nullptr);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "drag source");
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 160);
    gtk_window_move(GTK_WINDOW(window), 20, 20);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(box), gtk_label_new("drag me"));
    gtk_container_add(GTK_CONTAINER(window), box);

    GtkTargetEntry targets[] = {
        {const_cast<gchar*>("text/uri-list"), 0, 0},
        {const_cast<gchar*>("text/plain;charset=utf-8"), 0, 1},
        {const_cast<gchar*>("text/plain"), 0, 2},
        {const_cast<gchar*>("UTF8_STRING"), 0, 3},
    };
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, G_N_ELEMENTS(targets),
                        static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_LINK | GDK_ACTION_MOVE));
    g_signal_connect(box, "drag-begin", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) { say("drag-begin"); }),
                     nullptr);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(onDataGet), nullptr);
    g_signal_connect(box, "drag-failed", G_CALLBACK(onFailed), nullptr);
    g_signal_connect(box, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) { say("drag-end"); }),
                     nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(onMapped), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
