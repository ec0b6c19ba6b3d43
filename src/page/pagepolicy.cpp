// The built-in page and its Content-Security-Policy: joining its sections and hashing its inline script into
// the policy at build time, finding the policy in the page and widening it for the development host. A small
// scanner of start tags stands in for an HTML parser: it knows comments and the elements whose text is not
// markup, which is all a page of ours needs.
#include "pagepolicy.h"

#include <cctype>
#include <vector>

#include "pagedigest.h"

namespace {

// Builds the page's text in two passes and later finds and rewrites its policy. joinPage splices
// the style and script sections into the skeleton through fillSections, then fills in the version;
// pageWithScriptHash walks the start tags of the finished page, hashes the text of its one inline
// script and puts the result where the placeholder stands. It has to run after joinPage, since a
// later change to the script would no longer match the hash. findPagePolicy uses the same walk,
// scanStartTags, to give the policy value's offsets, and widenPolicy rebuilds such a value from
// its directives.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// The five characters HTML counts as white space. std::isspace would also accept a vertical tab,
// which separates nothing in a tag.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool equalNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::size_t findNoCase(std::string_view text, std::string_view needle, std::size_t from) {
    // The sum is compared rather than a difference, so a needle longer than the text ends the loop
    // at once instead of wrapping round.
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
        if (equalNoCase(text.substr(i, needle.size()), needle)) return i;
    }
    return std::string_view::npos;
}

// The value is kept as offsets into the scanned text, not as a copy, because findPagePolicy has to
// report where it lies. Character references in it are not decoded.
struct Attribute {
    std::string name;  // lower case
    std::size_t valueBegin = 0, valueEnd = 0;
};

struct StartTag {
    std::string name;  // lower case
    std::vector<Attribute> attributes;
    std::size_t end = 0;  // just past its '>'
};

// The start tag whose '<' is at `at`, read as a browser tokenises it (quoted values may hold '>').
StartTag readStartTag(std::string_view text, std::size_t at) {
    StartTag tag;
    std::size_t i = at + 1;
    while (i < text.size() && !isSpace(text[i]) && text[i] != '/' && text[i] != '>') tag.name += lower(text[i++]);
    // Each round skips separators, then either ends at '>' or reads one attribute.
    while (i < text.size()) {
        while (i < text.size() && (isSpace(text[i]) || text[i] == '/')) ++i;
        if (i >= text.size()) break;
        if (text[i] == '>') {
            tag.end = i + 1;
            return tag;
        }
        Attribute attribute;
        while (i < text.size() && !isSpace(text[i]) && text[i] != '/' && text[i] != '>' && text[i] != '=') {
            attribute.name += lower(text[i++]);
        }
        // Looks past spaces for '=' without moving i. In `<script defer src="x">` j stops at the
        // 's' after defer, so defer gets an empty value and src is read in the next round.
        std::size_t j = i;
        while (j < text.size() && isSpace(text[j])) ++j;
        if (j < text.size() && text[j] == '=') {
            i = j + 1;
            while (i < text.size() && isSpace(text[i])) ++i;
            if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
                const char quote = text[i++];
                attribute.valueBegin = i;
                while (i < text.size() && text[i] != quote) ++i;
                attribute.valueEnd = i;
                // The closing quote is stepped over only if there is one; without it the value
                // runs to the end of the text.
                if (i < text.size()) ++i;
            } else {
                // A '/' does not end an unquoted value, so src=a/b.js keeps its whole path.
                attribute.valueBegin = i;
                while (i < text.size() && !isSpace(text[i]) && text[i] != '>') ++i;
                attribute.valueEnd = i;
            }
        } else {
            attribute.valueBegin = attribute.valueEnd = i;
        }
        tag.attributes.push_back(std::move(attribute));
    }
    // The text ran out before a '>'. The tag is still handed to the visitor, with its end at the
    // end of the text, so the scan stops after it.
    tag.end = text.size();
    return tag;
}

// Returns the first of several attributes with the same name, as a browser does. `name` must be
// lower case, as the stored names are, and the pointer lives only as long as `tag`.
const Attribute* attributeNamed(const StartTag& tag, std::string_view name) {
    for (const Attribute& a : tag.attributes) {
        if (a.name == name) return &a;
    }
    return nullptr;
}

