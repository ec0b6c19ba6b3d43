// The download manifest by the host's reading rules, stated through the document parser and the shared field
// readers of json.h rather than the library's one-pass reader: what the unit tests and the fuzz target hold
// that reader to. Header only, so the fuzz build (which has no test support library) takes it too.
#pragma once

#include <optional>
#include <string_view>

#include "json.h"
#include "manifest.h"

// An object (or null) of entry objects (or null) whose "id", "title" and "source" are text; member names
// without regard to case; anything else makes the whole file no manifest.
inline std::optional<DownloadManifest> manifestByTheRules(std::string_view text) {
    auto parsed = jsonParse(text);
    if (!parsed || !jsonExpectObject(*parsed, "manifest")) return std::nullopt;
    DownloadManifest out;
    if (parsed->is_null()) return out;
    for (const auto& [id, value] : parsed->items()) {
        downloadEntry entry;
        if (!value.is_null()) {
            if (!value.is_object()) return std::nullopt;
            if (!jsonReadString(value, "id", entry.id) || !jsonReadString(value, "title", entry.title) ||
                !jsonReadString(value, "source", entry.source)) {
                return std::nullopt;
            }
        }
        out[id] = entry;
    }
    return out;
}
