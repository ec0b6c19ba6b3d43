// The host end of the page's bindings: the table assembled from the groups in the page's registration order,
// argument decoding, the delivery script, and the shapes every group shares (the two kinds of binding, the
// error and ok answers). Stateless: the table holds only the context it was built with.
#include "bridge.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string_view>
#include <utility>

#include "bindings.h"
#include "httpclient.h"

namespace {

// The order in which the page's functions are registered, which is also the table's order; the library's two
// come after the first nineteen.
constexpr std::array<std::string_view, 21> kBindingNames = {
    "mInit",    "mSettings",     "mVpnStatus",        "mPlaylists",      "mPlaylistAction",
    "mOpenURL", "mDownloadSong", "mDownloadPlaylist", "mListDownloaded", "mIsDownloaded",
    "mWinDrag", "mWinMinimize",  "mWinMaximize",      "mWinIsMaximized", "mWinClose",
    "mSearch",  "mResolve",      "mRelated",          "mCheckUpdate",    "mListLibrary",
    "mRemoveDownload",
};

// A group that binds a name twice, a name outside the table or leaves one out is a mistake of this folder
// that no page could work around; the host does not start with it.
[[noreturn]] void badTable(const std::string& what) {
    std::fprintf(stderr, "bridge: binding table: %s\n", what.c_str());
    std::abort();
}

}  // namespace

std::vector<Binding> bridgeBindings(BridgeContext& context) {
    std::map<std::string, Binding, std::less<>> byName;
    for (auto group : {settingsBindings, statusBindings, playlistBindings, windowBindings, downloadBindings,
                       musicBindings, updateBindings, libraryBindings}) {
        for (Binding& binding : group(context)) {
            std::string name = binding.name;
            if (!byName.emplace(name, std::move(binding)).second) badTable(name + " bound twice");
        }
    }
    std::vector<Binding> table;
    table.reserve(kBindingNames.size());
    for (std::string_view name : kBindingNames) {
        auto it = byName.find(name);
        if (it == byName.end()) badTable(std::string(name) + " not bound");
        table.push_back(std::move(it->second));
        byName.erase(it);
    }
    if (!byName.empty()) badTable(byName.begin()->first + " is not a binding of the page");
    return table;
}

Binding quickBinding(std::string name, std::size_t argCount,
                     std::function<JsonRecord(const BindingArgs&)> call) {
    return Binding{std::move(name), argCount, std::move(call)};
}

Binding asyncBinding(BridgeContext& context, std::string name, std::size_t argCount,
                     std::function<std::string(const BindingArgs& args, JobContext& job)> job,
                     StartFailure cannotStart) {
    AsyncRunner* runner = &context.runner;
    auto call = [runner, job = std::move(job),
                 cannotStart = std::move(cannotStart)](const BindingArgs& args) {
        const std::string reqID = args.empty() ? std::string() : args.front();
        runner->start(
            reqID, [job, args](JobContext& running) { return job(args, running); }, cannotStart);
        return JsonRecord("ok");
    };
    return Binding{std::move(name), argCount, std::move(call)};
}

std::string errorJSON(const Error& error) {
    JsonRecord j = JsonRecord::object();
    j["error"] = error.message;
    if (!error.code.empty()) j["code"] = error.code;
    return jsonCompact(j);
}

std::string relayRouteURL(const std::string& relay, std::string_view route, const std::string& id) {
    std::string out = relay;
    out += route;
    out += "?id=";
    for (char c : httpQueryEscape(id)) {
        if (c == '+') {
            out += "%20";
        } else {
            out += c;
        }
    }
    return out;
}

std::string okJSON() {
    static const std::string answer = [] {
        JsonRecord j = JsonRecord::object();
        j["ok"] = "1";
        return jsonCompact(j);
    }();
    return answer;
}

Result<std::vector<std::string>> bridgeDecodeArgs(std::string_view argsJSON, std::size_t count) {
    auto parsed = jsonParse(argsJSON);
    if (!parsed || !parsed->is_array()) return Error{kArgumentsMismatch};
    const JsonValue& array = *parsed;
    if (array.size() != count) return Error{kArgumentsMismatch};
    std::vector<std::string> args;
    args.reserve(count);
    for (const JsonValue& item : array) {
        if (item.is_null()) {
            args.emplace_back();
        } else if (item.is_string()) {
            args.push_back(item.get<std::string>());
        } else {
            return Error{kArgumentNotText};
        }
    }
    return args;
}

Result<std::string> bridgeInvoke(const Binding& binding, std::string_view argsJSON) {
    auto args = bridgeDecodeArgs(argsJSON, binding.argCount);
    if (!args) return args.error();
    return jsonCompact(binding.call(*args));
}

std::string bridgeDeliveryScript(const std::string& reqID, const std::string& payload, DeliveryKind kind) {
    std::string script = "window.__deliver(" + jsonStringLiteral(reqID) + "," + jsonStringLiteral(payload);
    if (kind == DeliveryKind::Progress) script += ",\"progress\"";
    return script + ");";
}

bool bridgeIsOpenableURL(std::string_view address) {
    return address.starts_with("https://") || address.starts_with("http://");
}
