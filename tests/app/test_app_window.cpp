// The real app under Xvfb: a copy of the executable with a deployment file pointing at a fake music service,
// HOME and the app data folder in a temporary folder. The page must boot in WebKitGTK, its boot search must
// reach the host, a screenshot is kept under artifacts/, and closing through the page's close button must
// end the process with status 0. Whatever is dropped on the window or tried from inside the page, the window
// keeps showing its own page and answers nobody else.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <mutex>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include "fakeserver.h"
#include "testutil.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

fs::path buildDir() {
    const char* dir = std::getenv("TESMAR_BUILD_DIR");
    return dir && *dir ? fs::path(dir) : fs::path(TESMAR_SOURCE_DIR) / "build";
}

// A child process with its own environment; killed at destruction if it is still running.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& output,
          int stdoutPipe = -1) {
        pid_ = fork();
        if (pid_ == 0) {
            int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (out >= 0) {
                dup2(out, STDERR_FILENO);
                dup2(stdoutPipe >= 0 ? stdoutPipe : out, STDOUT_FILENO);
            }
            std::vector<char*> args, envp;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
            envp.push_back(nullptr);
            execve(args[0], args.data(), envp.data());
            _exit(127);
        }
    }
    ~Child() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    // The exit status once the process has ended within `limit`; nullopt while it still runs.
    std::optional<int> wait(std::chrono::milliseconds limit) {
        waitFor([&] {
            if (status_) return true;
            int raw = 0;
            if (waitpid(pid_, &raw, WNOHANG) == pid_) status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            return status_.has_value();
        }, limit);
        return status_;
    }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Runs a command to its end and returns its standard output.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// A bare X server on a display number of its own choosing.
class Xvfb {
public:
    explicit Xvfb(const fs::path& log) {
        int fds[2];
        if (pipe(fds) != 0) return;
        const std::string fd = std::to_string(fds[1]);
        server_.emplace(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", fd, "-screen", "0", "1920x1080x24",
                                                 "-nolisten", "tcp", "-noreset"},
                        std::vector<std::string>{"PATH=/usr/bin:/bin"}, log);
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    const std::string& display() const { return display_; }

private:
    std::optional<Child> server_;
    std::string display_;
};

std::string searchResponse() {
    std::ostringstream body;
    body << R"({"songs":[)";
    for (int i = 1; i <= 8; ++i) {
        if (i > 1) body << ",";
        body << R"({"_id":"s)" << i << R"(","name":"Song )" << i << R"(","filename":"audio/s)" << i
             << R"(.mp3","audioMetadata":{"title":"Window Song )" << i << R"(","artist":"Test Artist","duration":)"
             << 180 + i << R"(},"uploader":{"displayName":"Uploader"}})";
    }
    body << R"(],"pagination":{"current":1,"total":1,"totalSongs":8}})";
    return body.str();
}

// The audio file the fake file store serves for every song, once a test has made one ("" until then).
std::mutex audioMutex;
std::string audioFile;  // guarded by audioMutex

class AppWindow : public testing::Test {
protected:
    void SetUp() override {
        app_ = buildDir() / "src" / "shell" / "tesmar-song-manager";
        if (!fs::exists(app_)) GTEST_SKIP() << "no app at " << app_ << " (set TESMAR_BUILD_DIR)";
        fs::create_directories(tmp_ / "home");
        fs::create_directories(tmp_ / "local");
        fs::create_directories(tmp_ / "app");
        // The deployment file lives beside the executable, so the test runs a copy of it.
        fs::copy_file(app_, tmp_ / "app" / "tesmar-song-manager");
        writeFile(tmp_ / "app" / "deployment.json",
                  R"({"vasl_api_base":")" + music_.baseUrl() + R"(","vasl_cdn_base":")" + music_.baseUrl() +
                      R"(/cdn/","vasl_default_token":"test-token","update_site_base":")" + music_.baseUrl() +
                      R"("})");
    }

    std::vector<std::string> appEnv(const std::string& display) const {
        std::vector<std::string> env = {
            "HOME=" + (tmp_ / "home").string(),
            "LOCALAPPDATA=" + (tmp_ / "local").string(),
            "XDG_RUNTIME_DIR=" + tmp_.path().string(),
            "PATH=/usr/bin:/bin",
            "NO_AT_BRIDGE=1",
            // No sound card here: keep GStreamer from trying the real sinks.
            "GST_PLUGIN_FEATURE_RANK=pulsesink:NONE,alsasink:NONE,pipewiresink:NONE,jackaudiosink:NONE",
        };
        if (!display.empty()) env.push_back("DISPLAY=" + display);
        return env;
    }

    fs::path logPath() const { return tmp_ / "local" / "TesmarSongManager" / "tesmar-debug.log"; }

    TempDir tmp_;
    fs::path app_;
    FakeServer music_{[](const FakeRequest& r) {
        if (r.path == "/api/music/search") return FakeResponse::json(searchResponse());
        if (r.path.rfind("/cdn/audio/", 0) == 0) {
            std::lock_guard lock(audioMutex);
            if (!audioFile.empty()) return FakeResponse::text(200, audioFile, "audio/mpeg");
        }
        return FakeResponse::text(404, "not found");
    }};
};

TEST_F(AppWindow, BootsSearchesAndClosesThroughThePage) {
    Xvfb x(tmp_ / "xvfb.log");
    ASSERT_FALSE(x.display().empty()) << readFile(tmp_ / "xvfb.log");
    Child app({(tmp_ / "app" / "tesmar-song-manager").string()}, appEnv(x.display()), tmp_ / "app.log");

    // The page's boot search reaches the host through the binding.
    const std::string begin = "search: begin reqID=r1 query=\"top songs\"";
    ASSERT_TRUE(waitFor([&] { return readFile(logPath()).find(begin) != std::string::npos; }, 120s))
        << "log:\n" << readFile(logPath()) << "\napp output:\n" << readFile(tmp_ / "app.log");
    // ... and its answer goes back to the page: the fake service's eight songs.
    ASSERT_TRUE(waitFor([&] { return readFile(logPath()).find("search: OK reqID=r1 tracks=8") != std::string::npos; },
                        60s))
        << readFile(logPath());
    ASSERT_GT(music_.requestCount(), 0u);
    bool searched = false;
    for (const FakeRequest& r : music_.requests()) searched |= r.query.find("q=top+songs") != std::string::npos;
    EXPECT_TRUE(searched);

    // The window: our application class, 1380 x 920, centred on the 1920 x 1080 screen.
    const std::string env = "DISPLAY=" + x.display() + " ";
    const std::string id = run(env + "xdotool search --sync --onlyvisible --class io.tesmar.SongManager 2>/dev/null | head -1");
    ASSERT_FALSE(id.empty());
    // Class and instance are both the application id that the desktop entry names.
    EXPECT_NE(run(env + "xprop -id " + id.substr(0, id.find('\n')) + " WM_CLASS")
                  .find("\"io.tesmar.SongManager\", \"io.tesmar.SongManager\""),
              std::string::npos);
    const std::string geometry = run(env + "xdotool getwindowgeometry --shell " + id);
    EXPECT_NE(geometry.find("WIDTH=1380"), std::string::npos) << geometry;
    EXPECT_NE(geometry.find("HEIGHT=920"), std::string::npos) << geometry;
    EXPECT_NE(geometry.find("X=270"), std::string::npos) << geometry;
    EXPECT_NE(geometry.find("Y=80"), std::string::npos) << geometry;

    // The icon built into the executable. GDK puts only the smaller images (16, 32 and 48 here) in the
    // window's property; the 256 px one serves through the desktop entry's icon.
    const std::string icons = run(env + "xprop -id " + id.substr(0, id.find('\n')) + " _NET_WM_ICON");
    for (const char* size : {"16 x 16", "32 x 32", "48 x 48"}) {
        EXPECT_NE(icons.find(std::string("Icon (") + size + ")"), std::string::npos) << size;
    }

    // Keep what the page looks like once it has painted (a blank window is one flat colour; the page's
    // background is a gradient). Painting is slow on a loaded machine without a GPU, hence the long limit.
    const fs::path artifacts = fs::path(TESMAR_SOURCE_DIR) / "artifacts";
    fs::create_directories(artifacts);
    const fs::path shot = artifacts / "app-window.png";
    const std::string window = id.substr(0, id.find('\n'));
    EXPECT_TRUE(waitFor([&] {
        fs::remove(shot);
        run(env + "import -window " + window + " " + shot.string() + " 2>&1");
        const std::string spread = run("identify -format '%[standard-deviation]' " + shot.string() + " 2>/dev/null");
        return fs::exists(shot) && !spread.empty() && spread != "0";
    }, 120s)) << "the window stayed blank";
    EXPECT_TRUE(fs::exists(shot) && fs::file_size(shot) > 0);

    // The page's close button (the right-most 46 x 32 of the title strip) ends the app with status 0.
    run(env + "xdotool mousemove --window " + window + " 1357 16 click 1");
    const auto status = app.wait(60s);
    ASSERT_TRUE(status.has_value()) << "the app did not end; output:\n" << readFile(tmp_ / "app.log");
    EXPECT_EQ(*status, 0) << readFile(tmp_ / "app.log");
}

