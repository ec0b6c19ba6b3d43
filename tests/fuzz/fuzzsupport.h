// What the fuzz targets share: a private home and app data folder for the stores, raw file writes, and a
// check whose failure is the crash libFuzzer reports (and keeps the input of).
#pragma once

#include <string>
#include <string_view>

// Points USERPROFILE, HOME and LOCALAPPDATA at a fresh folder (in memory where the machine has /dev/shm),
// removed again when the process exits normally. Call once, from LLVMFuzzerInitialize.
void fuzzUseFreshHome();

// Puts `content` at `path` as it is: the file a reader under test then meets.
void fuzzWriteFile(const std::string& path, std::string_view content);

[[noreturn]] void fuzzFail(const char* file, int line, const char* condition, const std::string& detail);

// Aborts the run with the condition and `detail` (an expression giving text) when `condition` is false.
#define FUZZ_CHECK(condition, detail)                                              \
    do {                                                                           \
        if (!(condition)) fuzzFail(__FILE__, __LINE__, #condition, (detail));      \
    } while (0)
