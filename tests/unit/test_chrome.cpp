// The frameless window's resize bands: a table of pointer positions against one window rectangle.
#include <gtest/gtest.h>

#include <climits>

#include "chrome.h"

TEST(FrameBorder, FallsBackToEightWhenTheSystemGivesNothing) {
    EXPECT_EQ(frameBorderY(0), 8);
    EXPECT_EQ(frameBorderY(-3), 8);
    EXPECT_EQ(frameBorderY(5), 5);
}

TEST(FrameHitTest, BandsOfARestoredWindow) {
    // A window at (100, 50) of 1380 x 920; d = 8, so the corners reach 16 px along each edge.
    const winRect w{100, 50, 1480, 970};
    struct Case {
        int x, y;
        FrameEdge want;
    };
    const Case cases[] = {
        {700, 50, FrameEdge::Top},           // top edge
        {700, 57, FrameEdge::Top},           // last row of the top band
        {700, 58, FrameEdge::Client},        // first row below it
        {100, 50, FrameEdge::TopLeft},       // the corner itself
        {115, 55, FrameEdge::TopLeft},       // x < Left + 2d
        {116, 55, FrameEdge::Top},           // x == Left + 2d
        {1464, 55, FrameEdge::Top},          // x == Right - 2d
        {1465, 55, FrameEdge::TopRight},     // x > Right - 2d
        {1479, 50, FrameEdge::TopRight},     // last pixel of the window
        {100, 500, FrameEdge::Left},
        {107, 500, FrameEdge::Left},
        {108, 500, FrameEdge::Client},
        {1479, 500, FrameEdge::Right},
        {1472, 500, FrameEdge::Right},
        {1471, 500, FrameEdge::Client},
        {700, 969, FrameEdge::Bottom},
        {700, 962, FrameEdge::Bottom},
        {700, 961, FrameEdge::Client},
        {110, 965, FrameEdge::BottomLeft},
        {1470, 965, FrameEdge::BottomRight},
        {102, 60, FrameEdge::TopLeft},       // upper end of the left band
        {102, 960, FrameEdge::BottomLeft},   // lower end of the left band
        {1478, 60, FrameEdge::TopRight},
        {1478, 960, FrameEdge::BottomRight},
        {700, 500, FrameEdge::Client},       // the middle of the page
        {99, 500, FrameEdge::Client},        // outside the window
        {700, 970, FrameEdge::Client},       // Bottom is exclusive
        {700, 49, FrameEdge::Client},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pointer (" << c.x << ", " << c.y << ")");
        EXPECT_STREQ(frameEdgeName(frameHitTest(w, c.x, c.y, 8, false)), frameEdgeName(c.want));
    }
}

TEST(FrameHitTest, AMaximisedWindowHasNoBands) {
    const winRect w{0, 0, 1920, 1080};
    const int points[][2] = {{960, 0}, {0, 0}, {1919, 3}, {0, 540}, {1919, 540}, {960, 1079}, {960, 540}};
    for (const auto& p : points) {
        SCOPED_TRACE(testing::Message() << "pointer (" << p[0] << ", " << p[1] << ")");
        EXPECT_EQ(frameHitTest(w, p[0], p[1], 8, true), FrameEdge::Client);
    }
    // The same points restored do fall in bands, so the table above tests the maximised rule, not the points.
    EXPECT_EQ(frameHitTest(w, 960, 0, 8, false), FrameEdge::Top);
}

TEST(FrameHitTest, ThicknessAndNegativeCoordinates) {
    // A window partly off the left of the screen (negative screen coordinates) and a wider border.
    const winRect w{-400, -20, 600, 700};
    EXPECT_EQ(frameHitTest(w, 0, -20, 12, false), FrameEdge::Top);
    EXPECT_EQ(frameHitTest(w, 0, -9, 12, false), FrameEdge::Top);
    EXPECT_EQ(frameHitTest(w, 0, -8, 12, false), FrameEdge::Client);
    EXPECT_EQ(frameHitTest(w, -377, -15, 12, false), FrameEdge::TopLeft);
    EXPECT_EQ(frameHitTest(w, -376, -15, 12, false), FrameEdge::Top);
    // A rectangle at the ends of the 32-bit range must not wrap into a band.
    const winRect edge{INT_MIN, INT_MIN, INT_MAX, INT_MAX};
    EXPECT_EQ(frameHitTest(edge, 0, 0, 8, false), FrameEdge::Client);
    EXPECT_EQ(frameHitTest(edge, 0, INT_MIN, 8, false), FrameEdge::Top);
    EXPECT_EQ(frameHitTest(edge, INT_MAX - 1, 0, 8, false), FrameEdge::Right);
}
