// The web-view window shell over GTK 3 and WebKitGTK 4.1. Owns the window, the web view, the bound
// functions (window thread only) and the dispatch queue (guarded by its own mutex, fed from any thread).
#include <fcntl.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "debug.h"
#include "json.h"
#include "shellpolicy.h"
#include "webview.h"

namespace {

// The binding mechanism's message handler lives in a script world of its own: scripts of the page, and of
// any frame inside it, cannot reach it. Only the bridge script below, injected into the top frame's document
// in that world, posts to it.
constexpr const char* kBridgeWorld = "tesmar-bridge";
constexpr const char* kHandlerName = "tesmarHost";
// The document address of the page loaded from HTML text. A scheme of its own rather than about:blank, whose
// opaque origin has no storage: the page keeps the player's last state in its local storage. No handler
// serves the scheme; the view refuses every navigation to it but this load.
constexpr const char* kPageAddress = "tesmar-app://page/";

// The page end of the binding mechanism, injected at the start of the top frame's document before the page's
// own script. Calls carry a per-page call id and travel to the bridge world as a cancelable event that the
// bridge script cancels once it has posted the message; answers come back as JSON text through settle().
constexpr const char* kCallScript = R"JS((function () {
  if (window.__tesmarHost) return;
  var doc = document;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var Call = CustomEvent;
  var page = Math.random().toString(36).slice(2) + ":";
  var seq = 0;
  var calls = new Map();
  Object.defineProperty(window, "__tesmarHost", { value: Object.freeze({
    call: function (name, args) {
      return new Promise(function (resolve, reject) {
        var id = page + (++seq);
        var message = JSON.stringify({ id: id, name: name, args: Array.prototype.slice.call(args) });
        calls.set(id, { resolve: resolve, reject: reject });
        var posted = false;
        try {
          posted = !dispatch.call(doc, new Call("tesmar-host-call", { detail: message, cancelable: true }));
        } catch (e) {
          calls.delete(id);
          reject(e);
          return;
        }
        if (!posted) {
          calls.delete(id);
          reject(new Error("the host cannot be reached"));
        }
      });
    },
    settle: function (id, ok, text) {
      var c = calls.get(id);
      if (!c) return;
      calls.delete(id);
      var value;
      try { value = JSON.parse(text); } catch (e) { c.reject(e); return; }
      if (ok) c.resolve(value); else c.reject(value);
    }
  }) });
})();)JS";

// The bridge world's end: hands each call of the page's script to the host.
constexpr const char* kBridgeScript = R"JS((function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.tesmarHost;
  if (!handler) return;
  document.addEventListener("tesmar-host-call", function (event) {
    if (typeof event.detail !== "string") return;
    handler.postMessage(event.detail);
    event.preventDefault();
  });
})();)JS";

std::string bindingScript(const std::string& name) {
    const std::string literal = jsonStringLiteral(name);
    return "window[" + literal + "] = function () { return window.__tesmarHost.call(" + literal +
           ", arguments); };";
}

class GtkWebViewShell;

// The dispatch queue: shared with the idle callbacks so a late dispatch never touches a destroyed shell.
struct DispatchQueue {
    std::mutex mu;
    std::deque<std::function<void()>> items;  // guarded by mu
    bool scheduled = false;                   // guarded by mu: an idle callback is pending
};

gboolean drainQueue(gpointer data) {
    auto* queue = static_cast<std::shared_ptr<DispatchQueue>*>(data);
    // Run what is queued now, one at a time; work queued meanwhile runs at the next turn.
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock((*queue)->mu);
        batch.swap((*queue)->items);
        (*queue)->scheduled = false;
    }
    for (auto& fn : batch) fn();
    return G_SOURCE_REMOVE;
}

void freeQueueRef(gpointer data) { delete static_cast<std::shared_ptr<DispatchQueue>*>(data); }

class GtkWebViewShell final : public WebViewShell {
public:
    explicit GtkWebViewShell(const WebViewOptions& options) : options_(options) {}
    ~GtkWebViewShell() override {
        if (window_) gtk_widget_destroy(window_);
        if (ucm_) g_object_unref(ucm_);
    }

