// What the window lets its web view do, the same on every platform: which navigations go ahead, whose
// binding calls are answered, and how a call is answered. Functions of what the web view reports; no state.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "webview.h"

enum class NavigationKind { TopDocument, Frame, NewWindow };

struct NavigationAsk {
    NavigationKind kind = NavigationKind::TopDocument;
    std::string_view address;
    // The shell itself started this load (its load of the page), rather than the page, the user, a redirect
    // or a reload.
    bool startedByShell = false;
};

// True only for the shell's own load of the page's address into the top document: every other navigation,
// every frame's and every new window is refused.
bool shellAllowsNavigation(std::string_view pageAddress, const NavigationAsk& ask);

// True when a binding call may be answered: it comes from the top document, and that document is the page
// (its address is the page's, perhaps with a fragment after it).
bool shellAnswersSender(std::string_view pageAddress, std::string_view senderAddress, bool fromTopDocument);

// One binding call the page posted ({"id", "name", "args"}): runs the named binding with the arguments' JSON
// text and gives the script that settles the call's promise, resolved with the answer or rejected with the
// error's message ("function not found" for a name with no binding). Nothing for a message of another shape,
// which no promise of the page waits on. Window thread, after shellAnswersSender said yes.
std::optional<std::string> shellAnswerCall(const std::map<std::string, BindingHandler>& bindings,
                                           std::string_view message);
