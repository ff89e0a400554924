#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "color_model/gmm.h"
#include "color_model/random_draw.h"

namespace {

struct FitLine {
    std::string text;
    int count = -1;
    double change = NAN;
};

// Runs a fit (learn() unless told otherwise) and parses the one line it prints ("count:change").
FitLine learn_and_parse(GMM& model, void (GMM::*fit)() = &GMM::learn) {
    testing::internal::CaptureStdout();
    (model.*fit)();
    const std::string out = testing::internal::GetCapturedStdout();
    FitLine parsed;
    parsed.text = out;
    // Expected form: decimal count, ':', the change, one line end.
    const std::size_t colon = out.find(':');
    const bool well_formed = colon != std::string::npos && colon > 0 &&
                             out.find_first_not_of("0123456789") == colon &&
                             out.size() > colon + 2 && out.back() == '\n' &&
                             out.find('\n') == out.size() - 1;
    EXPECT_TRUE(well_formed) << "printed: '" << out << "'";
    if (well_formed) {
        parsed.count = std::stoi(out.substr(0, colon));
        parsed.change = std::stod(out.substr(colon + 1));
    }
    return parsed;
}

void expect_finished(const FitLine& line) {
    EXPECT_TRUE((line.count >= 2 && line.change <= 1e-7) || line.count == 1001)
        << line.count << ":" << line.change;
}

// Integer colours spread over a few levels around a centre, deterministic and not degenerate.
void add_cluster(GMM& model, std::vector<double> centre, int n) {
    for (int i = 0; i < n; ++i) {
        model.add_sample({centre[0] + (i * 7) % 11 - 5, centre[1] + (i * 13) % 9 - 4,
                          centre[2] + (i * 5) % 7 - 3});
    }
}

// Every parameter and prepared table finite, every covariance symmetric, every determinant root
// positive, and the densities of the samples and of a coarse colour grid finite and >= 0.
void expect_sound_model(const GMM& model) {
    ASSERT_EQ(model.weights.size(), 5u);
    for (int k = 0; k < model.component_count; ++k) {
        SCOPED_TRACE("component " + std::to_string(k));
        EXPECT_TRUE(std::isfinite(model.weights[k]));
        EXPECT_GT(model.weights[k], 0.0);
        EXPECT_TRUE(std::isfinite(model.sqrt_determinants[k]));
        EXPECT_GT(model.sqrt_determinants[k], 0.0);
        for (int a = 0; a < 3; ++a) {
            EXPECT_TRUE(std::isfinite(model.means[k][a]));
            for (int b = 0; b < 3; ++b) {
                EXPECT_TRUE(std::isfinite(model.covariances[k][a][b]));
                EXPECT_TRUE(std::isfinite(model.inverse_covariances[k][a][b]));
                // Symmetric up to the rounding of s[a] * g * s[b] against s[b] * g * s[a].
                const double scale = 1 + std::abs(model.covariances[k][a][a]) +
                                     std::abs(model.covariances[k][b][b]) +
                                     model.means[k][a] * model.means[k][a] +
                                     model.means[k][b] * model.means[k][b];
                EXPECT_NEAR(model.covariances[k][a][b], model.covariances[k][b][a],
                            1e-12 * scale);
            }
        }
    }
    auto expect_sound_density = [&](const ColorSample& colour) {
        for (int k = 0; k < model.component_count; ++k) {
            const double density = model.component_density(colour, k);
            ASSERT_TRUE(std::isfinite(density) && density >= 0.0)
                << density << " at " << colour[0] << "," << colour[1] << "," << colour[2];
        }
    };
    for (const ColorSample& s : model.samples) expect_sound_density(s);
    for (double b = 0; b <= 255; b += 51)
        for (double g = 0; g <= 255; g += 51)
            for (double r = 0; r <= 255; r += 51) expect_sound_density(ColorSample{b, g, r});
}

class GmmFit : public testing::Test {
protected:
    void SetUp() override {
        reset_random_generator();
        model.reset();
    }
    GMM model;
};

}  // namespace

TEST_F(GmmFit, EmptyStoreChangesNothingAndPrintsNothing) {
    testing::internal::CaptureStdout();
    model.learn();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(model.needs_init);
    EXPECT_TRUE(model.means.empty());
    EXPECT_TRUE(model.sample_densities.empty());
    AdditiveFeedbackRandom fresh;
    EXPECT_EQ(draw_random_number(), fresh.next());  // nothing drawn
}

