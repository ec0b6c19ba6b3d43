// The settings file and the settings patch, both from the same input: loading never fails or throws, a
// document that is not an object leaves the defaults, a patch is refused exactly when it is not JSON of the
// patch's shape, and whatever was accepted is written so that the next start reads the same record back,
// with the token stored only in its protected form.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bindings.h"
#include "config.h"
#include "fileutil.h"
#include "fuzzsupport.h"
#include "json.h"
#include "tokenprotect.h"

namespace {

std::string describe(const Config& c) {
    return "theme=" + jsonStringLiteral(c.theme) + " language=" + jsonStringLiteral(c.language) +
           " last_query=" + jsonStringLiteral(c.last_query) + " token=" + jsonStringLiteral(c.vasl_token);
}

bool sameRecord(const Config& a, const Config& b) {
    return a.theme == b.theme && a.language == b.language && a.last_query == b.last_query &&
           a.vasl_token == b.vasl_token;
}

// A record as the next start sees it after it was saved: empty theme and language come back as defaults.
Config afterRestart(Config saved) {
    const Config defaults;
    if (saved.theme.empty()) saved.theme = defaults.theme;
    if (saved.language.empty()) saved.language = defaults.language;
    return saved;
}

bool isObjectOrNull(std::string_view text) {
    auto parsed = jsonParse(text);
    return parsed && (parsed->is_object() || parsed->is_null());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzUseFreshHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // The input as the settings file.
    fuzzWriteFile(configPath(), input);
    loadConfig();
    const Config loaded = currentConfig();
    if (!isObjectOrNull(input)) {
        FUZZ_CHECK(sameRecord(loaded, Config{}), "a file that is no JSON object loaded " + describe(loaded));
    }
    auto init = jsonParse(bridgeInit());
    FUZZ_CHECK(init && init->is_object() && jsonMember(*init, "vasl_token") == nullptr, bridgeInit());

    // The same input as a patch, as mSettings gets it.
    const std::string answer = bridgeSettings(std::string(input));
    const Config updated = currentConfig();
    auto shown = jsonParse(answer);
    FUZZ_CHECK(shown && shown->is_object(), answer);
    if (shown->contains("error")) {
        FUZZ_CHECK(sameRecord(updated, loaded), "a refused patch changed the record to " + describe(updated));
        return 0;
    }
    FUZZ_CHECK(isObjectOrNull(input), "a patch that is no JSON object was accepted: " + answer);
    FUZZ_CHECK(jsonMember(*shown, "vasl_token") == nullptr, answer);
    std::string theme, language;
    FUZZ_CHECK(jsonReadString(*shown, "theme", theme) && theme == updated.theme, answer);
    FUZZ_CHECK(jsonReadString(*shown, "language", language) && language == updated.language, answer);

    // What was saved reads back, and the file holds the token protected.
    std::optional<std::string> file = readWholeFile(configPath());
    FUZZ_CHECK(file.has_value(), "no settings file after a save");
    auto stored = jsonParse(*file);
    FUZZ_CHECK(stored && stored->is_object(), "the saved file does not parse: " + *file);
    std::string storedToken;
    FUZZ_CHECK(jsonReadString(*stored, "vasl_token", storedToken), *file);
    FUZZ_CHECK(updated.vasl_token.empty() == storedToken.empty(), *file);
    if (!storedToken.empty()) FUZZ_CHECK(tokenIsProtected(storedToken), "token stored in the clear: " + *file);

    loadConfig();
    const Config reread = currentConfig();
    FUZZ_CHECK(sameRecord(reread, afterRestart(updated)),
               "saved " + describe(updated) + " but read back " + describe(reread));
    return 0;
}
