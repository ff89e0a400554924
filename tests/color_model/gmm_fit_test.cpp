#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "color_model/gmm.h"
#include "color_model/random_draw.h"
#include "reference_fit.h"

namespace strokecut {
namespace {

using FitFunction = FitResult (*)(GMM&);

FitResult fit_by_learn(GMM& model) { return model.learn(); }

// The two fits, for tests that hold for both.
const struct {
    const char* name;
    FitFunction fit;
} kFits[] = {{"learn", fit_by_learn}, {"reference", testing::fit_reference}};

// Stopped by the tolerance (at least two iterations) or by the iteration limit, and the result
// says which.
void expect_finished(const FitResult& result) {
    if (result.converged) {
        EXPECT_GE(result.iterations, 2);
        EXPECT_LE(result.last_change, FitConvergence::kFitTolerance);
    } else {
        EXPECT_EQ(result.iterations, FitConvergence::kFitMaxIterations + 1);
        EXPECT_GT(result.last_change, FitConvergence::kFitTolerance);
    }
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
                EXPECT_NEAR(model.covariances[k][a][b], model.covariances[k][b][a], 1e-12 * scale);
            }
        }
    }
    auto expect_sound_density = [&](const ColourSample& colour) {
        for (int k = 0; k < model.component_count; ++k) {
            const double density = model.component_density(colour, k);
            ASSERT_TRUE(std::isfinite(density) && density >= 0.0)
                << density << " at " << colour[0] << "," << colour[1] << "," << colour[2];
        }
    };
    for (const ColourSample& s : model.samples) expect_sound_density(s);
    for (double b = 0; b <= 255; b += 51)
        for (double g = 0; g <= 255; g += 51)
            for (double r = 0; r <= 255; r += 51) expect_sound_density(ColourSample{b, g, r});
}

class GmmFit : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_random_generator();
        model.reset();
    }
    GMM model;
};

TEST_F(GmmFit, EmptyStoreChangesNothing) {
    for (const auto& fit : kFits) {
        SCOPED_TRACE(fit.name);
        reset_random_generator();
        const FitResult result = fit.fit(model);
        EXPECT_EQ(result.iterations, 0);
        EXPECT_EQ(result.last_change, 0.0);
        EXPECT_FALSE(result.converged);
        EXPECT_TRUE(model.needs_init);
        EXPECT_TRUE(model.means.empty());
        AdditiveFeedbackRandom fresh;
        EXPECT_EQ(draw_random_number(), fresh.next());  // nothing drawn
    }
    testing::ReferenceFit reference(model);
    reference.fit();
    EXPECT_TRUE(reference.sample_densities.empty());
    EXPECT_TRUE(reference.responsibilities.empty());
}

TEST_F(GmmFit, RecoversTwoSeparatedClusters) {
    const std::vector<double> dark = {40, 60, 200};
    const std::vector<double> light = {200, 180, 30};
    add_cluster(model, dark, 400);
    add_cluster(model, light, 800);
    testing::ReferenceFit reference(model);
    const FitResult result = reference.fit();
    EXPECT_TRUE(result.converged);
    // Pins the arithmetic of the fit: any change of operation order shows up here.
    EXPECT_EQ(result.iterations, 142);
    EXPECT_NEAR(result.last_change, 9.92332e-08, 5e-14);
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
        for (double g : reference.responsibilities[k]) mean_responsibility_sum += g;
    }
    EXPECT_NEAR(mean_responsibility_sum / model.sample_count(), 1.0, 1e-12);
    expect_sound_model(model);
}

