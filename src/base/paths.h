// The app's places on disk, from the environment alone: the app data folder that the log, the downloads and
// the web view's data live in, and the settings file in the home folder. A leaf: it knows no store.
#pragma once

#include <string>

// LOCALAPPDATA (else USERPROFILE) joined with "TesmarSongManager"; when both are empty, on Linux
// $XDG_DATA_HOME (else ~/.local/share) joined with it, on Windows the bare name (the working directory). Created with its parents on every call; a failure is ignored.
std::string appDataDir();
// The same folder's path, without creating anything: for lookups that must not touch the disk to ask.
std::string appDataPath();
// USERPROFILE (else HOME) joined with `name`; the bare name (the working directory) when both are empty.
std::string homeFilePath(const std::string& name);
// homeFilePath(".tesmarsongmanager_config.json").
std::string configPath();
// The folder of the running executable (where deployment.json may sit beside it); "." when unknown.
std::string executableDir();
