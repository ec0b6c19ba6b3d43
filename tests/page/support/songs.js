// Song records as the music service answers them, and the tracks the page gets from them.
'use strict';

// One service song. `i` makes the id "trk-<i>", the title "Track <i>", the artist one of seven names, the
// audio file "/uploads/t<i>.mp3" and the cover "uploads/covers/c<i>.svg". Overrides replace members;
// `metadata` members replace members of audioMetadata; `noFile` and `noCover` drop the file and the cover.
function song(i, overrides = {}) {
  const { metadata, noFile, noCover, ...rest } = overrides;
  const record = {
    _id: `trk-${i}`,
    name: `track-${i}.mp3`,
    filename: noFile ? '' : `/uploads/t${i}.mp3`,
    thumbnail: '',
    playCount: i,
    audioMetadata: {
      title: `Track ${i}`,
      artist: `Artist ${i % 7}`,
      album: `Album ${Math.floor(i / 10)}`,
      year: '2024',
      genre: 'Test',
      duration: 40,
      artwork: noCover ? '' : `uploads/covers/c${i}.svg`,
      hasLyrics: false,
      ...(metadata || {}),
    },
    uploader: { displayName: `Uploader ${i}` },
    ...rest,
  };
  return record;
}

// Songs numbered from `first` (1 by default); `each(i)` may give overrides per song.
function songs(n, { first = 1, each } = {}) {
  const out = [];
  for (let i = first; i < first + n; i++) out.push(song(i, each ? each(i) || {} : {}));
  return out;
}

// The id, title and artist the page shows for a song.
function shown(record) {
  const md = record.audioMetadata || {};
  return {
    id: record._id,
    title: md.title || record.name || '',
    artist: md.artist || (record.uploader && record.uploader.displayName) || '\u2014',
  };
}

module.exports = { song, songs, shown };