TEST_F(GmmFit, RefitAfterClearSamplesContinuesWithoutDrawing) {
    add_cluster(model, {40, 60, 200}, 300);
    add_cluster(model, {200, 180, 30}, 300);
    const std::vector<ColourSample> samples = model.samples;
    model.learn();
    const std::vector<std::vector<double>> fitted_means = model.means;

    // Same samples again: starting from the converged parameters the second iteration already
    // changes the likelihood by less than the threshold.
    model.clear_samples();
    EXPECT_FALSE(model.needs_init);
    EXPECT_EQ(model.means, fitted_means);
    for (const ColourSample& s : samples) model.add_sample(s);
    const FitResult refit = model.learn();
    EXPECT_EQ(refit.iterations, 2);
    EXPECT_LE(refit.last_change, 1e-7);
    EXPECT_TRUE(refit.converged);

    // The reference fit continues as well, and its work tables follow the store from fit to fit.
    testing::ReferenceFit reference(model);
    reference.fit();
    EXPECT_EQ(reference.sample_densities.size(), samples.size());
    model.clear_samples();
    for (int i = 0; i < 50; ++i) model.add_sample(samples[i * 12]);
    reference.fit();
    EXPECT_EQ(reference.sample_densities.size(), 50u);
    for (int k = 0; k < model.component_count; ++k) {
        EXPECT_EQ(reference.responsibilities[k].size(), 50u);
        EXPECT_EQ(reference.component_densities[k].size(), 50u);
    }

    // Only the first fit drew: five numbers in all.
    AdditiveFeedbackRandom fresh;
    for (int i = 0; i < 5; ++i) fresh.next();
    EXPECT_EQ(draw_random_number(), fresh.next());
}

TEST_F(GmmFit, ResetMakesTheNextFitDrawAnew) {
    add_cluster(model, {100, 100, 100}, 200);
    model.learn();
    model.reset();
    EXPECT_TRUE(model.needs_init);
    EXPECT_EQ(model.weights.size(), 5u);  // parameters stay until the next fit replaces them
    add_cluster(model, {100, 100, 100}, 200);
    model.learn();

    // Two fits of five draws each; the draws of the second continue the sequence.
    AdditiveFeedbackRandom fresh;
    for (int i = 0; i < 10; ++i) fresh.next();
    EXPECT_EQ(draw_random_number(), fresh.next());
}

TEST_F(GmmFit, ThreeSamplesForFiveComponents) {
    // Three samples for five components: component k starts at sample (draw k modulo 3), so
    // some components start equal, and equal components stay equal through the fit.
    const std::vector<ColourSample> colours = {{10, 20, 30}, {200, 10, 90}, {60, 240, 120}};
    for (const ColourSample& c : colours) model.add_sample(c);
    AdditiveFeedbackRandom preview;
    std::vector<std::size_t> drawn;
    for (int k = 0; k < 5; ++k) drawn.push_back(preview.next() % colours.size());

    expect_finished(model.learn());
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
    testing::ReferenceFit reference(model);
    reference.size_tables();
    reference.evaluate_samples();

    double weight_sum = 0.0;
    for (double w : model.weights) weight_sum += w;
    reference.update_weight(4);
    EXPECT_EQ(model.weights[4], 1e-5);
    reference.update_component(4, model.weights[4] / weight_sum);
    EXPECT_EQ(model.weights[4], 0.8 * 1e-5 + 0.2 * (1e-5 / weight_sum));
    EXPECT_EQ(model.means[4], std::vector<double>(3, 0.0));
    EXPECT_EQ(model.covariances[4], SquareMatrix(3, std::vector<double>(3, 0.0)));

    model.prepare_components();
    const double floor = GMM::kMinCovariancePivot;
    EXPECT_EQ(model.covariances[4], SquareMatrix({{floor, 0, 0}, {0, floor, 0}, {0, 0, floor}}));
    EXPECT_EQ(model.sqrt_determinants[4], std::sqrt(floor * floor * floor));
    EXPECT_TRUE(std::isfinite(model.component_density(std::vector<double>{0, 0, 0}, 4)));
}

