// The host's start-up and shutdown in their fixed orders, and the loop both entry points run.
#include "host.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "config.h"
#include "debug.h"
#include "deployment.h"
#include "details.h"
#include "libraryfolder.h"
#include "lookups.h"
#include "httpclient.h"
#include "paths.h"
#include "playlists.h"
#include "streamrelay.h"
#include "vasl.h"

// The way from the bindings' threads to the shell: one function, swapped and called under one lock, so that
// once deliverTo has returned the previous function is never called again.
struct Host::Deliveries {
    std::mutex mutex;
    DeliverFunc target;  // guarded by mutex
};

Host::Host(HostOptions options) : options_(std::move(options)), deliveries_(std::make_shared<Deliveries>()) {
    dataDir_ = appDataDir();
    loadDeployment(options_.deploymentFile);
    loadConfig();
    loadPlaylists();
    sweepLeftoverFiles();
    removeSupersededCopies();
    sweepLibraryDetails();
    if (auto relay = startStreamRelay()) relay_ = std::move(*relay);
    startSourceMonitor(options_.monitorPeriod);
    monitorStarted_ = true;
    runner_ = std::make_unique<AsyncRunner>(
        [gate = deliveries_](const std::string& reqID, const std::string& payload, DeliveryKind kind) {
            std::lock_guard lock(gate->mutex);
            if (gate->target) gate->target(reqID, payload, kind);
        });
}

Host::~Host() { (void)stop(); }

std::string Host::relayBaseURL() const { return relay_ ? relay_->baseURL() : std::string(); }

void Host::deliverTo(DeliverFunc deliver) {
    std::lock_guard lock(deliveries_->mutex);
    deliveries_->target = std::move(deliver);
}

bool Host::stop() {
    if (stopped_) return allJoined_;
    stopped_ = true;
    deliverTo(nullptr);
    allJoined_ = runner_->stop(options_.stopGrace);
    if (!allJoined_) {
        dbg("host: a job ignored its stop for %d ms; the process ends now", options_.stopGrace.count());
    }
    if (monitorStarted_) stopSourceMonitor();
    monitorStarted_ = false;
    relay_.reset();
    if (allJoined_) httpReleaseTransport();
    return allJoined_;
}

int runHost(Host& host, WebViewShell& shell, WindowCommands& window, const std::string& page,
            MediaSession* media) {
    // Deliveries come from the bindings' threads; the shell evaluates them on its own thread, in order.
    host.deliverTo([&shell](const std::string& reqID, const std::string& payload, DeliveryKind kind) {
        std::string script = bridgeDeliveryScript(reqID, payload, kind);
        shell.dispatch([&shell, script = std::move(script)] { shell.evaluate(script); });
    });
    BridgeContext context{host.runner(), window};
    for (const Binding& binding : bridgeBindings(context)) {
        (void)shell.bind(binding.name, [binding](std::string_view args) { return bridgeInvoke(binding, args); });
    }
    if (media) {
        media->setCommandSender([&shell](const std::string& commandJSON) {
            shell.dispatch([&shell, script = mediaCommandScript(commandJSON)] { shell.evaluate(script); });
        });
        (void)shell.bind("mMediaState", [media](std::string_view args) -> Result<std::string> {
            auto decoded = bridgeDecodeArgs(args, 1);
            if (!decoded) return decoded.error();
            auto state = parseMediaState(decoded->front());
            if (!state) return state.error();
            media->stateChanged(*state);
            return jsonStringLiteral("ok");
        });
    }
    shell.loadHTML(page);
    shell.run();
    if (!host.stop()) {
        // A job still runs and may still write: returning would race it with the static destructors.
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}
