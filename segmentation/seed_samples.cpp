#include "segmentation/seed_samples.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "common/thread_pool.h"

namespace strokecut {
namespace {

ColourSample sample_at(const uchar* pixels, int k) {
    return {static_cast<double>(pixels[3 * k]), static_cast<double>(pixels[3 * k + 1]),
            static_cast<double>(pixels[3 * k + 2])};
}

}  // namespace

void add_seed_samples(const cv::Mat& image, const cv::Mat& fg_seeds, const cv::Mat& bg_seeds,
                      GMM& fg_model, GMM& bg_model) {
    const int count = image.rows * image.cols;
    const uchar* pixels = image.ptr<uchar>();
    const uchar* fg_seed = fg_seeds.ptr<uchar>();
    const uchar* bg_seed = bg_seeds.ptr<uchar>();
    for (int k = 0; k < count; ++k) {
        if (fg_seed[k] < 128 && bg_seed[k] < 128) continue;
        const ColourSample sample = sample_at(pixels, k);
        if (fg_seed[k] >= 128) fg_model.add_sample(sample);
        if (bg_seed[k] >= 128) bg_model.add_sample(sample);
    }
}

void add_labelled_samples(const cv::Mat& image, const cv::Mat& labels, GMM& fg_model, GMM& bg_model,
                          int stride) {
    // Bands of sampled rows side by side: each band counts its object pixels, then writes its
    // samples to their places, so that both stores get the order of one row-major pass.
    const int rows = (labels.rows + stride - 1) / stride;
    const int cols = (labels.cols + stride - 1) / stride;
    if (rows <= 0 || cols <= 0) return;
    const int band_rows = std::max(1, (1 << 14) / cols);
    const std::size_t bands = static_cast<std::size_t>((rows - 1) / band_rows + 1);
    auto band_range = [&](std::size_t band) {
        const int first = static_cast<int>(band) * band_rows;
        return std::pair{first * stride, std::min(rows, first + band_rows) * stride};
    };
    std::vector<std::size_t> band_objects(bands + 1, 0);
    ThreadPool::shared().run(bands, thread_count(), [&](std::size_t band) {
        const auto [first, end] = band_range(band);
        std::size_t objects = 0;
        for (int row = first; row < std::min(end, labels.rows); row += stride) {
            const uchar* label = labels.ptr<uchar>(row);
            for (int col = 0; col < labels.cols; col += stride) objects += label[col] >= 128;
        }
        band_objects[band + 1] = objects;
    });
    for (std::size_t band = 0; band < bands; ++band) band_objects[band + 1] += band_objects[band];
    std::vector<ColourSample>& fg = fg_model.samples;
    std::vector<ColourSample>& bg = bg_model.samples;
    const std::size_t fg_start = fg.size();
    const std::size_t bg_start = bg.size();
    const std::size_t total = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    fg.resize(fg_start + band_objects[bands]);
    bg.resize(bg_start + total - band_objects[bands]);
    ThreadPool::shared().run(bands, thread_count(), [&](std::size_t band) {
        const auto [first, end] = band_range(band);
        std::size_t next_fg = fg_start + band_objects[band];
        std::size_t next_bg =
            bg_start +
            (band * static_cast<std::size_t>(band_rows) * static_cast<std::size_t>(cols)) -
            band_objects[band];
        for (int row = first; row < std::min(end, labels.rows); row += stride) {
            const uchar* pixels = image.ptr<uchar>(row);
            const uchar* label = labels.ptr<uchar>(row);
            for (int col = 0; col < labels.cols; col += stride) {
                const ColourSample sample = sample_at(pixels, col);
                if (label[col] >= 128) {
                    fg[next_fg++] = sample;
                } else {
                    bg[next_bg++] = sample;
                }
            }
        }
    });
}

}  // namespace strokecut
