// The web-view window shell over the WebView2 runtime, in the window of window_win.cpp. Owns the window, the
// web view's environment, controller and view, the bound functions (window thread only) and the dispatch
// queue (guarded by its own mutex, fed from any thread). The runtime is reached through WebView2Loader.dll
// beside the executable, loaded on first use; without it, or without the runtime, no window is made.
#include <windows.h>
#include <objbase.h>
#include <shlwapi.h>

#include <WebView2.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "json.h"
#include "shellpolicy.h"
#include "webview.h"
#include "window_win.h"
#include "wintext.h"

namespace {

// The document address of the page. An origin with storage (the page keeps the player's last state in its
// local storage), answered from memory by the shell alone: the reserved top-level name never resolves, and
// every request under it is served here, the page for its address and "not found" for the rest.
constexpr wchar_t kPageAddressW[] = L"https://tesmar-app.invalid/";
constexpr const char* kPageAddress = "https://tesmar-app.invalid/";
constexpr wchar_t kPageFilter[] = L"https://tesmar-app.invalid/*";

// The page end of the binding mechanism, added to every document at its creation, before the page's own
// script; it does nothing in frames. Calls carry a per-page call id and travel to the host as web messages;
// answers come back as JSON text through settle().
constexpr const char* kCallScript = R"JS((function () {
  if (window !== window.top || window.__tesmarHost) return;
  var webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  var post = webview.postMessage.bind(webview);
  var page = Math.random().toString(36).slice(2) + ":";
  var seq = 0;
  var calls = new Map();
  Object.defineProperty(window, "__tesmarHost", { value: Object.freeze({
    call: function (name, args) {
      return new Promise(function (resolve, reject) {
        var id = page + (++seq);
        var message = JSON.stringify({ id: id, name: name, args: Array.prototype.slice.call(args) });
        calls.set(id, { resolve: resolve, reject: reject });
        try {
          post(message);
        } catch (e) {
          calls.delete(id);
          reject(e);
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

std::string bindingScript(const std::string& name) {
    const std::string literal = jsonStringLiteral(name);
    return "window[" + literal + "] = function () { return window.__tesmarHost.call(" + literal +
           ", arguments); };";
}

// One reference to a COM object, released when it goes.
template <class T>
class ComRef {
public:
    ComRef() = default;
    ComRef(ComRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef() { reset(); }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    T** put() {
        reset();
        return &p_;
    }
    void reset(T* p = nullptr) {
        if (p) p->AddRef();
        if (p_) p_->Release();
        p_ = p;
    }

private:
    T* p_ = nullptr;
};

// A completion or event handler of the runtime's: the interface `I` whose one method Invoke calls `fn`.
template <class I, class... Args>
class Handler final : public I {
public:
    Handler(const IID& iid, std::function<HRESULT(Args...)> fn) : iid_(iid), fn_(std::move(fn)) {}
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
            *out = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

private:
    std::atomic<ULONG> refs_{1};
    const IID& iid_;
    std::function<HRESULT(Args...)> fn_;
};

// Handed straight to the runtime, which takes its own reference; ours goes with the ComRef.
template <class I, class... Args, class Fn>
ComRef<I> makeHandler(const IID& iid, Fn fn) {
    ComRef<I> ref;
    *ref.put() = new Handler<I, Args...>(iid, std::function<HRESULT(Args...)>(std::move(fn)));
    return ref;
}

// Text the runtime hands out (CoTaskMemAlloc'd), as UTF-8; freed here.
std::string takeText(LPWSTR text) {
    std::string out = text ? utf8Text(text) : std::string();
    if (text) ::CoTaskMemFree(text);
    return out;
}

std::string hresultText(HRESULT hr) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08lX", static_cast<unsigned long>(hr));
    return buffer;
}

struct RuntimeLoader {
    HRESULT(STDAPICALLTYPE* create)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*) = nullptr;
};

// The loader beside the executable, by its full path: never one found along the search path.
Result<RuntimeLoader> loadRuntimeLoader() {
    wchar_t path[MAX_PATH * 4];
    const DWORD n = ::GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    if (n == 0 || n >= std::size(path)) return Error{"the executable's folder is unknown"};
    std::wstring loader(path, n);
    loader.erase(loader.find_last_of(L"\\/") + 1);
    loader += L"WebView2Loader.dll";
    HMODULE module = ::LoadLibraryExW(loader.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) return Error{"WebView2Loader.dll cannot be loaded (" + std::to_string(::GetLastError()) + ")"};
    RuntimeLoader loaded;
    loaded.create = reinterpret_cast<decltype(loaded.create)>(
        reinterpret_cast<void*>(::GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
    if (!loaded.create) return Error{"WebView2Loader.dll has no CreateCoreWebView2EnvironmentWithOptions"};
    return loaded;
}

// Runs the thread's messages until `done` holds or the loop is told to quit (the quit is put back).
void pumpUntil(const bool& done) {
    MSG msg;
    while (!done) {
        const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        if (got < 0) return;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

class Win32WebViewShell final : public WebViewShell, public MainWindowEvents {
public:
    explicit Win32WebViewShell(const WebViewOptions& options) : options_(options) {}
    ~Win32WebViewShell() override {
        if (window_) ::DestroyWindow(window_);
        closeView();
    }

    Result<void> init() {
        // The window thread is a single-threaded apartment, as the runtime's objects require.
        const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (FAILED(com) && com != RPC_E_CHANGED_MODE) return Error{"COM cannot start: " + hresultText(com)};
        auto loader = loadRuntimeLoader();
        if (!loader) return loader.error();

        // The environment first: without the runtime the start ends here, before any window shows.
        bool done = false;
        HRESULT outcome = E_FAIL;
        auto created = makeHandler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                   ICoreWebView2Environment*>(
            IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
            [&](HRESULT result, ICoreWebView2Environment* environment) {
                outcome = result;
                if (SUCCEEDED(result) && environment) environment_.reset(environment);
                done = true;
                return S_OK;
            });
        const std::wstring dataDir = wideText(options_.dataDir);
        const HRESULT started = loader->create(nullptr, dataDir.empty() ? nullptr : dataDir.c_str(), nullptr, created.get());
        if (FAILED(started)) return Error{"the WebView2 runtime cannot be started (" + hresultText(started) + ")"};
        pumpUntil(done);
        if (FAILED(outcome) || !environment_) {
            return Error{"the WebView2 runtime cannot be started (" + hresultText(outcome) + ")"};
        }

        MainWindowOptions windowOptions;
        windowOptions.title = options_.title;
        windowOptions.width = options_.width;
        windowOptions.height = options_.height;
        windowOptions.minWidth = options_.minWidth;
        windowOptions.minHeight = options_.minHeight;
        windowOptions.centred = options_.centred;
        windowOptions.iconGroup = options_.iconGroup;
        window_ = createMainWindow(windowOptions, this);
        if (!window_) return Error{"the window cannot be created (" + std::to_string(::GetLastError()) + ")"};
        {
            std::lock_guard lock(queue_->mu);
            queue_->window = window_;
        }

        done = false;
        outcome = E_FAIL;
        auto controllerCreated =
            makeHandler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>(
                IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                [&](HRESULT result, ICoreWebView2Controller* controller) {
                    outcome = result;
                    if (SUCCEEDED(result) && controller) controller_.reset(controller);
                    done = true;
                    return S_OK;
                });
        const HRESULT asked = environment_->CreateCoreWebView2Controller(window_, controllerCreated.get());
        if (SUCCEEDED(asked)) pumpUntil(done);
        if (FAILED(asked) || FAILED(outcome) || !controller_ ||
            FAILED(controller_->get_CoreWebView2(view_.put())) || !view_) {
            const HRESULT why = FAILED(asked) ? asked : outcome;
            return Error{"the web view cannot be created (" + hresultText(why) + ")"};
        }
        configure();
        resized(window_);
        controller_->put_IsVisible(TRUE);
        controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        return ok();
    }

    void* nativeHandle() override { return window_; }
    void* webViewHandle() override { return controller_.get(); }

    Result<void> bind(const std::string& name, BindingHandler handler) override {
        if (bindings_.count(name)) return Error{"binding already exists: " + name};
        bindings_.emplace(name, std::move(handler));
        bindingScripts_ += bindingScript(name) + "\n";
        // A page already showing gets the function as well; later documents get it from the start script.
        if (view_ && scriptsInstalled_) evaluate(bindingScript(name));
        return ok();
    }

    void dispatch(std::function<void()> fn) override {
        std::lock_guard lock(queue_->mu);
        // A window already gone takes no message; its work would never run.
        if (!queue_->window) return;
        queue_->items.push_back(std::move(fn));
        if (!queue_->scheduled) queue_->scheduled = postDispatch(queue_->window);
    }

    void evaluate(const std::string& script) override {
        if (!view_) return;
        // The completion value is thrown away; the line break ends a trailing line comment.
        const std::wstring wrapped = wideText(script + "\n;void 0;");
        view_->ExecuteScript(wrapped.c_str(), nullptr);
    }

    void loadHTML(const std::string& html) override {
        if (!view_) return;
        html_ = html;
        installScripts();
        loadPage();
    }

    void run() override {
        MSG msg;
        while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }

    void destroy() override {
        if (window_) ::PostMessageW(window_, WM_CLOSE, 0, 0);
    }

    // MainWindowEvents
    void resized(HWND window) override {
        if (!controller_) return;
        RECT client{};
        ::GetClientRect(window, &client);
        controller_->put_Bounds(client);
    }

    void activated(HWND) override {
        if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }

    void dispatched() override {
        // Run what is queued now, one at a time; work queued meanwhile runs at the next turn.
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard lock(queue_->mu);
            batch.swap(queue_->items);
            queue_->scheduled = false;
        }
        for (auto& fn : batch) fn();
    }

    void destroyed() override {
        {
            std::lock_guard lock(queue_->mu);
            queue_->window = nullptr;
            queue_->items.clear();
        }
        window_ = nullptr;
        closeView();
    }

private:
    struct DispatchQueue {
        std::mutex mu;
        std::deque<std::function<void()>> items;  // guarded by mu
        bool scheduled = false;                   // guarded by mu: a wake-up message is on its way
        HWND window = nullptr;                    // guarded by mu: the window to wake, until it is destroyed
    };

    void closeView() {
        if (controller_) controller_->Close();
        view_.reset();
        controller_.reset();
        environment_.reset();
    }

    // Everything off that the page does not use or that would take the user away from it.
    void configure() {
        ComRef<ICoreWebView2Settings> settings;
        if (SUCCEEDED(view_->get_Settings(settings.put())) && settings) {
            settings->put_AreDevToolsEnabled(options_.debug ? TRUE : FALSE);
            settings->put_AreDefaultContextMenusEnabled(options_.debug ? TRUE : FALSE);
            settings->put_IsStatusBarEnabled(FALSE);
            settings->put_IsZoomControlEnabled(FALSE);
            settings->put_AreHostObjectsAllowed(FALSE);
            settings->put_IsWebMessageEnabled(TRUE);
            ComRef<ICoreWebView2Settings3> settings3;
            // Reload, find, print and the like: a reload would be a navigation the shell did not start.
            if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3, reinterpret_cast<void**>(settings3.put()))))
                settings3->put_AreBrowserAcceleratorKeysEnabled(options_.debug ? TRUE : FALSE);
            ComRef<ICoreWebView2Settings5> settings5;
            if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings5, reinterpret_cast<void**>(settings5.put()))))
                settings5->put_IsPinchZoomEnabled(FALSE);
            ComRef<ICoreWebView2Settings6> settings6;
            if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings6, reinterpret_cast<void**>(settings6.put()))))
                settings6->put_IsSwipeNavigationEnabled(FALSE);
        }
        ComRef<ICoreWebView2Controller4> controller4;
        if (SUCCEEDED(controller_->QueryInterface(IID_ICoreWebView2Controller4,
                                                  reinterpret_cast<void**>(controller4.put())))) {
            controller4->put_AllowExternalDrop(FALSE);
        }

        EventRegistrationToken token;
        auto navigationStarting = makeHandler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                              ICoreWebView2NavigationStartingEventArgs*>(
            IID_ICoreWebView2NavigationStartingEventHandler,
            [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                return onNavigationStarting(args, NavigationKind::TopDocument);
            });
        view_->add_NavigationStarting(navigationStarting.get(), &token);
        auto frameNavigationStarting = makeHandler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                                   ICoreWebView2NavigationStartingEventArgs*>(
            IID_ICoreWebView2NavigationStartingEventHandler,
            [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                return onNavigationStarting(args, NavigationKind::Frame);
            });
        view_->add_FrameNavigationStarting(frameNavigationStarting.get(), &token);
        auto newWindow = makeHandler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                     ICoreWebView2NewWindowRequestedEventArgs*>(
            IID_ICoreWebView2NewWindowRequestedEventHandler,
            [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                LPWSTR uri = nullptr;
                args->get_Uri(&uri);
                const std::string address = takeText(uri);
                // Handled without a window of ours: nothing opens.
                if (!shellAllowsNavigation(kPageAddress, NavigationAsk{NavigationKind::NewWindow, address, false})) {
                    args->put_Handled(TRUE);
                    reportRefusal("a new window for", address);
                }
                return S_OK;
            });
        view_->add_NewWindowRequested(newWindow.get(), &token);
        auto message = makeHandler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                   ICoreWebView2WebMessageReceivedEventArgs*>(
            IID_ICoreWebView2WebMessageReceivedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                onWebMessage(args);
                return S_OK;
            });
        view_->add_WebMessageReceived(message.get(), &token);
        view_->AddWebResourceRequestedFilter(kPageFilter, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
        auto resource = makeHandler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                                    ICoreWebView2WebResourceRequestedEventArgs*>(
            IID_ICoreWebView2WebResourceRequestedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                onResourceRequested(args);
                return S_OK;
            });
        view_->add_WebResourceRequested(resource.get(), &token);
        auto completed = makeHandler<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                                     ICoreWebView2NavigationCompletedEventArgs*>(
            IID_ICoreWebView2NavigationCompletedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
                BOOL success = FALSE;
                args->get_IsSuccess(&success);
                if (success) loaded_ = true;
                return S_OK;
            });
        view_->add_NavigationCompleted(completed.get(), &token);
        auto failed = makeHandler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
                                  ICoreWebView2ProcessFailedEventArgs*>(
            IID_ICoreWebView2ProcessFailedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                onProcessFailed(args);
                return S_OK;
            });
        view_->add_ProcessFailed(failed.get(), &token);
    }

    // The call mechanism and every bound name as one script at each document's creation (one script rather
    // than one per binding keeps the work before the page's own script small).
    void installScripts() {
        if (scriptsInstalled_) return;
        scriptsInstalled_ = true;
        const std::wstring source = wideText(std::string(kCallScript) + "\n" + bindingScripts_);
        view_->AddScriptToExecuteOnDocumentCreated(source.c_str(), nullptr);
    }

    // Starts the one load the view accepts: the page's address, which the shell answers with the page.
    void loadPage() {
        pageLoadRequested_ = true;
        view_->Navigate(kPageAddressW);
    }

    HRESULT onNavigationStarting(ICoreWebView2NavigationStartingEventArgs* args, NavigationKind kind) {
        LPWSTR uri = nullptr;
        args->get_Uri(&uri);
        const std::string address = takeText(uri);
        BOOL redirected = FALSE, byUser = FALSE;
        args->get_IsRedirected(&redirected);
        args->get_IsUserInitiated(&byUser);
        const bool ours = kind == NavigationKind::TopDocument && pageLoadRequested_ && !redirected && !byUser;
        if (shellAllowsNavigation(kPageAddress, NavigationAsk{kind, address, ours})) {
            pageLoadRequested_ = false;
            return S_OK;
        }
        args->put_Cancel(TRUE);
        reportRefusal(kind == NavigationKind::Frame ? "a frame's navigation to" : "navigation to", address);
        return S_OK;
    }

    void onResourceRequested(ICoreWebView2WebResourceRequestedEventArgs* args) {
        ComRef<ICoreWebView2WebResourceRequest> request;
        if (FAILED(args->get_Request(request.put())) || !request) return;
        LPWSTR uri = nullptr;
        request->get_Uri(&uri);
        const std::string address = takeText(uri);
        const bool page = address == kPageAddress;
        const std::string& body = page ? html_ : notFound_;
        ComRef<IStream> stream;
        IStream* raw = ::SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size()));
        if (!raw) return;
        *stream.put() = raw;
        ComRef<ICoreWebView2WebResourceResponse> response;
        const wchar_t* headers = page ? L"Content-Type: text/html; charset=utf-8\r\nCache-Control: no-store"
                                      : L"Content-Type: text/plain; charset=utf-8";
        if (SUCCEEDED(environment_->CreateWebResourceResponse(stream.get(), page ? 200 : 404,
                                                              page ? L"OK" : L"Not Found", headers,
                                                              response.put()))) {
            args->put_Response(response.get());
        }
    }

    void onWebMessage(ICoreWebView2WebMessageReceivedEventArgs* args) {
        LPWSTR source = nullptr;
        args->get_Source(&source);
        const std::string sender = takeText(source);
        // Only the top document posts to this event (frames' messages go to their own), so the sender is the
        // document the view shows; answer it only when that is the page.
        if (!shellAnswersSender(kPageAddress, sender, true)) {
            ignoreMessage(sender);
            return;
        }
        LPWSTR text = nullptr;
        if (FAILED(args->TryGetWebMessageAsString(&text))) {
            if (text) ::CoTaskMemFree(text);
            return;
        }
        handleMessage(takeText(text));
    }

    void handleMessage(const std::string& text) {
        auto script = shellAnswerCall(bindings_, text);
        if (!script) return;
        // Settle through the queue, behind every dispatch queued while the binding ran.
        dispatch([this, settle = std::move(*script)] { evaluate(settle); });
    }

    void ignoreMessage(const std::string& address) {
        // Once per address, so a document that keeps calling cannot fill the log; a few dozen are plenty.
        if (ignoredSenders_.size() >= 32 || !ignoredSenders_.insert(address).second) return;
        if (options_.onIgnoredMessage) options_.onIgnoredMessage(address);
    }

    void onProcessFailed(ICoreWebView2ProcessFailedEventArgs* args) {
        COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
        args->get_ProcessFailedKind(&kind);
        if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
            // The view is gone for good; without a page ever shown the runtime is broken.
            if (!loaded_ && options_.onRuntimeFailure) {
                options_.onRuntimeFailure("the web view's browser process ended");
                return;
            }
            std::fprintf(stderr, "TesmarSongManager: the web view's browser process ended\n");
            destroy();
            return;
        }
        if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED &&
            kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
            return;  // a helper process; the runtime starts another
        }
        // After a good start, bring the page back rather than leave the window blank.
        if (reloads_ >= 3 || !view_) {
            std::fprintf(stderr, "TesmarSongManager: the page process ended\n");
            return;
        }
        ++reloads_;
        std::fprintf(stderr, "TesmarSongManager: the page process ended; loading the page again\n");
        loadPage();
    }

    static void reportRefusal(const char* what, const std::string& address) {
        std::fprintf(stderr, "TesmarSongManager: refused %s %s\n", what, jsonStringLiteral(address).c_str());
    }

    WebViewOptions options_;
    HWND window_ = nullptr;
    ComRef<ICoreWebView2Environment> environment_;
    ComRef<ICoreWebView2Controller> controller_;
    ComRef<ICoreWebView2> view_;
    bool scriptsInstalled_ = false;
    bool pageLoadRequested_ = false;  // the shell's own load of the page, until the view asks about it
    bool loaded_ = false;             // a page has finished loading
    int reloads_ = 0;                 // pages brought back after their process ended
    std::string html_;                // the page, served for its address (again after a crash)
    const std::string notFound_ = "not found";
    std::set<std::string> ignoredSenders_;  // addresses whose messages have been reported
    std::map<std::string, BindingHandler> bindings_;
    std::string bindingScripts_;  // the page functions of bindings_, in the order bound
    std::shared_ptr<DispatchQueue> queue_ = std::make_shared<DispatchQueue>();
};

}  // namespace

Result<std::unique_ptr<WebViewShell>> createWebViewShell(const WebViewOptions& options) {
    auto shell = std::make_unique<Win32WebViewShell>(options);
    if (auto started = shell->init(); !started) return started.error();
    return std::unique_ptr<WebViewShell>(std::move(shell));
}
