/*
 * Builds three copies of the source image and recolours them in one pass over the state's four
 * masks. One flat index serves masks and images alike, so the masks must be continuous, one byte
 * per pixel and as large as the image, which needs three bytes per pixel.
 */
#include "app/display.h"

#include <cstdint>

namespace strokecut {

namespace {

void set_pixel(std::uint8_t* pixel, std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
    pixel[0] = blue;
    pixel[1] = green;
    pixel[2] = red;
}

// Integer division: 255 becomes 25, and 9 becomes 0.
void dim_pixel(std::uint8_t* pixel) {
    for (int channel = 0; channel < 3; ++channel) pixel[channel] /= 10;
}

}  // namespace

WindowViews compose_views(const AppState& state) {
    // clone() copies the pixels, so painting one view touches neither the state nor the other
    // views.
    WindowViews views{state.source_image.clone(), state.source_image.clone(),
                      state.source_image.clone()};
    const std::size_t pixel_count = state.source_image.total();
    const std::uint8_t* fg = state.fg_seeds.data;
    const std::uint8_t* bg = state.bg_seeds.data;
    const std::uint8_t* result = state.result_mask.data;
    const std::uint8_t* result_blur = state.result_blur_mask.data;
    for (std::size_t k = 0; k < pixel_count; ++k) {
        if (fg[k] == 255) set_pixel(views.src.data + 3 * k, 255, 0, 0);
        if (bg[k] == 255) set_pixel(views.src.data + 3 * k, 0, 0, 255);
        if (result[k] == 0) dim_pixel(views.result.data + 3 * k);
        if (result_blur[k] == 0) dim_pixel(views.result_blur.data + 3 * k);
    }
    return views;
}

}  // namespace strokecut