    Result<void> init() {
#ifdef TESMAR_TEST_HOOK
        testEvalFd_ = takeTestEvalFd();
#endif
        if (!gtk_init_check(nullptr, nullptr)) return Error{"cannot open the display"};
        // GTK's start-up capitalises the program name into the X11 class; keep the class the program set, so
        // that docks match the window with its desktop entry.
        if (const char* name = g_get_prgname()) gdk_set_program_class(name);

        WebKitWebContext* context = nullptr;
        if (!options_.dataDir.empty()) {
            std::error_code ec;
            std::filesystem::create_directories(options_.dataDir, ec);
            const std::string cacheDir = (std::filesystem::path(options_.dataDir) / "cache").string();
            WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
                "base-data-directory", options_.dataDir.c_str(), "base-cache-directory", cacheDir.c_str(), nullptr);
            context = webkit_web_context_new_with_website_data_manager(manager);
            g_object_unref(manager);
        } else {
            context = webkit_web_context_new();
        }
        if (!context) return Error{"cannot create the web view's context"};

        ucm_ = webkit_user_content_manager_new();
        const std::string signal = std::string("script-message-received::") + kHandlerName;
        g_signal_connect(ucm_, signal.c_str(), G_CALLBACK(onScriptMessage), this);
        if (!webkit_user_content_manager_register_script_message_handler_in_world(ucm_, kHandlerName,
                                                                                   kBridgeWorld)) {
            g_object_unref(context);
            return Error{"cannot register the host's message handler"};
        }
        installUserScripts();

        WebKitWebsitePolicies* policies =
            webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
        GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                  "user-content-manager", ucm_, "website-policies", policies,
                                                  nullptr));
        g_object_unref(policies);
        g_object_unref(context);
        if (!view) return Error{"cannot create the web view"};
        view_ = view;

        WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view_));
        webkit_settings_set_enable_developer_extras(settings, options_.debug);
        // Drawn by the CPU, with or without a GPU. Measured here without one (Mesa's software GL under Xvfb),
        // acceleration on demand cost some 140 MB more and 3 to 30 times the CPU for the same page updates;
        // a GPU takes the drawing off the CPU but not that memory (its driver, the layers' textures), and the
        // page leaves it little to take: while music plays it repaints a few small boxes four times a second,
        // and otherwise nothing.
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
        webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
        if (!options_.debug) {
            g_signal_connect(view_, "context-menu", G_CALLBACK(onContextMenu), nullptr);
        }
        g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), this);
        g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
        // The view shows the page it was given and nothing else: no navigation, no new windows, no drops.
        g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
        g_signal_connect(view_, "create", G_CALLBACK(onCreate), nullptr);
        refuseDrops();

        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window_), options_.width, options_.height);
        if (options_.minWidth > 0 && options_.minHeight > 0) {
            // Told to the window manager as the window's minimum size, which it keeps to whatever asks.
            GdkGeometry hints{};
            hints.min_width = options_.minWidth;
            hints.min_height = options_.minHeight;
            gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
        }
        setIcons();
        gtk_container_add(GTK_CONTAINER(window_), view_);
        g_signal_connect(window_, "destroy", G_CALLBACK(onDestroy), this);
        // Keep the keyboard in the page whenever the window is activated.
        g_signal_connect(window_, "focus-in-event", G_CALLBACK(onFocusIn), this);
        if (options_.centred) centre();
        gtk_widget_show_all(window_);
        gtk_widget_grab_focus(view_);
        gtk_window_present(GTK_WINDOW(window_));
#ifdef TESMAR_TEST_HOOK
        startTestEval(testEvalFd_);
#endif
        return ok();
    }

    void* nativeHandle() override { return window_; }
    void* webViewHandle() override { return view_; }

    Result<void> bind(const std::string& name, BindingHandler handler) override {
        if (bindings_.count(name)) return Error{"binding already exists: " + name};
        bindings_.emplace(name, std::move(handler));
        bindingScripts_ += bindingScript(name) + "\n";
        installUserScripts();
        // A page already showing gets the function as well.
        if (view_) evaluate(bindingScript(name));
        return ok();
    }

    void dispatch(std::function<void()> fn) override {
        bool schedule = false;
        {
            std::lock_guard lock(queue_->mu);
            queue_->items.push_back(std::move(fn));
            if (!queue_->scheduled) {
                queue_->scheduled = true;
                schedule = true;
            }
        }
        if (schedule) {
            g_idle_add_full(G_PRIORITY_DEFAULT, drainQueue, new std::shared_ptr<DispatchQueue>(queue_),
                            freeQueueRef);
        }
    }

    void evaluate(const std::string& script) override {
        if (!view_) return;
        // The completion value is thrown away; ending on `void 0` keeps it a plain value whatever the script
        // returns, and the line break ends a trailing line comment.
        const std::string wrapped = script + "\n;void 0;";
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view_), wrapped.c_str(),
                                            static_cast<gssize>(wrapped.size()), nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
    }

    void loadHTML(const std::string& html) override {
        if (!view_) return;
        html_ = html;
        loadPage();
    }

    void run() override {
        if (window_) gtk_main();
    }

    void destroy() override {
        if (window_) gtk_window_close(GTK_WINDOW(window_));
    }

