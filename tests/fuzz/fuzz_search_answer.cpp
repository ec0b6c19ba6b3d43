// The search answer's decoding: any body either fails with the reader's error or gives one track per song
// record, each well-formed (an artist to show, cover and artwork alike, no negative duration, absolute
// addresses) and surviving the trip through the host's own JSON form unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "deployment.h"
#include "fuzzsupport.h"
#include "json.h"
#include "track.h"
#include "vasl.h"

namespace {

// An address the client built: empty, or absolute (as the service gave it, or under the file store).
bool absoluteOrEmpty(const std::string& url) {
    return url.empty() || url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0 ||
           url.rfind(deployment().vasl_cdn_base, 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    Result<std::vector<Track>> tracks = vaslDecodeAnswer(body);
    auto parsed = jsonParse(body);
    if (!tracks) {
        FUZZ_CHECK(!tracks.error().message.empty(), "an error without a message");
        return 0;
    }
    FUZZ_CHECK(parsed.has_value(), "a body that is no JSON decoded to tracks");
    const JsonValue* songs = jsonMember(*parsed, "songs");
    const std::size_t records = songs == nullptr ? 0 : songs->size();
    FUZZ_CHECK(tracks->size() == records,
               std::to_string(records) + " song records gave " + std::to_string(tracks->size()) + " tracks");

    const std::string text = jsonCompact(tracksToJson(*tracks));
    for (const Track& t : *tracks) {
        FUZZ_CHECK(!t.artist.empty(), text);
        FUZZ_CHECK(t.cover == t.artwork_url, text);
        FUZZ_CHECK(t.duration_ms >= 0, text);
        FUZZ_CHECK(absoluteOrEmpty(t.cover) && absoluteOrEmpty(t.audio_url), text);
    }
    Result<std::vector<Track>> again = tracksFromText(text);
    FUZZ_CHECK(again && *again == *tracks, "the tracks do not read back from " + text);
    return 0;
}
