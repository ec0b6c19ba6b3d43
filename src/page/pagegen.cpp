// Build step: writes the page the executables carry, the page's skeleton with its style and script sections
// joined in (in the order the command line lists them), the app's version filled in, and the hash of its one
// inline script filled into its Content-Security-Policy.
// Usage: tesmar-pagegen --version VERSION --skeleton SKELETON.html --style CSS... --script JS...
//                       --output OUTPUT.html

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "fileutil.h"
#include "pagepolicy.h"

namespace {

int usage() {
    std::fprintf(
        stderr,
        "usage: tesmar-pagegen --version VERSION --skeleton SKELETON.html --style CSS... --script JS... "
        "--output OUTPUT.html\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string version, skeletonPath, output;
    std::vector<std::string> stylePaths, scriptPaths;
    std::string* single = nullptr;
    std::vector<std::string>* list = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--version" || arg == "--skeleton" || arg == "--output") {
            single = arg == "--version" ? &version : arg == "--skeleton" ? &skeletonPath : &output;
            list = nullptr;
        } else if (arg == "--style" || arg == "--script") {
            list = arg == "--style" ? &stylePaths : &scriptPaths;
            single = nullptr;
        } else if (single) {
            *single = arg;
            single = nullptr;
        } else if (list) {
            list->emplace_back(arg);
        } else {
            return usage();
        }
    }
    if (version.empty() || skeletonPath.empty() || output.empty() || stylePaths.empty() ||
        scriptPaths.empty()) {
        return usage();
    }

    // A listed file that is missing stops the build: a page without one of its sections would still load.
    bool readAll = true;
    auto read = [&](const std::string& path) {
        auto text = readWholeFile(path);
        if (!text) {
            std::fprintf(stderr, "tesmar-pagegen: cannot read %s\n", path.c_str());
            readAll = false;
            return PageSection{path, {}};
        }
        return PageSection{path, std::move(*text)};
    };
    const PageSection skeleton = read(skeletonPath);
    std::vector<PageSection> style, script;
    for (const std::string& path : stylePaths) style.push_back(read(path));
    for (const std::string& path : scriptPaths) script.push_back(read(path));
    if (!readAll) return 1;

    auto joined = joinPage(skeleton.text, style, script, version);
    if (!joined) {
        std::fprintf(stderr, "tesmar-pagegen: joining %s: %s\n", skeletonPath.c_str(),
                     joined.error().message.c_str());
        return 1;
    }
    auto page = pageWithScriptHash(*joined);
    if (!page) {
        std::fprintf(stderr, "tesmar-pagegen: %s: %s\n", skeletonPath.c_str(), page.error().message.c_str());
        return 1;
    }
    // Replaced whole, so an interrupted build never leaves half a page behind.
    if (auto written = writeFileDurably(output, *page); !written) {
        std::fprintf(stderr, "tesmar-pagegen: %s\n", written.error().message.c_str());
        return 1;
    }
    return 0;
}
