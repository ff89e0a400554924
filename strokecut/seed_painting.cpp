/*
 * Paints seeds from mouse events. A press records the start of a stroke, each move while it is
 * active stamps the brush along the line from the last point, and a release ends it. The stroke,
 * the brush settings and the masks live in AppState; only the brush shape is cached per thread.
 */
#include "strokecut/seed_painting.h"

#include <algorithm>
#include <cstdint>
#include <opencv2/highgui.hpp>
#include <vector>

namespace strokecut {

// The header spells these codes as plain numbers; the checks stop the build if they differ from
// OpenCV's.
static_assert(kEventMouseMove == cv::EVENT_MOUSEMOVE);
static_assert(kEventLeftButtonDown == cv::EVENT_LBUTTONDOWN);
static_assert(kEventLeftButtonUp == cv::EVENT_LBUTTONUP);

namespace {

constexpr int kSamplesPerSegment = 100;

struct BrushOffset {
    int row;
    int col;
};

// Pixels within `radius` of the centre, relative to it (radius 1: the plus sign). The last
// radius asked for is kept, as a stroke asks for the same one at every stamp.
const std::vector<BrushOffset>& brush_offsets(int radius) {
    // Starts at 0, a value the clamped radius cannot take, so the first call builds the list. The
    // returned reference keeps its contents until the same thread asks for another radius.
    thread_local int cached_radius = 0;
    thread_local std::vector<BrushOffset> offsets;
    radius = std::clamp(radius, 1, kMaxBrushRadius);
    if (radius != cached_radius) {
        offsets.clear();
        for (int dr = -radius; dr <= radius; ++dr) {
            for (int dc = -radius; dc <= radius; ++dc) {
                if (dr * dr + dc * dc <= radius * radius) offsets.push_back({dr, dc});
            }
        }
        cached_radius = radius;
    }
    return offsets;
}

void stamp_brush(AppState& state, int row, int col) {
    const std::uint8_t fg_value = state.paint_foreground ? 255 : 0;
    const std::uint8_t bg_value = state.paint_foreground ? 0 : 255;
    const std::int64_t rows = state.fg_seeds.rows;
    const std::int64_t cols = state.fg_seeds.cols;
    for (const BrushOffset& offset : brush_offsets(state.brush_radius)) {
        // 64-bit so that a centre at the edge of the int range cannot overflow.
        const std::int64_t r = std::int64_t{row} + offset.row;
        const std::int64_t c = std::int64_t{col} + offset.col;
        if (r < 0 || r >= rows || c < 0 || c >= cols) continue;
        // This row-major index into the raw data needs both masks to be unpadded and of one size.
        const std::int64_t k = r * cols + c;
        state.fg_seeds.data[k] = fg_value;
        state.bg_seeds.data[k] = bg_value;
    }
}

void paint_segment(AppState& state, int x1, int y1) {
    const double x0 = state.last_x;
    const double y0 = state.last_y;
    for (int i = 0; i < kSamplesPerSegment; ++i) {
        // t runs from 0 to 0.99, so the divisor has to follow kSamplesPerSegment. From x = 0 to x
        // = 10 the last sample is 9.9, cut to column 9.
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
            // Painting comes before last_x and last_y are updated, as paint_segment reads the
            // start of the segment from them.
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
