// A simulated user who clicks where a segmentation is most wrong.
//
// Click 1 is a foreground click at the object's interior point farthest from its boundary,
// click 2 a background click at the background's point farthest from its boundary (the photo's
// edge counts as boundary). Every later click goes into the larger error: the distance
// transforms of the missed foreground and of the spilled background are taken (each padded by
// one pixel of non-error around the photo, so a region at the border is measured from it), and
// the click lands at the maximum of the one whose maximum is larger (ties: missed foreground),
// as a foreground click for missed foreground and a background click for spilled background.
// A click is a filled disk of radius kClickRadius painted as a seed of its class, clearing the
// other class under it. Ground truths hold 0 background, 255 foreground, anything else unknown
// (never an error, never clicked).
#pragma once

#include <opencv2/core.hpp>

namespace strokecut::bench {

inline constexpr int kClickRadius = 5;

struct Click {
    cv::Point at;
    bool foreground = true;
};

// The next click after `clicks_so_far` clicks, given the last result (empty before click 1 and
// 2, which do not depend on it). No click (at = (-1, -1)) when nothing is wrong.
Click next_click(const cv::Mat& ground_truth, const cv::Mat& result, int clicks_so_far);

// Paints the click's disk into the seed masks (CV_8UC1, 255 = seed).
void paint_click(const Click& click, cv::Mat& fg_seeds, cv::Mat& bg_seeds);

}  // namespace strokecut::bench
