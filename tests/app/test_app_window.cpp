// The real app under Xvfb: a copy of the executable with a deployment file pointing at a fake music service,
// HOME and the app data folder in a temporary folder. The page must boot in WebKitGTK, its boot search must
// reach the host, a screenshot is kept under artifacts/, and closing through the page's close button must
// end the process with status 0.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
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

TEST_F(AppWindow, FramelessChromeMovesResizesAndMaximisesUnderAWindowManager) {
    Xvfb x(tmp_ / "xvfb.log");
    ASSERT_FALSE(x.display().empty()) << readFile(tmp_ / "xvfb.log");
    const std::string env = "DISPLAY=" + x.display() + " ";
    // Now and then the window manager's first connection is refused just after the server reported itself
    // ready; it then exits at once. Start it again until it stays.
    std::optional<Child> wm;
    for (int attempt = 0; attempt < 5; ++attempt) {
        wm.emplace(std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"},
                   std::vector<std::string>{"DISPLAY=" + x.display(), "HOME=" + (tmp_ / "home").string(),
                                            "PATH=/usr/bin:/bin"},
                   tmp_ / "openbox.log");
        if (!wm->wait(2s)) break;
    }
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
    run(env + "xdotool mousemove" + w + std::to_string(1920 - 69) + " 16 click 1");
    EXPECT_TRUE(waitFor([&] {
        const Geometry g = geometryOf(env, window);
        return g.width == moved.width && g.height == moved.height;
    }, 30s)) << describe(geometryOf(env, window));

    // The close button ends the app with status 0.
    const Geometry restored = geometryOf(env, window);
    run(env + "xdotool mousemove" + w + std::to_string(restored.width - 23) + " 16 click 1");
    const auto status = app.wait(60s);
    ASSERT_TRUE(status.has_value()) << readFile(tmp_ / "app.log");
    EXPECT_EQ(*status, 0);
}

TEST_F(AppWindow, WithoutADisplayItExplainsAndExitsWithOne) {
    Child app({(tmp_ / "app" / "tesmar-song-manager").string()}, appEnv(""), tmp_ / "app.log");
    const auto status = app.wait(60s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    const std::string out = readFile(tmp_ / "app.log");
    EXPECT_NE(out.find("Failed to create the app window.\n\nThe WebKitGTK runtime is required.\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("sudo apt install libwebkit2gtk-4.1-0"), std::string::npos) << out;
}

}  // namespace