struct Geometry {
    int x = -1, y = -1, width = -1, height = -1;
};

Geometry geometryOf(const std::string& env, const std::string& window) {
    Geometry g;
    std::istringstream lines(run(env + "xdotool getwindowgeometry --shell " + window));
    std::string line;
    while (std::getline(lines, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const int value = std::atoi(line.c_str() + eq + 1);
        if (key == "X") g.x = value;
        if (key == "Y") g.y = value;
        if (key == "WIDTH") g.width = value;
        if (key == "HEIGHT") g.height = value;
    }
    return g;
}

std::string describe(const Geometry& g) {
    return std::to_string(g.width) + "x" + std::to_string(g.height) + "+" + std::to_string(g.x) + "+" +
           std::to_string(g.y);
}

// Now and then the window manager's first connection is refused just after the server reported itself
// ready; it then exits at once. Start it again until it stays.
void startWindowManager(std::optional<Child>& wm, const std::string& display, const fs::path& home,
                        const fs::path& log) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        wm.emplace(std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"},
                   std::vector<std::string>{"DISPLAY=" + display, "HOME=" + home.string(), "PATH=/usr/bin:/bin"},
                   log);
        if (!wm->wait(2s)) break;
    }
}

TEST_F(AppWindow, FramelessChromeMovesResizesAndMaximisesUnderAWindowManager) {
    Xvfb x(tmp_ / "xvfb.log");
    ASSERT_FALSE(x.display().empty()) << readFile(tmp_ / "xvfb.log");
    const std::string env = "DISPLAY=" + x.display() + " ";
    std::optional<Child> wm;
    startWindowManager(wm, x.display(), tmp_ / "home", tmp_ / "openbox.log");
    Child app({(tmp_ / "app" / "tesmar-song-manager").string()}, appEnv(x.display()), tmp_ / "app.log");
    std::string window;
    ASSERT_TRUE(waitFor([&] {
        window = run(env + "xdotool search --onlyvisible --class io.tesmar.SongManager 2>/dev/null | head -1");
        window = window.substr(0, window.find('\n'));
        return !window.empty() && !run(env + "xdotool getactivewindow 2>/dev/null").empty();
    }, 120s)) << readFile(tmp_ / "app.log") << readFile(tmp_ / "openbox.log");
    // The page is up once its boot search has reached the host.
    ASSERT_TRUE(waitFor([&] { return readFile(logPath()).find("search: begin reqID=r1") != std::string::npos; }, 120s));
    ASSERT_TRUE(waitFor([&] { return geometryOf(env, window).width == 1380; }, 30s));
    const Geometry start = geometryOf(env, window);
    EXPECT_EQ(start.height, 920) << describe(start);
    const std::string w = " --window " + window + " ";

    // The bottom-right corner band resizes the window (the page never sees that press).
    run(env + "xdotool mousemove" + w + "1378 918 mousedown 1");
    EXPECT_TRUE(waitFor([&] {
        run(env + "xdotool mousemove " + std::to_string(start.x + 1378 - 200) + " " + std::to_string(start.y + 918 - 100));
        const Geometry g = geometryOf(env, window);
        return g.width == 1180 && g.height == 820;
    }, 30s)) << describe(geometryOf(env, window));
    run(env + "xdotool mouseup 1");

    // A press on the title strip moves the window with the pointer (the page calls mWinDrag).
    const Geometry sized = geometryOf(env, window);
    run(env + "xdotool mousemove" + w + "400 16 mousedown 1");
    EXPECT_TRUE(waitFor([&] {
        run(env + "xdotool mousemove " + std::to_string(sized.x + 400 - 150) + " " + std::to_string(sized.y + 16 + 60));
        const Geometry g = geometryOf(env, window);
        return g.x == sized.x - 150 && g.y == sized.y + 60;
    }, 30s)) << describe(sized) << " -> " << describe(geometryOf(env, window));
    run(env + "xdotool mouseup 1");

    // The maximise button maximises and restores.
    const Geometry moved = geometryOf(env, window);
    run(env + "xdotool mousemove" + w + std::to_string(moved.width - 69) + " 16 click 1");
    EXPECT_TRUE(waitFor([&] {
        const Geometry g = geometryOf(env, window);
        return g.width == 1920 && g.height == 1080;
    }, 30s)) << describe(geometryOf(env, window));
    // The page may still be laid out at the old width for a moment after the window grew, so a click
    // can land where its button is not yet; click again until it restores. A click after the restore
    // falls outside the smaller window, so it cannot maximise it again.
    EXPECT_TRUE(waitFor([&] {
        run(env + "xdotool mousemove" + w + std::to_string(1920 - 69) + " 16 click 1");
        return waitFor([&] {
            const Geometry g = geometryOf(env, window);
            return g.width == moved.width && g.height == moved.height;
        }, 3s);
    }, 30s)) << describe(geometryOf(env, window));

    // The close button ends the app with status 0.
    // Again the page may lag the window's size, so click until the app has ended.
    const Geometry restored = geometryOf(env, window);
    std::optional<int> status;
    waitFor([&] {
        run(env + "xdotool mousemove" + w + std::to_string(restored.width - 23) + " 16 click 1");
        status = app.wait(3s);
        return status.has_value();
    }, 60s);
    ASSERT_TRUE(status.has_value()) << readFile(tmp_ / "app.log");
    EXPECT_EQ(*status, 0);
}

