// mVpnStatus: the source monitor's cached status, as the page polls it.
#include "bindings.h"
#include "vasl.h"

std::string bridgeVpnStatus() {
    SourceStatus s = sourceStatus();
    JsonRecord payload = JsonRecord::object();
    payload["error"] = s.error;
    payload["status"] = s.status;
    return jsonCompact(payload);
}

std::vector<Binding> statusBindings(BridgeContext&) {
    return {quickBinding("mVpnStatus", 0, [](const BindingArgs&) { return JsonRecord(bridgeVpnStatus()); })};
}
