/*
 * Simulates a user who corrects a segmentation click by click. The first two clicks depend on the
 * ground truth alone; later ones go to the deepest point of the deeper error, whatever its area.
 * The caller paints each click into the seed masks and segments again before asking for the next.
 */
#include "robot_user.h"

#include <opencv2/imgproc.hpp>

namespace strokecut::bench {

namespace {

// The point of `region` (non-zero) farthest from every pixel outside it, the photo's edge
// counting as outside, and that distance (0 for an empty region).
double farthest_point(const cv::Mat& region, cv::Point& at) {
    cv::Mat padded;
    // Without the zero border, a region covering the whole photo would have no zero pixel to
    // measure from.
    cv::copyMakeBorder(region != 0, padded, 1, 1, 1, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::Mat distance;
    cv::distanceTransform(padded, distance, cv::DIST_L2, cv::DIST_MASK_PRECISE);
    double most = 0.0;
    cv::minMaxLoc(distance, nullptr, &most, nullptr, &at);
    // Padded (1, 1) is photo (0, 0).
    at -= cv::Point(1, 1);
    return most;
}

}  // namespace

Click next_click(const cv::Mat& ground_truth, const cv::Mat& result, int clicks_so_far) {
    Click click{{-1, -1}, true};
    // `result` may still be empty here, so it is not read.
    if (clicks_so_far == 0 || clicks_so_far == 1) {
        click.foreground = clicks_so_far == 0;
        const cv::Mat region = ground_truth == (click.foreground ? 255 : 0);
        if (farthest_point(region, click.at) <= 0.0) click.at = {-1, -1};
        return click;
    }
    // Ground truth 128 matches neither test, so unscored pixels draw no click.
    const cv::Mat missed = (ground_truth == 255) & (result < 128);
    const cv::Mat spilled = (ground_truth == 0) & (result >= 128);
    cv::Point missed_at, spilled_at;
    const double missed_depth = farthest_point(missed, missed_at);
    const double spilled_depth = farthest_point(spilled, spilled_at);
    if (missed_depth <= 0.0 && spilled_depth <= 0.0) return click;
    // Equal depths go to the foreground.
    click.foreground = missed_depth >= spilled_depth;
    click.at = click.foreground ? missed_at : spilled_at;
    return click;
}

void paint_click(const Click& click, cv::Mat& fg_seeds, cv::Mat& bg_seeds) {
    cv::Mat& own = click.foreground ? fg_seeds : bg_seeds;
    cv::Mat& other = click.foreground ? bg_seeds : fg_seeds;
    cv::circle(own, click.at, kClickRadius, cv::Scalar(255), cv::FILLED);
    // The latest click wins where discs overlap, so no pixel in it seeds both sides.
    cv::circle(other, click.at, kClickRadius, cv::Scalar(0), cv::FILLED);
}

}  // namespace strokecut::bench
