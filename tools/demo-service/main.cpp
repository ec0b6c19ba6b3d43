// tesmar-demo-service: a demo music service (search API, file store, update site) on the loopback
// interface, so that a build with the default deployment values plays music with no configuration.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>

#include "audio.h"
#include "catalogue.h"
#include "demo_server.h"
#include "version.h"

namespace {

// Reads the settings from the environment and then the command line, and either makes the audio
// for the whole catalogue and exits, or serves until a termination signal arrives. The main thread
// does no serving: it blocks the signals, starts the service, whose threads inherit that mask, and
// waits. The exit status is 2 for bad usage, 1 when the audio or the listener fails, and 0
// otherwise.
void usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: tesmar-demo-service [--port N] [--cache-dir DIR] [--app-version V] [--quiet]\n"
                 "                           [--prepare]\n"
                 "  --port N         port on 127.0.0.1 (default %u, or TESMAR_DEMO_PORT); 0 picks a free one\n"
                 "  --cache-dir DIR  where the synthesised audio is kept (default $XDG_CACHE_HOME/tesmar-demo-service)\n"
                 "  --app-version V  the version the update site lists (default %s)\n"
                 "  --quiet          no line per request\n"
                 "  --prepare        make every track's audio now, then exit\n",
                 demo::kDefaultPort, kAppVersion);
}

// Leaves port unchanged on failure. The whole text must be a number: "80x" stops at the x and is
// refused, as is empty text. Values too big for a long come back from strtol as its limits, so the
// range check refuses them too.
bool parsePort(const char* text, unsigned short& port) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (!*text || *end || value < 0 || value > 65535) return false;
    port = static_cast<unsigned short>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    demo::DemoServiceOptions options;
    bool quiet = false;
    bool prepare = false;
    // Read before the arguments, so that --port overrides it. An empty variable counts as unset,
    // but a malformed one ends the program even when --port is given.
    if (const char* env = std::getenv("TESMAR_DEMO_PORT"); env && *env && !parsePort(env, options.port)) {
        std::fprintf(stderr, "tesmar-demo-service: TESMAR_DEMO_PORT is not a port: %s\n", env);
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Advances the loop's own index, so the value is not read again as an option. The next
        // argument is taken whatever it looks like.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "tesmar-demo-service: %s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--port") {
            const char* text = value();
            if (!parsePort(text, options.port)) {
                std::fprintf(stderr, "tesmar-demo-service: not a port: %s\n", text);
                return 2;
            }
        } else if (arg == "--cache-dir") {
            options.cacheDir = value();
        } else if (arg == "--app-version") {
            options.appVersion = value();
        } else if (arg == "--quiet") {
            quiet = true;
        } else if (arg == "--prepare") {
            prepare = true;
        } else if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "tesmar-demo-service: unknown argument %s\n", arg.c_str());
            usage(stderr);
            return 2;
        }
    }

    if (prepare) {
        // Picks the directory by the same rule as the service, so a later run with the same
        // settings uses the files made here.
        demo::AudioCache cache(options.cacheDir.empty() ? demo::defaultCacheDir() : options.cacheDir);
        for (const auto& track : demo::catalogue()) {
            if (!track.hasFile) continue;
            auto path = cache.audioFile(track);
            if (!path) {
                std::fprintf(stderr, "tesmar-demo-service: %s\n", path.error().message.c_str());
                return 1;
            }
        }
        std::printf("tesmar-demo-service: audio ready in %s\n", cache.dir().c_str());
        return 0;
    }

    // Termination signals are taken by sigwait below, not by whichever thread they happen to reach.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    // Must come before the service starts, since new threads inherit the mask; a thread without it
    // could receive the signal and end the process.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    // Declared before the service, so it is destroyed after it: the workers' log calls use it by
    // reference.
    std::mutex outputMutex;
    if (!quiet) {
        options.log = [&outputMutex](const std::string& line) {
            std::lock_guard lock(outputMutex);
            std::cout << "tesmar-demo-service: " << line << std::endl;
        };
    }
    auto service = demo::DemoService::start(options);
    if (!service) {
        std::fprintf(stderr, "tesmar-demo-service: %s\n", service.error().message.c_str());
        return 1;
    }
    {
        // Requests may already be logged by now, so this line takes the lock too.
        std::lock_guard lock(outputMutex);
        std::cout << "tesmar-demo-service: listening on " << (*service)->baseUrl() << " (" << demo::catalogue().size()
                  << " tracks)" << std::endl;
    }
    int received = 0;
    sigwait(&signals, &received);
    (*service)->stop();
    return 0;
}
