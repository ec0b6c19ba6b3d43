// The questions every other module asks the offline library: is a track downloaded, where is its file, which
// tracks are. Each answer is the one a fresh look at the folder and the manifest would give; looks are kept
// and reused while nothing about them can have changed (see lookups.cpp). State: the kept look, guarded by
// its own mutex. Any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The first file of the folder, in byte order of names, that is "<anything>_<id>.mp3" and not a folder;
// "" when none or the id is empty.
std::string downloadedFilePath(const std::string& id);
// The same for a track downloaded for the current source: the file, and a manifest entry of the id tagged
// with this program's source; "" when either is missing.
std::string downloadedFilePathForCurrentSource(const std::string& id);
// The file downloadedFilePathForCurrentSource names, opened read-only in the folder that was just looked at:
// a descriptor the caller closes, or minus an error number (ENOENT when the track is not downloaded; EMFILE
// or ENFILE when the look itself ran short of descriptors, so the track may well be there).
int openDownloadedFileForCurrentSource(const std::string& id);
// The ids of the manifest (in its order) whose track is downloaded for the current source; nullopt when none
// counts.
std::optional<std::vector<std::string>> listDownloadedIDs();
// The kept cover of a track downloaded for the current source, opened read-only as
// openDownloadedFileForCurrentSource opens its file: a descriptor and the image's content type, or minus an
// error number (ENOENT when the track is not downloaded or has no cover kept).
int openSavedCoverForCurrentSource(const std::string& id, std::string& contentType);

// At start-up: for each id the manifest tags whose named file is there, removes the id's other files (left by
// a download cut off between its rename and its manifest entry). A file that may be another id's only copy
// is kept. Reports nothing.
void removeSupersededCopies();
