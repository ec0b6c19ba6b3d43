// What the test helpers do alike on every platform (temporary folders and the environment: testutil_posix.cpp,
// testutil_win.cpp).
#include "testutil.h"

#include <fstream>
#include <random>
#include <sstream>
#include <thread>

// Whole-file access in binary mode, so line endings stay as they are, plus repeatable noise and a
// polling wait, as free functions without shared state.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    // The standard fixes the output sequence of mt19937, so a seed gives the same bytes on every
    // platform.
    for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
    return bytes;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        // One last check after the deadline, so a condition met during the final sleep still
        // counts.
        if (std::chrono::steady_clock::now() >= end) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
