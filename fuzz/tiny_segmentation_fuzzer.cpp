// Fuzzes both segmentation methods on tiny random images with random seeds: the masks have the
// image's size and hold only 0 and 255, and no capacity reaching the graph is NaN, with and
// without distance priors.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <opencv2/core.hpp>

#include "segmentation/distance_prior.h"
#include "segmentation/graph_labelling.h"
#include "segmentation/scale_space_segmenter.h"
#include "segmentation/seed_samples.h"
#include "segmentation/single_scale.h"

namespace {

using namespace strokecut;

void require(bool condition) {
    if (!condition) std::abort();
}

void check_mask(const cv::Mat& mask, cv::Size size) {
    require(mask.size() == size && mask.type() == CV_8UC1);
    require(cv::countNonZero(mask == 0) + cv::countNonZero(mask == 255) == size.area());
}

void check_no_nan(const GridGraph& grid) {
    for (int y = 0; y < grid.rows(); ++y) {
        for (int x = 0; x < grid.cols(); ++x) {
            require(!std::isnan(grid.terminal_cap(y, x)));
            for (int d = 0; d < GridGraph::kDirections; ++d) {
                const int ny = y + GridGraph::kDy[d], nx = x + GridGraph::kDx[d];
                if (ny < 0 || ny >= grid.rows() || nx < 0 || nx >= grid.cols()) continue;
                require(!std::isnan(grid.arc_residual(y, x, d)));
            }
        }
    }
}

// The energy graph of one cut, as the labelling builds it, checked before it is solved.
void check_graph_capacities(const cv::Mat& image, const cv::Mat& fg_seeds, const cv::Mat& bg_seeds,
                            const cv::Mat* fg_prior, const cv::Mat* bg_prior) {
    GMM fg_model, bg_model;
    fg_model.reset();
    bg_model.reset();
    add_seed_samples(image, fg_seeds, bg_seeds, fg_model, bg_model);
    fg_model.learn();
    bg_model.learn();
    LabellingGraph labelling;
    GridGraph& grid = labelling.neighbour_graph(image);
    add_terminal_links(grid, image, fg_seeds, bg_seeds, fg_model, bg_model, fg_prior, bg_prior,
                       0.001);
    check_no_nan(grid);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const int cols = 1 + data[0] % 12;
    const int rows = 1 + data[1] % 12;
    const std::size_t pixels = static_cast<std::size_t>(rows) * cols;
    data += 2;
    size -= 2;
    if (size < 3 * pixels) return 0;
    cv::Mat image(rows, cols, CV_8UC3);
    std::copy(data, data + 3 * pixels, image.data);
    data += 3 * pixels;
    size -= 3 * pixels;
    // Two bits per pixel choose the seeds; pixels past the input's end carry none.
    cv::Mat fg_seeds(rows, cols, CV_8UC1, cv::Scalar(0)),
        bg_seeds(rows, cols, CV_8UC1, cv::Scalar(0));
    for (std::size_t k = 0; k < pixels && k / 4 < size; ++k) {
        const int bits = (data[k / 4] >> (2 * (k % 4))) & 3;
        fg_seeds.data[k] = (bits & 1) ? 255 : 0;
        bg_seeds.data[k] = (bits & 2) ? 255 : 0;
    }

    ScaleSpaceSegmenter segmenter;
    const cv::Mat coarse = segmenter.segment_coarse_to_fine(image, fg_seeds, bg_seeds, 0.001);
    const cv::Mat single = segment_single_scale(image, fg_seeds, bg_seeds, 0.001);
    check_mask(coarse, image.size());
    check_mask(single, image.size());

    check_graph_capacities(image, fg_seeds, bg_seeds, nullptr, nullptr);
    cv::Mat fg_prior(rows, cols, CV_64FC1), bg_prior(rows, cols, CV_64FC1);
    compute_distance_prior(single, fg_prior, bg_prior);
    check_graph_capacities(image, fg_seeds, bg_seeds, &fg_prior, &bg_prior);
    return 0;
}
