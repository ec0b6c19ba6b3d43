// Start-up time and memory of the app's window against a bare GTK/WebKitGTK program of ours that loads a
// trivial page, measured alternately in the same run under one Xvfb:
// - start: from spawning the process to the page's first binding call ("first binding call" on stderr);
// - memory: the summed proportional set size of the process and its web-view processes, for the app once
//   its boot search has been answered ("search: OK reqID=r1" in its log), for the bare program once its
//   page has called.
// Targets: start <= 1.15 x bare; memory <= bare + 40 MB. TESMAR_BENCH_SHELL_RUNS sets the pairs (default 3).
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fakeserver.h"
#include "testutil.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Spawned {
    pid_t pid = -1;
    int err = -1;  // read end of the child's standard error
};

Spawned spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDERR_FILENO);
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, STDOUT_FILENO);
        close(fds[0]);
        std::vector<char*> args, envp;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    close(fds[1]);
    return {pid, fds[0]};
}

// Reads the child's standard error until a line holds `marker`; false at its end.
bool waitForLine(int fd, const std::string& marker) {
    std::string seen;
    char buf[4096];
    while (true) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        seen.append(buf, static_cast<std::size_t>(n));
        if (seen.find(marker) != std::string::npos) return true;
        if (seen.size() > (1 << 20)) seen.erase(0, seen.size() - 4096);
    }
}

std::map<pid_t, pid_t> parents() {
    std::map<pid_t, pid_t> out;
    DIR* proc = opendir("/proc");
    if (!proc) return out;
    while (dirent* e = readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (*end != '\0' || pid <= 0) continue;
        std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        long ppid = 0;
        rest >> state >> ppid;
        out[static_cast<pid_t>(pid)] = static_cast<pid_t>(ppid);
    }
    closedir(proc);
    return out;
}

std::vector<pid_t> tree(pid_t root) {
    auto map = parents();
    std::vector<pid_t> out{root};
    for (std::size_t i = 0; i < out.size(); ++i) {
        for (auto [pid, ppid] : map) {
            if (ppid == out[i]) out.push_back(pid);
        }
    }
    return out;
}

double pssMB(pid_t root) {
    double kb = 0;
    for (pid_t pid : tree(root)) {
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        std::string key;
        double value;
        while (rollup >> key) {
            if (key == "Pss:") {
                rollup >> value;
                kb += value;
                break;
            }
            rollup.ignore(1 << 16, '\n');
        }
    }
    return kb / 1024.0;
}

// Ends the process and whatever it started, and waits for them.
void stop(const Spawned& s) {
    auto all = tree(s.pid);
    kill(s.pid, SIGTERM);
    waitFor([&] { return waitpid(s.pid, nullptr, WNOHANG) == s.pid; }, std::chrono::seconds(10)) ||
        (kill(s.pid, SIGKILL), waitpid(s.pid, nullptr, 0));
    for (pid_t p : all) {
        if (p != s.pid) kill(p, SIGKILL);
    }
    close(s.err);
}

struct Sample {
    double startMs = 0;
    double pss = 0;
};

