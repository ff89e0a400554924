// The fitting pass's exp and log: within 2 units in the last place of the library's over the
// ranges the fit meets, the same bits four and eight at a time as one at a time, and the edges.
#include "common/vector_math.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace strokecut {
namespace {

// Reads both doubles as signed integers. Neighbouring doubles of the same sign have patterns one
// apart, so the difference counts representable steps: 1.0 and the next double above it are 1
// apart, equal infinities 0, and the largest finite value and infinity 1. This holds only when
// both arguments have the same sign and neither is NaN.
std::int64_t ulp_distance(double a, double b) {
    std::int64_t x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x > y ? x - y : y - x;
}

// The target attribute enables AVX2 for this one function, so the rest of the file still runs on
// processors without it. Callers check cpu_has_avx2() first. The loads and stores are unaligned,
// so any position in a vector will do, but four doubles must be there.
__attribute__((target("avx2"))) void exp_four_at_a_time(const double* in, double* out) {
    _mm256_storeu_pd(out, vector_exp(_mm256_loadu_pd(in)));
}

__attribute__((target("avx2"))) void log_four_at_a_time(const double* in, double* out) {
    _mm256_storeu_pd(out, vector_log(_mm256_loadu_pd(in)));
}

// Needs eight readable and eight writable doubles, and a caller that has checked cpu_has_avx512().
STROKECUT_WIDE_TARGET void exp_eight_at_a_time(const double* in, double* out) {
    _mm512_storeu_pd(out, wide_exp(_mm512_loadu_pd(in)));
}

STROKECUT_WIDE_TARGET void log_eight_at_a_time(const double* in, double* out) {
    _mm512_storeu_pd(out, wide_log(_mm512_loadu_pd(in)));
}

// Both modes walk the input in the same groups of four, so their results can be compared as whole
// arrays. Up to three trailing elements would stay 0 in either mode; callers pass a multiple of
// four.
std::vector<double> exp_of_all(const std::vector<double>& x, bool vector) {
    std::vector<double> y(x.size());
    for (std::size_t i = 0; i + 4 <= x.size(); i += 4) {
        if (vector) {
            exp_four_at_a_time(&x[i], &y[i]);
        } else {
            for (int j = 0; j < 4; ++j) y[i + j] = scalar_vector_exp(x[i + j]);
        }
    }
    return y;
}

// Accuracy is measured on the scalar form alone. The vector form is then held to the same bits, so
// it inherits the bound without a second comparison with std::exp.
TEST(VectorExp, WithinTwoUlpOfExpAndTheSameBitsFourAtATime) {
    std::mt19937_64 random(11);
    std::vector<double> x;
    // The ranges cross the points where the result changes kind: infinity above about 709.78,
    // subnormal below about -708.4, zero below about -745.13. Each adds 200000 values, a multiple
    // of four, so no group of four straddles two ranges.
    for (auto [low, high] : {std::pair{-750.0, 712.0},
                             {-1.0, 1.0},
                             {-746.0, -700.0},
                             {-60.0, 0.0},
                             // far below the range (0) mixed with results near the smallest normal
                             {-3000.0, -700.0},
                             {-1e300, 0.0},
                             {-707.0, 707.0}}) {
        std::uniform_real_distribution<double> in(low, high);
        for (int i = 0; i < 200000; ++i) x.push_back(in(random));
    }
    const std::vector<double> scalar = exp_of_all(x, false);
    std::int64_t worst = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double exact = std::exp(x[i]);
        const std::int64_t distance = ulp_distance(exact, scalar[i]);
        // Subnormal results have fewer bits; they are rounded once, to within 1 of the last.
        ASSERT_LE(distance, exact < std::numeric_limits<double>::min() ? 1 : 2) << x[i];
        worst = std::max(worst, distance);
    }
    EXPECT_GT(worst, 0);  // not merely the library's exp
    // Skipping here rather than at the top keeps the scalar checks above running on every
    // processor.
    if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
    const std::vector<double> vector = exp_of_all(x, true);
    EXPECT_EQ(std::memcmp(scalar.data(), vector.data(), x.size() * sizeof(double)), 0);
}

