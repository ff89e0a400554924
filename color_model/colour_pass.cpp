#include "color_model/colour_pass.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "color_model/mixture_kernel.h"
#include "common/vector_math.h"  // also the intrinsics

#if defined(__x86_64__) || defined(__i386__)
#define STROKECUT_PASS_X86 1
#endif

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

// Colours per block of the vector kernel: the responsibilities and moment vectors of a block
// stay in the first-level cache between its two halves.
constexpr std::size_t kBlockColours = 64;

// Whether the vector kernel may add a zero responsibility's terms instead of skipping them:
// every term it adds to a sum is then 0 (of either sign), which leaves any sum unchanged that
// is not -0. That needs finite colour products and counts (see colour_terms_finite) and no
// sum that is -0 to begin with.
bool zero_terms_are_harmless(const PassInput& pass, std::size_t begin, std::size_t end,
                             const double* sums) {
    for (int j = 0; j < pass.component_count * kPassComponentStride; ++j) {
        if (sums[j] == 0.0 && std::signbit(sums[j])) return false;
    }
    return pass.terms_finite || colour_terms_finite(*pass.colours, begin, end);
}

// The second half of a block for components k .. k + N - 1 (responsibility[0 .. N-1] and
// sums from k's): adds responsibility * moment vector of every colour, colour by colour.
template <int N>
__attribute__((target("avx2"))) inline void add_block_terms(
    const double (*responsibility)[kBlockColours], const double (*first)[4],
    const double (*second)[4], const double (*third)[2], std::size_t block, double* sums) {
    __m256d low[N], middle[N];
    __m128d high[N];
    for (int n = 0; n < N; ++n) {
        double* s = sums + n * kPassComponentStride;
        low[n] = _mm256_loadu_pd(s);
        middle[n] = _mm256_loadu_pd(s + 4);
        high[n] = _mm_loadu_pd(s + 8);
    }
    for (std::size_t j = 0; j < block; ++j) {
        const __m256d f = _mm256_load_pd(first[j]);
        const __m256d m = _mm256_load_pd(second[j]);
        const __m128d h = _mm_load_pd(third[j]);
        for (int n = 0; n < N; ++n) {
            const __m256d gamma = _mm256_broadcast_sd(responsibility[n] + j);
            low[n] = _mm256_add_pd(low[n], _mm256_mul_pd(gamma, f));
            middle[n] = _mm256_add_pd(middle[n], _mm256_mul_pd(gamma, m));
            high[n] = _mm_add_pd(high[n], _mm_mul_pd(_mm256_castpd256_pd128(gamma), h));
        }
    }
    for (int n = 0; n < N; ++n) {
        double* s = sums + n * kPassComponentStride;
        _mm256_storeu_pd(s, low[n]);
        _mm256_storeu_pd(s + 4, middle[n]);
        _mm_storeu_pd(s + 8, high[n]);
    }
}