// Calls `visit(tag, textEnd)` for every start tag of the page outside comments; for an element whose text
// is not markup (script, style, title, textarea) the text runs from tag.end to textEnd, and the scan goes
// on after its end tag. `visit` returns false to stop.
template <class Visit>
void scanStartTags(std::string_view page, Visit visit) {
    std::size_t pos = 0;
    while (true) {
        const std::size_t at = page.find('<', pos);
        // A '<' as the very last character opens nothing, and this test is what makes reading
        // page[at + 1] below valid.
        if (at == std::string_view::npos || at + 1 >= page.size()) return;
        if (page.compare(at, 4, "<!--") == 0) {
            const std::size_t close = page.find("-->", at + 4);
            // An unclosed comment swallows the rest of the page, so no tag after it is visited.
            if (close == std::string_view::npos) return;
            pos = close + 3;
            continue;
        }
        // End tags, the doctype and a bare '<' in text have no letter here. Only the '<' is passed
        // over, so a tag right behind it is still found.
        if (!std::isalpha(static_cast<unsigned char>(page[at + 1]))) {
            pos = at + 1;
            continue;
        }
        StartTag tag = readStartTag(page, at);
        std::size_t textEnd = tag.end;
        pos = tag.end;
        for (std::string_view raw : {"script", "style", "title", "textarea"}) {
            if (tag.name != raw) continue;
            // Searched without the '>', so that `</SCRIPT >` counts too. Skipping this text keeps
            // a comparison like `a<b` in a script from being read as a tag.
            const std::size_t close = findNoCase(page, "</" + std::string(raw), tag.end);
            textEnd = close == std::string_view::npos ? page.size() : close;
            pos = textEnd;
        }
        if (!visit(tag, textEnd)) return;
    }
}

// `page` with the line that holds only `marker` replaced by `sections`, joined as joinPage describes.
Result<std::string> fillSections(std::string page, std::string_view marker,
                                 const std::vector<PageSection>& sections, std::string_view endTag) {
    const std::size_t at = page.find(marker);
    if (at == std::string::npos) return Error{"the page has no " + std::string(marker)};
    if (page.find(marker, at + 1) != std::string::npos) {
        return Error{"the page has " + std::string(marker) + " more than once"};
    }
    const std::size_t end = at + marker.size();
    // The marker must start the text or follow a line feed, and a line feed must come right after
    // it. A marker on the last line without a line end is refused, and so is one followed by CR
    // LF.
    if ((at > 0 && page[at - 1] != '\n') || end >= page.size() || page[end] != '\n') {
        return Error{"the page's " + std::string(marker) + " does not stand on a line of its own"};
    }
    std::string joined;
    for (const PageSection& section : sections) {
        // Compared without case because a browser ends the element at `</SCRIPT` just as well,
        // even inside a string or a comment of the script.
        if (findNoCase(section.text, endTag, 0) != std::string_view::npos) {
            return Error{section.name + " holds " + std::string(endTag) +
                         ", which would end its element early"};
        }
        // What is joined so far ends in a line feed, so one more makes the empty line: "a" and
        // "b\n" become "a\n\nb\n".
        if (!joined.empty()) joined += '\n';
        joined += section.text;
        if (joined.empty() || joined.back() != '\n') joined += '\n';
    }
    // The marker's own line feed goes with it, so an empty list of sections leaves no blank line
    // behind.
    page.replace(at, end + 1 - at, joined);
    return page;
}

}  // namespace

Result<std::string> joinPage(std::string_view skeleton, const std::vector<PageSection>& style,
                             const std::vector<PageSection>& script, std::string_view version) {
    // The version lands in markup, so nothing but a version number may come in.
    if (version.empty() || version.find_first_not_of("0123456789.") != std::string_view::npos) {
        return Error{"the version \"" + std::string(version) + "\" is not digits and dots"};
    }
    auto styled = fillSections(std::string(skeleton), kPageStyleMarker, style, "</style");
    if (!styled) return styled.error();
    auto page = fillSections(std::move(*styled), kPageScriptMarker, script, "</script");
    if (!page) return page.error();
    std::string& out = *page;
    std::size_t at = out.find(kPageVersionPlaceholder);
    if (at == std::string::npos) return Error{"the page has no " + std::string(kPageVersionPlaceholder)};
    // Runs after both joins, so placeholders inside the sections are filled too. The search goes
    // on behind the inserted version.
    for (; at != std::string::npos; at = out.find(kPageVersionPlaceholder, at + version.size())) {
        out.replace(at, kPageVersionPlaceholder.size(), version);
    }
    return page;
}

std::string cspScriptHash(std::string_view script) {
    // The hash covers the script element's text after the parser has normalised line breaks.
    std::string text;
    text.reserve(script.size());
    for (std::size_t i = 0; i < script.size(); ++i) {
        if (script[i] == '\r') {
            text += '\n';
            // CR LF counts as one break: "a\r\nb\rc" is hashed as "a\nb\nc".
            if (i + 1 < script.size() && script[i + 1] == '\n') ++i;
        } else {
            text += script[i];
        }
    }
    return "'sha256-" + sha256Base64(text) + "'";
}

