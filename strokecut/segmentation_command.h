// The segmentation command of the key `r`.
//
// Segments the source image twice with the weight kSegmentationLambda: first coarse-to-fine on
// the state's segmenter (its mask replaces result_blur_mask), then single-scale (its mask
// replaces result_mask); the next redraw picks both up. The seed masks are read, never
// changed, so strokes accumulate over the run. Both report their progress to `observer`, the
// coarse-to-fine method's events first, on the calling thread.
//
// Both methods draw their initial means from the calling thread's random sequence (the colour
// model's, or the one a ScopedRandomSource names), the
// coarse-to-fine method first. When both seed classes have pixels, each method draws exactly
// once per model, at its first fit; the single-scale method then runs on a second thread beside
// the coarse-to-fine one (see kOneThreadSingleMaxPixels for how they share the threads), drawing
// from a copy of the sequence advanced past the coarse-to-fine draws, and its events are kept and
// delivered after the coarse-to-fine ones. Masks, events and the sequence's state afterwards are
// those of the two methods run one after the other, which is what happens otherwise (one seed class
// empty, a thread count of 1, no second thread, or an image above kSideBySideMaxPixels, where two
// cuts at once would hold two full-size grids and the peak memory is kept to that of one method
// instead). An exception from the coarse-to-fine method (or from `observer`) stops the single-scale
// one; an exception from either reaches the caller.
#pragma once

#include <cstddef>

#include "segmentation/progress.h"
#include "strokecut/app_state.h"

namespace strokecut {

inline constexpr double kSegmentationLambda = 0.001;
// Largest image (in pixels, 4 MP) on which the two methods run side by side.
inline constexpr std::size_t kSideBySideMaxPixels = std::size_t{1} << 22;
// Side by side on two threads, the single-scale method takes one of them and the coarse-to-fine
// passes the other until it is done, on images up to this size (640 x 480). On larger ones its
// cut on one thread can still be held when the coarse-to-fine method reaches its full-size graph
// (seen at 1280 x 960: peaks of up to 361 MiB against about 253), and with more threads it can
// outlast the coarse-to-fine method (at 1280 x 960 on 15 threads one photo's press went from 1.4
// to 3.1 s) or raise the peak (640 x 480 on 15 threads: 123.6 to 125.7 MiB); there both methods
// share every thread.
inline constexpr std::size_t kOneThreadSingleMaxPixels = std::size_t{640} * 480;

void run_segmentation_command(AppState& state,
                              SegmentationObserver& observer = SegmentationObserver::none());

}  // namespace strokecut
