// The labelling cut of a band of pixels while every other pixel keeps a given label.
//
// label_band minimises a labelling energy of the shape of label_by_graph_cut's (graph_labelling.h:
// terminal capacities per pixel, a weight per link of 8-neighbours) over the labellings that agree
// with `held` outside `band`: the pixels of the band are the graph's nodes, with their terminal
// capacities and the links among them, and each link from a band pixel to a held pixel becomes
// terminal capacity towards the held pixel's label (its weight is paid when the two labels
// differ). The graph spans only the band's bounding box. The energy comes as two functions,
// called from the pool's threads for rows of the band (band_caps gets the band's columns of row
// y, in order, and fills one TerminalCaps per column) and for the links of band pixels
// (link_weight(y, x, direction), the neighbour inside the image).
//
// `held` and `band` are CV_8UC1 masks of the image's size (`held`: 128 or more is foreground;
// `band`: non-zero is free). The result is a new CV_8UC1 mask, 255 = foreground: `held` outside
// the band, the cut inside it. An empty band gives `held`. Events and stages as one cut of
// label_by_graph_cut: cut_started, cut_solved; graph building, max-flow and mask readout timed.
//
// boundary_band marks the pixels within `radius` (in the maximum norm) of a pixel of the other
// label, on both sides of every boundary of `labels`.
#pragma once

#include <functional>
#include <opencv2/core.hpp>
#include <span>

#include "segmentation/graph_labelling.h"
#include "segmentation/progress.h"

namespace strokecut {

struct BandEnergy {
    std::function<void(int y, std::span<const int> columns, TerminalCaps* caps)> band_caps;
    std::function<double(int y, int x, int direction)> link_weight;
};

cv::Mat label_band(cv::Size size, const BandEnergy& energy, const cv::Mat& held,
                   const cv::Mat& band,
                   SegmentationObserver& observer = SegmentationObserver::none());

cv::Mat boundary_band(const cv::Mat& labels, int radius);

}  // namespace strokecut
