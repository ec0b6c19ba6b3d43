// Build step: writes the page the executables carry, the source page with the hash of its inline script
// filled into its Content-Security-Policy. Usage: tesmar-pagegen SOURCE.html OUTPUT.html
#include <sodium.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "pagepolicy.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tesmar-pagegen SOURCE.html OUTPUT.html\n");
        return 2;
    }
    if (sodium_init() < 0) {
        std::fprintf(stderr, "tesmar-pagegen: cannot initialise libsodium\n");
        return 1;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "tesmar-pagegen: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto page = pageWithScriptHash(source);
    if (!page) {
        std::fprintf(stderr, "tesmar-pagegen: %s: %s\n", argv[1], page.error().message.c_str());
        return 1;
    }
    // Written whole under a temporary name, so an interrupted build never leaves half a page behind.
    const std::string temporary = std::string(argv[2]) + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << *page;
        out.close();
        if (!out) {
            std::fprintf(stderr, "tesmar-pagegen: cannot write %s\n", temporary.c_str());
            std::remove(temporary.c_str());
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), argv[2]) != 0) {
        std::fprintf(stderr, "tesmar-pagegen: cannot write %s\n", argv[2]);
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}