private:
    // Two scripts at the start of the top frame's document: in the page's world the call mechanism, then
    // every bound name (one script rather than one per binding keeps the work before the page's own script
    // small); in the bridge world the end that posts to the host.
    void installUserScripts() {
        const std::string source = std::string(kCallScript) + "\n" + bindingScripts_;
        webkit_user_content_manager_remove_all_scripts(ucm_);
        WebKitUserScript* page =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(ucm_, page);
        webkit_user_script_unref(page);
        WebKitUserScript* bridge =
            webkit_user_script_new_for_world(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr,
                                             nullptr);
        webkit_user_content_manager_add_script(ucm_, bridge);
        webkit_user_script_unref(bridge);
    }

    // Starts the one load the view accepts: the page, from its HTML text.
    void loadPage() {
        pageLoadRequested_ = true;
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view_), html_.c_str(), kPageAddress);
    }

    // A dropped link or file would make WebKit open it in place of the page, and dropped text has nowhere
    // to go but the search box. The view stops being a drop site, and should WebKit make it one again,
    // every drop is still turned down before WebKit's own handlers see it.
    void refuseDrops() {
        gtk_drag_dest_unset(view_);
        g_signal_connect(view_, "drag-motion", G_CALLBACK(onDragMotion), nullptr);
        g_signal_connect(view_, "drag-drop", G_CALLBACK(onDragDrop), nullptr);
        g_signal_connect(view_, "drag-data-received", G_CALLBACK(onDragDataReceived), nullptr);
    }

    static gboolean onDragMotion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
        gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
        return TRUE;
    }

    static gboolean onDragDrop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
        gtk_drag_finish(context, FALSE, FALSE, time);
        return TRUE;
    }

    static void onDragDataReceived(GtkWidget* widget, GdkDragContext*, gint, gint, GtkSelectionData*, guint,
                                   guint, gpointer) {
        g_signal_stop_emission_by_name(widget, "drag-data-received");
    }

    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
        auto* self = static_cast<GtkWebViewShell*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // of the one load let through
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string address = uri ? uri : "";
        // The load the shell itself started, and no other: WebKit asks about it before the load starts, and
        // nothing else can be pending then, as the page it replaces (if any) is gone or is this same page.
        // Frames included in the top document's kind: WebKit does not say which frame a navigation is for.
        const bool newWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
        const bool ours = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && self->pageLoadRequested_ &&
                          webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_OTHER;
        if (shellAllowsNavigation(kPageAddress, NavigationAsk{newWindow ? NavigationKind::NewWindow
                                                                        : NavigationKind::TopDocument,
                                                              address, ours})) {
            self->pageLoadRequested_ = false;
            self->pageLoadAllowed_ = true;
            webkit_policy_decision_use(decision);
            return TRUE;
        }
#ifdef TESMAR_TEST_HOOK
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !self->testNavigation_.empty() &&
            address == self->testNavigation_) {
            self->testNavigation_.clear();
            webkit_policy_decision_use(decision);
            return TRUE;
        }
