// The update page reader and the version comparison: the version found is digits and dots taken from the
// page itself, and the comparison of any two texts is a consistent order (reflexive, antisymmetric).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzzsupport.h"
#include "update.h"

namespace {

bool digitsAndDots(const std::string& v) {
    if (v.empty() || v.front() == '.' || v.back() == '.') return false;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const char c = v[i];
        if (c == '.') {
            if (v[i - 1] == '.') return false;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string page(reinterpret_cast<const char*>(data), size);
    const std::string version = versionInPage(page);
    if (!version.empty()) {
        FUZZ_CHECK(digitsAndDots(version), "version " + version);
        FUZZ_CHECK(page.find(version) != std::string::npos, "version " + version + " is not in the page");
        FUZZ_CHECK(compareVersions(version, version) == 0, version);
        FUZZ_CHECK(compareVersions(version, kAppVersion) == -compareVersions(kAppVersion, version), version);
    }

    // The input's two halves as versions, whatever they hold.
    const std::string a = page.substr(0, size / 2), b = page.substr(size / 2);
    FUZZ_CHECK(compareVersions(a, a) == 0, a);
    FUZZ_CHECK(compareVersions(a, b) == -compareVersions(b, a), a + " | " + b);
    return 0;
}
