// mInit and mSettings: the settings store's record as the page sees it, never with its token.
#include "bindings.h"
#include "config.h"

namespace {

// initResult, which mSettings also answers: the record without its token.
std::string publicJson(const Config& config) {
    JsonRecord out = JsonRecord::object();
    out["theme"] = config.theme;
    out["language"] = config.language;
    if (!config.last_query.empty()) out["last_query"] = config.last_query;
    return jsonCompact(out);
}

}  // namespace

std::string bridgeInit() {
    return publicJson(currentConfig());
}

std::string bridgeSettings(const std::string& patch) {
    Result<Config> updated = updateConfig(patch);
    if (!updated) return errorJSON(updated.error());
    return publicJson(*updated);
}

std::vector<Binding> settingsBindings(BridgeContext&) {
    return {
        quickBinding("mInit", 0, [](const BindingArgs&) { return JsonRecord(bridgeInit()); }),
        quickBinding("mSettings", 1, [](const BindingArgs& a) { return JsonRecord(bridgeSettings(a[0])); }),
    };
}
