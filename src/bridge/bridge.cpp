// The host end of the page's bindings: the binding table, argument decoding and the delivery script.
// Stateless: every binding works on the module behind it, and the table holds only what it was built with.
#include "bridge.h"

#include <utility>

#include "bridge_music.h"
#include "config.h"
#include "bridge_downloads.h"
#include "playlists.h"
#include "update.h"
#include "vasl.h"

namespace {

using Args = std::vector<std::string>;

Binding quick(std::string name, std::size_t argCount, std::function<JsonRecord(const Args&)> call) {
    return Binding{std::move(name), argCount, std::move(call)};
}

// Asynchronous bindings start a thread of their own inside `start` and answer "ok" without waiting.
Binding async(std::string name, std::size_t argCount, std::function<void(const Args&)> start) {
    return Binding{std::move(name), argCount, [start = std::move(start)](const Args& args) -> JsonRecord {
                       start(args);
                       return "ok";
                   }};
}

}  // namespace

std::vector<Binding> bridgeBindings(DeliverFunc deliver, WindowCommands& window) {
    WindowCommands* win = &window;
    std::vector<Binding> table;
    table.reserve(19);
    table.push_back(quick("mInit", 0, [](const Args&) { return JsonRecord(bridgeInit()); }));
    table.push_back(quick("mSettings", 1, [](const Args& a) { return JsonRecord(bridgeSettings(a[0])); }));
    table.push_back(quick("mVpnStatus", 0, [](const Args&) { return JsonRecord(bridgeVpnStatus()); }));
    table.push_back(quick("mPlaylists", 0, [](const Args&) { return JsonRecord(bridgePlaylists()); }));
    table.push_back(quick("mPlaylistAction", 3,
                          [](const Args& a) { return JsonRecord(bridgePlaylistAction(a[0], a[1], a[2])); }));
    table.push_back(quick("mOpenURL", 1, [win](const Args& a) {
        if (bridgeIsOpenableURL(a[0])) win->openURL(a[0]);
        return JsonRecord("ok");
    }));
    table.push_back(async("mDownloadSong", 2, [deliver](const Args& a) { bridgeDownloadSong(a[0], a[1], deliver); }));
    table.push_back(
        async("mDownloadPlaylist", 2, [deliver](const Args& a) { bridgeDownloadPlaylist(a[0], a[1], deliver); }));
    table.push_back(quick("mListDownloaded", 0, [](const Args&) { return JsonRecord(bridgeListDownloaded()); }));
    table.push_back(quick("mIsDownloaded", 1, [](const Args& a) { return JsonRecord(bridgeIsDownloaded(a[0])); }));
    table.push_back(quick("mWinDrag", 0, [win](const Args&) {
        win->drag();
        return JsonRecord("ok");
    }));
    table.push_back(quick("mWinMinimize", 0, [win](const Args&) {
        win->minimize();
        return JsonRecord("ok");
    }));
    table.push_back(quick("mWinMaximize", 0, [win](const Args&) {
        return JsonRecord(win->toggleMaximize() ? "maximized" : "restored");
    }));
    table.push_back(quick("mWinIsMaximized", 0, [win](const Args&) { return JsonRecord(win->isMaximized()); }));
    table.push_back(quick("mWinClose", 0, [win](const Args&) {
        win->close();
        return JsonRecord("ok");
    }));
    table.push_back(async("mSearch", 2, [deliver](const Args& a) { bridgeSearchAsync(a[0], a[1], deliver); }));
    table.push_back(async("mResolve", 5, [deliver](const Args& a) {
        bridgeResolveAsync(a[0], a[1], a[2], a[3], a[4], deliver);
    }));
    table.push_back(async("mRelated", 3, [deliver](const Args& a) { bridgeRelatedAsync(a[0], a[1], a[2], deliver); }));
    table.push_back(async("mCheckUpdate", 1, [deliver](const Args& a) { bridgeCheckUpdateAsync(a[0], deliver); }));
    return table;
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

std::string bridgeDeliveryScript(const std::string& reqID, const std::string& payload) {
    return "window.__deliver(" + jsonStringLiteral(reqID) + "," + jsonStringLiteral(payload) + ");";
}

bool bridgeIsOpenableURL(std::string_view address) {
    return address.starts_with("https://") || address.starts_with("http://");
}
