// The changes that the store writer makes and the crash test expects, shared by both. Change n (1, 2, 3, …)
// goes to one store by n % 3 and is idempotent, so a writer that was killed can be restarted at the change it
// may not have finished and every store still ends up as this plan says after change n.
#pragma once

#include <set>
#include <string>

#include "track.h"

namespace storeplan {

enum class Store { Settings = 0, Playlists = 1, Manifest = 2 };

inline Store storeOf(long n) { return static_cast<Store>(n % 3); }

// Settings change n sets the last query and the token.
inline std::string queryFor(long n) { return "query " + std::to_string(n) + " \u2014 <&>"; }
inline std::string tokenFor(const std::string& secret, long n) { return secret + "-" + std::to_string(n); }

// The k-th change of the playlist or the manifest (k = n / 3) adds item k when k is even and removes the item
// added kWindow adds before when k is odd, so both stay a few items long while every change rewrites them.
inline constexpr long kWindow = 4;

struct ItemChange {
    bool add = true;
    long item = -1;  // -1: a removal with nothing to remove yet
};

inline ItemChange itemChange(long n) {
    const long k = n / 3;
    if (k % 2 == 0) return {true, k};
    const long gone = k - 1 - 2 * kWindow;
    return {false, gone >= 0 ? gone : -1};
}

// The items of `store` (the playlist's songs or the manifest's entries) after every change up to `n`.
inline std::set<long> itemsAfter(Store store, long n) {
    std::set<long> items;
    for (long m = 1; m <= n; ++m) {
        if (storeOf(m) != store) continue;
        const ItemChange c = itemChange(m);
        if (c.add) items.insert(c.item);
        else if (c.item >= 0) items.erase(c.item);
    }
    return items;
}

// The last change of `store` up to `n`; 0 when there is none.
inline long lastChange(Store store, long n) {
    while (n > 0 && storeOf(n) != store) --n;
    return n;
}

inline std::string songID(long item) { return "song-" + std::to_string(item); }
inline std::string manifestID(long item) { return "track-" + std::to_string(item); }
inline std::string titleFor(long item) { return "Song " + std::to_string(item) + " \u2014 \u0633\u0644\u0627\u0645 <&>"; }

inline Track songFor(long item) {
    Track t;
    t.id = songID(item);
    t.title = titleFor(item);
    t.artist = "Artist";
    t.duration_ms = 1000 * item + 1;
    t.audio_url = "http://127.0.0.1:1/" + std::to_string(item) + ".mp3";
    return t;
}

}  // namespace storeplan
