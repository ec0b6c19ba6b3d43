// Durable file replacement for the stores: write a temporary file in the same folder, flush it to disk and
// rename it over the old one, so a crash or a full disk never leaves an empty or half file behind.
#pragma once

#include <string>
#include <string_view>

#include "result.h"

// Replaces `path` with `content` (mode `mode`, parents created 0755). On any failure the old file is left
// whole and the temporary file removed.
Result<void> writeFileDurably(const std::string& path, std::string_view content, unsigned mode = 0644);

// Copies a file that failed to parse to "<dir>/<name>.damaged" (once per process per path, never over an
// existing copy) so the first overwrite does not destroy what a person could still rescue.
void keepDamagedCopy(const std::string& path);
