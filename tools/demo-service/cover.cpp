// Demo covers: a two-colour gradient and a few translucent shapes, in the track's own hues.

#include "cover.h"

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace demo {
namespace {

// Turns a track into SVG text with one random engine seeded from the track: its first draws choose
// the two hues and one of three shape styles, and the later ones place seven shapes. The text is
// built in painting order, so the shapes cover the gradient, a dark band covers the shapes, and
// the lettering comes last. The title is split into lines before it is escaped. Each draw moves
// the engine on, so adding or dropping one changes what is drawn after it.
std::string hsl(int hue, int saturation, int lightness) {
    char text[40];
    // Callers pass sums that may go beyond a full circle: 300 + 140 = 440 becomes 80 here.
    std::snprintf(text, sizeof text, "hsl(%d,%d%%,%d%%)", hue % 360, saturation, lightness);
    return text;
}

// Splits a title into at most three lines of about `width` characters (counted in code points).
std::vector<std::string> wrap(const std::string& text, std::size_t width) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t lineChars = 0;
    std::string word;
    std::size_t wordChars = 0;
    auto flushWord = [&] {
        if (word.empty()) return;
        // A word longer than the width goes uncut on a line of its own. With width 18, "Slow
        // Rivers Under" takes 17 characters and "Glass" would make it 17 + 1 + 5 = 23, so "Glass"
        // starts the next line.
        if (lineChars > 0 && lineChars + 1 + wordChars > width) {
            lines.push_back(line);
            line.clear();
            lineChars = 0;
        }
        if (lineChars > 0) {
            line += ' ';
            ++lineChars;
        }
        line += word;
        lineChars += wordChars;
        word.clear();
        wordChars = 0;
    };
    for (unsigned char c : text) {
        if (c == ' ') {
            flushWord();
            continue;
        }
        word += static_cast<char>(c);
        // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so a two-byte
        // letter adds one to the width.
        if ((c & 0xC0) != 0x80) ++wordChars;
    }
    flushWord();
    if (!line.empty()) lines.push_back(line);
    if (lines.size() > 3) {
        lines.resize(3);
        lines[2] += "…";
    }
    return lines;
}

}  // namespace

// Works in one pass, so the ampersand of an entity just written is not escaped again. Bytes of
// multi-byte UTF-8 characters match none of the cases and pass unchanged.
std::string xmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string coverSvg(const DemoTrack& track) {
    // Tracks marked thumbnailOnly still get an image.
    if (track.cover == CoverKind::none) return {};
    std::mt19937 rng(track.seed ^ 0x5bd1e995u);
    const int hue = static_cast<int>(rng() % 360);
    const int hue2 = hue + 40 + static_cast<int>(rng() % 140);
    const int style = static_cast<int>(rng() % 3);

    std::string svg;
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"500\" height=\"500\" viewBox=\"0 0 500 500\">\n";
    svg += "<title>" + xmlEscape(track.displayTitle()) + " — " + xmlEscape(track.displayArtist()) + "</title>\n";
    svg += "<defs><linearGradient id=\"g\" x1=\"0\" y1=\"0\" x2=\"1\" y2=\"1\">";
    svg += "<stop offset=\"0\" stop-color=\"" + hsl(hue, 70, 45) + "\"/>";
    svg += "<stop offset=\"1\" stop-color=\"" + hsl(hue2, 65, 22) + "\"/>";
    svg += "</linearGradient></defs>\n";
    svg += "<rect width=\"500\" height=\"500\" fill=\"url(#g)\"/>\n";
    for (int i = 0; i < 7; ++i) {
        int x = static_cast<int>(rng() % 500);
        int y = static_cast<int>(rng() % 340);
        int size = 30 + static_cast<int>(rng() % 150);
        std::string colour = hsl(hue + static_cast<int>(rng() % 120), 80, 60 + static_cast<int>(rng() % 25));
        double opacity = 0.12 + static_cast<double>(rng() % 30) / 100.0;
        char shape[256];
        if (style == 0) {
            std::snprintf(shape, sizeof shape, "<circle cx=\"%d\" cy=\"%d\" r=\"%d\" fill=\"%s\" opacity=\"%.2f\"/>\n",
                          x, y, size / 2, colour.c_str(), opacity);
        } else if (style == 1) {
            // Subtracting half the size centres the square on x, y, the point it is rotated about.
            std::snprintf(shape, sizeof shape,
                          "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"%s\" opacity=\"%.2f\" "
                          "transform=\"rotate(%d %d %d)\"/>\n",
                          x - size / 2, y - size / 2, size, size, colour.c_str(), opacity,
                          static_cast<int>(rng() % 90), x, y);
        } else {
            std::snprintf(shape, sizeof shape,
                          "<path d=\"M0 %d Q250 %d 500 %d\" stroke=\"%s\" stroke-width=\"%d\" fill=\"none\" "
                          "opacity=\"%.2f\"/>\n",
                          y, static_cast<int>(rng() % 500), y + 40, colour.c_str(), 4 + size / 10, opacity);
        }
        svg += shape;
    }
    svg += "<rect y=\"340\" width=\"500\" height=\"160\" fill=\"#000\" opacity=\"0.35\"/>\n";
    const auto lines = wrap(track.displayTitle(), 18);
    // Up to three title lines and the artist fit in the band at the foot of the cover.
    const int fontSize = lines.size() > 2 ? 30 : 34;
    const int lineHeight = fontSize + 6;
    // Three lines have their baselines at 378, 414 and 450, and the artist's is at 450 + 36 + 2 =
    // 488, just inside the 500 high image. Larger type or a lower start would push the artist out.
    int y = lines.size() > 2 ? 378 : lines.size() > 1 ? 390 : 410;
    for (const auto& line : lines) {
        svg += "<text x=\"28\" y=\"" + std::to_string(y) + "\" font-family=\"DejaVu Sans, sans-serif\" font-size=\"" +
               std::to_string(fontSize) + "\" font-weight=\"bold\" fill=\"#fff\">" + xmlEscape(line) + "</text>\n";
        y += lineHeight;
    }
    svg += "<text x=\"28\" y=\"" + std::to_string(y + 2) +
           "\" font-family=\"DejaVu Sans, sans-serif\" font-size=\"22\" fill=\"#fff\" opacity=\"0.85\">" +
           xmlEscape(track.displayArtist()) + "</text>\n";
    svg += "</svg>\n";
    return svg;
}

}  // namespace demo
