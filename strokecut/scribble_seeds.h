// Seeds from a scribble image: strokes painted in two colours over (or beside) the photo.
//
// A pixel is a seed of a class when it has exactly that class's colour. A scribble
// image saved lossily (JPEG) holds almost no exact stroke colour, only colours near them; such
// an image is read with a tolerance instead. A pixel is "near" a class colour when its largest
// channel difference from it is at most kScribbleTolerance and it is strictly closer to it, by
// that distance, than to the other class colour. The image counts as lossy when the near pixels
// that are not exact outnumber the exact ones (both classes together); its seeds are then all
// near pixels, and a warning names the file. Otherwise only exact pixels are seeds, so a
// lossless scribble image, even one drawn over the photo, gives exactly its stroke pixels.
#pragma once

#include <opencv2/core.hpp>

namespace strokecut {

inline constexpr int kScribbleTolerance = 40;

struct ScribbleSeeds {
    cv::Mat fg_seeds;  // CV_8UC1, 0 or 255
    cv::Mat bg_seeds;
    int exact = 0;  // pixels of exactly one of the two colours
    int near = 0;   // pixels near one of them (see above) but not exactly it
    bool lossy = false;
};

// Reads the seeds of a CV_8UC3 scribble image by the rule above; the colours must differ.
ScribbleSeeds scribble_seeds(const cv::Mat& scribbles, cv::Vec3b fg_colour, cv::Vec3b bg_colour);

}  // namespace strokecut