TEST(VectorExp, EdgesOfTheRange) {
    const double inf = std::numeric_limits<double>::infinity();
    // The finite edges sit just inside or outside a limit: 709.78 is still finite and 710 is not,
    // -708.5 gives a subnormal, -745.13 rounds to the smallest subnormal and -746 to zero.
    const struct {
        double x;
        double expected;
    } cases[] = {{0.0, 1.0},
                 {-0.0, 1.0},
                 {1.0, std::exp(1.0)},
                 {710.0, inf},
                 {inf, inf},
                 {-inf, 0.0},
                 {-746.0, 0.0},
                 {-745.13, std::exp(-745.13)},
                 {709.78, std::exp(709.78)},
                 {-708.5, std::exp(-708.5)}};
    for (const auto& c : cases) {
        double in[4] = {c.x, c.x, c.x, c.x}, out[4];
        EXPECT_LE(ulp_distance(scalar_vector_exp(c.x), c.expected), 1) << c.x;
        if (!cpu_has_avx2()) continue;
        exp_four_at_a_time(in, out);
        EXPECT_EQ(out[0], scalar_vector_exp(c.x)) << c.x;
    }
    EXPECT_TRUE(std::isnan(scalar_vector_exp(std::nan(""))));
    if (cpu_has_avx2()) {
        // NaN, an ordinary value, underflow and overflow share one vector, so a special case in
        // one lane must not disturb its neighbours.
        double in[4] = {std::nan(""), 1.0, -inf, 800.0}, out[4];
        exp_four_at_a_time(in, out);
        EXPECT_TRUE(std::isnan(out[0]));
        EXPECT_EQ(out[1], scalar_vector_exp(1.0));
        EXPECT_EQ(out[2], 0.0);
        EXPECT_EQ(out[3], inf);
    }
}

TEST(VectorLog, WithinTwoUlpOfLogAndTheSameBitsFourAtATime) {
    std::mt19937_64 random(12);
    std::vector<double> x;
    // Taking exp of a uniform exponent spreads the inputs evenly over the magnitudes, where a
    // uniform draw would give almost only huge numbers. Values near 1 have logs near 0, where a
    // small absolute error is many units in the last place.
    std::uniform_real_distribution<double> exponent(-744.0, 709.0), near_one(0.999, 1.001),
        mantissa(0.5, 2.0), subnormal(0.0, 2.2e-308);
    // Each turn adds one value of each kind, so every group of four mixes them, and the total of
    // 800000 leaves no remainder for the vector loop.
    for (int i = 0; i < 200000; ++i) {
        x.push_back(std::exp(exponent(random)));
        x.push_back(near_one(random));
        x.push_back(mantissa(random));
        x.push_back(subnormal(random));
    }
    std::vector<double> scalar(x.size()), vector(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        scalar[i] = scalar_vector_log(x[i]);
        ASSERT_LE(ulp_distance(std::log(x[i]), scalar[i]), 2) << x[i];
    }
    if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
    for (std::size_t i = 0; i < x.size(); i += 4) log_four_at_a_time(&x[i], &vector[i]);
    EXPECT_EQ(std::memcmp(scalar.data(), vector.data(), x.size() * sizeof(double)), 0);
}

