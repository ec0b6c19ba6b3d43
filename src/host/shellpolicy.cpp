// The web view's navigation and sender rules (see shellpolicy.h).
#include "shellpolicy.h"

bool shellAllowsNavigation(std::string_view pageAddress, const NavigationAsk& ask) {
    return ask.kind == NavigationKind::TopDocument && ask.startedByShell && !pageAddress.empty() &&
           ask.address == pageAddress;
}

bool shellAnswersSender(std::string_view pageAddress, std::string_view senderAddress, bool fromTopDocument) {
    if (!fromTopDocument || pageAddress.empty()) return false;
    if (senderAddress == pageAddress) return true;
    // A fragment names a place in the same document; a query or a longer path is another document.
    return senderAddress.size() > pageAddress.size() && senderAddress.substr(0, pageAddress.size()) == pageAddress &&
           senderAddress[pageAddress.size()] == '#';
}