// Four colours at a time: lane j of a vector belongs to colour i + j, and every lane goes
// through the scalar kernel's operations (no fused multiply-add: this file is compiled without
// contraction and the target has no FMA), exp and log included (vector_exp and vector_log, the
// twins of the scalar kernel's scalar_vector_exp and scalar_vector_log).
//
// A block of colours runs in two halves. The first evaluates the densities, the mixture, the
// log-likelihood and each responsibility count * numerator / mixture, and keeps the
// responsibilities and each colour's moment vectors [1 x0 x1 x2] [x0x0 x0x1 x0x2 x1x1]
// [x1x2 x2x2]. The second adds them up one component at a time, its ten sums held in registers
// across the block, colour by colour: each sum still receives its terms in colour order. A
// responsibility that the scalar kernel skips is 0 here (see zero_terms_are_harmless).
__attribute__((target("avx2"))) void sum_chunk_avx2(const PassInput& pass, std::size_t begin,
                                                    std::size_t end, double* sums) {
    const ColourColumns& colours = *pass.colours;
    const int components = pass.component_count;
    alignas(32) double exponent[kPassMaxVectorComponents][4];
    alignas(32) double numerator[kPassMaxVectorComponents][4];
    alignas(32) double responsibility[kPassMaxVectorComponents][kBlockColours];
    alignas(32) double first[kBlockColours][4];
    alignas(32) double second[kBlockColours][4];
    alignas(32) double third[kBlockColours][2];
    alignas(32) double mixture[4];
    alignas(32) double logarithm[4];
    // The components' values, each in all four lanes, for the arithmetic to read directly.
    struct Constants {
        __m256d mean[3];
        __m256d inverse[3][3];
        __m256d density_scale;
        __m256d weight;
    };
    Constants constants[kPassMaxVectorComponents];
    for (int k = 0; k < components; ++k) {
        const MixtureComponent& p = pass.components[k];
        Constants& v = constants[k];
        for (int a = 0; a < 3; ++a) {
            v.mean[a] = _mm256_set1_pd(p.mean[a]);
            for (int b = 0; b < 3; ++b) v.inverse[a][b] = _mm256_set1_pd(p.inverse[a][b]);
        }
        v.density_scale = _mm256_set1_pd(p.density_scale);
        v.weight = _mm256_set1_pd(p.weight);
    }
    double log_likelihood = sums[components * kPassComponentStride];

    const __m256d zero = _mm256_setzero_pd();
    const __m256d infinity = _mm256_set1_pd(std::numeric_limits<double>::infinity());
    const __m256d sign_bit = _mm256_set1_pd(-0.0);

    std::size_t i = begin;
    while (i + 4 <= end) {
        const std::size_t block = std::min(kBlockColours, (end - i) & ~std::size_t{3});
        for (std::size_t g = 0; g < block; g += 4) {
            const std::size_t c = i + g;
            const __m256d x[3] = {_mm256_loadu_pd(colours.channel[0].data() + c),
                                  _mm256_loadu_pd(colours.channel[1].data() + c),
                                  _mm256_loadu_pd(colours.channel[2].data() + c)};
            // All exponents first, then all exponentials: each loop stays small enough to keep
            // its values in registers.
            for (int k = 0; k < components; ++k) {
                __m256d e;
                component_exponent(constants[k], x, e);
                _mm256_store_pd(exponent[k], e);
            }
            __m256d mix = zero;
            for (int k = 0; k < components; ++k) {
                __m256d dens = vector_exp(_mm256_load_pd(exponent[k]));
                scale_density(constants[k], dens);
                // weight * density is also the responsibility's numerator (density * weight).
                const __m256d weighted = _mm256_mul_pd(constants[k].weight, dens);
                _mm256_store_pd(numerator[k], weighted);
                mix = _mm256_add_pd(mix, weighted);
            }
            _mm256_store_pd(mixture, mix);
            _mm256_store_pd(logarithm, vector_log(mix));
            const __m256d count = _mm256_loadu_pd(colours.count.data() + c);
            const __m256d mix_zero = _mm256_cmp_pd(mix, zero, _CMP_EQ_OQ);
            const __m256d mix_finite =
                _mm256_cmp_pd(_mm256_andnot_pd(sign_bit, mix), infinity, _CMP_LT_OQ);
            // With every mixture finite and non-zero, a zero numerator gives a zero
            // responsibility by itself; otherwise the skipped lanes are set to 0.
            const bool plain = _mm256_movemask_pd(_mm256_andnot_pd(mix_zero, mix_finite)) == 0xF;
            const __m256d inverse_mix = _mm256_div_pd(_mm256_set1_pd(1.0), mix);
            // Lanes whose 1 / mixture would overflow (or is not a number) divide instead; rare.
            const __m256d invertible =
                _mm256_cmp_pd(mix, _mm256_set1_pd(kSmallestInvertible), _CMP_GE_OQ);
            const bool all_invertible = _mm256_movemask_pd(invertible) == 0xF;
            for (int k = 0; k < components; ++k) {
                const __m256d num = _mm256_load_pd(numerator[k]);
                __m256d ratio = _mm256_mul_pd(num, inverse_mix);
                if (!all_invertible) {
                    ratio = _mm256_blendv_pd(_mm256_div_pd(num, mix), ratio, invertible);
                }
                __m256d r = _mm256_mul_pd(count, ratio);
                if (!plain) {
                    const __m256d skip = _mm256_or_pd(
                        mix_zero, _mm256_and_pd(_mm256_cmp_pd(num, zero, _CMP_EQ_OQ), mix_finite));
                    r = _mm256_andnot_pd(skip, r);
                }
                _mm256_store_pd(responsibility[k] + g, r);
            }
            for (int j = 0; j < 4; ++j) {
                if (mixture[j] > 0.0) log_likelihood += colours.count[c + j] * logarithm[j];
                const double a = colours.channel[0][c + j];
                const double b = colours.channel[1][c + j];
                const double r = colours.channel[2][c + j];
                _mm256_store_pd(first[g + j], _mm256_set_pd(r, b, a, 1.0));
                _mm256_store_pd(second[g + j], _mm256_mul_pd(_mm256_set_pd(b, a, a, a),
                                                             _mm256_set_pd(b, r, b, a)));
                _mm_store_pd(third[g + j], _mm_mul_pd(_mm_set_pd(r, b), _mm_set_pd(r, r)));
            }
        }
        // Two components at a time: each sum's additions wait for the one before (latency),
        // so two independent sets keep the adders busy.
        int k = 0;
        for (; k + 2 <= components; k += 2) {
            add_block_terms<2>(responsibility + k, first, second, third, block,
                               sums + k * kPassComponentStride);
        }
        if (k < components) {
            add_block_terms<1>(responsibility + k, first, second, third, block,
                               sums + k * kPassComponentStride);
        }
        i += block;
    }
    sums[components * kPassComponentStride] = log_likelihood;
    double tail_densities[kPassMaxVectorComponents];
    for (; i < end; ++i) add_colour(pass, i, tail_densities, sums);
}

