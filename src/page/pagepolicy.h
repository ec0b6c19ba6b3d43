// The built-in page and its Content-Security-Policy: the build step that joins the page's sections into its
// skeleton and hashes its one inline script into the policy its head carries, and the widening the
// development host applies for its own prelude. No state.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

// What the page's skeleton writes where its style and its script sections go, each on a line of its own, and
// where the app's version goes.
inline constexpr std::string_view kPageStyleMarker = "@PAGE_STYLE_SECTIONS@";
inline constexpr std::string_view kPageScriptMarker = "@PAGE_SCRIPT_SECTIONS@";
inline constexpr std::string_view kPageVersionPlaceholder = "@APP_VERSION@";

// One section file of the page: its name, for the messages, and its text.
struct PageSection {
    std::string name;
    std::string text;
};

// The page the skeleton describes: each marker's line replaced by its sections in the order given, one empty
// line between two sections (a section whose last line has no line end gets one), and `version` filled in for
// every version placeholder. Fails when a marker is missing, repeated or shares its line, when the version
// placeholder is missing, when `version` is not digits and dots, or when a section holds the end tag of its
// element (it would end the style or the script early).
Result<std::string> joinPage(std::string_view skeleton, const std::vector<PageSection>& style,
                             const std::vector<PageSection>& script, std::string_view version);

// What the page's source writes where the hash of its inline script goes: script-src 'sha256-<this>'.
inline constexpr std::string_view kPageScriptHashPlaceholder = "@PAGE_SCRIPT_SHA256@";

// The source expression that lets exactly `script` run as an inline script: "'sha256-" + the base64 of the
// SHA-256 of its text as a browser sees it after parsing (CR LF and lone CR become LF) + "'".
std::string cspScriptHash(std::string_view script);

// The page as the executables carry it: the page with the placeholder replaced by the base64 hash of its one
// inline script. Fails when the page has no inline script, more than one, a script loaded from a file (the
// policy allows none), a placeholder missing, repeated or placed after the script (a policy in a meta
// element governs only what follows it).
Result<std::string> pageWithScriptHash(std::string_view page);

// Where the value of the page's Content-Security-Policy meta element lies: [begin, end) of its content
// attribute's text, without the quotes. Nothing when the page has no such element.
struct PolicyRange {
    std::size_t begin = 0;
    std::size_t end = 0;
};
std::optional<PolicyRange> findPagePolicy(std::string_view page);

// `policy` with `scriptSource` added to its script-src and its connect-src set to `connectSources`; a
// directive the policy lacks is added. The other directives stay as they are.
std::string widenPolicy(std::string_view policy, std::string_view scriptSource, std::string_view connectSources);