#endif
        reportRefusal(newWindow ? "a new window for" : "navigation to", address);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    // Asked for window.open() (links with a target go through the policy first): no second view.
    static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        reportRefusal("a new window for", uri ? uri : "");
        return nullptr;
    }

    static void reportRefusal(const char* what, const std::string& address) {
        g_printerr("TesmarSongManager: refused %s %s\n", what, dbgQuote(address).c_str());
    }

    void setIcons() {
        GList* list = nullptr;
        for (std::string_view png : options_.iconPNGs) {
            GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
            if (!loader) continue;
            bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                                   png.size(), nullptr);
            bool closed = gdk_pixbuf_loader_close(loader, nullptr);
            GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
            if (pixbuf) list = g_list_append(list, g_object_ref(pixbuf));
            g_object_unref(loader);
        }
        if (list) {
            gtk_window_set_icon_list(GTK_WINDOW(window_), list);
            g_list_free_full(list, g_object_unref);
        }
    }

    void centre() {
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
        if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
        if (!monitor) {
            gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
            return;
        }
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        // Halves rounded down, also when the window is larger than the screen.
        auto half = [](int n) { return n >= 0 ? n / 2 : -((1 - n) / 2); };
        gtk_window_move(GTK_WINDOW(window_), area.x + half(area.width - options_.width),
                        area.y + half(area.height - options_.height));
    }

    void handleMessage(const std::string& text) {
        // Only the top frame's document can post (the handler's world is injected nowhere else), so the
        // sender is the document the view shows; answer it only when that is the page.
        if (!showingPage_) {
            ignoreMessage();
            return;
        }
        // For the start-up benchmark: one line when the page first calls the host.
        if (!tracedFirstCall_ && std::getenv("TESMAR_SHELL_TRACE")) {
            tracedFirstCall_ = true;
            std::fprintf(stderr, "shell: first binding call\n");
            std::fflush(stderr);
        }
        auto script = shellAnswerCall(bindings_, text);
        if (!script) return;
        // Settle through the queue, behind every dispatch queued while the binding ran.
        dispatch([this, settle = std::move(*script)] { evaluate(settle); });
    }

    static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (!jsc_value_is_string(value)) return;
        gchar* text = jsc_value_to_string(value);
        std::string message = text ? text : "";
        g_free(text);
        static_cast<GtkWebViewShell*>(self)->handleMessage(message);
    }

    static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
        return TRUE;  // no menu at all
    }

    void ignoreMessage() {
        const char* uri = view_ ? webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view_)) : nullptr;
        const std::string address = uri ? uri : "";
        // Once per address, so a document that keeps calling cannot fill the log; a few dozen are plenty.
        if (ignoredSenders_.size() >= 32 || !ignoredSenders_.insert(address).second) return;
        if (options_.onIgnoredMessage) options_.onIgnoredMessage(address);
    }

    static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<GtkWebViewShell*>(data);
        switch (event) {
        case WEBKIT_LOAD_STARTED:
            self->showingPage_ = false;
            break;
        case WEBKIT_LOAD_COMMITTED: {
            const char* uri = webkit_web_view_get_uri(view);
            self->showingPage_ = self->pageLoadAllowed_ && uri && std::string(uri) == kPageAddress;
            self->pageLoadAllowed_ = false;
            break;
        }
        case WEBKIT_LOAD_FINISHED:
            self->loaded_ = true;
            break;
        default:
            break;
        }
    }

    static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
        auto* self = static_cast<GtkWebViewShell*>(data);
        const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED              ? "the page process crashed"
                          : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "the page process ran out of memory"
                                                                                : "the page process was ended";
        if (!self->loaded_ && self->options_.onRuntimeFailure) {
            self->options_.onRuntimeFailure(why);
            return;
        }
        // After a good start, bring the page back rather than leave the window blank.
        if (self->reloads_ >= 3) {
            g_printerr("TesmarSongManager: %s\n", why);
            return;
        }
        ++self->reloads_;
        g_printerr("TesmarSongManager: %s; loading the page again\n", why);
        self->showingPage_ = false;
        if (self->view_) self->loadPage();
    }