// A block's log-likelihood terms count * log(mixture), and which of them the scalar kernel adds
// (those of a positive mixture): the first sweep of add_block_terms_wide adds them to *sum in
// colour order, beside the moments, where its chain of additions costs no time of its own.
struct BlockLikelihood {
    const double* terms;
    std::uint64_t positive;  // bit j for colour j of the block
    double* sum;
};
static_assert(kBlockColours <= 64, "a block's colours fit in BlockLikelihood::positive");

// add_block_terms for the eight-wide kernel: a colour's moment vector is [1 x0 x1 x2 x0x0
// x0x1 x0x2 x1x1] in one 8-wide vector (`moments`) and [x1x2 x2x2] (`third`), so a component's
// ten sums take two additions per colour. Up to eight components go in one sweep of the block:
// with fewer at a time, each sum's chain of additions (one per colour) would leave the adders
// waiting.
template <int N>
STROKECUT_WIDE_TARGET inline void add_block_terms_wide(
    const double (*responsibility)[kBlockColours], const double (*moments)[8],
    const double (*third)[2], std::size_t block, double* sums, BlockLikelihood* likelihood) {
    double log_likelihood = likelihood ? *likelihood->sum : 0.0;
    __m512d low[N];
    __m128d high[N];
    for (int n = 0; n < N; ++n) {
        double* s = sums + n * kPassComponentStride;
        low[n] = _mm512_loadu_pd(s);
        high[n] = _mm_loadu_pd(s + 8);
    }
    for (std::size_t j = 0; j < block; ++j) {
        const __m512d m = _mm512_load_pd(moments[j]);
        const __m128d h = _mm_load_pd(third[j]);
        for (int n = 0; n < N; ++n) {
            const __m512d gamma = _mm512_set1_pd(responsibility[n][j]);
            low[n] = _mm512_add_pd(low[n], _mm512_mul_pd(gamma, m));
            high[n] = _mm_add_pd(high[n], _mm_mul_pd(_mm512_castpd512_pd128(gamma), h));
        }
        if (likelihood && (likelihood->positive >> j & 1)) log_likelihood += likelihood->terms[j];
    }
    for (int n = 0; n < N; ++n) {
        double* s = sums + n * kPassComponentStride;
        _mm512_storeu_pd(s, low[n]);
        _mm_storeu_pd(s + 8, high[n]);
    }
    if (likelihood) *likelihood->sum = log_likelihood;
}