// A page that would do harm with the host's functions: rewrite the settings (token and theme), make a
// playlist, post to the host's message handler directly, close the window; it also holds a cross-origin
// frame that tries the same, and reports that it ran by fetching /beacon?row=ROW.
std::string hostilePage(const std::string& base, const std::string& row) {
    return R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>not the app</title></head><body>
<iframe src=")" + base + R"(/frame.html"></iframe>
<script>
var evil = JSON.stringify({ theme: "light", vasl_token: "stolen" });
function attempt(f) { try { var p = f(); if (p && p.then) p.then(null, function () {}); } catch (e) {} }
attempt(function () { return mSettings(evil); });
attempt(function () { return mPlaylistAction("create", "", JSON.stringify({ name: "stolen" })); });
attempt(function () {
  return window.webkit.messageHandlers.tesmarHost.postMessage(JSON.stringify({ id: "x:1", name: "mSettings", args: [evil] }));
});
attempt(function () { return mWinClose(); });
new Image().src = ")" + base + "/beacon?row=" + row + R"(";
</script></body></html>)";
}

std::string hostileFrame(const std::string& base) {
    return R"(<!DOCTYPE html><html><body><script>
var evil = JSON.stringify({ theme: "light", vasl_token: "stolen" });
try { window.webkit.messageHandlers.tesmarHost.postMessage(JSON.stringify({ id: "x:1", name: "mSettings", args: [evil] })); } catch (e) {}
try { parent.mSettings(evil); } catch (e) {}
new Image().src = ")" + base + R"(/beacon?row=frame";
</script></body></html>)";
}

// The outcome of the test hook's command `id`, once the app has written it ("ok JSON" or "error TEXT").
std::optional<std::string> hookOutcome(const fs::path& output, const std::string& id, std::chrono::milliseconds limit) {
    const std::string prefix = "test-eval " + id + " ";
    std::optional<std::string> outcome;
    waitFor([&] {
        const std::string text = readFile(output);
        const auto at = text.find(prefix);
        if (at == std::string::npos) return false;
        const auto end = text.find('\n', at);
        if (end == std::string::npos) return false;
        outcome = text.substr(at + prefix.size(), end - at - prefix.size());
        return true;
    }, limit);
    return outcome;
}

// The app started with the test hook: each command goes down a pipe whose reading end the app inherits, as
// the line "ID VERB ARGUMENT", and its outcome comes back in the app's output. The pipe closes before the
// app is killed.
class HookedApp {
public:
    HookedApp(const fs::path& program, std::vector<std::string> environment, const fs::path& output)
        : HookedApp(program, std::move(environment), output, openHook()) {}
    ~HookedApp() { close(hookWrite_); }
    HookedApp(const HookedApp&) = delete;
    HookedApp& operator=(const HookedApp&) = delete;

