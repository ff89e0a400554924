#include "app/window_layout.h"

#include <algorithm>
#include <cmath>

namespace strokecut {

namespace {

struct Grid {
    int rows;
    int columns;
};

// The largest scale, at most 1, at which `grid` windows of `image` fit `area`.
double fitting_scale(const cv::Rect& area, cv::Size image, cv::Size around_view, Grid grid) {
    const double width = area.width - (grid.columns - 1) * kWindowGap -
                         grid.columns * static_cast<double>(around_view.width);
    const double height = area.height - (grid.rows - 1) * kWindowGap -
                          grid.rows * static_cast<double>(around_view.height);
    return std::min({1.0, width / (grid.columns * static_cast<double>(image.width)),
                     height / (grid.rows * static_cast<double>(image.height))});
}

}  // namespace

WindowLayout layout_windows(const cv::Rect& area, cv::Size image, cv::Size chrome) {
    const cv::Size around_view = chrome + kWindowFrameAllowance;
    WindowLayout layout;
    layout.scale = -1;
    Grid chosen{1, 3};
    for (const Grid grid : {Grid{1, 3}, Grid{2, 2}, Grid{3, 1}}) {
        const double scale = fitting_scale(area, image, around_view, grid);
        if (scale > layout.scale) {  // on a tie the grid with fewer rows stays
            layout.scale = scale;
            chosen = grid;
        }
    }
    const int long_side = std::max(image.width, image.height);
    const double smallest = std::min(1.0, static_cast<double>(kMinimumViewSide) / long_side);
    layout.scale = std::max(layout.scale, smallest);
    layout.rows = chosen.rows;

    const cv::Size view(std::max(1, static_cast<int>(std::floor(image.width * layout.scale))),
                        std::max(1, static_cast<int>(std::floor(image.height * layout.scale))));
    const cv::Size footprint = view + around_view;
    for (int i = 0; i < 3; ++i) {
        const int row = i / chosen.columns, column = i % chosen.columns;
        cv::Point position(area.x + column * (footprint.width + kWindowGap),
                           area.y + row * (footprint.height + kWindowGap));
        // Only when even the smallest views do not fit: keep the corner on the area.
        position.x = std::max(area.x, std::min(position.x, area.br().x - footprint.width));
        position.y = std::max(area.y, std::min(position.y, area.br().y - footprint.height));
        layout.windows[i] = {position, view};
    }
    return layout;
}

cv::Size chrome_from_shown_image(cv::Size assumed, cv::Size view, cv::Size shown) {
    if (shown.width <= 0 || shown.height <= 0) return assumed;
    // One pixel short is the rounding of the kept proportions, not chrome.
    if (shown.height < view.height - 1)
        return {assumed.width, assumed.height + view.height - shown.height};
    if (shown.width < view.width - 1)
        return {assumed.width + view.width - shown.width, assumed.height};
    return assumed;
}

}  // namespace strokecut
