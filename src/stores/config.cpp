// Settings store: the process's one Config record and its file in the home folder.
// State: `settings` and `settingsFileDamaged`, both guarded by settingsMutex (the settings lock).
#include "config.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include "debug.h"
#include "fileutil.h"
#include "json.h"
#include "paths.h"
#include "tokenprotect.h"

namespace {

std::mutex settingsMutex;
Config settings;                   // guarded by settingsMutex
bool settingsFileDamaged = false;  // guarded by settingsMutex: the file failed to parse and is not yet kept

// The file's shape: an object of text members. Null reads as an empty record.
Result<Config> configFromText(std::string_view text) {
    auto parsed = jsonParse(text);
    if (!parsed) return parsed.error();
    if (auto object = jsonExpectObject(*parsed, "settings"); !object) return object.error();
    Config file;
    file.theme.clear();
    file.language.clear();
    for (auto [name, field] : {std::pair{"theme", &file.theme}, std::pair{"language", &file.language},
                               std::pair{"last_query", &file.last_query},
                               std::pair{"vasl_token", &file.vasl_token}}) {
        if (auto read = jsonReadString(*parsed, name, *field); !read) return read.error();
    }
    return file;
}

// The reader's message without the stretch of input that the parser echoes after "last read:", which could
// be part of a token sent in a malformed patch.
Error withoutEcho(Error error) {
    std::size_t echo = error.message.find("; last read:");
    if (echo != std::string::npos) error.message.erase(echo);
    return error;
}

}  // namespace

void loadConfig() {
    std::lock_guard<std::mutex> lock(settingsMutex);
    settings = Config{};
    settingsFileDamaged = false;

    std::optional<std::string> text = readWholeFile(configPath());
    if (!text) return;
    Result<Config> file = configFromText(*text);
    if (!file) {
        settingsFileDamaged = true;
        return;
    }
    if (!file->theme.empty()) settings.theme = file->theme;
    if (!file->language.empty()) settings.language = file->language;
    if (!file->last_query.empty()) settings.last_query = file->last_query;
    if (!file->vasl_token.empty()) {
        // A value that cannot be opened (another user's key, a lost key) is as good as no token.
        Result<std::string> token = tokenUnprotect(file->vasl_token);
        if (token) settings.vasl_token = std::move(*token);
    }
}

Config currentConfig() {
    std::lock_guard<std::mutex> lock(settingsMutex);
    return settings;
}

Result<Config> updateConfig(std::string_view patch) {
    auto parsed = jsonParse(patch);
    if (!parsed) return withCode(withoutEcho(parsed.error()), kErrorInvalid);
    if (auto object = jsonExpectObject(*parsed, "settings patch"); !object) {
        return withCode(object.error(), kErrorInvalid);
    }
    std::optional<std::string> theme, language, lastQuery, token;
    for (auto [name, field] : {std::pair{"theme", &theme}, std::pair{"language", &language},
                               std::pair{"last_query", &lastQuery}, std::pair{"vasl_token", &token}}) {
        if (jsonMember(*parsed, name) == nullptr) continue;
        std::string value;
        if (auto read = jsonReadString(*parsed, name, value); !read) return withCode(read.error(), kErrorInvalid);
        *field = std::move(value);
    }

    Config before, copy;
    {
        std::lock_guard<std::mutex> lock(settingsMutex);
        before = settings;
        if (theme) settings.theme = *theme;
        if (language) settings.language = *language;
        if (lastQuery) settings.last_query = *lastQuery;
        if (token && !token->empty()) settings.vasl_token = *token;
        copy = settings;
    }
    if (Result<void> saved = saveConfig(); !saved) {
        // A change the next start would not see is no change: the page is told, and this run goes on as
        // the file stands. Only the window thread updates, so nothing came between.
        {
            std::lock_guard<std::mutex> lock(settingsMutex);
            settings = before;
        }
        Error error{"couldn't save: " + saved.error().message, kErrorWriteFailed};
        dbg("settings: save FAILED: %q", error.message);
        return error;
    }
    return copy;
}

Result<void> saveConfig() {
    Config copy;
    bool damaged = false;
    {
        std::lock_guard<std::mutex> lock(settingsMutex);
        copy = settings;
        damaged = settingsFileDamaged;
    }
    std::string path = configPath();
    if (damaged) {
        // Whatever a person could still rescue from the damaged file survives beside it, or it is not overwritten.
        if (!keepDamagedCopy(path)) return Error{"cannot keep a copy of the damaged " + path};
        std::lock_guard<std::mutex> lock(settingsMutex);
        settingsFileDamaged = false;
    }

    JsonRecord out = JsonRecord::object();
    out["theme"] = copy.theme;
    out["language"] = copy.language;
    if (!copy.last_query.empty()) out["last_query"] = copy.last_query;
    if (!copy.vasl_token.empty()) {
        // Never write the token in the clear: without protection the old file (and its stored token) stays.
        Result<std::string> stored = tokenProtect(copy.vasl_token);
        if (!stored) return stored.error();
        out["vasl_token"] = std::move(*stored);
    }
    // A failure leaves the old file whole.
    return writeFileDurably(path, jsonIndented(out), 0644);
}