TEST(VectorLog, EdgesOfTheRange) {
    const double inf = std::numeric_limits<double>::infinity();
    const double in[8] = {0.0, 1.0, 2.0, inf, -1.0, std::nan(""), 4.9e-324, 1.7e308};
    double out[8];
    // Without AVX2, out stays uninitialised; the loop below reads it only behind the same check.
    if (cpu_has_avx2()) {
        log_four_at_a_time(in, out);
        log_four_at_a_time(in + 4, out + 4);
    }
    for (int i = 0; i < 8; ++i) {
        const double expected = std::log(in[i]);
        const double scalar = scalar_vector_log(in[i]);
        if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(scalar)) << in[i];
        } else {
            EXPECT_LE(ulp_distance(expected, scalar), 1) << in[i];
        }
        if (cpu_has_avx2()) {
            // Comparing bytes also works for NaN, which never equals itself, and requires the same
            // NaN pattern from both forms.
            EXPECT_EQ(std::memcmp(&out[i], &scalar, sizeof scalar), 0) << in[i];
        }
    }
}

// Eight lanes of mixed kinds (normal results, underflow, subnormal results, overflow, NaN,
// the edges) so that every group takes the fast path or the general one as it may.
TEST(WideExpAndLog, TheScalarBitsEightAtATime) {
    if (!cpu_has_avx512()) GTEST_SKIP() << "no AVX-512 on this processor";
    const double inf = std::numeric_limits<double>::infinity();
    std::mt19937_64 random(13);
    std::uniform_real_distribution<double> exponent(-760.0, 712.0), narrow(-60.0, 0.0),
        positive(0.0, 1e300), subnormal(0.0, 2.2e-308);
    const double edges[] = {0.0,    -0.0,   1.0,  710.0, inf,      -inf,    -746.0,      -745.13,
                            709.78, -708.5, -1.0, 2.0,   4.9e-324, 1.7e308, std::nan("")};
    std::vector<double> x;
    for (int i = 0; i < 400000; ++i) {
        switch (i % 6) {
            case 0:
                x.push_back(exponent(random));
                break;
            case 1:
                x.push_back(narrow(random));
                break;
            case 2:
                x.push_back(positive(random));
                break;
            case 3:
                x.push_back(subnormal(random));
                break;
            default:
                x.push_back(i % 97 == 4 ? edges[i % 15] : narrow(random));
                break;
        }
    }
    // Unshuffled, the cycle of six would put every kind into each group of eight. About half the
    // values are narrow, so after shuffling roughly one group in 256 is narrow throughout.
    std::shuffle(x.begin(), x.end(), random);
    std::vector<double> wide(x.size());
    for (std::size_t i = 0; i + 8 <= x.size(); i += 8) exp_eight_at_a_time(&x[i], &wide[i]);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double scalar = scalar_vector_exp(x[i]);
        ASSERT_EQ(std::memcmp(&wide[i], &scalar, sizeof scalar), 0) << "exp " << x[i];
    }
    // Positive normal numbers alone as well, so that whole groups take the log's fast path: the
    // mantissa on either side of sqrt(2), 1, powers of two and the ends of the normal range.
    const double normal_edges[] = {1.0,
                                   2.0,
                                   0.5,
                                   1.4142135623730951,
                                   1.4142135623730949,
                                   std::numeric_limits<double>::min(),
                                   std::numeric_limits<double>::max()};
    // Appended after the shuffle at offset 400000, a multiple of eight, so these values never
    // share a group with the zeros, negatives and NaN above. std::max lifts results that
    // underflow, such as exp(-750) = 0, to the smallest normal number. At i = 89 the edge is
    // normal_edges[5], that same smallest normal.
    for (int i = 0; i < 200000; ++i) {
        x.push_back(i % 89 == 0
                        ? normal_edges[i % 7]
                        : std::max(std::exp(exponent(random)), std::numeric_limits<double>::min()));
    }
    wide.resize(x.size());
    for (std::size_t i = 0; i + 8 <= x.size(); i += 8) log_eight_at_a_time(&x[i], &wide[i]);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double scalar = scalar_vector_log(x[i]);
        ASSERT_EQ(std::memcmp(&wide[i], &scalar, sizeof scalar), 0) << "log " << x[i];
    }
}

}  // namespace
}  // namespace strokecut