TEST_F(GmmFit, DegenerateStoresGiveFiniteModels) {
    struct Case {
        const char* name;
        std::vector<ColourSample> samples;
    };
    std::vector<Case> cases = {
        {"1000 copies of one colour", std::vector<ColourSample>(1000, {37, 142, 201})},
        {"a single sample", {{90, 91, 92}}},
        {"pure black", std::vector<ColourSample>(300, {0, 0, 0})},
        {"pure white", std::vector<ColourSample>(300, {255, 255, 255})},
        {"clipped red over varying blue and green", {}},
        {"grey ramp, all channels equal", {}},
        {"flat region with a few odd pixels", std::vector<ColourSample>(500, {120, 130, 140})},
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
        for (const ColourSample& s : c.samples) degenerate.add_sample(s);
        expect_finished(degenerate.learn());
        expect_sound_model(degenerate);
        for (const ColourSample& s : c.samples) {
            const double likelihood = degenerate.total_density(s);
            ASSERT_TRUE(std::isfinite(likelihood) && likelihood > 0.0);
        }
    }
}

TEST_F(GmmFit, ResultTellsConvergenceFromTheIterationLimit) {
    // Two separated clusters settle within a few hundred iterations; a blue ramp on a line
    // (green and red constant, so every covariance is regularised) still changes by about
    // ten times the tolerance when the limit stops it.
    for (const auto& fit : kFits) {
        for (bool limited : {false, true}) {
            SCOPED_TRACE(std::string(fit.name) + (limited ? ", ramp" : ", clusters"));
            reset_random_generator();
            model.reset();
            if (limited) {
                for (int i = 0; i < 800; ++i) model.add_sample({double(i % 256), 0, 0});
            } else {
                add_cluster(model, {40, 60, 200}, 200);
                add_cluster(model, {200, 180, 30}, 400);
            }
            const FitResult result = fit.fit(model);
            expect_finished(result);
            EXPECT_EQ(result.converged, !limited);
            if (!limited) {
                EXPECT_LT(result.iterations, FitConvergence::kFitMaxIterations);
            }
        }
    }
}

TEST(FitConvergence, StopsAtTheToleranceTheLimitOrAChangeThatIsNotANumber) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<double> likelihoods;  // repeated until the rule stops
        int iterations;
        bool converged;
    };
    const Case cases[] = {
        {"settles at once", {-5.0, -5.0}, 2, true},
        {"change of exactly the tolerance", {0.0, FitConvergence::kFitTolerance}, 2, true},
        {"never settles", {-5.0, -4.0}, FitConvergence::kFitMaxIterations + 1, false},
        {"not a number", {-5.0, nan}, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FitConvergence convergence;
        std::size_t i = 0;
        while (convergence.next(c.likelihoods[i % c.likelihoods.size()])) {
            ++i;
            ASSERT_LE(i, 10000u);
        }
        EXPECT_EQ(convergence.result().iterations, c.iterations);
        EXPECT_EQ(convergence.result().converged, c.converged);
    }
}

TEST(RegulariseCovariance, LeavesWellConditionedMatricesAlone) {
    SquareMatrix covariance = {{120.5, 33.25, -7}, {33.25, 80, 12}, {-7, 12, 6}};
    const SquareMatrix before = covariance;
    EXPECT_FALSE(regularise_covariance(covariance, GMM::kMinCovariancePivot));
    EXPECT_EQ(covariance, before);
}

TEST(RegulariseCovariance, RaisesSmallPivotsToTheFloor) {
    const double floor = GMM::kMinCovariancePivot;
    const double nan = std::nan("");
    const SquareMatrix cases[] = {
        {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}},                    // one colour
        {{100, 100, 100}, {100, 100, 100}, {100, 100, 100}},  // grey line
        {{50, 10, 0}, {10, 30, 0}, {0, 0, 1e-9}},             // one clipped channel
        {{-5, 0, 0}, {0, 1, 0}, {0, 0, 1}},                   // indefinite
        {{1, nan, 0}, {nan, 1, 0}, {0, 0, 1}},                // not a number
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

}  // namespace
}  // namespace strokecut
