#include "color_model/colour_pass.h"

#include <cmath>
#include <limits>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define STROKECUT_PASS_X86 1
#endif

#include "color_model/mixture_kernel.h"
#include "common/vector_math.h"

namespace strokecut {
namespace {

// Smallest mixture density whose reciprocal is finite (2^-1022: its reciprocal is 2^1022).
constexpr double kSmallestInvertible = 2.2250738585072014e-308;

// Adds colour i to the sums, one value at a time. `densities` holds component_count doubles.
inline void add_colour(const PassInput& pass, std::size_t i, double* densities, double* sums) {
    const ColourColumns& colours = *pass.colours;
    const double x[3] = {colours.channel[0][i], colours.channel[1][i], colours.channel[2][i]};
    const double count = colours.count[i];
    const int components = pass.component_count;
    double mixture_density = 0.0;
    for (int k = 0; k < components; ++k) {
        const MixtureComponent& p = pass.components[k];
        double density;
        component_exponent(p, x, density);
        density = scalar_vector_exp(density);
        scale_density(p, density);
        densities[k] = density;
        mixture_density = mixture_density + p.weight * densities[k];
    }
    if (mixture_density > 0.0) {
        sums[components * kPassComponentStride] += count * scalar_vector_log(mixture_density);
    }
    const double products[6] = {x[0] * x[0], x[0] * x[1], x[0] * x[2],
                                x[1] * x[1], x[1] * x[2], x[2] * x[2]};
    // A zero responsibility adds only zeros to sums that are never -0: skip it.
    const bool finite_mixture = std::isfinite(mixture_density);
    // One division per colour: numerator * (1 / mixture), except where 1 / mixture overflows.
    const double inverse_mixture = 1.0 / mixture_density;
    const bool invertible = mixture_density >= kSmallestInvertible;
    for (int k = 0; k < components; ++k) {
        const double numerator = densities[k] * pass.components[k].weight;
        if (mixture_density == 0.0 || (numerator == 0.0 && finite_mixture)) continue;
        const double g =
            count * (invertible ? numerator * inverse_mixture : numerator / mixture_density);
        double* s = sums + k * kPassComponentStride;
        s[0] += g;
        for (int a = 0; a < 3; ++a) s[1 + a] += g * x[a];
        for (int m = 0; m < 6; ++m) s[4 + m] += g * products[m];
    }
}

void sum_chunk_scalar(const PassInput& pass, std::size_t begin, std::size_t end, double* sums) {
    std::vector<double> densities(pass.component_count);
    for (std::size_t i = begin; i < end; ++i) add_colour(pass, i, densities.data(), sums);
}

#ifdef STROKECUT_PASS_X86

// Four colours at a time: lane j of a vector belongs to colour i + j, and every lane goes
// through the scalar kernel's operations (no fused multiply-add: this file is compiled without
// contraction and the target has no FMA), exp and log included (vector_exp and vector_log, the
// twins of the scalar kernel's scalar_vector_exp and scalar_vector_log). The sums
// of one component sit in three vectors [s0 s1 s2 s3] [s4 s5 s6 s7] [s8 s9 - -], updated colour
// by colour, so each sum still receives its terms in colour order.
__attribute__((target("avx2"))) void sum_chunk_avx2(const PassInput& pass, std::size_t begin,
                                                    std::size_t end, double* sums) {
    const ColourColumns& colours = *pass.colours;
    const int components = pass.component_count;
    alignas(32) double exponent[kPassMaxVectorComponents][4];
    alignas(32) double density[kPassMaxVectorComponents][4];
    alignas(32) double responsibility[kPassMaxVectorComponents][4];
    alignas(32) double mixture[4];
    alignas(32) double logarithm[4];
    int skipped[kPassMaxVectorComponents];
    __m256d accumulated[kPassMaxVectorComponents][3];
    for (int k = 0; k < components; ++k) {
        for (int v = 0; v < 3; ++v)
            accumulated[k][v] = _mm256_loadu_pd(sums + k * kPassComponentStride + 4 * v);
    }
    double log_likelihood = sums[components * kPassComponentStride];

    const __m256d zero = _mm256_setzero_pd();
    const __m256d infinity = _mm256_set1_pd(std::numeric_limits<double>::infinity());
    const __m256d sign_bit = _mm256_set1_pd(-0.0);

    std::size_t i = begin;
    for (; i + 4 <= end; i += 4) {
        const __m256d x[3] = {_mm256_loadu_pd(colours.channel[0].data() + i),
                              _mm256_loadu_pd(colours.channel[1].data() + i),
                              _mm256_loadu_pd(colours.channel[2].data() + i)};
        // All exponents first, then all exponentials: each loop stays small enough to keep its
        // values in registers.
        for (int k = 0; k < components; ++k) {
            __m256d e;
            component_exponent(pass.components[k], x, e);
            _mm256_store_pd(exponent[k], e);
        }
        for (int k = 0; k < components; ++k) {
            _mm256_store_pd(exponent[k], vector_exp(_mm256_load_pd(exponent[k])));
        }
        __m256d mix = zero;
        for (int k = 0; k < components; ++k) {
            const MixtureComponent& p = pass.components[k];
            __m256d dens = _mm256_load_pd(exponent[k]);
            scale_density(p, dens);
            _mm256_store_pd(density[k], dens);
            mix = _mm256_add_pd(mix, _mm256_mul_pd(_mm256_set1_pd(p.weight), dens));
        }
        _mm256_store_pd(mixture, mix);
        _mm256_store_pd(logarithm, vector_log(mix));
        const __m256d count = _mm256_loadu_pd(colours.count.data() + i);
        const __m256d mix_zero = _mm256_cmp_pd(mix, zero, _CMP_EQ_OQ);
        const __m256d mix_finite =
            _mm256_cmp_pd(_mm256_andnot_pd(sign_bit, mix), infinity, _CMP_LT_OQ);
        const __m256d inverse_mix = _mm256_div_pd(_mm256_set1_pd(1.0), mix);
        // Lanes whose 1 / mixture would overflow (or is not a number) divide instead; rare.
        const __m256d invertible =
            _mm256_cmp_pd(mix, _mm256_set1_pd(kSmallestInvertible), _CMP_GE_OQ);
        const bool all_invertible = _mm256_movemask_pd(invertible) == 0xF;
        for (int k = 0; k < components; ++k) {
            const __m256d numerator = _mm256_mul_pd(_mm256_load_pd(density[k]),
                                                    _mm256_set1_pd(pass.components[k].weight));
            __m256d ratio = _mm256_mul_pd(numerator, inverse_mix);
            if (!all_invertible) {
                ratio = _mm256_blendv_pd(_mm256_div_pd(numerator, mix), ratio, invertible);
            }
            _mm256_store_pd(responsibility[k], _mm256_mul_pd(count, ratio));
            const __m256d skip = _mm256_or_pd(
                mix_zero, _mm256_and_pd(_mm256_cmp_pd(numerator, zero, _CMP_EQ_OQ), mix_finite));
            skipped[k] = _mm256_movemask_pd(skip);
        }
        for (int j = 0; j < 4; ++j) {
            const std::size_t c = i + j;
            if (mixture[j] > 0.0) log_likelihood += colours.count[c] * logarithm[j];
            const double a = colours.channel[0][c];
            const double b = colours.channel[1][c];
            const double r = colours.channel[2][c];
            // [1 x0 x1 x2], [x0x0 x0x1 x0x2 x1x1], [x1x2 x2x2 0 0]
            const __m256d first = _mm256_set_pd(r, b, a, 1.0);
            const __m256d second =
                _mm256_mul_pd(_mm256_set_pd(b, a, a, a), _mm256_set_pd(b, r, b, a));
            const __m256d third =
                _mm256_mul_pd(_mm256_set_pd(0.0, 0.0, r, b), _mm256_set_pd(0.0, 0.0, r, r));
            for (int k = 0; k < components; ++k) {
                if ((skipped[k] >> j) & 1) continue;
                const __m256d g = _mm256_set1_pd(responsibility[k][j]);
                accumulated[k][0] = _mm256_add_pd(accumulated[k][0], _mm256_mul_pd(g, first));
                accumulated[k][1] = _mm256_add_pd(accumulated[k][1], _mm256_mul_pd(g, second));
                accumulated[k][2] = _mm256_add_pd(accumulated[k][2], _mm256_mul_pd(g, third));
            }
        }
    }
    for (int k = 0; k < components; ++k) {
        for (int v = 0; v < 3; ++v)
            _mm256_storeu_pd(sums + k * kPassComponentStride + 4 * v, accumulated[k][v]);
    }
    sums[components * kPassComponentStride] = log_likelihood;
    double tail_densities[kPassMaxVectorComponents];
    for (; i < end; ++i) add_colour(pass, i, tail_densities, sums);
}

#endif

}  // namespace

bool vector_pass_kernel_available() {
#ifdef STROKECUT_PASS_X86
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
#else
    return false;
#endif
}

void sum_colour_chunk(const PassInput& pass, std::size_t begin, std::size_t end, double* sums,
                      PassKernel kernel) {
#ifdef STROKECUT_PASS_X86
    if (kernel != PassKernel::scalar && pass.component_count <= kPassMaxVectorComponents &&
        vector_pass_kernel_available()) {
        sum_chunk_avx2(pass, begin, end, sums);
        return;
    }
#endif
    sum_chunk_scalar(pass, begin, end, sums);
}

}  // namespace strokecut
