// The cut of a band with the other pixels held: the minimum of the labelling energy over the
// labellings that keep the held pixels (against every labelling of a small band), the full cut
// when the band is the whole image or when the held pixels have the full cut's labels; and the
// band around a boundary.
#include "segmentation/band_labelling.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <span>
#include <vector>

#include "color_model/random_draw.h"
#include "common/checks.h"
#include "maxflow/grid_graph.h"
#include "segmentation/colour_likelihood.h"
#include "segmentation/graph_labelling.h"
#include "segmentation/seed_samples.h"
#include "test_scenes.h"

namespace strokecut {
namespace {

// Both mixtures are learned from one scene and passed together to the band cut and to its
// reference (the exhaustive search or the full cut), so a difference in labels comes from the
// cutting and not from the colour models.
struct Models {
    GMM fg, bg;
};

// The band cut of label_by_graph_cut's own energy (no priors): its terminal capacities and
// neighbour weights as the full cut gives them.
cv::Mat labelling_energy_band(const cv::Mat& image, const cv::Mat& fg_seeds,
                              const cv::Mat& bg_seeds, const GMM& fg_model, const GMM& bg_model,
                              double lambda, const cv::Mat& held, const cv::Mat& band,
                              SegmentationObserver& observer = SegmentationObserver::none()) {
    // The callbacks below read the image and the seed masks through raw row pointers at the band's
    // coordinates, with no bounds check of their own, so the sizes have to agree first.
    STROKECUT_CHECK(held.size() == image.size() && band.size() == image.size());
    // Built once per call and captured by reference in band_caps, so both objects must live until
    // label_band returns.
    const ColourLikelihood fg_likelihood_of(fg_model);
    const ColourLikelihood bg_likelihood_of(bg_model);
    BandEnergy energy;
    // Fills caps[i] for the pixel at columns[i] of row y. The columns may have gaps, so their
    // colours are first gathered into one contiguous array per channel, the form in which evaluate
    // takes them.
    energy.band_caps = [&](int y, std::span<const int> columns, TerminalCaps* caps) {
        // Each calling thread gets its own buffers, which keep their storage from row to row. They
        // also keep the last row's contents, hence the clear and resize before each use.
        thread_local std::vector<double> channel[3], fg_likelihood, bg_likelihood;
        const uchar* colours = image.ptr<uchar>(y);
        for (auto& c : channel) c.clear();
        for (const int x : columns) {
            // The three channels are interleaved: column 2, channel 1 is byte 7 of the row.
            for (int c = 0; c < 3; ++c) channel[c].push_back(colours[3 * x + c]);
        }
        fg_likelihood.resize(columns.size());
        bg_likelihood.resize(columns.size());
        fg_likelihood_of.evaluate(channel[0].data(), channel[1].data(), channel[2].data(),
                                  columns.size(), fg_likelihood.data());
        bg_likelihood_of.evaluate(channel[0].data(), channel[1].data(), channel[2].data(),
                                  columns.size(), bg_likelihood.data());
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const int x = columns[i];
            caps[i] = pixel_terminal_caps(fg_likelihood[i], bg_likelihood[i],
                                          fg_seeds.ptr<uchar>(y)[x] != 0,
                                          bg_seeds.ptr<uchar>(y)[x] != 0, lambda);
        }
    };
    // The direction d indexes the grid graph's own offset tables, so the weight belongs to the
    // same neighbour the graph means by d. The pointer arithmetic does not test the border: d must
    // lead to a pixel inside the image.
    energy.link_weight = [&](int y, int x, int d) {
        return neighbour_weight(
            image.ptr<uchar>(y) + 3 * x,
            image.ptr<uchar>(y + GridGraph::kDy[d]) + 3 * (x + GridGraph::kDx[d]),
            GridGraph::kDy[d], GridGraph::kDx[d]);
    };
    return label_band(image.size(), energy, held, band, observer);
}

// The generator is reset first so that draws from it start from the same state whichever tests ran
// before. Both sample sets must be added before either model learns.
Models seed_models(const test_support::Scene& scene) {
    reset_random_generator();
    Models models;
    add_seed_samples(scene.image, scene.fg_seeds, scene.bg_seeds, models.fg, models.bg);
    models.fg.learn();
    models.bg.learn();
    return models;
}

// The reference is an exhaustive search: 11 free pixels give 2^11 = 2048 labellings, each scored
// by an energy summed directly from the capacities and weights, without a graph.
TEST(BandLabelling, FindsTheLeastEnergyOfEveryLabellingOfTheBand) {
    // 4 x 5 pixels of nearby colours (so that the links weigh about as much as the colours),
    // 11 of them free, one of each seed kind among them.
    std::mt19937 rng(3);
    test_support::Scene scene;
    scene.image = cv::Mat(4, 5, CV_8UC3);
    for (int k = 0; k < 20; ++k) {
        for (int c = 0; c < 3; ++c) {
            scene.image.data[3 * k + c] = static_cast<uchar>(100 + rng() % 24);
        }
    }
    scene.fg_seeds = cv::Mat(4, 5, CV_8UC1, cv::Scalar(0));
    scene.bg_seeds = scene.fg_seeds.clone();
    scene.fg_seeds.at<uchar>(1, 1) = 255;
    scene.bg_seeds.at<uchar>(2, 3) = 255;
    cv::Mat band(4, 5, CV_8UC1, cv::Scalar(0));
    cv::Mat held(4, 5, CV_8UC1, cv::Scalar(0));
    std::vector<int> free_pixels;
    for (int k = 0; k < 20; ++k) {
        // The even indices are ten pixels and 13 makes eleven. Index 6 is row 1, column 1, the
        // foreground seed, and 13 is row 2, column 3, the background seed, so the seeds'
        // capacities take part in the minimum.
        if (k % 2 == 0 || k == 6 || k == 13) {
            band.data[k] = 1;
            free_pixels.push_back(k);
        } else {
            held.data[k] = rng() % 2 == 0 ? 255 : 0;
        }
    }
    // The models overlap: the foreground's samples are the pixels of more red than blue.
    test_support::Scene samples;
    // This shares the scene's pixels instead of copying them. The seeds below cover all 20 pixels
    // and serve only to train the models; the cut uses the two seeds set above.
    samples.image = scene.image;
    samples.fg_seeds = cv::Mat(4, 5, CV_8UC1);
    samples.bg_seeds = cv::Mat(4, 5, CV_8UC1);
    for (int k = 0; k < 20; ++k) {
        const bool reddish = scene.image.data[3 * k + 2] > scene.image.data[3 * k];
        samples.fg_seeds.data[k] = reddish ? 255 : 0;
        samples.bg_seeds.data[k] = reddish ? 0 : 255;
    }
    const Models models = seed_models(samples);

    for (const double lambda : {0.02, 0.1, 0.5}) {
        SCOPED_TRACE("lambda " + std::to_string(lambda));
        const ColourLikelihood fg_likelihood(models.fg), bg_likelihood(models.bg);
        // Terms that depend on held pixels alone are left out. They are the same for every
        // labelling, so the minimum stays at the same labels.
        auto energy = [&](const cv::Mat& labels) {
            double total = 0.0;
            for (int k = 0; k < 20; ++k) {
                const int y = k / 5, x = k % 5;
                const uchar* p = scene.image.ptr<uchar>(y) + 3 * x;
                const double colour[3] = {double(p[0]), double(p[1]), double(p[2])};
                if (band.data[k] != 0) {
                    const TerminalCaps caps = pixel_terminal_caps(
                        fg_likelihood(colour), bg_likelihood(colour), scene.fg_seeds.data[k] != 0,
                        scene.bg_seeds.data[k] != 0, lambda);
                    // A foreground pixel is on the source side, so the cut goes through its link
                    // to the sink and it pays sink_cap; a background pixel pays source_cap.
                    total += labels.data[k] != 0 ? caps.sink_cap : caps.source_cap;
                }
                // Each link once, from its first pixel in row-major order.
                for (const auto& [dy, dx] : {std::pair{0, 1}, {1, -1}, {1, 0}, {1, 1}}) {
                    const int ny = y + dy, nx = x + dx;
                    // No test for ny < 0 is needed, as no offset goes up. The link from 6 to 10,
                    // for example, is met once, from 6 by the offset (1, -1).
                    if (ny >= 4 || nx < 0 || nx >= 5) continue;
                    const int n = ny * 5 + nx;
                    if (band.data[k] == 0 && band.data[n] == 0) continue;
                    if ((labels.data[k] != 0) == (labels.data[n] != 0)) continue;
                    total += neighbour_weight(p, scene.image.ptr<uchar>(ny) + 3 * nx, dy, dx);
                }
            }
            return total;
        };
        double least = std::numeric_limits<double>::infinity();
        cv::Mat best;
        // Bit i of choice labels free_pixels[i]: choice 5 sets bits 0 and 2, which makes pixels 0
        // and 4 foreground.
        for (unsigned choice = 0; choice < (1u << free_pixels.size()); ++choice) {
            cv::Mat labels = held.clone();
            for (std::size_t i = 0; i < free_pixels.size(); ++i) {
                labels.data[free_pixels[i]] = (choice >> i & 1) != 0 ? 255 : 0;
            }
            const double e = energy(labels);
            if (e < least) {
                least = e;
                // The assignment shares the buffer, but every round clones held afresh, so later
                // rounds do not write into best.
                best = labels;
            }
        }
        const cv::Mat cut = labelling_energy_band(scene.image, scene.fg_seeds, scene.bg_seeds,
                                                  models.fg, models.bg, lambda, held, band);
        EXPECT_EQ(cv::countNonZero(cut != best), 0);
        // Both checks report even if the first fails: different labels with equal energy point to
        // a tie, different energies to a cut that is not minimal.
        EXPECT_NEAR(energy(cut), least, 1e-9 * (1.0 + least));
    }
}

TEST(BandLabelling, GivesTheFullCutForTheWholeImageOrAroundTheFullCutsBoundary) {
    const test_support::Scene scene = test_support::two_colour_object_on_texture();
    const Models models = seed_models(scene);
    for (const double lambda : {0.001, 0.01}) {
        SCOPED_TRACE("lambda " + std::to_string(lambda));
        const cv::Mat full = label_by_graph_cut(scene.image, scene.fg_seeds, scene.bg_seeds,
                                                models.fg, models.bg, nullptr, nullptr, lambda);
        const cv::Mat everything(scene.image.size(), CV_8UC1, cv::Scalar(1));
        // With every pixel free the held labels should not matter, so they are all background,
        // unlike a result that contains the object.
        const cv::Mat nothing_held(scene.image.size(), CV_8UC1, cv::Scalar(0));
        EXPECT_EQ(cv::countNonZero(labelling_energy_band(scene.image, scene.fg_seeds,
                                                         scene.bg_seeds, models.fg, models.bg,
                                                         lambda, nothing_held, everything) != full),
                  0);
        // Held at the full cut's own labels, a band around its boundary finds them again.
        const cv::Mat band = boundary_band(full, 3);
        // An empty band would return the held labels, here the full cut itself, and the next check
        // would pass without testing anything.
        ASSERT_GT(cv::countNonZero(band), 0);
        // The full cut is least among all labellings, so it is also least among those that agree
        // with it outside the band.
        EXPECT_EQ(cv::countNonZero(labelling_energy_band(scene.image, scene.fg_seeds,
                                                         scene.bg_seeds, models.fg, models.bg,
                                                         lambda, full, band) != full),
                  0);
    }
}

TEST(BandLabelling, EmptyBandGivesTheHeldLabels) {
    const test_support::Scene scene = test_support::two_colour_object_on_texture();
    const Models models = seed_models(scene);
    const cv::Mat held = scene.truth.clone();
    // The held labels go in as two greys, so a function that merely copied them would fail the
    // comparison with held.
    const cv::Mat cut =
        labelling_energy_band(scene.image, scene.fg_seeds, scene.bg_seeds, models.fg, models.bg,
                              0.005, held / 2 + 100, cv::Mat(held.size(), CV_8UC1, cv::Scalar(0)));
    EXPECT_EQ(cv::countNonZero(cut != held), 0);  // 100 below 128, 227 above: 0 and 255 out
}

TEST(BoundaryBand, MarksBothSidesOfEveryBoundaryWithinTheRadius) {
    cv::Mat labels(6, 10, CV_8UC1, cv::Scalar(0));
    // Foreground is 200 here, not 255, so the band has to come from where the labels change and
    // not from one exact value.
    labels.colRange(0, 5).setTo(200);  // foreground on the left half
    struct Case {
        int radius;
        int first_column, end_column;
    };
    // The boundary lies between columns 4 and 5, so radius r marks columns 5 - r to 4 + r. The end
    // column is exclusive: radius 2 gives 3 to 6, written 3, 7. Radius 6 would pass both sides and
    // is clipped to the full width.
    for (const Case& c : {Case{1, 4, 6}, Case{2, 3, 7}, Case{6, 0, 10}}) {
        SCOPED_TRACE("radius " + std::to_string(c.radius));
        cv::Mat expected(labels.size(), CV_8UC1, cv::Scalar(0));
        expected.colRange(c.first_column, c.end_column).setTo(255);
        EXPECT_EQ(cv::countNonZero(boundary_band(labels, c.radius) != expected), 0);
    }
    // Uniform labels have no boundary, and the image's edge does not count as one, so the band is
    // empty.
    EXPECT_EQ(cv::countNonZero(boundary_band(cv::Mat(6, 10, CV_8UC1, cv::Scalar(255)), 2)), 0);
}

}  // namespace
}  // namespace strokecut
