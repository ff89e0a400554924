#include "segmentation/seed_samples.h"

#include <algorithm>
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
    // Bands of rows side by side: each band's samples go to the places a row-major pass would
    // give them, found from the counts of the bands before it.
    const int sampled_rows = (labels.rows + stride - 1) / stride;
    const int sampled_cols = (labels.cols + stride - 1) / stride;
    constexpr int kBandSamples = 1 << 14;
    const int band_rows = std::max(1, kBandSamples / std::max(1, sampled_cols));
    const int bands = (sampled_rows + band_rows - 1) / band_rows;
    std::vector<std::size_t> fg_start(static_cast<std::size_t>(bands) + 1, 0);
    std::vector<std::size_t> bg_start(fg_start.size(), 0);
    auto for_each_sample = [&](int band, auto visit) {
        const int end = std::min(sampled_rows, (band + 1) * band_rows);
        for (int sampled_row = band * band_rows; sampled_row < end; ++sampled_row) {
            const int row = sampled_row * stride;
            const uchar* pixels = image.ptr<uchar>(row);
            const uchar* label = labels.ptr<uchar>(row);
            for (int col = 0; col < labels.cols; col += stride)
                visit(label[col] >= 128, pixels, col);
        }
    };
    ThreadPool& pool = ThreadPool::shared();
    pool.run(static_cast<std::size_t>(bands), thread_count(), [&](std::size_t band) {
        std::size_t fg = 0;
        for_each_sample(static_cast<int>(band),
                        [&](bool in_fg, const uchar*, int) { fg += in_fg; });
        const int end = std::min(sampled_rows, (static_cast<int>(band) + 1) * band_rows);
        const int rows = end - static_cast<int>(band) * band_rows;
        fg_start[band + 1] = fg;
        bg_start[band + 1] = static_cast<std::size_t>(rows) * sampled_cols - fg;
    });
    fg_start[0] = fg_model.samples.size();
    bg_start[0] = bg_model.samples.size();
    for (int band = 0; band < bands; ++band) {
        fg_start[band + 1] += fg_start[band];
        bg_start[band + 1] += bg_start[band];
    }
    fg_model.samples.resize(fg_start[bands]);
    bg_model.samples.resize(bg_start[bands]);
    pool.run(static_cast<std::size_t>(bands), thread_count(), [&](std::size_t band) {
        ColourSample* fg = fg_model.samples.data() + fg_start[band];
        ColourSample* bg = bg_model.samples.data() + bg_start[band];
        for_each_sample(static_cast<int>(band), [&](bool in_fg, const uchar* pixels, int col) {
            *(in_fg ? fg++ : bg++) = sample_at(pixels, col);
        });
    });
}

}  // namespace strokecut
