// The desktop's media controls over the session bus (MPRIS 2): one player per window, fed by the page's
// reports and sending the page the commands that come over the bus. Lives on the window thread: GIO calls
// it from the thread-default main context, which is the window's loop. Its state (the bus connection, the
// names it owns, the last report and what was last published) lives in the MprisPlayer object.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "bridge.h"
#include "mediastate.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GDBusConnection GDBusConnection;
typedef struct _GAppLaunchContext GAppLaunchContext;

// Connects to the session bus for the player, and keeps WebKit's own processes off it from then on, so that
// the web view does not publish a second, generic player of its own: WebKit gives no switch for that player
// (turning the page's Media Session API off leaves it), and without a session bus it has nowhere to appear.
// Call after GTK has started (its accessibility bridge keeps its own connection) and before the page loads.
// Nothing when there is no session bus: the app then runs without desktop controls.
GDBusConnection* mprisConnectSessionBus();

// A launch context for programs the app starts (the browser that opens an address), carrying the real
// session bus address they would otherwise lose; nullptr when the app never hid it. The caller unrefs it.
GAppLaunchContext* mprisLaunchContext();

class MprisPlayer final : public MediaSession {
public:
    // `bus` from mprisConnectSessionBus (may be nullptr: then nothing is published); `window` is raised by
    // Raise, `chrome` closed by Quit. Owns the name org.mpris.MediaPlayer2.tesmarsongmanager, or, when another
    // window holds that, the same name with ".instance<PID>".
    MprisPlayer(GDBusConnection* bus, GtkWidget* window, WindowCommands& chrome);
    ~MprisPlayer() override;
    MprisPlayer(const MprisPlayer&) = delete;
    MprisPlayer& operator=(const MprisPlayer&) = delete;

    void setCommandSender(std::function<void(const std::string& commandJSON)> send) override;
    void stateChanged(const MediaState& state) override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};