// add_block_terms_wide<group>, for a group of 1 to 8 components.
template <int... N>
STROKECUT_WIDE_TARGET inline void add_block_terms_wide_for(
    int group, std::integer_sequence<int, N...>, const double (*responsibility)[kBlockColours],
    const double (*moments)[8], const double (*third)[2], std::size_t block, double* sums,
    BlockLikelihood* likelihood) {
    ((group == N + 1 &&
      (add_block_terms_wide<N + 1>(responsibility, moments, third, block, sums, likelihood),
       true)) ||
     ...);
}

// The moment vectors of eight colours (lane j of x is colour j) for add_block_terms_wide:
// moments[j] = [1 x0 x1 x2 x0x0 x0x1 x0x2 x1x1] and third[j] = [x1x2 x2x2], the products
// taken eight at a time and the rows turned into columns by an 8 x 8 transpose.
STROKECUT_WIDE_TARGET inline void store_moments(const __m512d x[3], double (*moments)[8],
                                                double (*third)[2]) {
    const __m512d rows[8] = {_mm512_set1_pd(1.0),
                             x[0],
                             x[1],
                             x[2],
                             _mm512_mul_pd(x[0], x[0]),
                             _mm512_mul_pd(x[0], x[1]),
                             _mm512_mul_pd(x[0], x[2]),
                             _mm512_mul_pd(x[1], x[1])};
    __m512d pairs[8];  // pairs[2p]: rows 2p, 2p+1 of colours 0, 2, 4, 6; pairs[2p+1]: 1, 3, 5, 7
    for (int p = 0; p < 4; ++p) {
        pairs[2 * p] = _mm512_unpacklo_pd(rows[2 * p], rows[2 * p + 1]);
        pairs[2 * p + 1] = _mm512_unpackhi_pd(rows[2 * p], rows[2 * p + 1]);
    }
    const __m512i even_colours = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
    const __m512i odd_colours = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
    // quads[h][q]: four rows (0-3 for h = 0, 4-7 for h = 1) of colours q and q + 4, q = 0..3.
    __m512d quads[2][4];
    for (int h = 0; h < 2; ++h) {
        const __m512d* t = pairs + 4 * h;
        quads[h][0] = _mm512_permutex2var_pd(t[0], even_colours, t[2]);
        quads[h][2] = _mm512_permutex2var_pd(t[0], odd_colours, t[2]);
        quads[h][1] = _mm512_permutex2var_pd(t[1], even_colours, t[3]);
        quads[h][3] = _mm512_permutex2var_pd(t[1], odd_colours, t[3]);
    }
    for (int q = 0; q < 4; ++q) {
        _mm512_store_pd(moments[q], _mm512_shuffle_f64x2(quads[0][q], quads[1][q], 0x44));
        _mm512_store_pd(moments[q + 4], _mm512_shuffle_f64x2(quads[0][q], quads[1][q], 0xEE));
    }
    const __m512d x12 = _mm512_mul_pd(x[1], x[2]);
    const __m512d x22 = _mm512_mul_pd(x[2], x[2]);
    _mm512_store_pd(third[0],
                    _mm512_permutex2var_pd(x12, _mm512_setr_epi64(0, 8, 1, 9, 2, 10, 3, 11), x22));
    _mm512_store_pd(
        third[4], _mm512_permutex2var_pd(x12, _mm512_setr_epi64(4, 12, 5, 13, 6, 14, 7, 15), x22));
}

