/*
 * Feeds pixel colours to the foreground and background models, chosen either by the user's seeds
 * or by the labels of a cut. Both functions only add samples; clearing old ones and fitting are
 * left to the caller.
 */
#include "segmentation/seed_samples.h"

namespace strokecut {
namespace {

// `k` counts pixels, not bytes: pixel 2 is read from bytes 6, 7 and 8.
ColourSample sample_at(const uchar* pixels, int k) {
    return {static_cast<double>(pixels[3 * k]), static_cast<double>(pixels[3 * k + 1]),
            static_cast<double>(pixels[3 * k + 2])};
}

}  // namespace

void add_seed_samples(const cv::Mat& image, const cv::Mat& fg_seeds, const cv::Mat& bg_seeds,
                      GMM& fg_model, GMM& bg_model) {
    const int count = image.rows * image.cols;
    // One index runs over all three buffers, so each must be continuous, without padding between
    // rows, and of equal size.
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
    // Rows are looked up one by one, so padding is allowed here. The stride must be at least 1; a
    // stride of 2 on 133x100 labels takes 67 * 50 = 3350 samples.
    for (int row = 0; row < labels.rows; row += stride) {
        const uchar* pixels = image.ptr<uchar>(row);
        const uchar* label = labels.ptr<uchar>(row);
        for (int col = 0; col < labels.cols; col += stride) {
            GMM& model = label[col] >= 128 ? fg_model : bg_model;
            model.add_sample(sample_at(pixels, col));
        }
    }
}

}  // namespace strokecut
