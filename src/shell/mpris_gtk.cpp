// The MPRIS 2 player of the window, over GIO's D-Bus API: the root and player interfaces on
// /org/mpris/MediaPlayer2, their properties from the page's last report (mprismap.h does the mapping), and
// the methods turned into the page's commands, so a command from the desktop runs the page's own handlers.
#include "mpris_gtk.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include "mprismap.h"

namespace {

// Both interfaces are registered on this one object path, and the Properties signal is emitted
// from it too. The two interface names must match the names in kIntrospection, because the
// constructor looks the interfaces up there.
constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
constexpr const char* kBusName = "org.mpris.MediaPlayer2.tesmarsongmanager";
constexpr const char* kIdentity = "TesmarSongManager";
// The same string as kAppID in main_linux.cpp, which becomes the program name; the two have to
// change together so that desktops can tie the player to the app's desktop entry.
constexpr const char* kDesktopEntry = "io.tesmar.SongManager";
// An address GIO refuses at once (unknown transport), so WebKit's processes give up on the bus quietly.
constexpr const char* kNoBusAddress = "disabled:";

// GIO checks incoming calls against this description before the handlers see them, so a method or
// property added here also needs a branch in the handlers below. "x" is a 64-bit integer, used for
// times in microseconds.
constexpr const char* kIntrospection = R"XML(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg name="Offset" type="x" direction="in"/></method>
    <method name="SetPosition">
      <arg name="TrackId" type="o" direction="in"/>
      <arg name="Position" type="x" direction="in"/>
    </method>
    <method name="OpenUri"><arg name="Uri" type="s" direction="in"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="LoopStatus" type="s" access="readwrite"/>
    <property name="Shuffle" type="b" access="readwrite"/>
    <property name="Rate" type="d" access="readwrite"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="readwrite"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)XML";

// Keeps the session bus address after the process's own environment variable has been overwritten.
// It stays empty when there was no bus, and mprisLaunchContext reads that as nothing to restore.
std::string& realBusAddress() {
    static std::string address;  // window thread: written once before the page loads
    return address;
}

}  // namespace

// Returns a reference the caller must release, or null without a bus, in which case the
// environment is left as it was. Call it once, before the web view's page processes start: they
// inherit the replaced variable, and a second call would read that replacement back as the real
// address.
GDBusConnection* mprisConnectSessionBus() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        if (error) g_error_free(error);
        return nullptr;
    }
    // The address GIO connected with, for the programs the app starts; the connection itself stays cached.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (address) realBusAddress() = address;
    g_free(address);
    // Has to come after both the connection and the address lookup, since GIO reads this same
    // variable to find the session bus.
    g_setenv("DBUS_SESSION_BUS_ADDRESS", kNoBusAddress, TRUE);
    return bus;
}

// Gives a started program the real bus address in its own environment, without changing this
// process's. The caller owns the returned context; null means no address was recorded.
GAppLaunchContext* mprisLaunchContext() {
    if (realBusAddress().empty()) return nullptr;
    GAppLaunchContext* context = g_app_launch_context_new();
    g_app_launch_context_setenv(context, "DBUS_SESSION_BUS_ADDRESS", realBusAddress().c_str());
    return context;
}

// State behind the player, handed to GDBus as a raw pointer for its callbacks. Page reports come
// in through stateChanged and leave as signals; desktop calls leave through send and change
// nothing here until the page reports back. GDBus runs the callbacks in the main context of the
// thread that registered the objects, so the fields go without a lock as long as reports arrive on
// that thread too.
struct MprisPlayer::Impl {
    GDBusConnection* bus = nullptr;
    GtkWidget* window = nullptr;
    // Borrowed, like window: the object passed to the constructor must outlive the player. main
    // declares the chrome first, so it is destroyed after the player.
    WindowCommands* chrome = nullptr;
    GDBusNodeInfo* node = nullptr;
    guint rootId = 0;
    guint playerId = 0;
    guint nameId = 0;
    // Limits the fallback in onNameLost to a single attempt.
    bool triedInstanceName = false;
    std::function<void(const std::string&)> send;
    MediaState state;
    // When state was received. A steady clock keeps the calculated position from jumping if the
    // system time is changed.
    std::chrono::steady_clock::time_point reportedAt = std::chrono::steady_clock::now();
    std::map<std::string, GVariant*> published;  // player properties as last announced (owned references)

