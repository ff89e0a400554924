/*
 * Picks the image to open and sets up the images of a session.
 */
#include "strokecut/app_state.h"

namespace strokecut {

std::string choose_image_path(int argc, const char* const* argv) {
    return argc == 2 ? std::string(argv[1]) : std::string(kDefaultImagePath);
}

void start_session(AppState& state, const cv::Mat& image) {
    // Copies only the Mat header, so the state shares its pixels with the caller's image.
    state.source_image = image;
    state.fg_seeds = cv::Mat(image.rows, image.cols, CV_8UC1, cv::Scalar(0));
    state.bg_seeds = cv::Mat(image.rows, image.cols, CV_8UC1, cv::Scalar(0));
    state.result_mask = cv::Mat(image.rows, image.cols, CV_8UC1, cv::Scalar(0));
    state.result_blur_mask = cv::Mat(image.rows, image.cols, CV_8UC1, cv::Scalar(0));
}

}  // namespace strokecut
