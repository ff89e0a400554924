// Small generated scenes with known objects, and scoring against ground truth, for the tests
// that segment whole images.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "strokecut/strokes_file.h"

namespace strokecut::test_support {

struct Scene {
    cv::Mat image;     // CV_8UC3
    cv::Mat truth;     // CV_8UC1, 255 on the object, 0 elsewhere
    cv::Mat fg_seeds;  // CV_8UC1, 0 or 255: strokes inside the object
    cv::Mat bg_seeds;  // CV_8UC1, 0 or 255: strokes around it
    // The strokes that painted the seeds, where the scene is made from strokes (the seeds are
    // then what replaying them paints); empty for scenes whose seeds are drawn directly.
    std::vector<Stroke> strokes;
};

// 120 x 90: a red disc on a noisy green background, two pyramid levels, seven cuts; made from
// two foreground strokes across the disc and a background loop along the border.
Scene red_disc_scene();

// 160 x 120: an ellipse, orange with a blue band across it, on a noisy green-grey texture;
// foreground lines over both of the object's colours and a background loop around it.
Scene two_colour_object_on_texture();

// 160 x 120: a dark red rectangle with a rounded corner on flat white; one background line
// along the white margin.
Scene object_on_flat_white();

// Intersection over union of the foregrounds (bytes of 128 or more).
double intersection_over_union(const cv::Mat& mask, const cv::Mat& truth);

}  // namespace strokecut::test_support
