// Helpers of the window benchmarks: X server, programs, process trees and their cost, the page test hook.
#include "windowbench.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "testutil.h"

namespace fs = std::filesystem;

namespace windowbench {

namespace {

// Forks and runs argv with exactly `env`; `setup` runs in the child before the exec.
template <typename Setup>
pid_t launch(const std::vector<std::string>& argv, const std::vector<std::string>& env, Setup setup) {
    // The arrays only borrow the strings of argv and env, which outlive the call. They are filled
    // before the fork, so the child has nothing left to allocate, and each ends in the null
    // pointer that execve needs.
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        setup();
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Maps each process id in /proc to its parent's. Entries whose name is not a plain positive number
// are passed over, and a process that ends before its stat is read gives an empty line and is
// skipped.
std::map<pid_t, pid_t> parents() {
    std::map<pid_t, pid_t> out;
    DIR* proc = ::opendir("/proc");
    if (!proc) return out;
    while (dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (*end != '\0' || pid <= 0) continue;
        std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The name in parentheses may itself hold spaces or parentheses, so parsing starts after
        // the last one: "42 (a) b) S 7 ..." leaves "S 7 ...", giving state S and parent 7.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        long ppid = 0;
        rest >> state >> ppid;
        out[static_cast<pid_t>(pid)] = static_cast<pid_t>(ppid);
    }
    ::closedir(proc);
    return out;
}

bool reaped(pid_t pid) {
    int status = 0;
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    // waitpid gives 0 while the child still runs. An error counts as gone too, so that stop() does
    // not wait out its deadline for a child that can no longer be collected.
    return got == pid || got < 0;
}

}  // namespace

XServer::XServer() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    // Xvfb picks a free display itself and writes its number to the inherited pipe end once it
    // accepts connections, so no display number has to be guessed and no start-up delay is needed.
    pid_ = launch({"/usr/bin/Xvfb", "-displayfd", fd, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"},
                  {"PATH=/usr/bin:/bin"}, [&] {
                      ::close(fds[0]);
                      const int null = ::open("/dev/null", O_WRONLY);
                      ::dup2(null, STDOUT_FILENO);
                      ::dup2(null, STDERR_FILENO);
                  });
    ::close(fds[1]);
    // The parent's write end is closed by now, so the loop ends at the newline or, if Xvfb exits
    // early, at end of file. "99" becomes ":99"; with no digits display_ is left unset, which the
    // benchmarks take as no X server.
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
}

XServer::~XServer() {
    // A failed fork leaves -1 here, and kill(-1) would signal every process the user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

Program::Program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 const fs::path& logs, bool withHook)
    : out_(logs.string() + ".out"), err_(logs.string() + ".err") {
    int hook[2] = {-1, -1};
    if (withHook && ::pipe(hook) != 0) return;
    // Output goes to files rather than pipes: the program can't block on a full pipe, and
    // waitForError() and eval() can search the whole text again at each poll.
    pid_ = launch(argv, env, [&] {
        const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        // The callers announce descriptor 3 in TESMAR_TEST_EVAL_FD, so the read end must land
        // there. The child drops its copy of the write end, or it would never see end of file
        // after stop() closes hook_.
        if (withHook) {
            ::dup2(hook[0], 3);
            ::close(hook[1]);
        }
    });
    if (withHook) {
        ::close(hook[0]);
        // Close-on-exec keeps programs launched later, such as the screenshot tool, from
        // inheriting this end and holding the pipe open.
        hook_ = hook[1];
        ::fcntl(hook_, F_SETFD, FD_CLOEXEC);
    }
}

Program::~Program() {
    stop();
}

// Polls the error log every 50 ms. The text is searched before the deadline is checked, so even a
// zero limit gets one look.
bool Program::waitForError(const std::string& marker, Millis limit) const {
    const auto deadline = Clock::now() + limit;
    while (true) {
        if (readAll(err_).find(marker) != std::string::npos) return true;
        if (Clock::now() >= deadline || pid_ <= 0) return false;
        std::this_thread::sleep_for(Millis(50));
    }
}

std::string Program::errorText() const {
    return readAll(err_);
}

// Sends one numbered command down the hook and polls standard output for the answer with the same
// number: "b7 eval return 1;" is answered by "test-eval b7 ok 1", which returns "1". No hook, a
// failed write, a script error and a timeout all return nullopt.
std::optional<std::string> Program::eval(const std::string& body, Millis limit) {
    if (hook_ < 0) return std::nullopt;
    const std::string id = "b" + std::to_string(++commands_);
    std::string line = id + " eval " + body;
    // A command ends at its newline, so the body is flattened to one line; a // comment in it
    // would therefore swallow the rest of the script.
    std::replace(line.begin(), line.end(), '\n', ' ');
    line += "\n";
    if (::write(hook_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return std::nullopt;
    // The space after the id keeps b1 from matching the answer to b12.
    const std::string ok = "test-eval " + id + " ok ";
    const std::string failed = "test-eval " + id + " error";
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        const std::string text = readAll(out_);
        if (auto at = text.find(ok); at != std::string::npos) {
            const auto start = at + ok.size();
            return text.substr(start, text.find('\n', start) - start);
        }
        if (text.find(failed) != std::string::npos) return std::nullopt;
        std::this_thread::sleep_for(Millis(20));
    }
    return std::nullopt;
}

// Script errors are retried like "false" and "null", since the page may not be ready yet. Other
// answers end the wait, even "0", so a body must return false to mean "not yet".
std::optional<std::string> Program::evalUntil(const std::string& body, Millis limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        auto outcome = eval(body, std::chrono::duration_cast<Millis>(deadline - Clock::now()));
        if (outcome && *outcome != "false" && *outcome != "null") return outcome;
        std::this_thread::sleep_for(Millis(200));
    }
    return std::nullopt;
}

void Program::signal(int number) const {
    if (pid_ > 0) ::kill(pid_, number);
}

void Program::stop() {
    if (hook_ >= 0) {
        ::close(hook_);
        hook_ = -1;
    }
    if (pid_ <= 0) return;
    // The tree has to be listed before the signal: once the parent is gone its children get
    // another parent and can't be found from pid_.
    const auto all = processTree(pid_);
    ::kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    bool gone = false;
    while (!(gone = reaped(pid_)) && Clock::now() < deadline) std::this_thread::sleep_for(Millis(20));
    if (!gone) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // Web-view processes that outlived the program are killed so they don't load the next round.
    // pid_ is left out because it has been collected and its number may be reused.
    for (pid_t p : all) {
        if (p != pid_) ::kill(p, SIGKILL);
    }
    // Makes a second call harmless, as when the destructor follows an explicit stop().
    pid_ = -1;
}

// The result doubles as the queue of a breadth-first walk: with 10 the parent of 20 and 20 of 30,
// it grows from {10} to {10, 20, 30}. The outer loop uses an index because push_back may move the
// elements. The root is listed even if it has ended.
std::vector<pid_t> processTree(pid_t root) {
    const auto map = parents();
    std::vector<pid_t> out{root};
    for (std::size_t i = 0; i < out.size(); ++i) {
        for (auto [pid, ppid] : map) {
            if (ppid == out[i]) out.push_back(pid);
        }
    }
    return out;
}

// Sums the ticks of the processes alive now. Callers subtract two readings, which gives the CPU
// spent as long as the tree keeps its processes in between.
std::int64_t cpuTicks(pid_t root) {
    std::int64_t ticks = 0;
    for (pid_t pid : processTree(root)) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        // After the name: state (3), then fields 4..13; utime and stime are fields 14 and 15.
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        // Discards eleven words, the state up to field 13, so the next two reads are utime and
        // stime.
        for (int n = 3; n <= 13 && rest >> field; ++n) {
        }
        std::int64_t user = 0, system = 0;
        rest >> user >> system;
        ticks += user + system;
    }
    return ticks;
}

// Converts ticks to time: at 100 ticks a second, 300 ticks over a 60 s window are 5 % of one core.
double ticksPerSecond() {
    return static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::int64_t threadNanos(pid_t root) {
    std::int64_t nanos = 0;
    for (pid_t pid : processTree(root)) {
        std::error_code ec;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
            std::ifstream stat(task.path() / "schedstat");
            std::int64_t onCpu = 0;
            // The first number in schedstat is the time on the CPU in nanoseconds, much finer than
            // ticks. A thread that has ended since it was listed fails to read and adds nothing.
            if (stat >> onCpu) nanos += onCpu;
        }
    }
    return nanos;
}

std::map<std::string, std::int64_t> threadNanosByName(pid_t root) {
    auto nameOf = [](const fs::path& dir) {
        std::ifstream comm(dir / "comm");
        std::string name;
        std::getline(comm, name);
        return name;
    };
    std::map<std::string, std::int64_t> out;
    for (pid_t pid : processTree(root)) {
        const fs::path process = "/proc/" + std::to_string(pid);
        const std::string processName = nameOf(process);
        std::error_code ec;
        for (const auto& task : fs::directory_iterator(process / "task", ec)) {
            std::ifstream stat(task.path() / "schedstat");
            std::int64_t onCpu = 0;
            // Threads sharing a process name and thread name are added up, so two workers with 3
            // ms and 5 ms show as one entry of 8 ms.
            if (stat >> onCpu) out[processName + "/" + nameOf(task.path())] += onCpu;
        }
    }
    return out;
}

namespace {

// The proportional size divides each shared page among the processes mapping it, so sizes can be
// summed over a tree without counting shared libraries twice. An unreadable process counts as 0.
double processPssKB(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    double value = 0;
    while (rollup >> key) {
        // The whole word is compared, so lines such as "Pss_Anon:" don't match; the rest of any
        // other line is skipped.
        if (key == "Pss:") {
            rollup >> value;
            return value;
        }
        rollup.ignore(1 << 16, '\n');
    }
    return 0;
}

}  // namespace

double pssMB(pid_t root) {
    double kb = 0;
    for (pid_t pid : processTree(root)) kb += processPssKB(pid);
    return kb / 1024.0;
}

// Reads the sizes afresh, so the parts may differ slightly from an earlier pssMB() total.
std::string pssByProcess(pid_t root) {
    std::string out;
    for (pid_t pid : processTree(root)) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        char figure[32];
        std::snprintf(figure, sizeof figure, " %.1f", processPssKB(pid) / 1024.0);
        out += (out.empty() ? "" : ", ") + name + figure;
    }
    return out;
}

