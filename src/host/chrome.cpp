// Frameless window chrome: the shared resize-band hit test.
#include "chrome.h"

// Sorts a pointer position into a resize band by testing bands in a fixed order: top, bottom,
// left, right, then Client. The first match wins, so where bands overlap in a tiny window, top
// beats bottom and left beats right. Nothing is stored between calls.
int frameBorderY(int systemThickness) { return systemThickness > 0 ? systemThickness : 8; }

FrameEdge frameHitTest(const winRect& w, std::int32_t x, std::int32_t y, int d, bool maximized) {
    if (maximized || d <= 0) return FrameEdge::Client;
    // Right and Bottom are exclusive, so an empty rectangle yields Client for every point.
    if (x < w.Left || x >= w.Right || y < w.Top || y >= w.Bottom) return FrameEdge::Client;
    // 64-bit arithmetic: window edges near the ends of the 32-bit range must not wrap.
    const std::int64_t px = x, py = y, left = w.Left, top = w.Top, right = w.Right, bottom = w.Bottom;
    // Corners reach twice the band along each edge: with d = 8 and Left = Top = 0, both (12, 3)
    // and (3, 12) give TopLeft. Widening before doubling keeps a huge d from overflowing.
    const std::int64_t band = d, corner = 2 * static_cast<std::int64_t>(d);
    const bool nearLeft = px < left + corner;
    const bool nearRight = px > right - corner;
    if (py < top + band) {
        if (nearLeft) return FrameEdge::TopLeft;
        if (nearRight) return FrameEdge::TopRight;
        return FrameEdge::Top;
    }
    const bool nearTop = py < top + corner;
    const bool nearBottom = py >= bottom - corner;
    if (py >= bottom - band) {
        if (nearLeft) return FrameEdge::BottomLeft;
        if (nearRight) return FrameEdge::BottomRight;
        return FrameEdge::Bottom;
    }
    // Top and bottom rows have already returned, so nearTop here means only the second d rows.
    if (px < left + band) {
        if (nearTop) return FrameEdge::TopLeft;
        if (nearBottom) return FrameEdge::BottomLeft;
        return FrameEdge::Left;
    }
    if (px >= right - band) {
        if (nearTop) return FrameEdge::TopRight;
        if (nearBottom) return FrameEdge::BottomRight;
        return FrameEdge::Right;
    }
    return FrameEdge::Client;
}

const char* frameEdgeName(FrameEdge edge) {
    switch (edge) {
        case FrameEdge::Client: return "client";
        case FrameEdge::Top: return "top";
        case FrameEdge::TopLeft: return "top-left";
        case FrameEdge::TopRight: return "top-right";
        case FrameEdge::Left: return "left";
        case FrameEdge::Right: return "right";
        case FrameEdge::Bottom: return "bottom";
        case FrameEdge::BottomLeft: return "bottom-left";
        case FrameEdge::BottomRight: return "bottom-right";
    }
    // Reached only by a value outside the enumerators.
    return "client";
}
