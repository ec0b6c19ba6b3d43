/*
 * Gives a fuzz process its own throwaway home folder, writes raw files for the code under test to
 * read, and ends the process when a check fails. The folder's path is kept in gHome, which the
 * exit handler reads to delete it. A failed check aborts, which skips exit handlers, so its folder
 * stays behind.
 */
#include "fuzzsupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace {

std::string gHome;

void removeHome() {
    std::error_code ec;
    // The error_code overload reports failure without throwing, since an exception leaving an exit
    // handler would terminate the process.
    if (!gHome.empty()) std::filesystem::remove_all(gHome, ec);
}

}  // namespace

void fuzzUseFreshHome() {
    // Every input rewrites a store file with fsync; in memory that costs nothing, on a disk it would be
    // most of the run.
    std::filesystem::path base = ::access("/dev/shm", W_OK) == 0 ? std::filesystem::path("/dev/shm")
                                                                  : std::filesystem::temp_directory_path();
    std::string pattern = (base / "tesmar-fuzz-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("fuzz: mkdtemp");
        std::abort();
    }
    gHome = pattern;
    std::atexit(removeHome);
    ::setenv("USERPROFILE", gHome.c_str(), 1);
    ::setenv("HOME", gHome.c_str(), 1);
    ::setenv("LOCALAPPDATA", (gHome + "/appdata").c_str(), 1);
}

void fuzzWriteFile(const std::string& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Closed before the test so that a failed flush shows too.
    out.close();
    if (!out) fuzzFail(__FILE__, __LINE__, "write", "cannot write " + path);
}

void fuzzFail(const char* file, int line, const char* condition, const std::string& detail) {
    std::fprintf(stderr, "\nFUZZ CHECK FAILED at %s:%d: %s\n  %s\n", file, line, condition, detail.c_str());
    std::fflush(stderr);
    std::abort();
}