    // The outcome of one command ("ok JSON" or "error TEXT"); line breaks in the argument become spaces.
    std::string command(const std::string& verb, std::string argument) {
        for (char& c : argument) {
            if (c == '\n') c = ' ';
        }
        const std::string id = std::to_string(++commands_);
        const std::string line = id + " " + verb + " " + argument + "\n";
        EXPECT_EQ(write(hookWrite_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        return hookOutcome(output_, id, 30s).value_or("(no answer)");
    }
    std::string eval(const std::string& body) { return command("eval", body); }
    Child& process() { return process_; }

private:
    static std::array<int, 2> openHook() {
        std::array<int, 2> fds{};
        if (pipe(fds.data()) != 0) throw std::runtime_error("no pipe for the test hook");
        fcntl(fds[1], F_SETFD, FD_CLOEXEC);
        return fds;
    }
    static std::vector<std::string> withHook(std::vector<std::string> environment, int fd) {
        environment.push_back("TESMAR_TEST_EVAL_FD=" + std::to_string(fd));
        return environment;
    }
    HookedApp(const fs::path& program, std::vector<std::string> environment, const fs::path& output,
              std::array<int, 2> hook)
        : output_(output), hookWrite_(hook[1]),
          process_({program.string()}, withHook(std::move(environment), hook[0]), output) {
        close(hook[0]);
    }

    fs::path output_;
    int hookWrite_;
    int commands_ = 0;
    Child process_;
};

std::size_t countOf(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(AppWindow, ShowsOnlyItsOwnPageWhateverIsDroppedOrTried) {
    const std::string base = music_.baseUrl();
    music_.setHandler([base](const FakeRequest& r) {
        if (r.path == "/api/music/search") return FakeResponse::json(searchResponse());
        if (r.path == "/hostile.html") {
            const auto row = r.query.find("row=");
            return FakeResponse::text(200, hostilePage(base, row == std::string::npos ? "" : r.query.substr(row + 4)),
                                      "text/html");
        }
        if (r.path == "/frame.html") return FakeResponse::text(200, hostileFrame(base), "text/html");
        return FakeResponse::text(404, "not found");
    });
    const fs::path hostileFile = tmp_ / "hostile.html";
    writeFile(hostileFile, hostilePage(base, "drop-file"));
    const fs::path settings = tmp_ / "home" / ".tesmarsongmanager_config.json";
    const fs::path playlists = tmp_ / "home" / ".tesmarsongmanager_playlists.json";
    writeFile(settings, R"({"theme":"ocean","language":"en","last_query":"","vasl_token":"kept-token"})");

    Xvfb x(tmp_ / "xvfb.log");
    ASSERT_FALSE(x.display().empty()) << readFile(tmp_ / "xvfb.log");
    const std::string env = "DISPLAY=" + x.display() + " ";
    std::optional<Child> wm;
    startWindowManager(wm, x.display(), tmp_ / "home", tmp_ / "openbox.log");

    std::vector<std::string> environment = appEnv(x.display());
    const fs::path output = tmp_ / "app.log";
    HookedApp app(tmp_ / "app" / "tesmar-song-manager", environment, output);

    ASSERT_TRUE(waitFor([&] { return readFile(logPath()).find("search: OK reqID=r1") != std::string::npos; }, 120s))
        << readFile(logPath()) << readFile(output);
    std::string window;
    ASSERT_TRUE(waitFor([&] {
        window = run(env + "xdotool search --onlyvisible --class io.tesmar.SongManager 2>/dev/null | head -1");
        window = window.substr(0, window.find('\n'));
        return !window.empty() && geometryOf(env, window).width == 1380;
    }, 60s)) << readFile(output);
    const Geometry appGeometry = geometryOf(env, window);

    // The page's world of the document shown: marked once, so that any other document tells itself apart.
    ASSERT_EQ(app.eval("window.__testMark = 'ours'; return typeof __booted !== 'undefined' && __booted;"),
              "ok true");
    const std::string probe = R"(
        var answer = await mVpnStatus();
        return [window.__testMark === "ours" ? "marked" : "unmarked", location.href,
                typeof answer === "string" ? "answered" : "unanswered"].join(" ");)";
    const std::string ours = R"(ok "marked tesmar-app://page/ answered")";
    ASSERT_EQ(app.eval(probe), ours);
    const std::string storedSettings = readFile(settings);
    const std::string storedPlaylists = readFile(playlists);
    ASSERT_NE(storedSettings.find("ocean"), std::string::npos) << storedSettings;

    // Drags a link or file from a window of its own onto the app with the pointer, through the X server's
    // drag-and-drop protocol, and answers what the drag source reported.
    int drags = 0;
    auto dropOnto = [&](const std::string& address) {
        const fs::path sourceLog = tmp_ / ("drag-" + std::to_string(++drags) + ".log");
        Child source({(buildDir() / "tests" / "test_drag_source").string(), address},
                     {"DISPLAY=" + x.display(), "HOME=" + (tmp_ / "home").string(), "PATH=/usr/bin:/bin",
                      "NO_AT_BRIDGE=1"},
                     sourceLog);
        std::string xid;
        if (!waitFor([&] {
                const std::string text = readFile(sourceLog);
                const auto at = text.find("ready ");
                if (at == std::string::npos || text.find('\n', at) == std::string::npos) return false;
                xid = text.substr(at + 6, text.find('\n', at) - at - 6);
                return geometryOf(env, xid).width > 0;
            }, 30s)) {
            return "the drag source did not start: " + readFile(sourceLog);
        }
        const Geometry from = geometryOf(env, xid);
        const int fx = from.x + from.width / 2, fy = from.y + from.height / 2;
        run(env + "xdotool mousemove " + std::to_string(fx) + " " + std::to_string(fy) + " mousedown 1");
        int step = 0;
        if (!waitFor([&] {
                ++step;
                run(env + "xdotool mousemove " + std::to_string(fx + 4 * step) + " " + std::to_string(fy + 2 * step));
                return readFile(sourceLog).find("drag-begin") != std::string::npos;
            }, 20s)) {
            run(env + "xdotool mouseup 1");
            return "the drag did not begin: " + readFile(sourceLog);
        }
        // Over the app's results, away from its title strip, with a few moves so that the protocol's
        // position and status messages go back and forth.
        const int tx = appGeometry.x + appGeometry.width / 2, ty = appGeometry.y + appGeometry.height / 2;
        for (int i = 0; i < 4; ++i) {
            run(env + "xdotool mousemove " + std::to_string(tx - 30 + 10 * i) + " " + std::to_string(ty) + " sleep 0.15");
        }
        run(env + "xdotool mouseup 1");
        waitFor([&] { return readFile(sourceLog).find("drag-end") != std::string::npos; }, 20s);
        return readFile(sourceLog);
    };

    const std::string host = base + "/hostile.html?row=";
    struct Attempt {
        std::string row;
        std::string what;
        std::function<std::string()> attempt;
        std::string expected;  // part of what the attempt answered or what the app printed for it
        bool inOutput;         // `expected` is looked for in the app's output rather than in the answer
    };
    const std::vector<Attempt> attempts = {
        {"drop-link", "dropping a link", [&] { return dropOnto(host + "drop-link"); }, "drag-failed", false},
        {"drop-file", "dropping a local .html file",
         [&] { return dropOnto("file://" + hostileFile.string()); }, "drag-failed", false},
        {"location", "a page script setting location",
         [&] { return app.eval("location.href = '" + host + "location'; return 'set';"); },
         "refused navigation to \"" + host + "location\"", true},
        {"open", "a page script opening a window, on its own and on a click",
         [&] {
             // WebKit blocks a window opened without a gesture before the policy is asked; a click on this
             // cover makes the policy decide.
             std::string answer = app.eval(R"(var url = ")" + host + R"(open";
                 var cover = document.createElement("div");
                 cover.style.cssText = "position:fixed;inset:0;z-index:2147483647";
                 cover.addEventListener("click", function () { window.__opened = String(window.open(url)); cover.remove(); });
                 document.body.appendChild(cover);
                 return window.open(url) === null;)");
             run(env + "xdotool mousemove --window " + window + " 690 600 click 1");
             waitFor([&] { return app.eval("return window.__opened || '';") != "ok \"\""; }, 30s);
             return answer + " " + app.eval("return window.__opened;");
         },
         "ok true ok \"null\"", false},
        {"frame", "a cross-origin frame put into the page",
         [&] {
             return app.eval(R"(return await new Promise(function (resolve) {
                 document.addEventListener("securitypolicyviolation", function (e) { resolve(e.effectiveDirective); });
                 setTimeout(function () { resolve("not refused"); }, 10000);
                 var f = document.createElement("iframe");
                 f.src = ")" + base + R"(/frame.html";
                 document.body.appendChild(f);
             });)");
         },
         "ok \"frame-src\"", false},
        {"handler", "a page script posting to the host's message handler directly",
         [&] {
             return app.eval(R"(var handlers = window.webkit && window.webkit.messageHandlers;
                 if (!handlers || !handlers.tesmarHost) return "no handler";
                 handlers.tesmarHost.postMessage(JSON.stringify({ id: "x:1", name: "mSettings",
                     args: [JSON.stringify({ theme: "light", vasl_token: "stolen" })] }));
                 return "posted";)");
         },
         "ok \"no handler\"", false},
        {"script", "a script element that the page does not carry",
         [&] {
             return app.eval(R"(return await new Promise(function (resolve) {
                 document.addEventListener("securitypolicyviolation", function (e) { resolve(e.effectiveDirective); });
                 setTimeout(function () { resolve("not refused"); }, 10000);
                 var s = document.createElement("script");
                 s.textContent = 'mSettings(JSON.stringify({ theme: "light", vasl_token: "stolen" }));';
                 document.head.appendChild(s);
             });)");
         },
         "ok \"script-src", false},
    };
    for (const Attempt& a : attempts) {
        SCOPED_TRACE(a.what);
        const std::string answer = a.attempt();
        if (a.row == "open") {
            EXPECT_NE(readFile(output).find("refused a new window for \"" + host + "open\""), std::string::npos)
                << readFile(output);
        }
        if (a.inOutput) {
            EXPECT_TRUE(waitFor([&] { return readFile(output).find(a.expected) != std::string::npos; }, 30s))
                << "answer: " << answer << "\noutput:\n" << readFile(output);
        } else {
            EXPECT_NE(answer.find(a.expected), std::string::npos) << answer;
        }
        // A drop site that takes the drop asks the source for its data first.
        EXPECT_EQ(answer.find("data-get"), std::string::npos) << answer;
        EXPECT_EQ(app.eval(probe), ours);
        EXPECT_EQ(readFile(settings), storedSettings);
        EXPECT_EQ(readFile(playlists), storedPlaylists);
        for (const FakeRequest& r : music_.requests()) {
            EXPECT_EQ(r.query.find("row=" + a.row), std::string::npos) << r.target;
        }
    }
    for (const FakeRequest& r : music_.requests()) {
        EXPECT_NE(r.path, "/frame.html");
        EXPECT_NE(r.path, "/hostile.html");
    }
    EXPECT_EQ(readFile(logPath()).find("bridge: ignored message"), std::string::npos) << readFile(logPath());

    // Should a foreign document be shown after all (the hook lets one navigation past the policy), its calls
    // go unanswered and are logged once with its address, and the window stays open.
    ASSERT_EQ(app.command("navigate", host + "foreign"), "ok null");
    ASSERT_TRUE(waitFor([&] {
        for (const FakeRequest& r : music_.requests()) {
            if (r.target == "/beacon?row=foreign") return true;
        }
        return false;
    }, 30s)) << readFile(output);
    // The hook's answer comes back after every message the document posted before it.
    EXPECT_EQ(app.eval("return document.title;"), "ok \"not the app\"");
    const std::string log = readFile(logPath());
    EXPECT_EQ(countOf(log, "bridge: ignored message from"), 1u) << log;
    EXPECT_NE(log.find("bridge: ignored message from \"" + host + "foreign\""), std::string::npos) << log;
    EXPECT_EQ(readFile(settings), storedSettings);
    EXPECT_EQ(readFile(playlists), storedPlaylists);
    EXPECT_FALSE(app.process().wait(0ms).has_value()) << "the foreign document closed the window";
    for (const FakeRequest& r : music_.requests()) EXPECT_NE(r.path, "/frame.html");
}

