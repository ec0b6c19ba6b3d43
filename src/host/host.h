// The one owner of the process's lasting parts: the stores it loads, the stream relay, the source monitor and
// the runner of the asynchronous bindings. Both entry points build one Host, hand it their shell (the GTK
// window, or the development host's HTTP transport) through runHost, and return from main when runHost
// returns: every thread the host started has been joined by then.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "bridge.h"
#include "mediastate.h"
#include "webview.h"

class StreamRelayServer;

struct HostOptions {
    // The deployment file; "" for deployment.json beside the executable.
    std::string deploymentFile;
    // Between two probes of the music service, counted from the end of the first.
    std::chrono::milliseconds monitorPeriod{std::chrono::seconds(20)};
    // How long running jobs get to end once their stop has been asked for.
    std::chrono::milliseconds stopGrace{std::chrono::seconds(2)};
};

class Host {
public:
    // Brings the host up, in this order: the app data folder; the deployment values; the stores (settings,
    // playlists, and the leftovers of an interrupted earlier run swept from the downloads folder); the stream
    // relay (one that cannot listen is logged and the host runs without it); the source monitor; the runner.
    // One Host at a time: the monitor and the relay's published address belong to the process.
    explicit Host(HostOptions options = {});
    // Stops the host if stop() has not run.
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // The app data folder (the log, the downloads).
    const std::string& dataDir() const { return dataDir_; }
    // The relay's "http://127.0.0.1:PORT", "" when it could not start.
    std::string relayBaseURL() const;
    // Runs every asynchronous binding's job.
    AsyncRunner& runner() { return *runner_; }

    // Where the runner's deliveries go from now on; an empty function drops them. Returns only once no
    // delivery is inside the previous function any more. Any thread.
    void deliverTo(DeliverFunc deliver);

    // Takes the host down, in this order: deliveries are dropped from now on; the runner asks every job to
    // stop and waits up to the grace for them; the monitor stops; the relay closes its connections and
    // stops; the HTTP transport closes its idle connections. Every thread the host started is joined when it
    // returns true. False when a job ignored its stop past the grace (logged): its thread still runs, and the
    // caller must end the process at once rather than return from main. Later calls return the first answer.
    bool stop();

    struct Deliveries;

private:
    HostOptions options_;
    std::string dataDir_;
    std::unique_ptr<StreamRelayServer> relay_;
    bool monitorStarted_ = false;
    std::shared_ptr<Deliveries> deliveries_;
    std::unique_ptr<AsyncRunner> runner_;
    bool stopped_ = false;
    bool allJoined_ = true;
};

// Runs the app on `shell`, a window or another transport with the shell's semantics: sends the runner's
// deliveries to the page through the shell's dispatch queue, binds the page's host functions with `window`
// as their window commands, loads `page` and runs the shell's loop on the calling thread. When the loop ends
// (the window is gone), stops the host and returns 0, the process's exit status. When a job ignored its stop,
// the process ends at once with status 0 instead.
// With `media`, the page also gets mMediaState (one text argument, the player's state as JSON; answers "ok",
// or rejects a report it cannot read), bound after the table, and `media` sends its commands to the page
// through the dispatch queue, like deliveries.
int runHost(Host& host, WebViewShell& shell, WindowCommands& window, const std::string& page,
            MediaSession* media = nullptr);
