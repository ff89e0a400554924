// Window placement at start: the three windows side by side or wrapped, on the screen and apart,
// at one scale that shows a small photo pixel for pixel and fits a large one.
#include "app/window_layout.h"

#include <gtest/gtest.h>

namespace strokecut {
namespace {

const cv::Size kChrome(0, 48);

cv::Rect footprint(const WindowPlacement& window) {
    return {window.position, window.view + kChrome + kWindowFrameAllowance};
}

TEST(WindowLayout, PlacesThreeWindowsApartOnTheScreenAtTheLargestScale) {
    struct Case {
        const char* name;
        cv::Rect area;
        cv::Size image;
        int rows;
        double scale;  // expected, to within 0.001
    };
    const std::vector<Case> cases = {
        // 3 x 320 + room fits a row at full size.
        {"SmallPhoto", {0, 0, 1920, 1080}, {320, 240}, 1, 1.0},
        // The bundled photo on a laptop screen: two rows show it larger than one.
        {"BundledPhotoOnLaptop", {0, 0, 1280, 800}, {640, 480}, 2, (800 - 8 - 160) / 960.0},
        // A panorama is widest one above the other.
        {"WidePhoto", {0, 0, 1920, 1080}, {2400, 200}, 3, (1920 - 8) / 2400.0},
        // A camera photo far larger than the screen, on a work area that leaves a panel free.
        {"HugePhoto", {0, 40, 1920, 1040}, {3200, 2400}, 1, (1920 - 16 - 24) / 9600.0},
        // A tall photo: one row of three.
        {"TallPhoto", {0, 0, 1920, 1080}, {600, 1800}, 1, (1080 - 80) / 1800.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WindowLayout layout = layout_windows(c.area, c.image, kChrome);
        EXPECT_EQ(layout.rows, c.rows);
        EXPECT_NEAR(layout.scale, c.scale, 0.001);
        for (int i = 0; i < 3; ++i) {
            const WindowPlacement& window = layout.windows[i];
            EXPECT_EQ(window.view.width, static_cast<int>(c.image.width * layout.scale)) << i;
            EXPECT_EQ(window.view.height, static_cast<int>(c.image.height * layout.scale)) << i;
            EXPECT_EQ((footprint(window) & c.area), footprint(window)) << "window " << i;
            for (int j = 0; j < i; ++j) {
                EXPECT_TRUE((footprint(window) & footprint(layout.windows[j])).empty())
                    << i << " overlaps " << j;
            }
        }
        // src, result, result_blur read left to right, then top to bottom.
        for (int i = 1; i < 3; ++i) {
            const cv::Point before = layout.windows[i - 1].position;
            const cv::Point after = layout.windows[i].position;
            EXPECT_TRUE(after.y > before.y || (after.y == before.y && after.x > before.x)) << i;
        }
        EXPECT_EQ(layout.windows[0].position, c.area.tl());
    }
}

TEST(WindowLayout, ScreenTooSmallKeepsUsableViewsWithTheirCornersOnTheScreen) {
    const cv::Rect area(0, 0, 320, 240);
    const WindowLayout layout = layout_windows(area, {3200, 2400}, kChrome);
    for (const WindowPlacement& window : layout.windows) {
        EXPECT_EQ(window.view, cv::Size(kMinimumViewSide, 90));
        EXPECT_TRUE(area.contains(window.position)) << window.position;
    }
    // A photo smaller than the smallest view is not enlarged.
    EXPECT_EQ(layout_windows(area, {60, 40}, kChrome).windows[0].view, cv::Size(60, 40));
}

TEST(WindowLayout, ChromeIsCorrectedFromTheImageAWindowShows) {
    struct Case {
        const char* name;
        cv::Size shown;
        cv::Size chrome;
    };
    const cv::Size assumed(0, 48), view(400, 300);
    const std::vector<Case> cases = {
        {"AsAssumed", {400, 300}, {0, 48}},          {"ProportionRounding", {399, 299}, {0, 48}},
        {"TallerStatusBar", {392, 294}, {0, 54}},     // view 6 rows short
        {"SideBorders", {396, 300}, {4, 48}},         // view 4 columns short
        {"MoreRoomThanNeeded", {400, 300}, {0, 48}},  // letterboxed, nothing to grow
        {"NothingShownYet", {0, 0}, {0, 48}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chrome_from_shown_image(assumed, view, c.shown), c.chrome);
    }
}

}  // namespace
}  // namespace strokecut