// sum_chunk_avx2's two halves with AVX-512: in the first, eight colours side by side, lane j
// belonging to colour i + j and going through the same operations (wide_exp and wide_log are
// the twins of vector_exp and vector_log); in the second, each sum receives its terms in
// colour order as there (add_block_terms_wide). The logarithms of a block's mixtures come
// after all its densities, the eight of a block independent of each other (faster than one at
// the end of each group of eight colours).
STROKECUT_WIDE_TARGET void sum_chunk_avx512(const PassInput& pass, std::size_t begin,
                                            std::size_t end, double* sums) {
    const ColourColumns& colours = *pass.colours;
    const int components = pass.component_count;
    alignas(64) double exponent[kPassMaxVectorComponents][8];
    alignas(64) double numerator[kPassMaxVectorComponents][8];
    alignas(64) double responsibility[kPassMaxVectorComponents][kBlockColours];
    alignas(64) double moments[kBlockColours][8];
    alignas(64) double third[kBlockColours][2];
    alignas(64) double mixture[kBlockColours];
    struct Constants {
        __m512d mean[3];
        __m512d inverse[3][3];
        __m512d density_scale;
        __m512d weight;
    };
    Constants constants[kPassMaxVectorComponents];
    for (int k = 0; k < components; ++k) {
        const MixtureComponent& p = pass.components[k];
        Constants& v = constants[k];
        for (int a = 0; a < 3; ++a) {
            v.mean[a] = _mm512_set1_pd(p.mean[a]);
            for (int b = 0; b < 3; ++b) v.inverse[a][b] = _mm512_set1_pd(p.inverse[a][b]);
        }
        v.density_scale = _mm512_set1_pd(p.density_scale);
        v.weight = _mm512_set1_pd(p.weight);
    }
    double log_likelihood = sums[components * kPassComponentStride];

    const __m512d zero = _mm512_setzero_pd();
    const __m512d infinity = _mm512_set1_pd(std::numeric_limits<double>::infinity());

    std::size_t i = begin;
    while (i + 8 <= end) {
        const std::size_t block = std::min(kBlockColours, (end - i) & ~std::size_t{7});
        for (std::size_t g = 0; g < block; g += 8) {
            const std::size_t c = i + g;
            const __m512d x[3] = {_mm512_loadu_pd(colours.channel[0].data() + c),
                                  _mm512_loadu_pd(colours.channel[1].data() + c),
                                  _mm512_loadu_pd(colours.channel[2].data() + c)};
            for (int k = 0; k < components; ++k) {
                __m512d e;
                component_exponent(constants[k], x, e);
                _mm512_store_pd(exponent[k], e);
            }
            __m512d mix = zero;
            for (int k = 0; k < components; ++k) {
                __m512d dens = wide_exp(_mm512_load_pd(exponent[k]));
                scale_density(constants[k], dens);
                const __m512d weighted = _mm512_mul_pd(constants[k].weight, dens);
                _mm512_store_pd(numerator[k], weighted);
                mix = _mm512_add_pd(mix, weighted);
            }
            _mm512_store_pd(mixture + g, mix);
            const __m512d count = _mm512_loadu_pd(colours.count.data() + c);
            const __mmask8 mix_zero = _mm512_cmp_pd_mask(mix, zero, _CMP_EQ_OQ);
            const __mmask8 mix_finite =
                _mm512_cmp_pd_mask(_mm512_abs_pd(mix), infinity, _CMP_LT_OQ);
            const bool plain = static_cast<__mmask8>(~mix_zero & mix_finite) == 0xFF;
            const __m512d inverse_mix = _mm512_div_pd(_mm512_set1_pd(1.0), mix);
            const __mmask8 invertible =
                _mm512_cmp_pd_mask(mix, _mm512_set1_pd(kSmallestInvertible), _CMP_GE_OQ);
            const bool all_invertible = invertible == 0xFF;
            for (int k = 0; k < components; ++k) {
                const __m512d num = _mm512_load_pd(numerator[k]);
                __m512d ratio = _mm512_mul_pd(num, inverse_mix);
                if (!all_invertible) {
                    ratio = _mm512_mask_blend_pd(invertible, _mm512_div_pd(num, mix), ratio);
                }
                __m512d r = _mm512_mul_pd(count, ratio);
                if (!plain) {
                    const __mmask8 skip =
                        mix_zero | (_mm512_cmp_pd_mask(num, zero, _CMP_EQ_OQ) & mix_finite);
                    r = _mm512_maskz_mov_pd(static_cast<__mmask8>(~skip), r);
                }
                _mm512_store_pd(responsibility[k] + g, r);
            }
            store_moments(x, moments + g, third + g);
        }
        // The log-likelihood terms of the block; the first sweep adds them.
        alignas(64) double terms[kBlockColours];
        BlockLikelihood likelihood{terms, 0, &log_likelihood};
        for (std::size_t h = 0; h < block; h += 8) {
            const __m512d mix = _mm512_load_pd(mixture + h);
            _mm512_store_pd(terms + h, _mm512_mul_pd(_mm512_loadu_pd(colours.count.data() + i + h),
                                                     wide_log(mix)));
            const __mmask8 positive = _mm512_cmp_pd_mask(mix, _mm512_setzero_pd(), _CMP_GT_OQ);
            likelihood.positive |= std::uint64_t{positive} << h;
        }
        // Up to eight components in one sweep of the block.
        for (int k = 0; k < components;) {
            const int group = std::min(8, components - k);
            const double(*r)[kBlockColours] = responsibility + k;
            double* s = sums + k * kPassComponentStride;
            add_block_terms_wide_for(group, std::make_integer_sequence<int, 8>(), r, moments, third,
                                     block, s, k == 0 ? &likelihood : nullptr);
            k += group;
        }
        i += block;
    }
    sums[components * kPassComponentStride] = log_likelihood;
    double tail_densities[kPassMaxVectorComponents];
    for (; i < end; ++i) add_colour(pass, i, tail_densities, sums);
}

