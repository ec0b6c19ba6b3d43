// The crash test's writer: loads the stores as the app does at start-up, then makes the changes of
// storeplan.h from the one given on, writing each change's number as a line to descriptor 3 once the store
// call that made it has returned. It runs until it is killed (or a bound far beyond any test run).
//   store_writer FIRST SECRET
#include <cstdlib>
#include <string>

#include "config.h"
#include "crashwriter.h"
#include "json.h"
#include "manifest.h"
#include "playlists.h"
#include "storeplan.h"

namespace {

using crashwriter::acknowledge;

[[noreturn]] void fail(const std::string& what) { crashwriter::fail("store_writer", what); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) fail("usage: store_writer FIRST SECRET");
    const long first = std::atol(argv[1]);
    const std::string secret = argv[2];
    using namespace storeplan;

    loadConfig();
    loadPlaylists();
    if (allPlaylists().empty() && !playlistCreate("Crash test")) fail("the playlist cannot be created");
    const std::string playlist = allPlaylists().front().id;

    for (long n = first; n < first + 1'000'000; ++n) {
        switch (storeOf(n)) {
            case Store::Settings: {
                JsonRecord patch = JsonRecord::object();
                patch["last_query"] = queryFor(n);
                patch["vasl_token"] = tokenFor(secret, n);
                if (!updateConfig(jsonCompact(patch))) fail("settings patch refused");
                break;
            }
            case Store::Playlists: {
                const ItemChange c = itemChange(n);
                if (c.add) {
                    if (!playlistAddSong(playlist, songFor(c.item))) fail("the playlist is gone");
                } else if (c.item >= 0) {
                    // A change redone after a kill may find its song already gone.
                    (void)playlistRemoveSong(playlist, songID(c.item));
                }
                break;
            }
            case Store::Manifest: {
                const ItemChange c = itemChange(n);
                auto manifest = loadManifest();
                if (c.add) manifest[manifestID(c.item)] = downloadEntry{manifestID(c.item), titleFor(c.item), "tesmar2"};
                else if (c.item >= 0) manifest.erase(manifestID(c.item));
                saveManifest(manifest);
                break;
            }
        }
        acknowledge(n);
    }
    return 0;
}
