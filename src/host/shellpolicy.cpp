// The web view's navigation and sender rules (see shellpolicy.h).
#include "shellpolicy.h"

#include "json.h"

bool shellAllowsNavigation(std::string_view pageAddress, const NavigationAsk& ask) {
    // The match is exact, so the page's address with a fragment added is refused here although
    // shellAnswersSender accepts it. An empty page address would equal an empty asked one, hence
    // its own test.
    return ask.kind == NavigationKind::TopDocument && ask.startedByShell && !pageAddress.empty() &&
           ask.address == pageAddress;
}

bool shellAnswersSender(std::string_view pageAddress, std::string_view senderAddress, bool fromTopDocument) {
    // An empty page address is a prefix of every text, so without this test a sender such as "#x"
    // would pass the comparison below.
    if (!fromTopDocument || pageAddress.empty()) return false;
    if (senderAddress == pageAddress) return true;
    // A fragment names a place in the same document; a query or a longer path is another document.
    return senderAddress.size() > pageAddress.size() && senderAddress.substr(0, pageAddress.size()) == pageAddress &&
           senderAddress[pageAddress.size()] == '#';
}

std::optional<std::string> shellAnswerCall(const std::map<std::string, BindingHandler>& bindings,
                                           std::string_view message) {
    auto parsed = jsonParse(message);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const JsonValue* id = jsonMember(*parsed, "id");
    const JsonValue* name = jsonMember(*parsed, "name");
    const JsonValue* args = jsonMember(*parsed, "args");
    if (!id || !id->is_string() || !name || !name->is_string()) return std::nullopt;
    // This error stands unless a binding is found, so an unknown name still settles its promise.
    Result<std::string> answer = Error{"function not found"};
    if (auto it = bindings.find(name->get<std::string>()); it != bindings.end()) {
        answer = it->second(args ? args->dump() : std::string("[]"));
    }
    const bool resolved = answer.has_value();
    // An answer is JSON text already; an error's message is made into JSON here, so settle gets
    // JSON text either way. The value is then quoted once more below, as a script string: the
    // message no travels as "\"no\"".
    const std::string value = resolved ? *answer : jsonStringLiteral(answer.error().message);
    return "window.__tesmarHost.settle(" + jsonStringLiteral(id->get<std::string>()) + "," +
           (resolved ? "true" : "false") + "," + jsonStringLiteral(value) + ");";
}