TEST_F(GmmFit, RecoversTwoSeparatedClusters) {
    const std::vector<double> dark = {40, 60, 200};
    const std::vector<double> light = {200, 180, 30};
    add_cluster(model, dark, 400);
    add_cluster(model, light, 800);
    const FitLine line = learn_and_parse(model, &GMM::learn_reference);
    expect_finished(line);
    // Pins the arithmetic of the fit: any change of operation order shows up here.
    EXPECT_EQ(line.text, "142:9.92332e-08\n");
    EXPECT_FALSE(model.needs_init);

    // Components near each cluster carry its share of the samples and average to its centre.
    double weight_dark = 0, weight_light = 0, weight_sum = 0;
    std::vector<double> mean_dark(3, 0.0), mean_light(3, 0.0);
    for (int k = 0; k < model.component_count; ++k) {
        const double w = model.weights[k];
        weight_sum += w;
        const bool is_dark = std::abs(model.means[k][0] - dark[0]) < 20;
        (is_dark ? weight_dark : weight_light) += w;
        for (int a = 0; a < 3; ++a) (is_dark ? mean_dark : mean_light)[a] += w * model.means[k][a];
    }
    EXPECT_NEAR(weight_sum, 1.0, 1e-12);
    EXPECT_NEAR(weight_dark, 1.0 / 3, 1e-6);
    EXPECT_NEAR(weight_light, 2.0 / 3, 1e-6);
    for (int a = 0; a < 3; ++a) {
        EXPECT_NEAR(mean_dark[a] / weight_dark, dark[a], 0.5);
        EXPECT_NEAR(mean_light[a] / weight_light, light[a], 0.5);
    }

    // Every sample has a positive mixture density, so its responsibilities add up to one.
    double mean_responsibility_sum = 0.0;
    for (int k = 0; k < model.component_count; ++k) {
        for (double g : model.responsibilities[k]) mean_responsibility_sum += g;
    }
    EXPECT_NEAR(mean_responsibility_sum / model.sample_count(), 1.0, 1e-12);
    expect_sound_model(model);
}

TEST_F(GmmFit, RefitAfterClearSamplesContinuesWithoutDrawing) {
    add_cluster(model, {40, 60, 200}, 300);
    add_cluster(model, {200, 180, 30}, 300);
    const std::vector<ColorSample> samples = model.samples;
    learn_and_parse(model);
    const std::vector<std::vector<double>> fitted_means = model.means;

    // Same samples again: starting from the converged parameters the second iteration already
    // changes the likelihood by less than the threshold.
    model.clear_samples();
    EXPECT_FALSE(model.needs_init);
    EXPECT_EQ(model.means, fitted_means);
    for (const ColorSample& s : samples) model.add_sample(s);
    const FitLine refit = learn_and_parse(model);
    EXPECT_EQ(refit.count, 2);
    EXPECT_LE(refit.change, 1e-7);

    // A smaller store: the reference fit's work tables follow it.
    model.clear_samples();
    for (int i = 0; i < 50; ++i) model.add_sample(samples[i * 12]);
    learn_and_parse(model, &GMM::learn_reference);
    EXPECT_EQ(model.sample_densities.size(), 50u);
    for (int k = 0; k < model.component_count; ++k) {
        EXPECT_EQ(model.responsibilities[k].size(), 50u);
        EXPECT_EQ(model.component_densities[k].size(), 50u);
    }

    // Only the first fit drew: five numbers in all.
    AdditiveFeedbackRandom fresh;
    for (int i = 0; i < 5; ++i) fresh.next();
    EXPECT_EQ(draw_random_number(), fresh.next());
}

TEST_F(GmmFit, ResetMakesTheNextFitDrawAnew) {
    add_cluster(model, {100, 100, 100}, 200);
    learn_and_parse(model);
    model.reset();
    EXPECT_TRUE(model.needs_init);
    EXPECT_EQ(model.weights.size(), 5u);  // parameters stay until the next fit replaces them
    add_cluster(model, {100, 100, 100}, 200);
    learn_and_parse(model);

    // Two fits of five draws each; the draws of the second continue the sequence.
    AdditiveFeedbackRandom fresh;
    for (int i = 0; i < 10; ++i) fresh.next();
    EXPECT_EQ(draw_random_number(), fresh.next());
}

TEST_F(GmmFit, ThreeSamplesForFiveComponents) {
    // Three samples for five components: component k starts at sample (draw k modulo 3), so
    // some components start equal, and equal components stay equal through the fit.
    const std::vector<ColorSample> colours = {{10, 20, 30}, {200, 10, 90}, {60, 240, 120}};
    for (const ColorSample& c : colours) model.add_sample(c);
    AdditiveFeedbackRandom preview;
    std::vector<std::size_t> drawn;
    for (int k = 0; k < 5; ++k) drawn.push_back(preview.next() % colours.size());

    expect_finished(learn_and_parse(model));
    for (int j = 0; j < 5; ++j) {
        for (int k = j + 1; k < 5; ++k) {
            if (drawn[j] != drawn[k]) continue;
            EXPECT_EQ(model.weights[j], model.weights[k]);
            EXPECT_EQ(model.means[j], model.means[k]);
            EXPECT_EQ(model.covariances[j], model.covariances[k]);
        }
    }
    expect_sound_model(model);
}

