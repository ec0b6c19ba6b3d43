/*
 * Lists what a test left in its home folder, sorted because directory iteration has no set order,
 * and takes the cause out of a failed save's answer.
 */
#include "storetest.h"

#include <algorithm>

#include "json.h"

std::vector<std::string> StoreHome::homeEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(home.path())) {
        std::string name = entry.path().filename().string();
        if (name != "appdata") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string saveFailureCause(const std::string& answer) {
    auto parsed = jsonParse(answer);
    // Exactly two members are required, so an answer with an extra one gives "".
    if (!parsed || !parsed->is_object() || parsed->size() != 2 || (*parsed)["code"] != "write_failed") return "";
    const std::string message = (*parsed)["error"].get<std::string>();
    const std::string words = "couldn't save: ";
    return message.rfind(words, 0) == 0 ? message.substr(words.size()) : "";
}