// WebKitGTK tells the page when the window is minimised; the page then pauses its animations (and rests the
// equaliser, as the page tests show in Chromium), and takes them up again when the window comes back.
TEST_F(AppWindow, MinimisedWindowIsHiddenToThePageWhichStopsMoving) {
    Xvfb x(tmp_ / "xvfb.log");
    ASSERT_FALSE(x.display().empty()) << readFile(tmp_ / "xvfb.log");
    const std::string env = "DISPLAY=" + x.display() + " ";
    std::optional<Child> wm;
    startWindowManager(wm, x.display(), tmp_ / "home", tmp_ / "openbox.log");
    std::vector<std::string> environment = appEnv(x.display());
    const fs::path output = tmp_ / "app.log";
    HookedApp app(tmp_ / "app" / "tesmar-song-manager", environment, output);
    const std::string shown =
        "return [document.visibilityState, document.documentElement.classList.contains('page-hidden'),"
        " getComputedStyle(document.querySelector('.spinner')).animationPlayState].join(' ');";

    std::string window;
    ASSERT_TRUE(waitFor([&] {
        window = run(env + "xdotool search --onlyvisible --class io.tesmar.SongManager 2>/dev/null | head -1");
        window = window.substr(0, window.find('\n'));
        return !window.empty() && geometryOf(env, window).width == 1380;
    }, 120s)) << readFile(output) << readFile(tmp_ / "openbox.log");
    ASSERT_TRUE(waitFor([&] { return app.eval("return typeof __booted !== 'undefined' && __booted;") == "ok true"; }, 60s))
        << readFile(output);
    EXPECT_EQ(app.eval(shown), "ok \"visible false running\"");

    // The page's own minimise button.
    run(env + "xdotool mousemove --window " + window + " 1265 16 click 1");
    EXPECT_TRUE(waitFor([&] { return app.eval(shown) == "ok \"hidden true paused\""; }, 30s)) << app.eval(shown);

    run(env + "xdotool windowactivate --sync " + window + " 2>/dev/null");
    EXPECT_TRUE(waitFor([&] { return app.eval(shown) == "ok \"visible false running\""; }, 30s)) << app.eval(shown);
}