#endif

}  // namespace

// The sum of the squares and the counts is finite only if every square, so every product of
// two channels, and every count is.
bool colour_terms_finite(const ColourColumns& colours, std::size_t begin, std::size_t end) {
    double sum = 0.0;
    for (std::size_t i = begin; i < end; ++i) {
        const double a = colours.channel[0][i], b = colours.channel[1][i],
                     r = colours.channel[2][i];
        sum += a * a + b * b + r * r + colours.count[i];
    }
    return std::isfinite(sum);
}

bool vector_pass_kernel_available() {
#ifdef STROKECUT_PASS_X86
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
#else
    return false;
#endif
}

bool wide_pass_kernel_available() {
#ifdef STROKECUT_PASS_X86
    static const bool available = cpu_has_avx512();
    return available;
#else
    return false;
#endif
}

void sum_colour_chunk(const PassInput& pass, std::size_t begin, std::size_t end, double* sums,
                      PassKernel kernel) {
#ifdef STROKECUT_PASS_X86
    if (kernel != PassKernel::scalar && pass.component_count <= kPassMaxVectorComponents &&
        vector_pass_kernel_available() && zero_terms_are_harmless(pass, begin, end, sums)) {
        if (kernel != PassKernel::vector && wide_pass_kernel_available()) {
            sum_chunk_avx512(pass, begin, end, sums);
        } else {
            sum_chunk_avx2(pass, begin, end, sums);
        }
        return;
    }
#endif
    sum_chunk_scalar(pass, begin, end, sums);
}

}  // namespace strokecut
