/*
 * Segments by doing the repeated work on a small copy of the image and returning to full size for
 * one cut near the boundary. The two colour models and the coarse labels carry the state: each
 * round turns labels into samples, samples into refitted models, and models into new labels. The
 * coarse graph must be cut with label_and_keep before label_again, and it is released before the
 * band cut. An image that is already small skips the scaling and the band cut.
 */
#include "segmentation/refined_single_scale.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <opencv2/imgproc.hpp>

#include "color_model/gmm.h"
#include "segmentation/band_labelling.h"
#include "segmentation/graph_labelling.h"
#include "segmentation/model_fits.h"
#include "segmentation/seed_samples.h"
#include "segmentation/stage_timer.h"

namespace strokecut {

namespace {

// A coarse pixel is a seed where a seed pixel falls in it: pixel (y, x) falls in coarse pixel
// (y * coarse rows / rows, x * coarse columns / columns), rounded down.
cv::Mat coarse_seeds(const cv::Mat& seeds, cv::Size size) {
    // Marking by pixel keeps even a one-pixel stroke, which averaging could fade out. With 480
    // rows reduced to 100, row 479 goes to 479 * 100 / 480 = 99, the last coarse row; the 64-bit
    // product cannot overflow.
    cv::Mat coarse(size, CV_8UC1, cv::Scalar(0));
    for (int y = 0; y < seeds.rows; ++y) {
        const uchar* seed = seeds.ptr<uchar>(y);
        uchar* out =
            coarse.ptr<uchar>(static_cast<int>(std::int64_t{y} * size.height / seeds.rows));
        for (int x = 0; x < seeds.cols; ++x) {
            if (seed[x] != 0) out[std::int64_t{x} * size.width / seeds.cols] = 255;
        }
    }
    return coarse;
}

}  // namespace

double refined_coarse_scale(int rows, int cols, const RefinedParameters& parameters) {
    const int short_side = std::min(rows, cols);
    // At least 1, so the division below is defined. A 640x480 image with the default 100 gives
    // 4.8.
    const int target = std::max(1, parameters.coarse_short_side);
    return short_side > target ? static_cast<double>(short_side) / target : 1.0;
}

int refined_cut_count_at_most(const RefinedParameters& parameters) {
    // A negative round count adds nothing, just as the loop in segment_refined then runs no round.
    return 2 + std::max(0, parameters.rounds);
}

cv::Mat segment_refined(const cv::Mat& image, const cv::Mat& fg_seeds, const cv::Mat& bg_seeds,
                        double lambda, const RefinedParameters& parameters,
                        SegmentationObserver& observer) {
    const MethodClock clock;
    GMM fg_model;
    GMM bg_model;
    fit_seed_models(image, fg_seeds, bg_seeds, fg_model, bg_model, observer);

    const double scale = refined_coarse_scale(image.rows, image.cols, parameters);
    const bool reduced = scale > 1.0;
    // These share pixels with the inputs. Resizing into `coarse` leaves the image intact, because
    // the different size makes OpenCV allocate a new buffer.
    cv::Mat coarse = image, coarse_fg = fg_seeds, coarse_bg = bg_seeds;
    if (reduced) {
        // At scale 4.8, 640x480 becomes 133x100 (640 / 4.8 = 133.3, rounded).
        const cv::Size size(std::max(1, static_cast<int>(std::lround(image.cols / scale))),
                            std::max(1, static_cast<int>(std::lround(image.rows / scale))));
        timed_stage(observer, Stage::pyramids, [&] {
            cv::resize(image, coarse, size, 0, 0, cv::INTER_AREA);
            coarse_fg = coarse_seeds(fg_seeds, size);
            coarse_bg = coarse_seeds(bg_seeds, size);
        });
    }
    const double coarse_lambda = lambda * parameters.coarse_lambda_factor;
    // The rounds change only the terminal capacities: each cut continues from the last one's
    // flow on the kept grid.
    LabellingGraph graph;
    cv::Mat labels = graph.label_and_keep(coarse, coarse_fg, coarse_bg, fg_model, bg_model,
                                          coarse_lambda, observer);
    const double coarse_pixels = static_cast<double>(coarse.total());
    // A stride of 0 would keep the sampling loops from ever advancing.
    const int stride = std::max(1, parameters.sample_stride);
    for (int round = 0; round < parameters.rounds; ++round) {
        observer.refit_started();
        timed_stage(observer, Stage::samples, [&] {
            // Without clearing, samples labelled by earlier cuts would still weigh on this refit.
            fg_model.clear_samples();
            bg_model.clear_samples();
            add_seed_samples(image, fg_seeds, bg_seeds, fg_model, bg_model);
            add_labelled_samples(coarse, labels, fg_model, bg_model, stride);
        });
        fit_models(fg_model, bg_model, observer, parameters.refit_tolerance);
        cv::Mat next = graph.label_again(coarse, coarse_fg, coarse_bg, fg_model, bg_model,
                                         coarse_lambda, observer);
        // The comparison must come before `labels` is replaced. On 133x100 = 13300 coarse pixels,
        // the default limit of 0.01 ends the rounds at 133 changed pixels or fewer.
        const double changed = cv::countNonZero(next != labels) / coarse_pixels;
        labels = next;
        observer.round_finished(round, changed);
        if (changed <= parameters.stop_changed_fraction) break;
    }
    timed_stage(observer, Stage::graph_building, [&] { graph.release(); });

    cv::Mat mask = labels;
    if (reduced) {
        // Nearest neighbour keeps both masks at 0 or 255, with no values in between at the edges.
        cv::Mat held, band;
        timed_stage(observer, Stage::pyramids, [&] {
            cv::resize(labels, held, image.size(), 0, 0, cv::INTER_NEAREST);
            cv::resize(boundary_band(labels, std::max(1, parameters.band_radius)), band,
                       image.size(), 0, 0, cv::INTER_NEAREST);
            // A seed that the coarse cut gave the other label is freed, so that it keeps its own.
            band |= (fg_seeds != 0) & (bg_seeds == 0) & (held < 128);
            // No test of the other mask here: a pixel in both seed masks counts as background, so
            // only the foreground line excludes it.
            band |= (bg_seeds != 0) & (held >= 128);
        });
        mask =
            label_band(image, fg_seeds, bg_seeds, fg_model, bg_model, lambda, held, band, observer);
    }
    // The time is read before result_ready, so the observer's handling of the mask is not counted.
    observer.method_timed(Method::refined, clock.seconds());
    observer.result_ready(Method::refined, mask);
    return mask;
}

}  // namespace strokecut
