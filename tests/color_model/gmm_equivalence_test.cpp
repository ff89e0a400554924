// The distinct-colour fit against the sample-by-sample reference fit, and its independence of
// the thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "color_model/gmm.h"
#include "color_model/random_draw.h"
#include "common/thread_pool.h"
#include "reference_fit.h"

namespace strokecut {
namespace {

// Fits several deterministic sample sets with GMM::learn() and with the reference fit, then
// compares iteration counts, convergence, parameters and densities. Parameters and densities may
// differ by a tiny fraction of a chosen scale, while runs of learn() on different thread counts
// must agree bit for bit. A separate check compares component_density() with the plain formula
// where exp runs out of range. Each run goes through fit(), which restarts the process-wide random
// generator so that both sides of a comparison begin with the same draws.
struct Fixture {
    const char* name;
    std::vector<ColourSample> samples;
};

// Deterministic pseudo-random integers for the fixtures, independent of the fit's generator.
struct Lcg {
    std::uint64_t state;
    int next(int range) {
        // The unsigned product wraps modulo 2^64 by definition. Shifting by 33 drops the low bits,
        // which repeat with short periods, and leaves 31 bits, so the result lies in 0..range-1;
        // range must be positive.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<int>((state >> 33) % static_cast<std::uint64_t>(range));
    }
};

std::vector<Fixture> fixtures() {
    std::vector<Fixture> result;
    Fixture clusters{"two clusters, 1200 samples", {}};
    for (int i = 0; i < 1200; ++i) {
        const bool dark = i % 3 == 0;
        // The offsets cycle with periods 11, 9 and 7, so colours repeat from i = 693 on and the
        // store holds duplicates. For i = 1 the sample is (202, 180, 32).
        clusters.samples.push_back({(dark ? 40.0 : 200.0) + (i * 7) % 11 - 5,
                                    (dark ? 60.0 : 180.0) + (i * 13) % 9 - 4,
                                    (dark ? 200.0 : 30.0) + (i * 5) % 7 - 3});
    }
    result.push_back(clusters);

    // Many distinct colours (several chunks of the fitting pass) with repeats, photo-like.
    Fixture shaded{"shaded regions, 12000 samples", {}};
    Lcg lcg{11};
    for (int i = 0; i < 12000; ++i) {
        const int region = lcg.next(4);
        const double base[4][3] = {{30, 90, 160}, {200, 190, 180}, {90, 140, 60}, {10, 10, 10}};
        // Region 3 can give only 3 * 3 * 3 = 27 colours and so supplies the repeats; the others
        // have 64000 possible colours each.
        const int spread = region == 3 ? 3 : 40;
        shaded.samples.push_back({base[region][0] + lcg.next(spread),
                                  base[region][1] + lcg.next(spread),
                                  base[region][2] + lcg.next(spread)});
    }
    result.push_back(shaded);

    Fixture fractional{"colours off the 8-bit grid", {}};
    for (int i = 0; i < 900; ++i) {
        // Fractions, a negative value and values above 255 rule out any table indexed by 8-bit
        // channels. The i % 5 term belongs to even i only: i = 2 gives (21.25, 98.5, 302.125).
        fractional.samples.push_back(
            {0.5 * (i % 40) + 20.25, 100.0 - 0.75 * (i % 17), i % 2 ? -3.5 : 300.125 + i % 5});
    }
    result.push_back(fractional);

    // A single colour has no spread, so its covariances depend on the regularisation.
    result.push_back({"one colour, 1000 copies", std::vector<ColourSample>(1000, {37, 142, 201})});
    // With fewer samples than components, some components must start on the same sample.
    result.push_back({"three samples", {{10, 20, 30}, {200, 10, 90}, {60, 240, 120}}});
    return result;
}

struct FitOutcome {
    FitResult result;
    GMM model;
};

// Gives the member function the same signature as fit_reference, so fit() can take either.
FitResult fit_by_learn(GMM& model) { return model.learn(); }

// One fit of `samples` from the generator's start-up state.
FitOutcome fit(const std::vector<ColourSample>& samples, FitResult (*fit_function)(GMM&)) {
    // Without this the second fit of a pair would draw later numbers and could start from other
    // samples.
    reset_random_generator();
    FitOutcome outcome;
    outcome.model.reset();
    for (const ColourSample& s : samples) outcome.model.add_sample(s);
    outcome.result = fit_function(outcome.model);
    return outcome;
}

// |a - b| within `relative` of `scale`.
void expect_close(double a, double b, double scale, double relative, const std::string& what) {
    // A NaN on either side fails too, because the comparison is then false. A scale of 0 demands
    // exact equality.
    EXPECT_LE(std::abs(a - b), relative * scale) << what << ": " << a << " vs " << b;
}

class FitThreads : public ::testing::Test {
  protected:
    // The count is process-wide, so it goes back to the default even when an assertion has failed.
    void TearDown() override { set_thread_count(0); }
};

TEST(FitEquivalence, DistinctColourFitMatchesTheReference) {
    for (const Fixture& fixture : fixtures()) {
        SCOPED_TRACE(fixture.name);
        const FitOutcome reference = fit(fixture.samples, testing::fit_reference);
        const FitOutcome fast = fit(fixture.samples, fit_by_learn);
        // Both fits must stop at the same step; one extra iteration would leave parameters from
        // different stages to compare.
        EXPECT_EQ(fast.result.iterations, reference.result.iterations);
        EXPECT_EQ(fast.result.converged, reference.result.converged);
        const GMM& a = fast.model;
        const GMM& b = reference.model;
        for (int k = 0; k < b.component_count; ++k) {
            const std::string component = "component " + std::to_string(k);
            expect_close(a.weights[k], b.weights[k], std::abs(b.weights[k]), 1e-9,
                         component + " weight");
            // Entries are compared against the size of the sums they come from (a covariance is
            // the second moment less the squared mean), so that an entry that is nearly zero by
            // cancellation is not held to a relative bound that no summation order can meet.
            double mean_scale = 1.0, covariance_scale = 1.0;
            // Starting both scales at 1.0 keeps the bounds above zero when the means or variances
            // vanish.
            for (int i = 0; i < 3; ++i) {
                mean_scale = std::max(mean_scale, std::abs(b.means[k][i]));
                covariance_scale = std::max(covariance_scale, std::abs(b.covariances[k][i][i]));
            }
            // A mean of 200 gives a scale of at least 40000, so covariance entries may differ by
            // 4e-5.
            covariance_scale = std::max(covariance_scale, mean_scale * mean_scale);
            for (int i = 0; i < 3; ++i) {
                expect_close(a.means[k][i], b.means[k][i], mean_scale, 1e-9, component + " mean");
                for (int j = 0; j < 3; ++j) {
                    expect_close(a.covariances[k][i][j], b.covariances[k][i][j], covariance_scale,
                                 1e-9, component + " covariance");
                }
            }
            expect_close(a.sqrt_determinants[k], b.sqrt_determinants[k],
                         std::abs(b.sqrt_determinants[k]), 1e-9, component + " determinant");
        }
        // The density combines the errors of weights, means, inverses and determinants, hence the
        // wider bound.
        for (const ColourSample& s : {fixture.samples.front(), fixture.samples.back()}) {
            expect_close(a.total_density(s), b.total_density(s), b.total_density(s), 1e-8,
                         "density");
        }
    }
}

TEST_F(FitThreads, ResultsDoNotDependOnTheThreadCount) {
    for (const Fixture& fixture : fixtures()) {
        SCOPED_TRACE(fixture.name);
        set_thread_count(1);
        const FitOutcome one = fit(fixture.samples, fit_by_learn);
        for (int threads : {2, 3, 8}) {
            set_thread_count(threads);
            const FitOutcome many = fit(fixture.samples, fit_by_learn);
            EXPECT_EQ(many.result.iterations, one.result.iterations) << threads << " threads";
            // Exact equality of doubles holds only if partial sums are formed and added in an
            // order that does not depend on the number of threads.
            EXPECT_EQ(many.result.last_change, one.result.last_change) << threads << " threads";
            EXPECT_EQ(many.model.weights, one.model.weights) << threads << " threads";
            EXPECT_EQ(many.model.means, one.model.means) << threads << " threads";
            EXPECT_EQ(many.model.covariances, one.model.covariances) << threads << " threads";
        }
    }
}

TEST(FitEquivalence, FarColoursGetTheLibraryExponential) {
    // Around the exponent where exp underflows to zero the density must still be exactly the
    // plain formula's value.
    GMM model;
    // Zero means and unit covariances reduce the exponent to minus half the squared length of the
    // colour.
    model.means.assign(5, {0.0, 0.0, 0.0});
    model.covariances.assign(5, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    model.weights.assign(5, 0.2);
    model.prepare_components();
    // The step is 1/32, exact in binary, so the loop gathers no rounding error and reaches -730.
    // exp gives subnormal values down to about -745 and zero below that, so both sides of the edge
    // are covered.
    for (double exponent = -760.0; exponent <= -730.0; exponent += 0.03125) {
        // Inverts exponent = -distance^2 / 2; an exponent of -745 needs a distance of about 38.6.
        const double distance = std::sqrt(-2.0 * exponent);
        const ColourSample colour = {distance, 0.0, 0.0};
        // Recomputed from the colour because the square root rounds, so q / 2 need not equal
        // -exponent exactly.
        double q = 0.0;
        for (int a = 0; a < 3; ++a) q += colour[a] * colour[a];
        // The two divisions stay separate and in this order, since regrouping them could change
        // the last bit and the comparison is exact.
        const double plain = std::exp(-0.5 * q) / model.norm_const / model.sqrt_determinants[0];
        ASSERT_EQ(model.component_density(colour, 0), plain) << "exponent " << exponent;
    }
}

}  // namespace
}  // namespace strokecut
