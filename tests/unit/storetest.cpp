#include "storetest.h"

#include <algorithm>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "json.h"

std::vector<std::string> StoreHome::homeEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(home.path())) {
        std::string name = entry.path().filename().string();
        if (name != "appdata") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
    // Exceeding the limit also raises SIGXFSZ, which would end the process.
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
}

unsigned modeOf(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

LockHolder::LockHolder(const std::vector<std::filesystem::path>& files) {
    // Made before the fork: the child of a threaded process keeps to plain system calls.
    std::vector<std::string> paths;
    for (const auto& file : files) paths.push_back(file.string());
    int ready[2];
    int done[2];
    if (::pipe(ready) != 0) return;
    if (::pipe(done) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(ready[0]);
        ::close(done[1]);
        for (const std::string& path : paths) {
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
            if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) ::_exit(1);
        }
        char c = 'x';
        if (::write(ready[1], &c, 1) != 1) ::_exit(1);
        // Ends when the parent closes its end of the pipe.
        while (::read(done[0], &c, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    done_ = done[1];
    char c = 0;
    holding_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
}

void LockHolder::release() {
    if (done_ >= 0) ::close(done_);
    done_ = -1;
    if (pid_ > 0) {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    pid_ = -1;
    holding_ = false;
}

LockHolder::~LockHolder() { release(); }

bool isHeld(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

std::string saveFailureCause(const std::string& answer) {
    auto parsed = jsonParse(answer);
    if (!parsed || !parsed->is_object() || parsed->size() != 2 || (*parsed)["code"] != "write_failed") return "";
    const std::string message = (*parsed)["error"].get<std::string>();
    const std::string words = "couldn't save: ";
    return message.rfind(words, 0) == 0 ? message.substr(words.size()) : "";
}
