// Files built into the executable: the page and the window icon at four sizes.
#pragma once

#include <string_view>
#include <vector>

// The page, whole, as the build wrote it from ui/: its sections joined into the skeleton "ui/index.html", the
// version filled in and the hash of its script filled into its policy.
std::string_view builtinPage();
// The window icon as PNG images of 16, 32, 48 and 256 pixels square.
std::vector<std::string_view> builtinIcons();