Result<std::string> pageWithScriptHash(std::string_view page) {
    // The offsets are those of the first inline script and are used only once the count has proved
    // to be one.
    std::size_t scripts = 0, scriptBegin = 0, scriptEnd = 0;
    bool fileScript = false;
    scanStartTags(page, [&](const StartTag& tag, std::size_t textEnd) {
        if (tag.name != "script") return true;
        // The attribute's presence decides, whatever its value: a browser does not run the inline
        // text of a script that has a src.
        if (attributeNamed(tag, "src")) {
            fileScript = true;
        } else if (++scripts == 1) {
            scriptBegin = tag.end;
            scriptEnd = textEnd;
        }
        // Going on to the end of the page is what lets a second script be counted.
        return true;
    });
    if (fileScript) return Error{"the page loads a script file; its policy allows only its inline script"};
    if (scripts != 1) {
        return Error{"the page has " + std::to_string(scripts) + " inline scripts; its policy allows exactly one"};
    }
    const std::size_t at = page.find(kPageScriptHashPlaceholder);
    if (at == std::string_view::npos) {
        return Error{"the page has no " + std::string(kPageScriptHashPlaceholder) + " in its policy"};
    }
    if (page.find(kPageScriptHashPlaceholder, at + 1) != std::string_view::npos) {
        return Error{"the page has " + std::string(kPageScriptHashPlaceholder) + " more than once"};
    }
    if (at > scriptBegin) return Error{"the page's policy comes after its script, which it would not govern"};
    std::string hash = cspScriptHash(page.substr(scriptBegin, scriptEnd - scriptBegin));
    // Only the base64 goes in: the page writes 'sha256-' and the closing quote around the placeholder.
    hash = hash.substr(std::string_view("'sha256-").size());
    hash.pop_back();
    std::string out(page);
    out.replace(at, kPageScriptHashPlaceholder.size(), hash);
    return out;
}

std::optional<PolicyRange> findPagePolicy(std::string_view page) {
    std::optional<PolicyRange> found;
    scanStartTags(page, [&](const StartTag& tag, std::size_t) {
        if (tag.name != "meta") return true;
        const Attribute* equiv = attributeNamed(tag, "http-equiv");
        const Attribute* content = attributeNamed(tag, "content");
        if (!equiv || !content) return true;
        const std::string_view name = page.substr(equiv->valueBegin, equiv->valueEnd - equiv->valueBegin);
        if (!equalNoCase(name, "content-security-policy")) return true;
        // The first matching element wins and ends the scan. The offsets hold for this exact text
        // and go stale when the page is edited.
        found = PolicyRange{content->valueBegin, content->valueEnd};
        return false;
    });
    return found;
}

// Splits the policy at ';' and rebuilds it in the same order. Adding 'self' and connect source ws:
// to "default-src 'none'; script-src 'none'" gives "default-src 'none'; script-src 'self';
// connect-src ws:".
std::string widenPolicy(std::string_view policy, std::string_view scriptSource, std::string_view connectSources) {
    std::vector<std::string> directives;
    bool haveScript = false, haveConnect = false;
    std::size_t start = 0;
    while (start <= policy.size()) {
        std::size_t semi = policy.find(';', start);
        if (semi == std::string_view::npos) semi = policy.size();
        std::string_view directive = policy.substr(start, semi - start);
        while (!directive.empty() && isSpace(directive.front())) directive.remove_prefix(1);
        while (!directive.empty() && isSpace(directive.back())) directive.remove_suffix(1);
        start = semi + 1;
        // A trailing or doubled ';' leaves an empty piece, which is dropped.
        if (directive.empty()) continue;
        std::size_t nameEnd = 0;
        while (nameEnd < directive.size() && !isSpace(directive[nameEnd])) ++nameEnd;
        const std::string_view name = directive.substr(0, nameEnd);
        // Only the first script-src is widened, since browsers ignore a repeated directive; a
        // later one is copied unchanged.
        if (equalNoCase(name, "script-src") && !haveScript) {
            haveScript = true;
            // 'none' may only stand alone.
            std::string widened(name);
            std::size_t i = nameEnd;
            while (i < directive.size()) {
                while (i < directive.size() && isSpace(directive[i])) ++i;
                std::size_t end = i;
                while (end < directive.size() && !isSpace(directive[end])) ++end;
                const std::string_view source = directive.substr(i, end - i);
                // Appended in two steps: g++ 12 at -O3 takes `" " + std::string(...)` for an overlapping copy.
                if (!source.empty() && !equalNoCase(source, "'none'")) {
                    widened += ' ';
                    widened += source;
                }
                i = end;
            }
            directives.push_back(widened + " " + std::string(scriptSource));
        } else if (equalNoCase(name, "connect-src") && !haveConnect) {
            haveConnect = true;
            // Unlike script-src, the sources listed before are replaced, not extended.
            directives.push_back("connect-src " + std::string(connectSources));
        } else {
            directives.emplace_back(directive);
        }
    }
    // Without its own directive a script falls under default-src. Once script-src is added, the
    // sources of default-src no longer count for scripts, only the one given here.
    if (!haveScript) directives.push_back("script-src " + std::string(scriptSource));
    if (!haveConnect) directives.push_back("connect-src " + std::string(connectSources));
    std::string out;
    for (const std::string& d : directives) {
        if (!out.empty()) out += "; ";
        out += d;
    }
    return out;
}