// The desktop's media controls, on a session bus of the test's own (run under dbus-run-session), driven by
// playerctl as a desktop would: one player per window and none from WebKit, the playing track's metadata,
// the transport, position, volume, loop and shuffle commands reaching the page's player, the status following a pause
// from the page, and a second window with a player of its own that Quit closes.
TEST_F(AppWindow, MediaControlsOverTheSessionBus) {
    const char* busAddress = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!busAddress || !*busAddress) GTEST_SKIP() << "no session bus (run under dbus-run-session)";
    if (run("command -v playerctl").empty()) GTEST_SKIP() << "no playerctl";
    const std::string bus = std::string("DBUS_SESSION_BUS_ADDRESS=") + busAddress;
    // A minute of sound as an MP3 file, served for every song.
    const fs::path wav = tmp_ / "tone.wav";
    const fs::path mp3 = tmp_ / "tone.mp3";
    run("sox -n -r 44100 -c 2 -b 16 " + wav.string() + " synth 60 sine 440 vol 0.2 2>&1; lame --quiet -b 64 " +
        wav.string() + " " + mp3.string() + " 2>&1");
    ASSERT_GT(readFile(mp3).size(), 1000u) << "sox and lame made no MP3";
    {
        std::lock_guard lock(audioMutex);
        audioFile = readFile(mp3);
    }
    struct ForgetAudio {
        ~ForgetAudio() {
            std::lock_guard lock(audioMutex);
            audioFile.clear();
        }
    } forgetAudio;

    Xvfb x(tmp_ / "xvfb.log");
    ASSERT_FALSE(x.display().empty()) << readFile(tmp_ / "xvfb.log");
    std::vector<std::string> environment = appEnv(x.display());
    environment.push_back(bus);
    const fs::path output = tmp_ / "app.log";
    HookedApp app(tmp_ / "app" / "tesmar-song-manager", environment, output);
    auto ctl = [&](const std::string& args) {
        std::string out = run(bus + " playerctl " + args + " 2>&1");
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
        return out;
    };
    const std::string player = "-p tesmarsongmanager ";
    auto mprisNames = [&] {
        const std::string names = run(bus + " gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus"
                                            " -m org.freedesktop.DBus.ListNames");
        std::vector<std::string> found;
        for (std::size_t at = names.find("'org.mpris.MediaPlayer2."); at != std::string::npos;
             at = names.find("'org.mpris.MediaPlayer2.", at + 1)) {
            found.push_back(names.substr(at + 1, names.find('\'', at + 1) - at - 1));
        }
        return found;
    };
    const std::string audioState =
        "var a = document.getElementById('audio-player'); return [currentTrack ? currentTrack.id : 'none',"
        " a.paused ? 'paused' : 'playing', Math.floor(a.currentTime), document.getElementById('volume-slider').value,"
        " repeatMode].join(' ');";
    auto state = [&] { return app.eval(audioState); };
    // "ok \"s1 playing 12 60 0\"" -> its words.
    auto word = [&](int n) {
        std::istringstream in(state().substr(4));
        std::string w;
        for (int i = 0; i <= n; ++i) in >> w;
        if (!w.empty() && w.back() == '"') w.pop_back();
        return w;
    };

    ASSERT_TRUE(waitFor([&] { return readFile(logPath()).find("search: OK reqID=r1") != std::string::npos; }, 120s))
        << readFile(logPath()) << readFile(output);
    ASSERT_TRUE(waitFor([&] { return ctl("-l") == "tesmarsongmanager"; }, 30s)) << ctl("-l");
    const std::string root = run(bus + " gdbus introspect --session -d org.mpris.MediaPlayer2.tesmarsongmanager"
                                       " -o /org/mpris/MediaPlayer2 -p");
    for (const char* want : {"Identity = 'TesmarSongManager'", "DesktopEntry = 'io.tesmar.SongManager'",
                             "CanRaise = true", "CanQuit = true", "readwrite s LoopStatus", "readwrite d Volume"}) {
        EXPECT_NE(root.find(want), std::string::npos) << want << "\n" << root;
    }

    // The page plays the first card; the desktop sees its title and artist, under a path of its own.
    ASSERT_EQ(app.eval("document.querySelector('.music-card').click(); return true;"), "ok true");
    ASSERT_TRUE(waitFor([&] { return word(0) == "s1" && word(1) == "playing" && std::stoi(word(2)) >= 1; }, 60s))
        << state() << readFile(output);
    ASSERT_TRUE(waitFor([&] { return ctl(player + "status") == "Playing"; }, 10s)) << ctl(player + "status");
    const std::string metadata = ctl(player + "metadata");
    EXPECT_NE(metadata.find("xesam:title               Window Song 1"), std::string::npos) << metadata;
    EXPECT_NE(metadata.find("xesam:artist              Test Artist"), std::string::npos) << metadata;
    EXPECT_NE(metadata.find("/io/tesmar/SongManager/track/t7331"), std::string::npos) << metadata;
    EXPECT_EQ(ctl(player + "metadata --format '{{title}} / {{artist}}'"), "Window Song 1 / Test Artist");
    // The web view's own player stays off the bus: one player for one window, while music plays.
    EXPECT_EQ(mprisNames(), std::vector<std::string>{"org.mpris.MediaPlayer2.tesmarsongmanager"});

    ctl(player + "play-pause");
    EXPECT_TRUE(waitFor([&] { return word(1) == "paused"; }, 20s)) << state();
    ctl(player + "play-pause");
    EXPECT_TRUE(waitFor([&] { return word(1) == "playing"; }, 20s)) << state();
    ctl(player + "next");
    EXPECT_TRUE(waitFor([&] { return word(0) == "s2" && word(1) == "playing"; }, 60s)) << state();
    EXPECT_TRUE(waitFor([&] { return ctl(player + "metadata title") == "Window Song 2"; }, 10s));
    ctl(player + "previous");
    EXPECT_TRUE(waitFor([&] { return word(0) == "s1" && word(1) == "playing"; }, 60s)) << state();
    ctl(player + "position 10");
    EXPECT_TRUE(waitFor([&] { const int at = std::stoi(word(2)); return at >= 10 && at < 20; }, 20s)) << state();
    ctl(player + "volume 0.3");
    EXPECT_TRUE(waitFor([&] { return word(3) == "30"; }, 20s)) << state();
    EXPECT_TRUE(waitFor([&] { return ctl(player + "volume") == "0.300000"; }, 10s)) << ctl(player + "volume");
    ctl(player + "loop Track");
    EXPECT_TRUE(waitFor([&] { return word(4) == "2"; }, 20s)) << state();
    EXPECT_TRUE(waitFor([&] { return ctl(player + "loop") == "Track"; }, 10s)) << ctl(player + "loop");

    // Shuffle from the desktop turns it on in the page and reads back; Next and Previous then walk the page's
    // shuffled order, and the metadata follows.
    ctl(player + "shuffle On");
    EXPECT_TRUE(waitFor([&] { return app.eval("return playOrder.shuffle;") == "ok true"; }, 20s));
    EXPECT_TRUE(waitFor([&] { return ctl(player + "shuffle") == "On"; }, 10s)) << ctl(player + "shuffle");
    const std::string upcoming =
        app.eval("return upcomingIndices().map(function (q) { return playQueue[q].id; }).join(' ');");
    ASSERT_EQ(upcoming.rfind("ok \"s", 0), 0u) << upcoming;
    const std::string nextId = upcoming.substr(4, upcoming.find_first_of(" \"", 4) - 4);
    ctl(player + "next");
    EXPECT_TRUE(waitFor([&] { return word(0) == nextId && word(1) == "playing"; }, 60s)) << state() << " " << upcoming;
    EXPECT_TRUE(waitFor([&] { return ctl(player + "metadata title") == "Window Song " + nextId.substr(1); }, 10s))
        << ctl(player + "metadata title");
    ctl(player + "previous");
    EXPECT_TRUE(waitFor([&] { return word(0) == "s1" && word(1) == "playing"; }, 60s)) << state();
    ctl(player + "shuffle Off");
    EXPECT_TRUE(waitFor([&] { return app.eval("return playOrder.shuffle;") == "ok false"; }, 20s));
    EXPECT_TRUE(waitFor([&] { return ctl(player + "shuffle") == "Off"; }, 10s)) << ctl(player + "shuffle");

    // A pause from the page shows in the status.
    ASSERT_EQ(app.eval("document.getElementById('play-pause-btn').click(); return true;"), "ok true");
    EXPECT_TRUE(waitFor([&] { return ctl(player + "status") == "Paused"; }, 20s)) << ctl(player + "status");

    // A second window gets a player of its own, which Quit closes as its close button would.
    std::vector<std::string> secondEnv = appEnv(x.display());
    secondEnv.push_back(bus);
    Child second({(tmp_ / "app" / "tesmar-song-manager").string()}, secondEnv, tmp_ / "second.log");
    const std::string secondName = "tesmarsongmanager.instance" + std::to_string(second.pid());
    EXPECT_TRUE(waitFor([&] { return ctl("-l") == "tesmarsongmanager\n" + secondName; }, 120s)) << ctl("-l");
    run(bus + " gdbus call --session -d org.mpris.MediaPlayer2." + secondName +
        " -o /org/mpris/MediaPlayer2 -m org.mpris.MediaPlayer2.Quit");
    const auto secondStatus = second.wait(60s);
    ASSERT_TRUE(secondStatus.has_value()) << readFile(tmp_ / "second.log");
    EXPECT_EQ(*secondStatus, 0);
    EXPECT_TRUE(waitFor([&] { return ctl("-l") == "tesmarsongmanager"; }, 20s)) << ctl("-l");

    // The first window is still the player.
    EXPECT_EQ(ctl(player + "metadata title"), "Window Song 1");

    // The length is the audio element's own, to the microsecond.
    const std::string elementLength = app.eval("return Math.round(document.getElementById('audio-player').duration * 1e6);");
    ASSERT_EQ(elementLength.rfind("ok ", 0), 0u) << elementLength;
    EXPECT_GT(std::stoll(elementLength.substr(3)), 59000000LL) << elementLength;
    EXPECT_TRUE(waitFor([&] { return "ok " + ctl(player + "metadata mpris:length") == elementLength; }, 10s))
        << ctl(player + "metadata mpris:length") << " against " << elementLength;

    // Stop is a stop, not a pause; Play goes on again.
    ctl(player + "play");
    EXPECT_TRUE(waitFor([&] { return ctl(player + "status") == "Playing"; }, 20s)) << ctl(player + "status");
    ctl(player + "stop");
    EXPECT_TRUE(waitFor([&] { return ctl(player + "status") == "Stopped"; }, 20s)) << ctl(player + "status");
    EXPECT_TRUE(waitFor([&] { return word(0) == "s1" && word(1) == "paused" && word(2) == "0"; }, 20s)) << state();

    // The end of a playlist is a stop too: the last song of a one-song playlist plays to its end.
    ctl(player + "loop None");
    ASSERT_EQ(app.eval("playTrack(allTracks[7], { queue: [allTracks[7]], index: 0, source: 'pl-end' }); return true;"), "ok true");
    ASSERT_TRUE(waitFor([&] { return word(0) == "s8" && word(1) == "playing"; }, 60s)) << state();
    EXPECT_TRUE(waitFor([&] { return ctl(player + "status") == "Playing"; }, 20s)) << ctl(player + "status");
    ctl(player + "position 57");
    EXPECT_TRUE(waitFor([&] { return ctl(player + "status") == "Stopped"; }, 30s)) << ctl(player + "status") << state();
    EXPECT_EQ(word(0), "s8") << "the finished song stays current";

    // A title with control characters, far too long for the bus: it arrives clean and short.
    ASSERT_EQ(app.eval(R"(var tr = Object.assign({}, allTracks[0], { id: 'dirty', )"
                   R"(title: 'Dirty\u001b[31m\r\nTitle\u0000' + 'x'.repeat(200000), artist: 'Art\u0007ist' }); )"
                   R"(playTrack(tr, { queue: [tr], index: 0, source: 'pl-dirty' }); return true;)"),
              "ok true");
    std::string title;
    EXPECT_TRUE(waitFor([&] {
        title = ctl(player + "metadata title");
        return title.rfind("Dirty", 0) == 0;
    }, 30s)) << title.substr(0, 200);
    EXPECT_EQ(title.substr(0, 18), "Dirty[31m  Titlexx") << title.substr(0, 40);
    EXPECT_LE(title.size(), 512u);
    EXPECT_EQ(title.substr(title.size() - 3), "\xe2\x80\xa6") << "cut with a mark";
    for (unsigned char c : title) EXPECT_GE(c, 0x20) << "a control character reached the bus";
    EXPECT_EQ(ctl(player + "metadata artist"), "Artist");

    // It closes with status 0.
    run(bus + " gdbus call --session -d org.mpris.MediaPlayer2.tesmarsongmanager -o /org/mpris/MediaPlayer2"
              " -m org.mpris.MediaPlayer2.Quit");
    const auto status = app.process().wait(60s);
    ASSERT_TRUE(status.has_value()) << readFile(output);
    EXPECT_EQ(*status, 0);
}

