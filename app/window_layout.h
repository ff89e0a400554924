// Where the three windows open, and how large each shows the photo.
//
// layout_windows places "src", "result" and "result_blur" left to right inside the screen's
// usable area, in one row or wrapped into two or three rows, whichever shows the photo largest;
// all three show it at one scale, never above 1, so a photo that fits is shown pixel for pixel
// and a larger one is scaled down to fit. A window's footprint is its view (the photo at that
// scale) plus its chrome (the toolbar and status bar around the view) plus the allowance for
// the window manager's frame, and footprints are kWindowGap apart. The windows then lie inside
// the area without overlapping, unless even views of kMinimumViewSide on the photo's long side
// do not fit: then the views keep that size and each window's top-left corner stays on the
// area, so that it can be reached.
// chrome_from_shown_image corrects an assumed chrome from the image rectangle a window really
// shows for a view size it was given.
#pragma once

#include <array>
#include <opencv2/core.hpp>

namespace strokecut {

inline constexpr int kWindowGap = 8;
// Room for a window manager's title bar and borders, which the program cannot see in advance.
inline const cv::Size kWindowFrameAllowance{8, 32};
inline constexpr int kMinimumViewSide = 120;

struct WindowPlacement {
    cv::Point position;  // top-left corner of the window's frame, in screen coordinates
    cv::Size view;       // the photo's size on screen; the window is view + chrome
};

struct WindowLayout {
    double scale = 1;  // view size / photo size
    int rows = 1;
    std::array<WindowPlacement, 3> windows;  // src, result, result_blur
};

// `area`: the screen's usable part; `image`: the photo's size (both at least 1 x 1);
// `chrome`: what a window adds around its view.
WindowLayout layout_windows(const cv::Rect& area, cv::Size image, cv::Size chrome);

// The chrome a window really has, from the one assumed when it was given the size view +
// `assumed` and the image rectangle it then shows (`shown`, keeping the photo's proportions).
// A view smaller than planned in height (or, failing that, in width) means more chrome on that
// side; more room than needed is left as it is. An empty `shown` changes nothing.
cv::Size chrome_from_shown_image(cv::Size assumed, cv::Size view, cv::Size shown);

}  // namespace strokecut
