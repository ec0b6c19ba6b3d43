// Settings store: the one Config record (guarded by the settings lock) and its file in the home folder.
#pragma once

#include <string>
#include <string_view>

#include "paths.h"
#include "result.h"

struct Config {
    std::string theme = "tesmar";
    std::string language = "en";
    std::string last_query;
    std::string vasl_token;  // plain in memory; protected in the file; never in an answer or a log line
};

// Resets the record to the defaults and overlays the settings file. Called once at start-up (and by tests).
void loadConfig();
// A copy of the record, taken under the settings lock. Any thread.
Config currentConfig();
// Applies a settings patch and saves; returns the record as it now stands. Window thread.
// Errors: the JSON reader's (code "invalid"); "couldn't save: " + cause (code "write_failed", logged), in
// which case the record is left as it was before the patch.
Result<Config> updateConfig(std::string_view patch);
// Writes the record to the settings file, the token protected; the error names the step that failed. The
// old file stays whole on failure.
Result<void> saveConfig();
