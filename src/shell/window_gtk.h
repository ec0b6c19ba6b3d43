// Frameless chrome and window commands of the GTK window: no decorations, resize bands along the edges
// found by the shared hit test, moves started from the pointer's last press, and the commands the page's
// caption buttons call. Its state (the last press, the tracked maximised state, the band cursor) lives in
// the GtkWindowChrome object and is touched on the window thread only.
#pragma once

#include <cstdint>
#include <string>

#include "bridge.h"

typedef struct _GtkWidget GtkWidget;
typedef union _GdkEvent GdkEvent;
typedef struct _GdkCursor GdkCursor;

class GtkWindowChrome final : public WindowCommands {
public:
    // `window` is the GtkWindow, `view` the web view that fills it; both must outlive this object.
    GtkWindowChrome(GtkWidget* window, GtkWidget* view);
    ~GtkWindowChrome() override;

    // Removes the decorations and installs the resize bands and the state tracking. Once; later calls
    // change nothing.
    void makeFrameless();

    void drag() override;
    void minimize() override;
    bool toggleMaximize() override;
    bool isMaximized() override;
    void close() override;
    void openURL(const std::string& address) override;

private:
    struct Press {
        bool held = false;
        unsigned button = 0;
        int rootX = 0, rootY = 0;
        std::uint32_t time = 0;
    };

    static int onPress(GtkWidget*, GdkEvent*, void* self);
    static int onRelease(GtkWidget*, GdkEvent*, void* self);
    static int onMotion(GtkWidget*, GdkEvent*, void* self);
    static int onLeave(GtkWidget*, GdkEvent*, void* self);
    static int onWindowState(GtkWidget*, GdkEvent*, void* self);
    static void onViewDestroyed(GtkWidget*, void* self);
    int bandAt(double x, double y) const;  // a FrameEdge, as int to keep chrome.h out of this header
    void showBandCursor(int edge);
    void restoreCursor();

    GtkWidget* window_;
    GtkWidget* view_;
    bool frameless_ = false;
    Press lastPress_;
    bool maximized_ = false;           // as last requested, corrected by the window's state events
    int cursorEdge_ = 0;               // the band whose cursor shows, 0 (client) when the page's shows
    GdkCursor* savedCursor_ = nullptr;  // the web view's own cursor while a band's shows (a reference)
};