class Fixture {
public:
    Fixture()
        : music_([](const FakeRequest& r) {
              if (r.path != "/api/music/search") return FakeResponse::text(404, "");
              std::string body = R"({"songs":[)";
              for (int i = 1; i <= 24; ++i) {
                  if (i > 1) body += ",";
                  body += R"({"_id":"b)" + std::to_string(i) + R"(","filename":"a/b.mp3","audioMetadata":{"title":"Song )" +
                          std::to_string(i) + R"(","artist":"Bench","duration":200}})";
              }
              return FakeResponse::json(body + "]}");
          }) {
        // One X server for the whole run.
        int fds[2];
        if (pipe(fds) == 0) {
            xvfb_ = spawn({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1920x1080x24",
                           "-nolisten", "tcp"},
                          {"PATH=/usr/bin:/bin"});
            close(fds[1]);
            char c;
            while (read(fds[0], &c, 1) == 1 && c != '\n') display_ += c;
            close(fds[0]);
            display_ = ":" + display_;
        }
        fs::create_directories(tmp_ / "app");
        fs::copy_file(TESMAR_APP_PATH, tmp_ / "app" / "tesmar-song-manager");
        writeFile(tmp_ / "app" / "deployment.json",
                  R"({"vasl_api_base":")" + music_.baseUrl() + R"(","vasl_cdn_base":")" + music_.baseUrl() +
                      R"(/cdn/","vasl_default_token":"bench","update_site_base":")" + music_.baseUrl() + R"("})");
    }
    ~Fixture() {
        if (xvfb_.pid > 0) stop(xvfb_);
    }

    bool ready() const { return display_.size() > 1; }

    std::optional<Sample> run(bool app) {
        const fs::path home = tmp_ / ("run" + std::to_string(++runs_));
        fs::create_directories(home / "local");
        std::vector<std::string> env = {
            "HOME=" + home.string(), "LOCALAPPDATA=" + (home / "local").string(), "XDG_RUNTIME_DIR=" + home.string(),
            "PATH=/usr/bin:/bin", "DISPLAY=" + display_, "NO_AT_BRIDGE=1", "TESMAR_SHELL_TRACE=1",
            "GST_PLUGIN_FEATURE_RANK=pulsesink:NONE,alsasink:NONE,pipewiresink:NONE,jackaudiosink:NONE"};
        const std::string exe = app ? (tmp_ / "app" / "tesmar-song-manager").string() : TESMAR_BARE_PATH;
        const auto began = Clock::now();
        Spawned s = spawn({exe}, env);
        if (s.pid < 0) return std::nullopt;
        const bool called = waitForLine(s.err, app ? "shell: first binding call" : "bare: first binding call");
        const auto firstCall = Clock::now();
        std::optional<Sample> out;
        if (called) {
            Sample sample;
            sample.startMs = std::chrono::duration<double, std::milli>(firstCall - began).count();
            bool settled = true;
            if (app) {
                const fs::path log = home / "local" / "TesmarSongManager" / "tesmar-debug.log";
                settled = waitFor([&] { return readFile(log).find("search: OK reqID=r1") != std::string::npos; },
                                  std::chrono::seconds(120));
            }
            sample.pss = pssMB(s.pid);
            if (settled) out = sample;
        }
        stop(s);
        return out;
    }

private:
    TempDir tmp_;
    FakeServer music_;
    Spawned xvfb_;
    std::string display_;
    int runs_ = 0;
};

void BM_WindowStartAndMemory(benchmark::State& state) {
    Fixture fixture;
    if (!fixture.ready()) {
        state.SkipWithError("no X server");
        return;
    }
    double bareStart = 0, appStart = 0, barePss = 0, appPss = 0;
    int pairs = 0;
    for (auto _ : state) {
        // Alternate, so that the machine's load falls on both alike.
        auto bare = fixture.run(false);
        auto app = fixture.run(true);
        if (!bare || !app) {
            state.SkipWithError(!bare ? "the bare program never called" : "the app never called or searched");
            return;
        }
        state.SetIterationTime(app->startMs / 1000.0);
        bareStart += bare->startMs;
        appStart += app->startMs;
        barePss += bare->pss;
        appPss += app->pss;
        ++pairs;
    }
    if (pairs == 0) return;
    bareStart /= pairs;
    appStart /= pairs;
    barePss /= pairs;
    appPss /= pairs;
    state.counters["bare_start_ms"] = bareStart;
    state.counters["app_start_ms"] = appStart;
    state.counters["start_ratio"] = appStart / bareStart;
    state.counters["bare_pss_MB"] = barePss;
    state.counters["app_pss_MB"] = appPss;
    state.counters["extra_pss_MB"] = appPss - barePss;
    std::printf("start to first binding call: app %.0f ms, bare %.0f ms, ratio %.3f (target <= 1.15: %s)\n",
                appStart, bareStart, appStart / bareStart, appStart / bareStart <= 1.15 ? "met" : "NOT met");
    std::printf("memory (PSS, all processes): app %.1f MB, bare %.1f MB, extra %.1f MB (target <= 40: %s)\n",
                appPss, barePss, appPss - barePss, appPss - barePss <= 40.0 ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    if (const char* n = std::getenv("TESMAR_BENCH_SHELL_RUNS"); n && std::atoi(n) > 0) runs = std::atoi(n);
    benchmark::RegisterBenchmark("WindowStartAndMemory/app_vs_bare", BM_WindowStartAndMemory)
        ->Iterations(runs)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
