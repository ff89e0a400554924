#include "test_scenes.h"

#include <opencv2/imgproc.hpp>

namespace strokecut::test_support {

Scene red_disc_scene() {
    Scene scene;
    scene.image.create(90, 120, CV_8UC3);
    cv::RNG rng(11);
    rng.fill(scene.image, cv::RNG::UNIFORM, cv::Scalar(20, 110, 20), cv::Scalar(60, 170, 60));
    scene.truth = cv::Mat(90, 120, CV_8UC1, cv::Scalar(0));
    cv::circle(scene.truth, {60, 45}, 25, cv::Scalar(255), cv::FILLED);
    cv::Mat red(90, 120, CV_8UC3);
    rng.fill(red, cv::RNG::UNIFORM, cv::Scalar(20, 20, 180), cv::Scalar(60, 60, 240));
    red.copyTo(scene.image, scene.truth);
    scene.strokes = {{true, {{50, 45}, {70, 45}}},
                     {true, {{60, 35}, {60, 55}}},
                     {false, {{5, 5}, {115, 5}, {115, 85}, {5, 85}, {5, 6}}}};
    return scene;
}

}  // namespace strokecut::test_support
