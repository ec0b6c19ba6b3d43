// Where the app keeps its files on Windows, from the environment alone (read in UTF-16, kept in UTF-8): the app
// data folder and the settings file, and the executable's own folder.
#include "paths.h"

#include "fileutil.h"
#include "wintext.h"

namespace {

constexpr const char* appFolderName = "TesmarSongManager";
constexpr const char* configFileName = ".tesmarsongmanager_config.json";

std::string envValue(const wchar_t* name) {
    const DWORD needed = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (needed == 0) return {};
    std::wstring value(needed, L'\0');
    const DWORD got = ::GetEnvironmentVariableW(name, value.data(), needed);
    value.resize(got < needed ? got : 0);
    return utf8Text(value);
}

// An empty folder leaves the bare name, relative to the working directory.
std::string joinPath(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    const char last = dir.back();
    return last == '\\' || last == '/' ? dir + name : dir + "\\" + name;
}

}  // namespace

std::string appDataPath() {
    std::string base = envValue(L"LOCALAPPDATA");
    if (base.empty()) base = envValue(L"USERPROFILE");
    return joinPath(base, appFolderName);
}

std::string appDataDir() {
    std::string dir = appDataPath();
    (void)makeDirs(dir, 0755);
    return dir;
}

std::string homeFilePath(const std::string& name) {
    std::string home = envValue(L"USERPROFILE");
    if (home.empty()) home = envValue(L"HOME");
    return joinPath(home, name);
}

std::string configPath() { return homeFilePath(configFileName); }

std::string executableDir() {
    std::wstring exe(MAX_PATH, L'\0');
    for (;;) {
        const DWORD got = ::GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
        if (got == 0) return ".";
        if (got < exe.size()) {
            exe.resize(got);
            break;
        }
        exe.resize(exe.size() * 2);  // cut short: a long path
    }
    const std::size_t slash = exe.find_last_of(L"\\/");
    return slash == std::wstring::npos ? "." : utf8Text(exe.substr(0, slash));
}
