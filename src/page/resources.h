// Files built into the executable: the page and the window icon at four sizes.
#pragma once

#include <string_view>
#include <vector>

// The page "ui/index.html", whole, as the build wrote it: the hash of its script filled into its policy.
std::string_view builtinPage();
// The window icon as PNG images of 16, 32, 48 and 256 pixels square.
std::vector<std::string_view> builtinIcons();
