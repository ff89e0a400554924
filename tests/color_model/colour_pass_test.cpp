// The kernels of the fitting pass: the vector kernels must give the scalar kernel's bits, and
// the scalar kernel must follow GMM::component_density() (to the rounding of its exp).
#include "color_model/colour_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "color_model/gmm.h"

namespace strokecut {
namespace {

// Five components as a fit leaves them: broad and tight covariances, one barely regularised.
GMM sample_model() {
    GMM model;
    model.reset();
    model.means = {{40, 60, 200}, {200, 180, 30}, {128, 128, 128}, {10, 10, 10}, {90, 140, 60}};
    model.covariances = {{{120, 30, -10}, {30, 90, 5}, {-10, 5, 60}},
                         {{4, 1, 0}, {1, 3, 0.5}, {0, 0.5, 2}},
                         {{900, 400, 100}, {400, 800, 200}, {100, 200, 700}},
                         {{0.01, 0, 0}, {0, 0.01, 0}, {0, 0, 0.01}},
                         {{50, 49.9, 0}, {49.9, 50, 0}, {0, 0, 25}}};
    model.weights = {0.3, 0.1, 0.35, 0.05, 0.2};
    model.prepare_components();
    return model;
}

struct Lcg {
    std::uint64_t state;
    double next(double range) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>((state >> 11) % 1000003) / 1000003.0 * range;
    }
};

// Photo-like colours near and far from the components, with repeats, off-grid values and
// colours so far from every component that their mixture density is 0.
ColourColumns mixed_colours(std::size_t size, std::uint64_t seed) {
    ColourColumns colours;
    Lcg lcg{seed};
    for (std::size_t i = 0; i < size; ++i) {
        double x[3];
        switch (i % 5) {
            case 0:
                for (double& v : x) v = std::floor(lcg.next(256));
                break;
            case 1:
                for (double& v : x) v = 10 + std::floor(lcg.next(3));
                break;
            case 2:
                for (double& v : x) v = lcg.next(255);
                break;
            case 3:
                x[0] = 200 + lcg.next(4);
                x[1] = 180 + lcg.next(4);
                x[2] = 30 + lcg.next(4);
                break;
            default:
                for (double& v : x) v = 1e6 + lcg.next(1e5);
                break;
        }
        for (int a = 0; a < 3; ++a) colours.channel[a].push_back(x[a]);
        colours.count.push_back(1 + std::floor(lcg.next(40)));
    }
    return colours;
}

void append_colour(ColourColumns& colours, double b, double g, double r, double count) {
    colours.channel[0].push_back(b);
    colours.channel[1].push_back(g);
    colours.channel[2].push_back(r);
    colours.count.push_back(count);
}

std::vector<double> chunk_sums(const PassInput& pass, PassKernel kernel, double start = 0.0) {
    std::vector<double> sums(pass.component_count * kPassComponentStride + 1, start);
    sum_colour_chunk(pass, 0, pass.colours->size(), sums.data(), kernel);
    return sums;
}

// Same bits, except that any two NaNs count as equal (their sign may differ).
bool same_value(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Equal up to a relative 1e-12: the fitting exp may differ from the library's by 2 ulp.
bool close_value(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return a == b || std::abs(a - b) <= 1e-12 * std::max(std::abs(a), std::abs(b));
}

TEST(ColourPass, VectorKernelsGiveTheScalarBits) {
    if (!vector_pass_kernel_available()) GTEST_SKIP() << "no vector kernel on this processor";
    const GMM model = sample_model();
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();

    struct Case {
        std::string name;
        ColourColumns colours;
    };
    std::vector<Case> cases;
    // Sizes around the vector width exercise the scalar tail after the vector blocks, and
    // those around the block of 64 colours a short last block.
    for (std::size_t size : {1, 3, 4, 7, 8, 9, 15, 16, 63, 64, 65, 72, 2048, 2053}) {
        cases.push_back({std::to_string(size) + " mixed colours", mixed_colours(size, size)});
    }
    Case special{"non-finite and signed-zero colours", mixed_colours(9, 5)};
    append_colour(special.colours, inf, 3, 4, 2);
    append_colour(special.colours, nan, 3, 4, 1);
    append_colour(special.colours, -0.0, -0.0, -0.0, 3);
    append_colour(special.colours, 40, 60, 200, 0);
    append_colour(special.colours, -inf, inf, 0, 1);
    cases.push_back(special);
    // Finite colours whose products or count overflow: a skipped colour's terms would be NaN.
    Case overflowing{"overflowing products and counts", mixed_colours(6, 7)};
    append_colour(overflowing.colours, 1e200, 3, 4, 1);
    append_colour(overflowing.colours, 40, 60, 200, inf);
    cases.push_back(overflowing);
    // Around the exponent where exp underflows to 0 for the tight component 3.
    Case underflow{"near the exp underflow", {}};
    for (double exponent = -760.0; exponent <= -730.0; exponent += 0.25) {
        append_colour(underflow.colours, 10 + std::sqrt(-2.0 * exponent * 0.01), 10, 10, 1);
    }
    cases.push_back(underflow);

    // Sums that start at -0 keep it where the scalar kernel skips a colour.
    for (const Case& c : cases)
        for (const double start : {0.0, -0.0}) {
            SCOPED_TRACE(c.name + (std::signbit(start) ? ", sums from -0" : ""));
            const PassInput pass{&c.colours, model.components.data(), model.component_count};
            const std::vector<double> scalar = chunk_sums(pass, PassKernel::scalar, start);
            for (const PassKernel kernel : {PassKernel::vector, PassKernel::wide}) {
                if (kernel == PassKernel::wide && !wide_pass_kernel_available()) continue;
                SCOPED_TRACE(kernel == PassKernel::wide ? "eight wide" : "four wide");
                const std::vector<double> vector = chunk_sums(pass, kernel, start);
                for (int k = 0; k < model.component_count; ++k) {
                    for (int j = 0; j < 10; ++j) {
                        const std::size_t at = k * kPassComponentStride + j;
                        EXPECT_TRUE(same_value(vector[at], scalar[at]))
                            << "component " << k << " sum " << j << ": " << vector[at] << " vs "
                            << scalar[at];
                    }
                }
                EXPECT_TRUE(same_value(vector.back(), scalar.back())) << "log-likelihood";
            }
        }
}

// Every number of components the vector kernels take: the eight-wide kernel sums up to eight
// components in one sweep of a block and more in several.
TEST(ColourPass, VectorKernelsGiveTheScalarBitsForAnyComponentCount) {
    if (!vector_pass_kernel_available()) GTEST_SKIP() << "no vector kernel on this processor";
    const GMM model = sample_model();
    const ColourColumns colours = mixed_colours(203, 11);
    for (int count : {1, 2, 3, 4, 6, 7, 8, 9, 12, 16}) {
        SCOPED_TRACE(std::to_string(count) + " components");
        std::vector<MixtureComponent> components;
        for (int k = 0; k < count; ++k) {
            MixtureComponent c = model.components[k % model.component_count];
            c.mean[k % 3] += 7.0 * (k / model.component_count);
            c.weight = (k + 1.0) / (count * (count + 1) / 2.0);
            components.push_back(c);
        }
        const PassInput pass{&colours, components.data(), count};
        const std::vector<double> scalar = chunk_sums(pass, PassKernel::scalar);
        for (const PassKernel kernel : {PassKernel::vector, PassKernel::wide}) {
            if (kernel == PassKernel::wide && !wide_pass_kernel_available()) continue;
            SCOPED_TRACE(kernel == PassKernel::wide ? "eight wide" : "four wide");
            const std::vector<double> vector = chunk_sums(pass, kernel);
            for (std::size_t at = 0; at < scalar.size(); ++at) {
                if (at % kPassComponentStride >= 10 && at + 1 < scalar.size()) continue;
                EXPECT_TRUE(same_value(vector[at], scalar[at]))
                    << "sum " << at << ": " << vector[at] << " vs " << scalar[at];
            }
        }
    }
}

TEST(ColourPass, ScalarKernelFollowsTheComponentDensity) {
    const GMM model = sample_model();
    const ColourColumns colours = mixed_colours(40, 3);
    for (std::size_t i = 0; i < colours.size(); ++i) {
        const ColourSample x = {colours.channel[0][i], colours.channel[1][i],
                                colours.channel[2][i]};
        ColourColumns one;
        append_colour(one, x[0], x[1], x[2], colours.count[i]);
        const PassInput pass{&one, model.components.data(), model.component_count};
        const std::vector<double> sums = chunk_sums(pass, PassKernel::scalar);

        double mixture = 0.0;
        for (int k = 0; k < model.component_count; ++k) {
            mixture = mixture + model.weights[k] * model.component_density(x, k);
        }
        const double log_likelihood = mixture > 0.0 ? colours.count[i] * std::log(mixture) : 0.0;
        EXPECT_TRUE(close_value(sums.back(), log_likelihood)) << "colour " << i;
        for (int k = 0; k < model.component_count; ++k) {
            const double numerator = model.component_density(x, k) * model.weights[k];
            const double g = mixture == 0.0 ? 0.0 : colours.count[i] * (numerator / mixture);
            const double* s = sums.data() + k * kPassComponentStride;
            EXPECT_TRUE(close_value(s[0], 0.0 + g)) << "colour " << i << " component " << k;
            EXPECT_TRUE(close_value(s[kSecondMomentIndex[0][2]], 0.0 + g * (x[0] * x[2])))
                << "colour " << i << " component " << k;
        }
    }
}

}  // namespace
}  // namespace strokecut
