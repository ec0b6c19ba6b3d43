// What the window lets its web view do, the same on every platform: which navigations go ahead, and whose
// binding calls are answered. Pure functions of what the web view reports; no state.
#pragma once

#include <string_view>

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
