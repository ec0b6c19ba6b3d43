// The store tests' Linux fixtures: a file size limit, another instance's locks in a child process, mode bits.
#include "storetest.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

FileSizeLimit::FileSizeLimit(std::uint64_t bytes) {
    // Exceeding the limit also raises SIGXFSZ, which would end the process.
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    old_ = limit.rlim_cur;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(old_);
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, oldHandler_);
}

unsigned modeOf(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

struct LockHolder::Child {
    int pid = -1;
    int done = -1;  // closing it tells the child to end
};

LockHolder::LockHolder(const std::vector<std::filesystem::path>& files) : child_(std::make_unique<Child>()) {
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
    child_->pid = ::fork();
    if (child_->pid == 0) {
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
    child_->done = done[1];
    char c = 0;
    holding_ = child_->pid > 0 && ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
}

void LockHolder::release() {
    if (child_->done >= 0) ::close(child_->done);
    child_->done = -1;
    if (child_->pid > 0) {
        int status = 0;
        while (::waitpid(child_->pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    child_->pid = -1;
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

