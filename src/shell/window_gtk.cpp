// Frameless chrome and window commands of the GTK window (see window_gtk.h).
#include "window_gtk.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "chrome.h"
#include "mpris_gtk.h"

namespace {

GdkWindowEdge gdkEdge(FrameEdge edge) {
    switch (edge) {
        case FrameEdge::TopLeft: return GDK_WINDOW_EDGE_NORTH_WEST;
        case FrameEdge::TopRight: return GDK_WINDOW_EDGE_NORTH_EAST;
        case FrameEdge::Left: return GDK_WINDOW_EDGE_WEST;
        case FrameEdge::Right: return GDK_WINDOW_EDGE_EAST;
        case FrameEdge::Bottom: return GDK_WINDOW_EDGE_SOUTH;
        case FrameEdge::BottomLeft: return GDK_WINDOW_EDGE_SOUTH_WEST;
        case FrameEdge::BottomRight: return GDK_WINDOW_EDGE_SOUTH_EAST;
        case FrameEdge::Top:
        case FrameEdge::Client: break;
    }
    return GDK_WINDOW_EDGE_NORTH;
}

const char* cursorName(FrameEdge edge) {
    switch (edge) {
        case FrameEdge::Top: return "n-resize";
        case FrameEdge::TopLeft: return "nw-resize";
        case FrameEdge::TopRight: return "ne-resize";
        case FrameEdge::Left: return "w-resize";
        case FrameEdge::Right: return "e-resize";
        case FrameEdge::Bottom: return "s-resize";
        case FrameEdge::BottomLeft: return "sw-resize";
        case FrameEdge::BottomRight: return "se-resize";
        case FrameEdge::Client: break;
    }
    return "default";
}

}  // namespace

GtkWindowChrome::GtkWindowChrome(GtkWidget* window, GtkWidget* view) : window_(window), view_(view) {}

GtkWindowChrome::~GtkWindowChrome() {
    if (savedCursor_) g_object_unref(savedCursor_);
}

void GtkWindowChrome::makeFrameless() {
    if (frameless_ || !window_ || !view_) return;
    frameless_ = true;
    gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
    gtk_widget_add_events(view_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                     GDK_LEAVE_NOTIFY_MASK);
    // Handlers connected here run before the web view's own (its class handlers run last), so a press in a
    // band never reaches the page and the page's cursor does not fight the band's.
    g_signal_connect(view_, "button-press-event", G_CALLBACK(onPress), this);
    g_signal_connect(view_, "button-release-event", G_CALLBACK(onRelease), this);
    g_signal_connect(view_, "motion-notify-event", G_CALLBACK(onMotion), this);
    g_signal_connect(view_, "leave-notify-event", G_CALLBACK(onLeave), this);
    g_signal_connect(view_, "destroy", G_CALLBACK(onViewDestroyed), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(onWindowState), this);
}

int GtkWindowChrome::bandAt(double x, double y) const {
    if (!view_) return static_cast<int>(FrameEdge::Client);
    // The web view fills the window, so its allocation is the window's face.
    const winRect rect{0, 0, gtk_widget_get_allocated_width(view_), gtk_widget_get_allocated_height(view_)};
    return static_cast<int>(frameHitTest(rect, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                                         frameBorderY(), maximized_));
}

void GtkWindowChrome::showBandCursor(int edge) {
    GdkWindow* surface = view_ ? gtk_widget_get_window(view_) : nullptr;
    if (!surface || edge == cursorEdge_) return;
    if (cursorEdge_ == 0) {
        GdkCursor* own = gdk_window_get_cursor(surface);
        savedCursor_ = own ? GDK_CURSOR(g_object_ref(own)) : nullptr;
    }
    GdkCursor* cursor =
        gdk_cursor_new_from_name(gdk_window_get_display(surface), cursorName(static_cast<FrameEdge>(edge)));
    gdk_window_set_cursor(surface, cursor);
    if (cursor) g_object_unref(cursor);
    cursorEdge_ = edge;
}

void GtkWindowChrome::restoreCursor() {
    if (cursorEdge_ == 0) return;
    GdkWindow* surface = view_ ? gtk_widget_get_window(view_) : nullptr;
    if (surface) gdk_window_set_cursor(surface, savedCursor_);
    if (savedCursor_) g_object_unref(savedCursor_);
    savedCursor_ = nullptr;
    cursorEdge_ = 0;
}

