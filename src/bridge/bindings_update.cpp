// mCheckUpdate: the update check as a job of the runner, and its answer. Every failure, a thread that cannot
// be started included, comes back inside the update info rather than as an error object.
#include <exception>

#include "bindings.h"
#include "update.h"

namespace {

// Compact JSON with the members in order; "error" only when not empty.
std::string updateInfoJSON(const UpdateInfo& info) {
    JsonRecord out = JsonRecord::object();
    out["updateNeeded"] = info.updateNeeded;
    out["currentVersion"] = info.currentVersion;
    out["latestVersion"] = info.latestVersion;
    out["url"] = info.url;
    if (!info.error.empty()) out["error"] = info.error;
    return jsonCompact(out);
}

std::string failedCheck(const std::string& reason) {
    return updateInfoJSON(UpdateInfo{false, kAppVersion, "", updateAppPageURL(), "update check: " + reason});
}

}  // namespace

std::string bridgeCheckUpdateAsync(const std::string&, JobContext& job) {
    try {
        return updateInfoJSON(
            checkForUpdate(std::chrono::steady_clock::now() + updateCheckLimit(), job.stopToken()));
    } catch (const std::exception& e) {
        return failedCheck(e.what());
    }
}

std::vector<Binding> updateBindings(BridgeContext& context) {
    return {asyncBinding(
        context, "mCheckUpdate", 1,
        [](const BindingArgs& a, JobContext& job) { return bridgeCheckUpdateAsync(a[0], job); },
        failedCheck)};
}