#ifdef TESMAR_TEST_HOOK
    // The test hook's descriptor: TESMAR_TEST_EVAL_FD as a plain number past standard error that names an open
    // descriptor, or -1. The variable is taken out of the environment and the descriptor kept from children
    // before WebKit starts its processes, so neither reaches them.
    static int takeTestEvalFd() {
        const char* text = std::getenv("TESMAR_TEST_EVAL_FD");
        int fd = -1;
        if (text != nullptr && *text != '\0' && std::strlen(text) <= 6 &&
            std::strspn(text, "0123456789") == std::strlen(text)) {
            fd = std::atoi(text);
        }
        g_unsetenv("TESMAR_TEST_EVAL_FD");
        if (fd <= 2 || ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return -1;
        return fd;
    }

    // Test hook: with TESMAR_TEST_EVAL_FD naming a readable descriptor, the shell reads commands from it, one
    // a line. "ID eval BODY" runs BODY as the body of an async function in the page's world of the view's top
    // document. "ID navigate ADDRESS" lets one navigation to ADDRESS past the policy and starts it, to show
    // what the host does when a foreign document is shown after all. The outcome goes to standard output as
    // "test-eval ID ok JSON" or "test-eval ID error MESSAGE".
    void startTestEval(int fd) {
        if (fd < 0) return;
        GIOChannel* channel = g_io_channel_unix_new(fd);
        g_io_channel_set_encoding(channel, nullptr, nullptr);
        g_io_add_watch(channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onTestEvalInput, this);
        g_io_channel_unref(channel);
    }

    static gboolean onTestEvalInput(GIOChannel* channel, GIOCondition, gpointer data) {
        auto* self = static_cast<GtkWebViewShell*>(data);
        gchar* line = nullptr;
        gsize length = 0;
        if (g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
            g_free(line);
            return G_SOURCE_REMOVE;
        }
        std::string text(line, length);
        g_free(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        const auto space = text.find(' ');
        const auto verbEnd = space == std::string::npos ? space : text.find(' ', space + 1);
        if (verbEnd == std::string::npos || !self->view_) return G_SOURCE_CONTINUE;
        const std::string id = text.substr(0, space);
        const std::string verb = text.substr(space + 1, verbEnd - space - 1);
        const std::string argument = text.substr(verbEnd + 1);
        if (verb == "navigate") {
            self->testNavigation_ = argument;
            webkit_web_view_load_uri(WEBKIT_WEB_VIEW(self->view_), argument.c_str());
            std::printf("test-eval %s ok null\n", id.c_str());
            std::fflush(stdout);
            return G_SOURCE_CONTINUE;
        }
        if (verb != "eval") {
            std::printf("test-eval %s error unknown command\n", id.c_str());
            std::fflush(stdout);
            return G_SOURCE_CONTINUE;
        }
        const std::string& body = argument;
        webkit_web_view_call_async_javascript_function(
            WEBKIT_WEB_VIEW(self->view_), body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr,
            nullptr, nullptr,
            [](GObject* view, GAsyncResult* result, gpointer idData) {
                std::unique_ptr<std::string> callID(static_cast<std::string*>(idData));
                GError* error = nullptr;
                JSCValue* value =
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
                if (!value) {
                    std::printf("test-eval %s error %s\n", callID->c_str(), error ? error->message : "");
                    if (error) g_error_free(error);
                } else {
                    gchar* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
                    std::printf("test-eval %s ok %s\n", callID->c_str(), json ? json : "null");
                    g_free(json);
                    g_object_unref(value);
                }
                std::fflush(stdout);
            },
            new std::string(id));
        return G_SOURCE_CONTINUE;
    }
#endif

    static gboolean onFocusIn(GtkWidget*, GdkEvent*, gpointer self) {
        auto* shell = static_cast<GtkWebViewShell*>(self);
        if (shell->view_) gtk_widget_grab_focus(shell->view_);
        return FALSE;
    }

    static void onDestroy(GtkWidget*, gpointer self) {
        auto* shell = static_cast<GtkWebViewShell*>(self);
        shell->window_ = nullptr;
        shell->view_ = nullptr;
        gtk_main_quit();
    }

    WebViewOptions options_;
    GtkWidget* window_ = nullptr;
    GtkWidget* view_ = nullptr;
    WebKitUserContentManager* ucm_ = nullptr;
    bool tracedFirstCall_ = false;
    bool loaded_ = false;  // the first page has finished loading
    // The page's own load: asked for (until WebKit asks whether to go ahead), let through (until it commits),
    // and shown (from its commit until another load starts).
    bool pageLoadRequested_ = false;
    bool pageLoadAllowed_ = false;
    bool showingPage_ = false;
    std::set<std::string> ignoredSenders_;  // addresses whose messages have been reported
    std::string testNavigation_;            // the one address the test hook lets past the policy
    int testEvalFd_ = -1;                   // the test hook's commands come from here (test builds only)
    int reloads_ = 0;      // pages brought back after a crash
    std::string html_;     // the page, kept to bring it back after a crash of the page process
    std::map<std::string, BindingHandler> bindings_;
    std::string bindingScripts_;  // the page functions of bindings_, in the order bound
    std::shared_ptr<DispatchQueue> queue_ = std::make_shared<DispatchQueue>();
};

}  // namespace

Result<std::unique_ptr<WebViewShell>> createWebViewShell(const WebViewOptions& options) {
    auto shell = std::make_unique<GtkWebViewShell>(options);
    if (auto started = shell->init(); !started) return started.error();
    return std::unique_ptr<WebViewShell>(std::move(shell));
}