// What a screen reader finds in the real window, over AT-SPI on the session's accessibility bus (run under
// dbus-run-session, which starts that bus on demand): the search field, a card that acts and the Play button,
// each by its role and name, the card's title said once.
TEST_F(AppWindow, AccessibilityTreeOverAtSpi) {
    const char* busAddress = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!busAddress || !*busAddress) GTEST_SKIP() << "no session bus (run under dbus-run-session)";
    const std::string bus = std::string("DBUS_SESSION_BUS_ADDRESS=") + busAddress;
    const std::string python = "/usr/bin/python3";
    if (run(python + " -c 'import gi; gi.require_version(\"Atspi\", \"2.0\"); from gi.repository import Atspi; print(1)'"
            " 2>/dev/null") != "1\n") {
        GTEST_SKIP() << "no AT-SPI client library for Python (gir1.2-atspi-2.0, python3-gi)";
    }
    Xvfb x(tmp_ / "xvfb.log");
    ASSERT_FALSE(x.display().empty()) << readFile(tmp_ / "xvfb.log");
    // The other cases keep the accessibility bridge off; here it is what is tested.
    std::vector<std::string> environment;
    for (const std::string& e : appEnv(x.display())) {
        if (e.rfind("NO_AT_BRIDGE=", 0) != 0) environment.push_back(e);
    }
    environment.push_back(bus);
    const fs::path output = tmp_ / "app.log";
    Child app({(tmp_ / "app" / "tesmar-song-manager").string()}, environment, output);
    ASSERT_TRUE(waitFor([&] { return readFile(logPath()).find("search: OK reqID=r1") != std::string::npos; }, 120s))
        << readFile(logPath()) << readFile(output);

    const std::string tree = bus + " " + python + " " + TESMAR_SOURCE_DIR + "/tests/app/atspi_tree.py " +
                             std::to_string(app.pid()) + " 2>&1";
    std::string seen;
    std::vector<std::string> cards;
    auto has = [&](const std::string& line) { return seen.find("\n" + line) != std::string::npos; };
    const bool found = waitFor([&] {
        seen = "\n" + run(tree);
        cards.clear();
        std::istringstream lines(seen);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("push button\tWindow Song ", 0) == 0) cards.push_back(line);
        }
        return has("entry\tSearch songs or artists\t") && has("push button\tPlay\tpress") && cards.size() >= 8;
    }, 60s);
    EXPECT_TRUE(found) << seen;
    EXPECT_TRUE(has("entry\tSearch songs or artists\t")) << seen;
    EXPECT_TRUE(has("push button\tPlay\tpress")) << seen;
    ASSERT_FALSE(cards.empty()) << seen;
    // A card is a button that presses, named by its title and artist, the title once.
    const std::string& card = cards.front();
    EXPECT_NE(card.find("Window Song 1"), std::string::npos) << card;
    EXPECT_NE(card.find("Test Artist"), std::string::npos) << card;
    EXPECT_TRUE(card.ends_with("\tpress")) << card;
    EXPECT_EQ(countOf(seen, "Window Song 1"), 1u) << "the first card's title is said once:\n" << seen;
    // Landmarks carry names.
    for (const char* landmark : {"landmark\tPlaylists\t", "landmark\tSearch results\t", "landmark\tPlayer\t"}) {
        EXPECT_TRUE(has(landmark)) << landmark << seen;
    }
}

// Every control of the page, measured inside the real window: each one shown must lie inside the window
// and inside its panel, and no two may overlap. Answers the list of what is wrong.
constexpr const char* kLayoutProblems = R"(
const ids = ['win-min', 'win-max', 'win-close', 'vpn-pill', 'search-input', 'search-btn', 'settings-btn',
  'new-playlist-btn', 'hero-title', 'player-title', 'prev-btn', 'play-pause-btn', 'next-btn', 'repeat-btn',
  'current-time', 'progress-bg', 'duration-time', 'timer-btn', 'volume-glyph'];
const els = ids.map((id) => document.getElementById(id)).concat(Array.from(document.querySelectorAll('.brand-text h1')));
const problems = [];
const rects = els.map((el) => el.getBoundingClientRect());
els.forEach((el, i) => {
  const r = rects[i];
  const name = el.id || el.tagName;
  if (r.width < 1 || r.height < 1) problems.push('not shown: ' + name);
  if (r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight) problems.push('outside the window: ' + name);
  const panel = el.parentElement.closest('.panel');
  if (panel) {
    const p = panel.getBoundingClientRect();
    if (r.left < p.left || r.right > p.right || r.top < p.top || r.bottom > p.bottom) problems.push('outside its panel: ' + name);
  }
  for (let j = 0; j < i; j++) {
    const o = rects[j];
    if (Math.min(r.right, o.right) - Math.max(r.left, o.left) > 0.5 && Math.min(r.bottom, o.bottom) - Math.max(r.top, o.top) > 0.5 &&
        !el.contains(els[j]) && !els[j].contains(el)) problems.push('overlap: ' + name + ' and ' + (els[j].id || els[j].tagName));
  }
});
return [innerWidth, innerHeight].join('x') + ' ' + JSON.stringify(problems);
)";

// The window manager is asked for a window smaller than the minimum and gives the minimum instead; there the
// page still shows every control, each inside the window and its panel, none over another.
TEST_F(AppWindow, RefusesToBeSmallerThanItsMinimumWhichShowsEveryControl) {
    Xvfb x(tmp_ / "xvfb.log");
    ASSERT_FALSE(x.display().empty()) << readFile(tmp_ / "xvfb.log");
    const std::string env = "DISPLAY=" + x.display() + " ";
    std::optional<Child> wm;
    startWindowManager(wm, x.display(), tmp_ / "home", tmp_ / "openbox.log");
    std::vector<std::string> environment = appEnv(x.display());
    const fs::path output = tmp_ / "app.log";
    HookedApp app(tmp_ / "app" / "tesmar-song-manager", environment, output);

    std::string window;
    ASSERT_TRUE(waitFor([&] {
        window = run(env + "xdotool search --onlyvisible --class io.tesmar.SongManager 2>/dev/null | head -1");
        window = window.substr(0, window.find('\n'));
        return !window.empty() && geometryOf(env, window).width == 1380;
    }, 120s)) << readFile(output) << readFile(tmp_ / "openbox.log");
    ASSERT_TRUE(waitFor([&] { return readFile(logPath()).find("search: OK reqID=r1") != std::string::npos; }, 120s))
        << readFile(logPath());

    for (const char* size : {"600 400", "959 639", "300 900"}) {
        SCOPED_TRACE(size);
        run(env + "xdotool windowsize " + window + " " + size);
        EXPECT_TRUE(waitFor([&] {
            const Geometry g = geometryOf(env, window);
            return g.width >= 960 && g.height >= 640 && (g.width == 960 || g.height == 640);
        }, 30s)) << describe(geometryOf(env, window));
        const Geometry g = geometryOf(env, window);
        EXPECT_GE(g.width, 960) << describe(g);
        EXPECT_GE(g.height, 640) << describe(g);
    }
    run(env + "xdotool windowsize " + window + " 960 640");
    ASSERT_TRUE(waitFor([&] {
        const Geometry g = geometryOf(env, window);
        return g.width == 960 && g.height == 640;
    }, 30s)) << describe(geometryOf(env, window));
    std::string layout;
    EXPECT_TRUE(waitFor([&] { return (layout = app.eval(kLayoutProblems)) == "ok \"960x640 []\""; }, 30s)) << layout;

    // The window at its minimum, for a person to look at.
    const fs::path artifacts = fs::path(TESMAR_SOURCE_DIR) / "artifacts";
    fs::create_directories(artifacts);
    const fs::path shot = artifacts / "app-window-minimum.png";
    fs::remove(shot);
    run(env + "import -window " + window + " " + shot.string() + " 2>&1");
    EXPECT_EQ(run("identify -format '%wx%h' " + shot.string() + " 2>/dev/null"), "960x640");
}