    // The objects are unregistered while the connection is still held, and its reference is
    // dropped last. Ids that are still 0 were never registered and are skipped, which covers a
    // constructor that returned early.
    ~Impl() {
        for (auto& [name, value] : published) g_variant_unref(value);
        if (bus) {
            if (rootId) g_dbus_connection_unregister_object(bus, rootId);
            if (playerId) g_dbus_connection_unregister_object(bus, playerId);
            // Signals are only queued when emitted; this waits until the queued ones have been
            // written out before the process may end.
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        }
        if (nameId) g_bus_unown_name(nameId);
        if (node) g_dbus_node_info_unref(node);
        if (bus) g_object_unref(bus);
    }

    // Commands that arrive before setCommandSender has supplied a receiver are dropped, not
    // stored.
    void command(const std::string& json) {
        if (send) send(json);
    }

    // Works out the present position from the last report and the seconds since then, so the page
    // need not report continuously while it plays.
    std::int64_t position() const {
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - reportedAt).count();
        return mprisPositionAfter(state, elapsed);
    }

    // Builds a floating a{sv} value. The track id is put in even without a track; the other
    // entries are left out when empty, so clients see a missing key and not a blank one.
    GVariant* metadata() const {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&b, "{sv}", "mpris:trackid",
                              g_variant_new_object_path(mprisTrackPath(state.trackId, state.hasTrack).c_str()));
        if (state.hasTrack) {
            // A length of 0 or less counts as unknown and is not published.
            if (const std::int64_t length = mprisMicroseconds(state.durationS); length > 0) {
                g_variant_builder_add(&b, "{sv}", "mpris:length", g_variant_new_int64(length));
            }
            g_variant_builder_add(&b, "{sv}", "xesam:title", g_variant_new_string(mprisText(state.title).c_str()));
            if (const std::string artist = mprisText(state.artist); !artist.empty()) {
                // xesam:artist is a list of strings by definition, so the single artist text goes
                // out as a list of one.
                const gchar* artists[] = {artist.c_str(), nullptr};
                g_variant_builder_add(&b, "{sv}", "xesam:artist", g_variant_new_strv(artists, 1));
            }
            if (const std::string album = mprisText(state.album); !album.empty()) {
                g_variant_builder_add(&b, "{sv}", "xesam:album", g_variant_new_string(album.c_str()));
            }
            if (const std::string art = mprisArtURL(state.cover); !art.empty()) {
                g_variant_builder_add(&b, "{sv}", "mpris:artUrl", g_variant_new_string(art.c_str()));
            }
        }
        return g_variant_builder_end(&b);
    }

    // Every player property but Position, which moves without announcements (Seeked marks its jumps).
    std::map<std::string, GVariant*> playerProperties() const {
        const MprisAbilities can = mprisAbilities(state);
        // The values are floating references: whoever calls this must sink and release them or
        // hand them on. Muting shows as volume 0, so a state with volume 0.7 and muted set is
        // published as 0.0.
        return {
            {"PlaybackStatus", g_variant_new_string(mprisPlaybackStatus(state))},
            {"LoopStatus", g_variant_new_string(mprisLoopStatus(state.repeat))},
            {"Shuffle", g_variant_new_boolean(state.shuffle)},
            {"Rate", g_variant_new_double(1.0)},
            {"Metadata", metadata()},
            {"Volume", g_variant_new_double(state.muted ? 0.0 : state.volume)},
            {"MinimumRate", g_variant_new_double(1.0)},
            {"MaximumRate", g_variant_new_double(1.0)},
            {"CanGoNext", g_variant_new_boolean(can.canGoNext)},
            {"CanGoPrevious", g_variant_new_boolean(can.canGoPrevious)},
            {"CanPlay", g_variant_new_boolean(can.canPlay)},
            {"CanPause", g_variant_new_boolean(can.canPause)},
            {"CanSeek", g_variant_new_boolean(can.canSeek)},
            {"CanControl", g_variant_new_boolean(can.canControl)},
        };
    }

    // Compares the current properties with the published ones and sends just the differences in
    // one PropertiesChanged signal. A pause, for instance, sends the new PlaybackStatus but not an
    // unchanged Metadata. With seeked set, a Seeked signal follows even if no property changed.
    void announce(bool seeked) {
        auto now = playerProperties();
        GVariantBuilder changed;
        g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
        bool any = false;
        for (auto& [name, value] : now) {
            // Turns the floating reference into an owned one, which is then either released as
            // unchanged or kept in published. The builder takes a reference of its own.
            g_variant_ref_sink(value);
            auto it = published.find(name);
            if (it != published.end() && g_variant_equal(it->second, value)) {
                g_variant_unref(value);
                continue;
            }
            g_variant_builder_add(&changed, "{sv}", name.c_str(), value);
            any = true;
            if (it != published.end()) {
                g_variant_unref(it->second);
                it->second = value;
            } else {
                published.emplace(name, value);
            }
        }
        // By now published is already up to date, which is what the constructor relies on when it
        // calls this before there is a bus. A builder that is not sent must be cleared or its
        // contents leak.
        if (!bus || !playerId) {
            g_variant_builder_clear(&changed);
            return;
        }
        if (any) {
            // Building the message consumes the builder. The final null stands for an empty list
            // of invalidated properties, as the new values are sent along.
            g_dbus_connection_emit_signal(bus, nullptr, kObjectPath, "org.freedesktop.DBus.Properties",
                                          "PropertiesChanged",
                                          g_variant_new("(sa{sv}as)", kPlayerInterface, &changed, nullptr), nullptr);
        } else {
            g_variant_builder_clear(&changed);
        }
        if (seeked) {
            g_dbus_connection_emit_signal(bus, nullptr, kObjectPath, kPlayerInterface, "Seeked",
                                          g_variant_new("(x)", position()), nullptr);
        }
    }

    // ---- the bus's calls ----

    static void onRootCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                           GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // The reply goes out before the action, because Quit closes the window and so leads to the
        // end of the process.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (g_strcmp0(method, "Raise") == 0) {
            if (self->window) gtk_window_present(GTK_WINDOW(self->window));
        } else if (g_strcmp0(method, "Quit") == 0) {
            // As the page's close button: the window closes and the process ends with status 0.
            if (self->chrome) self->chrome->close();
        }
    }

    // Answers are constants, so no instance data is needed. The empty scheme and MIME lists agree
    // with OpenUri being refused in onPlayerCall.
    static GVariant* onRootGet(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                               GError** error, gpointer) {
        const std::string p = name;
        if (p == "CanQuit" || p == "CanRaise") return g_variant_new_boolean(TRUE);
        if (p == "HasTrackList") return g_variant_new_boolean(FALSE);
        if (p == "Identity") return g_variant_new_string(kIdentity);
        if (p == "DesktopEntry") return g_variant_new_string(kDesktopEntry);
        if (p == "SupportedUriSchemes" || p == "SupportedMimeTypes") return g_variant_new_strv(nullptr, 0);
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
        return nullptr;
    }

    static void onPlayerCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const std::string m = method;
        // Refused ahead of the general reply below, since an invocation may be answered only once.
        if (m == "OpenUri") {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported",
                                                       "opening addresses is not supported");
            return;
        }
        // The caller gets an empty success at once, without waiting for the page; a Seek or
        // SetPosition ignored below therefore still looks successful to it.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        static const std::map<std::string, const char*> plain = {
            {"Next", "next"}, {"Previous", "previous"}, {"Pause", "pause"},
            {"PlayPause", "playpause"}, {"Stop", "stop"}, {"Play", "play"}};
        if (auto it = plain.find(m); it != plain.end()) {
            self->command(mediaCommand(it->second));
        } else if (m == "Seek") {
            gint64 offset = 0;
            g_variant_get(parameters, "(x)", &offset);
            // Offsets are signed microseconds and the page takes seconds: -5000000 becomes -5.0, a
            // jump back.
            if (self->state.hasTrack) self->command(mediaCommand("seek", "offset", offset / 1e6));
        } else if (m == "SetPosition") {
            const gchar* track = nullptr;
            gint64 position = 0;
            // "&o" borrows the path from parameters, so track must not be freed.
            g_variant_get(parameters, "(&ox)", &track, &position);
            // The standard asks to ignore a position for another track, before 0 or past the end.
            const bool current = self->state.hasTrack &&
                                 g_strcmp0(track, mprisTrackPath(self->state.trackId).c_str()) == 0;
            const std::int64_t length = mprisMicroseconds(self->state.durationS);
            // A length of 0 means unknown, so there is no upper limit then. With a length of
            // 180000000, a position of 180000000 passes and 180000001 is ignored.
            if (current && position >= 0 && (length == 0 || position <= length)) {
                self->command(mediaCommand("position", "position", position / 1e6));
            }
        }
    }

    // Position is answered first because playerProperties leaves it out. Other values are built
    // afresh from state, not taken from published.
    static GVariant* onPlayerGet(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                 GError** error, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (g_strcmp0(name, "Position") == 0) return g_variant_new_int64(self->position());
        auto props = self->playerProperties();
        GVariant* found = nullptr;
        for (auto& [key, value] : props) {
            if (key == name) {
                found = value;
            } else {
                // Sinking and then releasing frees a floating value that is not returned. The
                // match stays floating, and GDBus takes it over.
                g_variant_unref(g_variant_ref_sink(value));
            }
        }
        if (!found) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
        return found;
    }

    // Forwards the wish to the page and leaves state alone; TRUE means accepted, not yet applied.
    // The new value is announced once the page reports it.
    static gboolean onPlayerSet(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                GVariant* value, GError** error, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const std::string p = name;
        if (p == "Volume" && g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE)) {
            double volume = g_variant_get_double(value);
            // Clamps to the range 0 to 1, so 1.4 becomes 1 and -0.2 becomes 0.
            volume = volume < 0 ? 0 : volume > 1 ? 1 : volume;
            self->command(mediaCommand("volume", "value", volume));
            return TRUE;
        }
        if (p == "LoopStatus" && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
            auto repeat = mprisRepeatFromLoopStatus(g_variant_get_string(value, nullptr));
            if (!repeat) {
                g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "unknown loop status");
                return FALSE;
            }
            self->command(mediaCommand("loop", "value", *repeat));
            return TRUE;
        }
        if (p == "Shuffle" && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
            self->command(mediaCommand("shuffle", "value", g_variant_get_boolean(value) ? 1 : 0));
            return TRUE;
        }
        if (p == "Rate") return TRUE;  // one rate only; other rates are ignored, as the standard allows
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_PROPERTY_READ_ONLY, "%s cannot be set", name);
        return FALSE;
    }

    // GDBus also calls this when the name could not be acquired in the first place, which is the
    // usual case with a second window.
    static void onNameLost(GDBusConnection*, const gchar*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (self->triedInstanceName || !self->bus) return;
        // Another window holds the plain name: this one takes a name of its own.
        self->triedInstanceName = true;
        // The old request is given up before nameId is overwritten, as its id would otherwise be
        // lost. Process 4242 then asks for org.mpris.MediaPlayer2.tesmarsongmanager.instance4242;
        // that request has no lost handler, so a refusal is final.
        g_bus_unown_name(self->nameId);
        const std::string name = std::string(kBusName) + ".instance" + std::to_string(getpid());
        self->nameId = g_bus_own_name_on_connection(self->bus, name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                                    nullptr, nullptr, self, nullptr);
    }
};