TEST_F(GmmFit, ComponentWithoutResponsibilityStaysUsable) {
    // Component 4 sits far from every sample: its densities underflow, its responsibilities
    // are all zero, and it ends with weight 1e-5 (blended), the zero mean and a zero covariance
    // that the preparation regularises.
    add_cluster(model, {30, 30, 30}, 100);
    model.needs_init = false;
    model.means = {{30, 30, 30}, {28, 30, 30}, {32, 30, 30}, {30, 28, 30}, {250, 250, 250}};
    model.covariances.assign(5, {{4, 0, 0}, {0, 4, 0}, {0, 0, 4}});
    model.covariances[4] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    model.weights.assign(5, 0.2);
    const std::size_t n = model.sample_count();
    model.sample_densities.assign(n, 0.0);
    model.responsibilities.assign(5, std::vector<double>(n, 0.0));
    model.component_densities.assign(5, std::vector<double>(n, 0.0));
    model.evaluate_samples();

    double weight_sum = 0.0;
    for (double w : model.weights) weight_sum += w;
    model.update_weight(4);
    EXPECT_EQ(model.weights[4], 1e-5);
    model.update_component(4, model.weights[4] / weight_sum);
    EXPECT_EQ(model.weights[4], 0.8 * 1e-5 + 0.2 * (1e-5 / weight_sum));
    EXPECT_EQ(model.means[4], std::vector<double>(3, 0.0));
    EXPECT_EQ(model.covariances[4], SquareMatrix(3, std::vector<double>(3, 0.0)));

    model.prepare_components();
    const double floor = GMM::min_covariance_pivot;
    EXPECT_EQ(model.covariances[4], SquareMatrix({{floor, 0, 0}, {0, floor, 0}, {0, 0, floor}}));
    EXPECT_EQ(model.sqrt_determinants[4], std::sqrt(floor * floor * floor));
    EXPECT_TRUE(std::isfinite(model.component_density(std::vector<double>{0, 0, 0}, 4)));
}

TEST_F(GmmFit, DegenerateStoresGiveFiniteModels) {
    struct Case {
        const char* name;
        std::vector<ColorSample> samples;
    };
    std::vector<Case> cases = {
        {"1000 copies of one colour", std::vector<ColorSample>(1000, {37, 142, 201})},
        {"a single sample", {{90, 91, 92}}},
        {"pure black", std::vector<ColorSample>(300, {0, 0, 0})},
        {"pure white", std::vector<ColorSample>(300, {255, 255, 255})},
        {"clipped red over varying blue and green", {}},
        {"grey ramp, all channels equal", {}},
        {"flat region with a few odd pixels", std::vector<ColorSample>(500, {120, 130, 140})},
    };
    for (int i = 0; i < 400; ++i) {
        cases[4].samples.push_back({double(100 + i % 37), double(60 + (i * 7) % 23), 255});
        cases[5].samples.push_back({double(i % 256), double(i % 256), double(i % 256)});
    }
    cases[6].samples[100] = {121, 130, 140};
    cases[6].samples[300] = {120, 129, 141};

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_random_generator();
        GMM degenerate;
        degenerate.reset();
        for (const ColorSample& s : c.samples) degenerate.add_sample(s);
        expect_finished(learn_and_parse(degenerate));
        expect_sound_model(degenerate);
        for (const ColorSample& s : c.samples) {
            const double likelihood = degenerate.total_density(s);
            ASSERT_TRUE(std::isfinite(likelihood) && likelihood > 0.0);
        }
    }
}

TEST(RegulariseCovariance, LeavesWellConditionedMatricesAlone) {
    SquareMatrix covariance = {{120.5, 33.25, -7}, {33.25, 80, 12}, {-7, 12, 6}};
    const SquareMatrix before = covariance;
    EXPECT_FALSE(regularise_covariance(covariance, GMM::min_covariance_pivot));
    EXPECT_EQ(covariance, before);
}

TEST(RegulariseCovariance, RaisesSmallPivotsToTheFloor) {
    const double floor = GMM::min_covariance_pivot;
    const double nan = std::nan("");
    const SquareMatrix cases[] = {
        {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}},                  // one colour
        {{100, 100, 100}, {100, 100, 100}, {100, 100, 100}},  // grey line
        {{50, 10, 0}, {10, 30, 0}, {0, 0, 1e-9}},          // one clipped channel
        {{-5, 0, 0}, {0, 1, 0}, {0, 0, 1}},                 // indefinite
        {{1, nan, 0}, {nan, 1, 0}, {0, 0, 1}},              // not a number
    };
    for (SquareMatrix covariance : cases) {
        EXPECT_TRUE(regularise_covariance(covariance, floor));
        // Afterwards elimination finds every pivot at (or within rounding of) the floor or above.
        SquareMatrix a = covariance;
        for (int p = 0; p < 3; ++p) {
            EXPECT_GE(a[p][p], floor * (1 - 1e-9));
            for (int r = p + 1; r < 3; ++r) {
                const double f = a[r][p] / a[p][p];
                for (int c = 0; c < 3; ++c) a[r][c] -= a[p][c] * f;
            }
        }
        EXPECT_GT(determinant(covariance), 0.0);
        for (const std::vector<double>& row : invert_matrix(covariance))
            for (double v : row) EXPECT_TRUE(std::isfinite(v));
    }
}
