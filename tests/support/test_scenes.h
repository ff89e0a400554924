// Small generated scenes with known objects, for tests that segment whole images.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "app/strokes_file.h"

namespace strokecut::test_support {

struct Scene {
    cv::Mat image;                // CV_8UC3
    cv::Mat truth;                // CV_8UC1, 255 on the object, 0 elsewhere
    std::vector<Stroke> strokes;  // foreground strokes inside the object, background around it
};

// A red disc on a noisy green background, 120 x 90: two pyramid levels, seven cuts.
Scene red_disc_scene();

}  // namespace strokecut::test_support