MprisPlayer::MprisPlayer(GDBusConnection* bus, GtkWidget* window, WindowCommands& chrome)
    : impl_(std::make_unique<Impl>()) {
    impl_->window = window;
    impl_->chrome = &chrome;
    impl_->announce(false);  // the starting values, so the first report announces only what it changes
    if (!bus) return;
    // Takes a reference of its own, which lets main release its one right after construction.
    impl_->bus = G_DBUS_CONNECTION(g_object_ref(bus));
    impl_->node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    if (!impl_->node) return;
    static const GDBusInterfaceVTable rootTable = {Impl::onRootCall, Impl::onRootGet, nullptr, {}};
    static const GDBusInterfaceVTable playerTable = {Impl::onPlayerCall, Impl::onPlayerGet, Impl::onPlayerSet, {}};
    // Both objects are registered before the name is requested, so a client that sees the name
    // appear can call them straight away. The root table has no setter because its properties are
    // all read-only.
    impl_->rootId = g_dbus_connection_register_object(
        impl_->bus, kObjectPath, g_dbus_node_info_lookup_interface(impl_->node, kRootInterface), &rootTable,
        impl_.get(), nullptr, nullptr);
    impl_->playerId = g_dbus_connection_register_object(
        impl_->bus, kObjectPath, g_dbus_node_info_lookup_interface(impl_->node, kPlayerInterface), &playerTable,
        impl_.get(), nullptr, nullptr);
    // Without queueing, a name already taken is reported to onNameLost at once instead of leaving
    // this window waiting for it.
    impl_->nameId = g_bus_own_name_on_connection(impl_->bus, kBusName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                                 nullptr, Impl::onNameLost, impl_.get(), nullptr);
}

MprisPlayer::~MprisPlayer() = default;

// Replaces any earlier receiver; an empty function makes later commands be dropped again.
void MprisPlayer::setCommandSender(std::function<void(const std::string& commandJSON)> send) {
    impl_->send = std::move(send);
}

// state and reportedAt must both be set before announce, which reads them: a Seeked signal sent
// with the old time would add the seconds since the previous report to the new position.
void MprisPlayer::stateChanged(const MediaState& state) {
    impl_->state = state;
    impl_->reportedAt = std::chrono::steady_clock::now();
    impl_->announce(state.seeked);
}
