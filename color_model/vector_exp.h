// exp() for the colour model's density evaluations, four values at a time.
//
// vector_exp(x) and scalar_vector_exp(x) compute e^x by the same operations (range reduction
// by ln 2 in two parts, a degree-13 polynomial in Estrin's form, scaling by two powers of two), so they return
// the same bits for the same input; vector_exp needs AVX2 (check cpu_has_avx2() first).
// Results lie within 2 units in the last place of the correctly rounded e^x for results in the
// normal range; results in the subnormal range are rounded once, to within 1 of their last
// place; below -745.14 the result is 0, above 709.78 it is infinity, and NaN stays NaN.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define STROKECUT_VECTOR_EXP 1
#endif

namespace vector_exp_detail {

inline constexpr double kOverflow = 709.782712893384;
inline constexpr double kUnderflow = -745.1332191019412;
inline constexpr double kLog2e = 1.4426950408889634074;
// ln 2 in two parts: the first has few enough bits that n * kLn2High is exact for |n| < 2048.
inline constexpr double kLn2High = 6.93145751953125e-1;
inline constexpr double kLn2Low = 1.42860682030941723212e-6;
// Taylor coefficients 1/k! for k = 0 .. 13.
inline constexpr double kC[14] = {1.0,           1.0,          1.0 / 2.0,         1.0 / 6.0,
                                  1.0 / 24.0,    1.0 / 120.0,  1.0 / 720.0,       1.0 / 5040.0,
                                  1.0 / 40320.0, 1.0 / 362880.0, 1.0 / 3628800.0, 1.0 / 39916800.0,
                                  1.0 / 479001600.0, 1.0 / 6227020800.0};

inline double power_of_two(std::int64_t k) {
    const std::uint64_t bits = static_cast<std::uint64_t>(k + 1023) << 52;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace vector_exp_detail

inline double scalar_vector_exp(double x) {
    using namespace vector_exp_detail;
    if (std::isnan(x)) return x;
    if (x > kOverflow) return HUGE_VAL;
    if (x < kUnderflow) return 0.0;
    const double n = std::nearbyint(x * kLog2e);
    const double r = (x - n * kLn2High) - n * kLn2Low;
    // The polynomial in Estrin's form: pairs, then powers r^2, r^4, r^8 (shorter chains).
    const double r2 = r * r;
    const double r4 = r2 * r2;
    const double r8 = r4 * r4;
    const double low = (kC[0] + kC[1] * r) + (kC[2] + kC[3] * r) * r2 +
                       ((kC[4] + kC[5] * r) + (kC[6] + kC[7] * r) * r2) * r4;
    const double high = (kC[8] + kC[9] * r) + (kC[10] + kC[11] * r) * r2 +
                        (kC[12] + kC[13] * r) * r4;
    const double p = low + high * r8;
    const auto k = static_cast<std::int64_t>(n);
    const std::int64_t half = k >> 1;
    return p * power_of_two(half) * power_of_two(k - half);
}

#ifdef STROKECUT_VECTOR_EXP

namespace vector_exp_detail {

// kC[k] + kC[k + 1] * r
__attribute__((target("avx2"))) inline __m256d coefficient_pair(int k, __m256d r) {
    return _mm256_add_pd(_mm256_set1_pd(kC[k]), _mm256_mul_pd(_mm256_set1_pd(kC[k + 1]), r));
}

}  // namespace vector_exp_detail

inline bool cpu_has_avx2() { return __builtin_cpu_supports("avx2"); }

__attribute__((target("avx2"))) inline __m256d vector_exp(__m256d x) {
    using namespace vector_exp_detail;
    const __m256d clamped = _mm256_max_pd(_mm256_min_pd(x, _mm256_set1_pd(kOverflow)),
                                          _mm256_set1_pd(kUnderflow));
    const __m256d n = _mm256_round_pd(_mm256_mul_pd(clamped, _mm256_set1_pd(kLog2e)),
                                      _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m256d r = _mm256_sub_pd(_mm256_sub_pd(clamped, _mm256_mul_pd(n, _mm256_set1_pd(kLn2High))),
                                    _mm256_mul_pd(n, _mm256_set1_pd(kLn2Low)));
    const __m256d r2 = _mm256_mul_pd(r, r);
    const __m256d r4 = _mm256_mul_pd(r2, r2);
    const __m256d r8 = _mm256_mul_pd(r4, r4);
    const __m256d low = _mm256_add_pd(
        _mm256_add_pd(coefficient_pair(0, r), _mm256_mul_pd(coefficient_pair(2, r), r2)),
        _mm256_mul_pd(_mm256_add_pd(coefficient_pair(4, r), _mm256_mul_pd(coefficient_pair(6, r), r2)), r4));
    const __m256d high = _mm256_add_pd(_mm256_add_pd(coefficient_pair(8, r), _mm256_mul_pd(coefficient_pair(10, r), r2)),
                                       _mm256_mul_pd(coefficient_pair(12, r), r4));
    const __m256d p = _mm256_add_pd(low, _mm256_mul_pd(high, r8));
    // Integer n (|n| <= 1075) from its double: adding 1.5 * 2^52 leaves it in the low mantissa
    // bits. Shifting (n + 1023) by 52 places builds the power of two's bits.
    const __m256d magic = _mm256_set1_pd(6755399441055744.0);
    const __m256i k = _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(n, magic)),
                                       _mm256_castpd_si256(magic));
    // Arithmetic shift right by one of a small signed 64-bit value: AVX2 has no 64-bit
    // arithmetic shift, so shift the biased value and subtract the bias.
    const __m256i bias = _mm256_set1_epi64x(1 << 11);
    const __m256i half = _mm256_sub_epi64(_mm256_srli_epi64(_mm256_add_epi64(k, _mm256_add_epi64(bias, bias)), 1), bias);
    const __m256i exponent_bias = _mm256_set1_epi64x(1023);
    const __m256d first = _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_add_epi64(half, exponent_bias), 52));
    const __m256d second = _mm256_castsi256_pd(
        _mm256_slli_epi64(_mm256_add_epi64(_mm256_sub_epi64(k, half), exponent_bias), 52));
    __m256d result = _mm256_mul_pd(_mm256_mul_pd(p, first), second);
    // Outside the range: infinity above, 0 below; NaN passes through.
    result = _mm256_blendv_pd(result, _mm256_set1_pd(HUGE_VAL),
                              _mm256_cmp_pd(x, _mm256_set1_pd(kOverflow), _CMP_GT_OQ));
    result = _mm256_blendv_pd(result, _mm256_setzero_pd(),
                              _mm256_cmp_pd(x, _mm256_set1_pd(kUnderflow), _CMP_LT_OQ));
    return _mm256_blendv_pd(result, x, _mm256_cmp_pd(x, x, _CMP_UNORD_Q));
}

#endif
