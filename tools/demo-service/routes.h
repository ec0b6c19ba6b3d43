// The demo music service's answers, apart from any HTTP library: a request in, the whole answer out.
// The search API, the file store (audio and covers) and the update site. Holds no state of its own
// besides the audio cache it is given.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audio.h"

namespace demo {

struct DemoRequest {
    std::string method;  // "GET", "HEAD", …
    std::string target;  // path and query as sent
    std::map<std::string, std::string> headers;  // names in lower case

    std::string header(const std::string& lowerName) const;
};

struct DemoAnswer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // Content-Length included
    std::string body;                                            // empty when sendBody is false
    bool sendBody = true;                                        // false: HEAD and 304
};

// The first value of a query member, decoded form-style ("+" a blank, "%" escapes); nullopt when absent.
std::optional<std::string> queryValue(std::string_view query, std::string_view name);

class DemoRoutes {
public:
    DemoRoutes(AudioCache& audio, std::string appVersion);

    // Paths:
    //   /api/music/search?limit=N&q=TEXT[&page=P]  search answer; needs "Authorization: Bearer <any token>"
    //   /files/audio/<id>.mp3                      the track's audio (ranges, conditionals)
    //   /files/covers/<id>.svg                     the track's cover
    //   /app?id=tesmar-song-manager                the update site's app page with the version mark
    //   /api/content                               the update site's catalogue
    //   /                                          a short page that tells a person what is here
    DemoAnswer handle(const DemoRequest& request);

private:
    DemoAnswer search(const DemoRequest& request, std::string_view query);
    DemoAnswer audio(const DemoRequest& request, std::string_view id);
    DemoAnswer cover(const DemoRequest& request, std::string_view id);
    DemoAnswer appPage(std::string_view query);
    DemoAnswer content();
    DemoAnswer index();

    AudioCache& audio_;
    std::string appVersion_;
};

}  // namespace demo