bool screenshot(const std::string& display, const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    // An old picture is removed first, so that a non-empty file afterwards proves this capture
    // worked; the tool's exit status is not consulted.
    fs::remove(path, ec);
    const pid_t pid = launch({"/usr/bin/import", "-window", "root", path.string()},
                             {"PATH=/usr/bin:/bin", "DISPLAY=" + display}, [] {
                                 const int null = ::open("/dev/null", O_WRONLY);
                                 ::dup2(null, STDOUT_FILENO);
                                 ::dup2(null, STDERR_FILENO);
                             });
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    return fs::exists(path, ec) && fs::file_size(path, ec) > 0;
}

double loadAverage() {
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

// Takes a copy because it sorts. An even count averages the middle two: {3, 1, 2, 10} gives 2.5.
// No values give 0.
double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::optional<DemoApp> startDemoApp(const fs::path& dir, const fs::path& appPath) {
    demo::DemoServiceOptions options;
    options.port = 0;
    options.cacheDir = dir / "demo-cache";
    auto service = demo::DemoService::start(options);
    if (!service) {
        std::fprintf(stderr, "the demo service did not start: %s\n", service.error().message.c_str());
        return std::nullopt;
    }
    // The app is copied into dir so that its deployment.json can sit beside it and point it at the
    // local service. The returned DemoApp owns that service, so the caller must keep it for as
    // long as programs run against it.
    DemoApp out;
    out.service = std::move(*service);
    const std::string base = out.service->baseUrl();
    fs::create_directories(dir / "app");
    out.exe = dir / "app" / "tesmar-song-manager";
    fs::copy_file(appPath, out.exe, fs::copy_options::overwrite_existing);
    writeFile(dir / "app" / "deployment.json",
              R"({"vasl_api_base":")" + base + R"(","vasl_cdn_base":")" + base +
                  R"(/files/","vasl_default_token":"bench","update_site_base":")" + base + R"("})");
    return out;
}

}  // namespace windowbench
