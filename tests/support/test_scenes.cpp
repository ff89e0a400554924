/*
 * Draws the synthetic pictures that the segmentation tests run on, each with its exact object mask
 * and seeds, and scores a result against such a mask. The random generators have fixed seeds, so a
 * scene has the same pixels each time it is built with the same library. The truth mask is drawn
 * first and the object is then coloured through it, which keeps picture and truth in agreement to
 * the pixel. The red disc gets its seeds by replaying strokes in a session; the other two scenes
 * draw their seeds directly and leave the strokes empty.
 */
#include "test_scenes.h"

#include <opencv2/imgproc.hpp>

#include "strokecut/app_state.h"

namespace strokecut::test_support {
namespace {

// An empty truth and empty seeds of the given size.
Scene blank_scene(int rows, int cols) {
    // The image and the strokes stay empty here; the caller has to supply the image.
    Scene scene;
    scene.truth = cv::Mat(rows, cols, CV_8UC1, cv::Scalar(0));
    scene.fg_seeds = cv::Mat(rows, cols, CV_8UC1, cv::Scalar(0));
    scene.bg_seeds = cv::Mat(rows, cols, CV_8UC1, cv::Scalar(0));
    return scene;
}

}  // namespace

Scene red_disc_scene() {
    Scene scene;
    scene.image.create(90, 120, CV_8UC3);
    cv::RNG rng(11);
    // Channels are in the order blue, green, red, and the upper bounds are exclusive.
    rng.fill(scene.image, cv::RNG::UNIFORM, cv::Scalar(20, 110, 20), cv::Scalar(60, 170, 60));
    scene.truth = cv::Mat(90, 120, CV_8UC1, cv::Scalar(0));
    cv::circle(scene.truth, {60, 45}, 25, cv::Scalar(255), cv::FILLED);
    cv::Mat red(90, 120, CV_8UC3);
    // The red noise fills a whole frame, of which only the disc is copied.
    rng.fill(red, cv::RNG::UNIFORM, cv::Scalar(20, 20, 180), cv::Scalar(60, 60, 240));
    red.copyTo(scene.image, scene.truth);
    // Points are x, y. The disc has its centre at (60,45) and radius 25, and these strokes end 10
    // pixels from the centre, well inside it.
    scene.strokes = {{true, {{50, 45}, {70, 45}}},
                     {true, {{60, 35}, {60, 55}}},
                     {false, {{5, 5}, {115, 5}, {115, 85}, {5, 85}, {5, 6}}}};
    // The seeds as the program paints them from the strokes.
    AppState state;
    start_session(state, scene.image);
    replay_strokes(state, scene.strokes);
    // Assigning a cv::Mat shares its pixels by reference count, so the masks outlive the local
    // state.
    scene.fg_seeds = state.fg_seeds;
    scene.bg_seeds = state.bg_seeds;
    return scene;
}

Scene two_colour_object_on_texture() {
    constexpr int kRows = 120;
    constexpr int kCols = 160;
    Scene scene = blank_scene(kRows, kCols);
    cv::RNG rng(7);
    scene.image = cv::Mat(kRows, kCols, CV_8UC3);
    for (int y = 0; y < kRows; ++y) {
        for (int x = 0; x < kCols; ++x) {
            // Stripes and noise in greens and greys.
            const int stripe = ((x / 6 + y / 9) % 2) * 25;
            // uniform(-20, 21) yields -20 to 20. The red channel gets noise but no stripes.
            scene.image.at<cv::Vec3b>(y, x) =
                cv::Vec3b(cv::saturate_cast<uchar>(70 + stripe + rng.uniform(-20, 21)),
                          cv::saturate_cast<uchar>(120 + stripe + rng.uniform(-20, 21)),
                          cv::saturate_cast<uchar>(80 + rng.uniform(-20, 21)));
        }
    }
    const cv::Point centre(80, 60);
    const cv::Size axes(45, 32);
    cv::ellipse(scene.truth, centre, axes, 0, 0, 360, cv::Scalar(255), cv::FILLED);
    for (int y = 0; y < kRows; ++y) {
        for (int x = 0; x < kCols; ++x) {
            if (scene.truth.at<uchar>(y, x) == 0) continue;
            // The band covers rows 52 to 67, so the object has orange both above and below the
            // blue.
            const bool band = y >= 52 && y < 68;
            const cv::Vec3b base = band ? cv::Vec3b(200, 60, 30) : cv::Vec3b(20, 140, 240);
            cv::Vec3b& pixel = scene.image.at<cv::Vec3b>(y, x);
            for (int c = 0; c < 3; ++c) {
                pixel[c] = cv::saturate_cast<uchar>(base[c] + rng.uniform(-12, 13));
            }
        }
    }
    // The upright line crosses all three parts; the two level ones, on rows 44 and 76, stay in the
    // orange.
    cv::line(scene.fg_seeds, {80, 35}, {80, 85}, cv::Scalar(255), 3);
    cv::line(scene.fg_seeds, {55, 44}, {105, 44}, cv::Scalar(255), 3);
    cv::line(scene.fg_seeds, {55, 76}, {105, 76}, cv::Scalar(255), 3);
    // The half axes 62 and 48 exceed those of the object, 45 and 32, so the loop runs clear of it.
    cv::ellipse(scene.bg_seeds, centre, cv::Size(62, 48), 0, 0, 360, cv::Scalar(255), 3);
    return scene;
}

Scene object_on_flat_white() {
    Scene scene = blank_scene(120, 160);
    scene.image = cv::Mat(120, 160, CV_8UC3, cv::Scalar(255, 255, 255));
    cv::rectangle(scene.truth, cv::Rect(40, 30, 80, 60), cv::Scalar(255), cv::FILLED);
    // Round the lower right corner.
    cv::rectangle(scene.truth, cv::Rect(105, 75, 15, 15), cv::Scalar(0), cv::FILLED);
    // The square cut out above is 15 pixels wide; a disc of radius 15 around its inner corner puts
    // back the quarter that makes the corner round.
    cv::circle(scene.truth, {105, 75}, 15, cv::Scalar(255), cv::FILLED);
    scene.image.setTo(cv::Scalar(30, 20, 150), scene.truth);
    cv::line(scene.fg_seeds, {55, 60}, {100, 60}, cv::Scalar(255), 3);
    cv::line(scene.bg_seeds, {10, 10}, {150, 10}, cv::Scalar(255), 3);
    return scene;
}

double intersection_over_union(const cv::Mat& mask, const cv::Mat& truth) {
    // Comparing with a threshold gives 255 or 0 per pixel, so soft masks may be passed as well.
    const cv::Mat ours = mask >= 128;
    const cv::Mat expected = truth >= 128;
    const int both = cv::countNonZero(ours & expected);
    const int either = cv::countNonZero(ours | expected);
    // Two empty masks count as a perfect match, which also avoids dividing by zero. With 30 shared
    // pixels out of 40 in either mask the result is 0.75.
    return either == 0 ? 1.0 : static_cast<double>(both) / either;
}

}  // namespace strokecut::test_support
