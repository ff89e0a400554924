/*
 * Builds the pictures to show or write from the source and the masks, each in a new image. The
 * views walk raw bytes with one running index, which needs continuous images of equal size and
 * three bytes per source pixel.
 */
#include "strokecut/display.h"

#include <cstdint>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace strokecut {

namespace {

void set_pixel(std::uint8_t* pixel, std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
    pixel[0] = blue;
    pixel[1] = green;
    pixel[2] = red;
}

void dim_pixel(std::uint8_t* pixel) {
    // Integer division: 255 becomes 25, and 9 becomes 0.
    for (int channel = 0; channel < 3; ++channel) pixel[channel] /= 10;
}

}  // namespace

cv::Mat compose_source_view(const AppState& state) {
    cv::Mat view = state.source_image.clone();
    const std::size_t pixel_count = state.source_image.total();
    const std::uint8_t* fg = state.fg_seeds.data;
    const std::uint8_t* bg = state.bg_seeds.data;
    for (std::size_t k = 0; k < pixel_count; ++k) {
        if (fg[k] == 255) set_pixel(view.data + 3 * k, 255, 0, 0);
        // Comes after the foreground test, so it overwrites the blue of a pixel set in both masks.
        if (bg[k] == 255) set_pixel(view.data + 3 * k, 0, 0, 255);
    }
    return view;
}

cv::Mat compose_result_view(const AppState& state, const cv::Mat& mask) {
    cv::Mat view = state.source_image.clone();
    const std::size_t pixel_count = state.source_image.total();
    const std::uint8_t* result = mask.data;
    for (std::size_t k = 0; k < pixel_count; ++k) {
        if (result[k] == 0) dim_pixel(view.data + 3 * k);
    }
    return view;
}

cv::Mat compose_cutout(const cv::Mat& source, const cv::Mat& mask) {
    cv::Mat bgra;
    cv::cvtColor(source, bgra, cv::COLOR_BGR2BGRA);
    // The comparison gives 255 or 0 per pixel, which serves directly as alpha.
    const cv::Mat alpha = mask >= 128;
    // Copies channel 0 of `alpha` into channel 3 of `bgra`; the colours stay.
    cv::mixChannels(std::vector<cv::Mat>{alpha}, std::vector<cv::Mat>{bgra}, {0, 3});
    return bgra;
}

WindowViews compose_views(const AppState& state) {
    return {compose_source_view(state), compose_result_view(state, state.result_mask),
            compose_result_view(state, state.result_blur_mask)};
}

}  // namespace strokecut
