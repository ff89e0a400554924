/*
 * Judges seeds and strokes before a cut is made. Seed masks are reduced to three counts, the
 * counts become a list of findings with finished messages, and a caller can pick the first error
 * out of that list. A separate tally tells how many stroke points miss the image. Nothing here
 * changes its input or keeps state between calls.
 */
#include "strokecut/seed_check.h"

#include <cstdint>

namespace strokecut {

namespace {

std::string pixels(int count) {
    return std::to_string(count) + (count == 1 ? " pixel" : " pixels");
}

// Expects a count from 1 to kFewSeedPixels - 1, which the tests in check_seeds ensure. `source` is
// treated as a plural: "the seeds" with a count of 1 starts "the seeds mark only 1 foreground
// pixel (fewer than 20)".
SeedFinding few(SeedProblem problem, const std::string& source, const std::string& name,
                int count) {
    return {SeedSeverity::warning, problem,
            source + " mark only " + std::to_string(count) + " " + name +
                (count == 1 ? " pixel" : " pixels") + " (fewer than " +
                std::to_string(kFewSeedPixels) + "); its colour model rests on very few " +
                "samples: paint longer " + name + " strokes"};
}

}  // namespace

SeedCounts count_seeds(const cv::Mat& fg_seeds, const cv::Mat& bg_seeds) {
    CV_Assert(fg_seeds.type() == CV_8UC1 && bg_seeds.type() == CV_8UC1 &&
              fg_seeds.size() == bg_seeds.size());
    SeedCounts counts;
    for (int y = 0; y < fg_seeds.rows; ++y) {
        const std::uint8_t* fg = fg_seeds.ptr<std::uint8_t>(y);
        const std::uint8_t* bg = bg_seeds.ptr<std::uint8_t>(y);
        for (int x = 0; x < fg_seeds.cols; ++x) {
            const bool is_fg = fg[x] != 0;
            const bool is_bg = bg[x] != 0;
            counts.foreground += is_fg;
            counts.background += is_bg;
            // A pixel set in both masks is counted in all three fields, so foreground + background
            // - both is the number of distinct seed pixels.
            counts.both += is_fg && is_bg;
        }
    }
    return counts;
}

std::vector<SeedFinding> check_seeds(const SeedCounts& counts, const std::string& source) {
    std::vector<SeedFinding> findings;
    const SeedSeverity error = SeedSeverity::error;
    if (counts.foreground == 0 && counts.background == 0) {
        findings.push_back({error, SeedProblem::no_seeds,
                            source + " hold no seed pixel; mark some foreground and some "
                                     "background"});
        // Returning here keeps the empty case to one finding; otherwise the test for a missing
        // background below would also report "only the foreground (0 pixels)".
        return findings;
    }
    if (counts.background == 0) {
        findings.push_back({error, SeedProblem::only_foreground,
                            source + " mark only the foreground (" + pixels(counts.foreground) +
                                "); paint background strokes too"});
    } else if (counts.foreground == 0) {
        findings.push_back({error, SeedProblem::only_background,
                            source + " mark only the background (" + pixels(counts.background) +
                                "); paint foreground strokes too"});
    }
    if (counts.both > 0) {
        findings.push_back({error, SeedProblem::both_classes,
                            source + " mark " + pixels(counts.both) +
                                " as both foreground and background; a pixel may seed one "
                                "class only"});
    }
    // These warnings can join an error from above: 5 foreground and 0 background pixels give
    // only_foreground, then few_foreground. Adding them last keeps the errors first.
    if (counts.foreground > 0 && counts.foreground < kFewSeedPixels) {
        findings.push_back(
            few(SeedProblem::few_foreground, source, "foreground", counts.foreground));
    }
    if (counts.background > 0 && counts.background < kFewSeedPixels) {
        findings.push_back(
            few(SeedProblem::few_background, source, "background", counts.background));
    }
    return findings;
}

const SeedFinding* first_error(const std::vector<SeedFinding>& findings) {
    for (const SeedFinding& finding : findings) {
        // The pointer refers into `findings`, so it is valid only while that vector lives
        // unchanged.
        if (finding.severity == SeedSeverity::error) return &finding;
    }
    return nullptr;
}

PointsOutside count_points_outside(const std::vector<Stroke>& strokes, cv::Size image_size) {
    PointsOutside outside;
    for (const Stroke& stroke : strokes) {
        // An empty stroke would otherwise satisfy 0 == 0 below and count as entirely outside.
        if (stroke.points.empty()) continue;
        std::int64_t stroke_outside = 0;
        for (const StrokePoint& point : stroke.points) {
            // The far edges are exclusive: at width 640, x = 639 is inside and x = 640 is outside.
            const bool inside = point.x >= 0 && point.x < image_size.width && point.y >= 0 &&
                                point.y < image_size.height;
            stroke_outside += !inside;
        }
        outside.points += stroke_outside;
        const auto points = static_cast<std::int64_t>(stroke.points.size());
        outside.total_points += points;
        if (stroke_outside == points) {
            ++outside.strokes_entirely;
        } else if (stroke_outside > 0) {
            ++outside.strokes_partly;
        }
    }
    return outside;
}

}  // namespace strokecut
