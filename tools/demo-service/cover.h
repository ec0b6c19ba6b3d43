// Demo covers: one SVG image per track, drawn from its seed (colours, shapes) with its title and artist.
#pragma once

#include <string>
#include <string_view>

#include "catalogue.h"

namespace demo {

// The cover as SVG text (500 × 500), or empty text for a track that has no cover.
std::string coverSvg(const DemoTrack& track);

// Text made safe for XML character data and attribute values.
std::string xmlEscape(std::string_view text);

}  // namespace demo