int GtkWindowChrome::onPress(GtkWidget*, GdkEvent* event, void* data) {
    auto* self = static_cast<GtkWindowChrome*>(data);
    const GdkEventButton& e = event->button;
    if (e.type != GDK_BUTTON_PRESS) return FALSE;
    self->lastPress_ = Press{true, e.button, static_cast<int>(e.x_root), static_cast<int>(e.y_root), e.time};
    const auto edge = static_cast<FrameEdge>(self->bandAt(e.x, e.y));
    if (e.button != GDK_BUTTON_PRIMARY || edge == FrameEdge::Client) return FALSE;
    self->lastPress_.held = false;  // the window manager owns this press now; no move may start from it
    gtk_window_begin_resize_drag(GTK_WINDOW(self->window_), gdkEdge(edge), static_cast<gint>(e.button),
                                 static_cast<gint>(e.x_root), static_cast<gint>(e.y_root), e.time);
    return TRUE;
}

int GtkWindowChrome::onRelease(GtkWidget*, GdkEvent* event, void* data) {
    auto* self = static_cast<GtkWindowChrome*>(data);
    // A press that started a move or a resize ends with a release the window manager takes; this one is
    // the page's.
    if (event->button.button == self->lastPress_.button) self->lastPress_.held = false;
    return FALSE;
}

int GtkWindowChrome::onMotion(GtkWidget*, GdkEvent* event, void* data) {
    auto* self = static_cast<GtkWindowChrome*>(data);
    const GdkEventMotion& e = event->motion;
    // A drag that began in the page (a selection, a slider) keeps going into the bands.
    if (e.state & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK)) {
        self->restoreCursor();
        return FALSE;
    }
    const int edge = self->bandAt(e.x, e.y);
    if (edge == static_cast<int>(FrameEdge::Client)) {
        self->restoreCursor();
        return FALSE;
    }
    self->showBandCursor(edge);
    return TRUE;
}

int GtkWindowChrome::onLeave(GtkWidget*, GdkEvent*, void* data) {
    static_cast<GtkWindowChrome*>(data)->restoreCursor();
    return FALSE;
}

int GtkWindowChrome::onWindowState(GtkWidget*, GdkEvent* event, void* data) {
    auto* self = static_cast<GtkWindowChrome*>(data);
    const GdkEventWindowState& e = event->window_state;
    if (e.changed_mask & GDK_WINDOW_STATE_MAXIMIZED) {
        self->maximized_ = (e.new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
        if (self->maximized_) self->restoreCursor();
    }
    return FALSE;
}

void GtkWindowChrome::onViewDestroyed(GtkWidget*, void* data) {
    auto* self = static_cast<GtkWindowChrome*>(data);
    if (self->savedCursor_) g_object_unref(self->savedCursor_);
    self->savedCursor_ = nullptr;
    self->cursorEdge_ = 0;
    self->view_ = nullptr;
    self->window_ = nullptr;
}

void GtkWindowChrome::drag() {
    // Only while the button that pressed is still down: a move started after its release would follow the
    // pointer until the next click.
    if (!window_ || !lastPress_.held) return;
    gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(lastPress_.button), lastPress_.rootX,
                               lastPress_.rootY, lastPress_.time);
    lastPress_.held = false;
}

void GtkWindowChrome::minimize() {
    if (window_) gtk_window_iconify(GTK_WINDOW(window_));
}

bool GtkWindowChrome::toggleMaximize() {
    if (!window_) return maximized_;
    // GTK reports the new state only when the window manager has acted, so the answer follows the request.
    if (maximized_) {
        gtk_window_unmaximize(GTK_WINDOW(window_));
        maximized_ = false;
    } else {
        gtk_window_maximize(GTK_WINDOW(window_));
        maximized_ = true;
        restoreCursor();
    }
    return maximized_;
}

bool GtkWindowChrome::isMaximized() { return maximized_; }

namespace {
gboolean closeLater(gpointer window) {
    // A window already destroyed (by another close meanwhile) has no GdkWindow any more.
    if (gtk_widget_get_realized(GTK_WIDGET(window))) gtk_window_close(GTK_WINDOW(window));
    return G_SOURCE_REMOVE;
}
}  // namespace

void GtkWindowChrome::close() {
    // Posted, not sent: the binding that asks is still running inside the web view's message handler.
    if (window_) g_idle_add_full(G_PRIORITY_DEFAULT, closeLater, g_object_ref(window_), g_object_unref);
}

void GtkWindowChrome::openURL(const std::string& address) {
    // The desktop's default handler through GIO: the address is passed as one argument, never to a shell.
    GError* error = nullptr;
    GAppLaunchContext* context = mprisLaunchContext();
    if (!g_app_info_launch_default_for_uri(address.c_str(), context, &error)) {
        g_printerr("TesmarSongManager: cannot open %s: %s\n", address.c_str(), error ? error->message : "");
    }
    if (context) g_object_unref(context);
    if (error) g_error_free(error);
}