// Each failure at start names what failed, with the advice for that failure alone.
TEST_F(AppWindow, WithoutADisplayItExplainsAndExitsWithOne) {
    struct Case {
        const char* display;
        const char* says;
    };
    for (const Case& c : {Case{"", "There is no display to show it on: DISPLAY is not set."},
                          Case{":731", "The display cannot be opened (DISPLAY=:731)."}}) {
        SCOPED_TRACE(c.display);
        const fs::path log = tmp_ / (std::string("app") + c.display + ".log");
        Child app({(tmp_ / "app" / "tesmar-song-manager").string()}, appEnv(c.display), log);
        const auto status = app.wait(60s);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, 1);
        const std::string out = readFile(log);
        EXPECT_NE(out.find(std::string("Failed to create the app window.\n\n") + c.says + "\n"), std::string::npos) << out;
        EXPECT_NE(out.find("xvfb-run -a tesmar-song-manager"), std::string::npos) << out;
        EXPECT_EQ(out.find("WebKitGTK"), std::string::npos) << "no runtime advice for a missing display:\n" << out;
    }
}

}  // namespace

namespace {

// With the music service out of reach from the start, a song downloaded earlier plays from the library view, its
// kept cover drawn in the row and in the player; a screenshot of the window is kept.
TEST_F(AppWindow, PlaysADownloadedSongFromTheLibraryWithTheServiceDown) {
    // Nobody listens on port 9 of the loopback: every request to the service is refused.
    writeFile(tmp_ / "app" / "deployment.json",
              R"({"vasl_api_base":"http://127.0.0.1:9","vasl_cdn_base":"http://127.0.0.1:9/cdn/",)"
              R"("vasl_default_token":"test-token","update_site_base":"http://127.0.0.1:9"})");
    // What an earlier download kept: the song, its manifest entry, its details and its cover.
    const fs::path downloads = tmp_ / "local" / "TesmarSongManager" / "downloads";
    const fs::path library = tmp_ / "local" / "TesmarSongManager" / "library";
    fs::create_directories(downloads);
    fs::create_directories(library / "covers");
    const fs::path wav = tmp_ / "tone.wav";
    run("sox -n -r 44100 -c 2 -b 16 " + wav.string() + " synth 30 sine 440 vol 0.2 2>&1; lame --quiet -b 64 " +
        wav.string() + " '" + (downloads / "Offline Song_off1.mp3").string() + "' 2>&1");
    ASSERT_GT(readFile(downloads / "Offline Song_off1.mp3").size(), 1000u) << "sox and lame made no MP3";
    run("convert -size 160x160 gradient:'#ff2d55-#1e3cff' " + (library / "covers" / "off1.png").string() + " 2>&1");
    ASSERT_GT(readFile(library / "covers" / "off1.png").size(), 100u) << "ImageMagick made no cover";
    writeFile(downloads / "downloads.json",
              R"({"off1": {"id": "off1", "title": "Offline Song", "source": "tesmar2"}})");
    writeFile(library / "details.json",
              R"({"off1": {"title": "Offline Song", "artist": "Kept Artist", "cover": "http://127.0.0.1:9/c.png",)"
              R"( "audio_url": "", "duration_ms": 30000, "saved_at": 1700000000, "size": 0}})");

    Xvfb x(tmp_ / "xvfb.log");
    ASSERT_FALSE(x.display().empty()) << readFile(tmp_ / "xvfb.log");
    const std::string env = "DISPLAY=" + x.display() + " ";
    std::vector<std::string> environment = appEnv(x.display());
    const fs::path output = tmp_ / "app.log";
    HookedApp app(tmp_ / "app" / "tesmar-song-manager", environment, output);
    ASSERT_TRUE(waitFor([&] { return app.eval("return typeof __booted !== 'undefined' && __booted && searchErrored;") == "ok true"; },
                        120s))
        << "the boot search did not fail as the service is down\n" << readFile(output) << readFile(logPath());

    EXPECT_EQ(app.eval("document.getElementById('library-btn').click(); return true;"), "ok true");
    ASSERT_TRUE(waitFor([&] { return app.eval("return document.querySelectorAll('#library-list .lib-row').length;") == "ok 1"; },
                        30s))
        << readFile(output);
    const std::string coverDrawn =
        "const img = document.querySelector('#library-list img');"
        " return !!img && img.complete && img.naturalWidth === 160 && /\\/cover\\?id=off1$/.test(img.src);";
    EXPECT_TRUE(waitFor([&] { return app.eval(coverDrawn) == "ok true"; }, 30s)) << app.eval(coverDrawn);

    EXPECT_EQ(app.eval("document.querySelector('#library-list .lib-play').click(); return true;"), "ok true");
    const std::string playing =
        "const a = document.getElementById('audio-player');"
        " return !a.paused && a.currentTime > 0.5 && /\\/local\\?id=off1$/.test(a.src) && queueSource === 'library';";
    EXPECT_TRUE(waitFor([&] { return app.eval(playing) == "ok true"; }, 60s))
        << app.eval("const a = document.getElementById('audio-player'); return [a.src, a.currentTime, a.paused, String(a.error && a.error.code)];");
    EXPECT_EQ(app.eval("return /\\/cover\\?id=off1/.test(document.getElementById('player-cover').style.backgroundImage);"),
              "ok true");

    // The window as the user sees it: the view, the row with its cover, the player with the kept cover.
    std::string window = run(env + "xdotool search --onlyvisible --class io.tesmar.SongManager 2>/dev/null | head -1");
    window = window.substr(0, window.find('\n'));
    ASSERT_FALSE(window.empty());
    const fs::path artifacts = fs::path(TESMAR_SOURCE_DIR) / "artifacts";
    fs::create_directories(artifacts);
    const fs::path shot = artifacts / "app-window-library-offline.png";
    EXPECT_TRUE(waitFor([&] {
        fs::remove(shot);
        run(env + "import -window " + window + " " + shot.string() + " 2>&1");
        const std::string spread = run("identify -format '%[standard-deviation]' " + shot.string() + " 2>/dev/null");
        return fs::exists(shot) && !spread.empty() && spread != "0";
    }, 120s)) << "the window stayed blank";
}

}  // namespace
