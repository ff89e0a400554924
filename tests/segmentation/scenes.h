// Generated scenes with known objects, and scoring against ground truth, for the tests that
// run whole segmentations.
#pragma once

#include <opencv2/core.hpp>

namespace strokecut::testing_scenes {

struct Scene {
    cv::Mat image;     // CV_8UC3
    cv::Mat truth;     // CV_8UC1, 255 on the object
    cv::Mat fg_seeds;  // CV_8UC1, 0 or 255: a stroke inside the object
    cv::Mat bg_seeds;  // CV_8UC1, 0 or 255: strokes around it
};

// 160 x 120: an ellipse, orange with a blue band across it, on a noisy green-grey texture;
// foreground strokes over both of the object's colours and a background loop around it.
Scene two_colour_object_on_texture();

// 160 x 120: a dark red rectangle with a rounded corner on flat white; one background stroke
// along the white margin.
Scene object_on_flat_white();

// Intersection over union of the foregrounds (bytes of 128 or more).
double intersection_over_union(const cv::Mat& mask, const cv::Mat& truth);

}  // namespace strokecut::testing_scenes
