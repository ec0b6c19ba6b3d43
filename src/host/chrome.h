// Frameless window chrome, the part every platform shares: which resize band a pointer position falls in,
// given the window's rectangle and the border thickness. Pure functions; no state.
#pragma once

#include <cstdint>

// A window rectangle: Left and Top inclusive, Right and Bottom exclusive, in one coordinate space with the
// pointer (screen or window coordinates, as long as both use the same).
struct winRect {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Right = 0;
    std::int32_t Bottom = 0;
};

enum class FrameEdge { Client, Top, TopLeft, TopRight, Left, Right, Bottom, BottomLeft, BottomRight };

// The border thickness in device pixels: `systemThickness` when the platform gives a positive one, else 8.
int frameBorderY(int systemThickness = 0);

// The resize band under the pointer (x, y) of a frameless window whose whole face is client area:
// - top band: Top <= y < Top + d; TopLeft when x < Left + 2d, TopRight when x > Right - 2d, else Top;
// - left and right bands d wide, bottom band d high, with BottomLeft/BottomRight within 2d of the bottom
//   corners (and Top-corner codes for the upper 2d of the side bands);
// - Client everywhere else, outside the rectangle, and always while the window is maximised (a maximised
//   window has no bands).
FrameEdge frameHitTest(const winRect& window, std::int32_t x, std::int32_t y, int d, bool maximized);

// Name of an edge for messages and test output ("top-left", ...).
const char* frameEdgeName(FrameEdge edge);
