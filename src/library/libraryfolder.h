// The offline library's folder: where it is, how its files are named and how they are listed, and the
// start-up sweep of what writes cut short by an earlier run left there and beside the stores. No state; any
// thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The manifest's name in the folder.
inline constexpr const char* kManifestName = "downloads.json";
// A downloaded track's file is "<safe title>_<id>.mp3"; while it arrives, that name + ".part".
inline constexpr std::string_view kAudioSuffix = ".mp3";
inline constexpr std::string_view kPartialSuffix = ".part";

std::string downloadsPath();  // app data folder + "downloads", without creating it
std::string downloadsDir();   // the same, created on every call
std::string manifestPath();   // downloadsDir() + "downloads.json"

// The title as a file name part: trimmed of white space, "track" when nothing is left, the characters no
// file name may hold (and control characters) replaced by "_", invalid UTF-8 by U+FFFD, cut to at most 80
// bytes before a character that would cross that.
std::string sanitizeFilename(const std::string& title);
// Whether a track id would name another file, or no well-formed file at all (a path separator or a control
// character): such a track cannot be saved.
bool idUnsafeForFileName(std::string_view id);
// The file a track is saved as: sanitizeFilename(title) + "_" + id + ".mp3".
std::string audioFileName(const std::string& title, const std::string& id);

// The library view's own files live beside the downloads folder `downloadsFolder`, in its sibling "library",
// so the downloads folder keeps holding the audio files and the manifest alone: each song's kept cover is
// "covers/<id>.<extension>" there.
inline constexpr const char* kCoversFolderName = "covers";
std::string libraryDataDir(const std::string& downloadsFolder);
std::string coversDir(const std::string& downloadsFolder);
std::string coverFileName(const std::string& id, std::string_view extension);
// The extensions a cover file may have, in the order they are looked for.
const std::vector<std::string>& coverExtensions();
// "image/jpeg" for "jpg", and so on; "" for an extension that is no cover's.
std::string coverContentType(std::string_view extension);

// Lists the folder `dir` (or, when `dirFd` is given, the folder open as that descriptor, which is `dir`):
// calls `visit` with the name of every entry whose name ends with `suffix` and that is not a folder (a link
// to a folder counts as one). `sawLinks`, when given, is set when such an entry's type was a link or not
// known, whose target may turn into a folder without the folder's own stamps moving. False when the folder
// cannot be listed, with errno saying why.
bool listFolderFiles(const std::string& dir, std::string_view suffix,
                     const std::function<void(std::string_view name)>& visit, int dirFd = -1,
                     bool* sawLinks = nullptr);

// At start-up: removes what writes cut short by an earlier run left behind (the temporary files of the
// settings, playlists and manifest writes, and partial downloads), except files another running instance
// still holds. Reports nothing.
void sweepLeftoverFiles();
