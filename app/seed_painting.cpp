/*
 * Turns mouse events into seeds: a press sets the start point, each move with the button held
 * stamps a cross-shaped brush along the line from the last point, and a release ends the stroke.
 * The last point lives in the state between calls, so events must arrive in order. A press alone
 * paints nothing.
 */
#include "app/seed_painting.h"

#include <cstdint>
#include <opencv2/highgui.hpp>

namespace strokecut {

// on_mouse switches on the project's own event numbers, so a mismatch with OpenCV's must stop the
// build.
static_assert(kEventMouseMove == cv::EVENT_MOUSEMOVE);
static_assert(kEventLeftButtonDown == cv::EVENT_LBUTTONDOWN);
static_assert(kEventLeftButtonUp == cv::EVENT_LBUTTONUP);

namespace {

constexpr int kSamplesPerSegment = 100;

// Brush pixels relative to the centre, in the order they are written.
constexpr int kBrushOffsets[5][2] = {{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}};

void stamp_brush(AppState& state, int row, int col) {
    // Each stamp writes both masks, so the newest stroke wins and a stamped pixel belongs to
    // exactly one class.
    const std::uint8_t fg_value = state.paint_foreground ? 255 : 0;
    const std::uint8_t bg_value = state.paint_foreground ? 0 : 255;
    const std::int64_t rows = state.fg_seeds.rows;
    const std::int64_t cols = state.fg_seeds.cols;
    for (const auto& offset : kBrushOffsets) {
        // 64-bit so that a centre at the edge of the int range cannot overflow.
        const std::int64_t r = std::int64_t{row} + offset[0];
        const std::int64_t c = std::int64_t{col} + offset[1];
        // Row and column are clipped separately: column -1 would otherwise index the last pixel of
        // the row above.
        if (r < 0 || r >= rows || c < 0 || c >= cols) continue;
        const std::int64_t k = r * cols + c;
        state.fg_seeds.data[k] = fg_value;
        state.bg_seeds.data[k] = bg_value;
    }
}

void paint_segment(AppState& state, int x1, int y1) {
    const double x0 = state.last_x;
    const double y0 = state.last_y;
    for (int i = 0; i < kSamplesPerSegment; ++i) {
        // t runs from 0 to 0.99, leaving the end point to the next segment, which starts there.
        // From x 0 to 10 the last sample is 9.9, cut to column 9.
        const double t = i / 100.0;
        const int row = static_cast<int>((1 - t) * y0 + t * y1);
        const int col = static_cast<int>((1 - t) * x0 + t * x1);
        stamp_brush(state, row, col);
    }
}

}  // namespace

void on_mouse(AppState& state, int event, int x, int y) {
    switch (event) {
        case kEventLeftButtonDown:
            state.stroke_active = true;
            state.last_x = x;
            state.last_y = y;
            break;
        case kEventLeftButtonUp:
            state.stroke_active = false;
            break;
        case kEventMouseMove:
            if (!state.stroke_active) break;
            paint_segment(state, x, y);
            ++state.seeds_version;
            state.last_x = x;
            state.last_y = y;
            break;
        default:
            break;
    }
}

void toggle_paint_class(AppState& state) { state.paint_foreground = !state.paint_foreground; }

}  // namespace strokecut
