// A settings file's token as another process sees it, for the test that moves a settings file between users
// (tests/windows/token_users.sh). Usage: settings_probe save TOKEN | settings_probe read. "save" stores the
// token through the settings store and prints the file's path; "read" loads the file and prints "token: " and
// the token, or "no token".
#include <cstdio>
#include <string>

#include "config.h"
#include "paths.h"

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    loadConfig();
    if (command == "save" && argc == 3) {
        const Result<Config> saved = updateConfig(std::string(R"({"vasl_token":")") + argv[2] + "\"}");
        if (!saved) {
            std::fprintf(stderr, "settings_probe: %s\n", saved.error().message.c_str());
            return 1;
        }
        std::printf("%s\n", configPath().c_str());
        return 0;
    }
    if (command == "read" && argc == 2) {
        const std::string token = currentConfig().vasl_token;
        std::printf(token.empty() ? "no token\n" : "token: %s\n", token.c_str());
        return 0;
    }
    std::fprintf(stderr, "usage: settings_probe save TOKEN | settings_probe read\n");
    return 2;
}
