// exp() and log() four values at a time, for the colour model's fitting pass and likelihoods.
//
// vector_exp / scalar_vector_exp compute e^x, and vector_log / scalar_vector_log ln x, each
// pair by the same operations, so the four-wide form (AVX2: check cpu_has_avx2() first) and the
// scalar one return the same bits for the same input on any processor.
// - exp: range reduction by ln 2 in two parts, a degree-13 polynomial in Estrin's form, scaling
//   by two powers of two. Within 2 units in the last place (ulp) of e^x in the normal range;
//   subnormal results are rounded once, to within 1 ulp; below -745.14 the result is 0, above
//   709.78 infinity; NaN stays NaN.
//   vector_exp scales by the exponent field directly when every lane's result is normal or 0,
//   which gives the same bits (see there).
// - log: see scalar_vector_log. Within 2 ulp of ln x.
// wide_exp and wide_log are the same operations eight values at a time (AVX-512: check
// cpu_has_avx512() first), again with the same bits; where all eight are positive normal
// numbers, wide_log takes exponent and mantissa from vgetexp and vgetmant, which give the same
// values as the bit operations. AVX-512 has fused multiply-add, so a file
// that calls them must be compiled with -ffp-contract=off (as the fitting pass is).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
// GCC 12's AVX-512 intrinsics start some results from a self-initialised "undefined" value,
// which -Wuninitialized and -Wmaybe-uninitialized report wherever they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif
#define STROKECUT_VECTOR_MATH 1
#endif

namespace strokecut {

namespace detail {

inline constexpr double kOverflow = 709.782712893384;
inline constexpr double kUnderflow = -745.1332191019412;
inline constexpr double kLog2e = 1.4426950408889634074;
// ln 2 in two parts: the first has few enough bits that n * kLn2High is exact for |n| < 2048.
inline constexpr double kLn2High = 6.93145751953125e-1;
inline constexpr double kLn2Low = 1.42860682030941723212e-6;
// Taylor coefficients 1/k! for k = 0 .. 13.
inline constexpr double kC[14] = {1.0,
                                  1.0,
                                  1.0 / 2.0,
                                  1.0 / 6.0,
                                  1.0 / 24.0,
                                  1.0 / 120.0,
                                  1.0 / 720.0,
                                  1.0 / 5040.0,
                                  1.0 / 40320.0,
                                  1.0 / 362880.0,
                                  1.0 / 3628800.0,
                                  1.0 / 39916800.0,
                                  1.0 / 479001600.0,
                                  1.0 / 6227020800.0};

inline constexpr double kSmallestNormal = 2.2250738585072014e-308;
inline constexpr double kSqrt2 = 1.41421356237309504880;
// 2 / (2k + 3) for k = 0 .. 9: log(1 + f) = f - s * (f - R) with s = f / (2 + f), z = s^2 and
// R = z * (2/3 + 2/5 z + 2/7 z^2 + ...).
inline constexpr double kL[10] = {2.0 / 3.0,  2.0 / 5.0,  2.0 / 7.0,  2.0 / 9.0,  2.0 / 11.0,
                                  2.0 / 13.0, 2.0 / 15.0, 2.0 / 17.0, 2.0 / 19.0, 2.0 / 21.0};

inline double bits_to_double(std::uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline std::uint64_t double_to_bits(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// 2^k for -1022 <= k <= 1023.
inline double power_of_two(std::int64_t k) {
    return bits_to_double(static_cast<std::uint64_t>(k + 1023) << 52);
}

}  // namespace detail

inline double scalar_vector_exp(double x) {
    using namespace detail;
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
    const double high =
        (kC[8] + kC[9] * r) + (kC[10] + kC[11] * r) * r2 + (kC[12] + kC[13] * r) * r4;
    const double p = low + high * r8;
    const auto k = static_cast<std::int64_t>(n);
    const std::int64_t half = k >> 1;
    return p * power_of_two(half) * power_of_two(k - half);
}

// Natural logarithm by the same scheme, four at a time in vector_log: x = m * 2^e with m in
// [sqrt(1/2), sqrt(2)), an odd series in s = (m - 1) / (m + 1) of degree 21, and e * ln 2 added
// in two parts. Within 2 units in the last place; log(0) = -inf, log(inf) = inf, NaN and
// negative inputs give NaN.
inline double scalar_vector_log(double x) {
    using namespace detail;
    if (std::isnan(x) || x < 0.0) return std::nan("");
    if (x == 0.0) return -HUGE_VAL;
    if (std::isinf(x)) return x;
    double scale = 0.0;
    if (x < kSmallestNormal) {
        x *= 18014398509481984.0;  // 2^54
        scale = -54.0;
    }
    const std::uint64_t bits = double_to_bits(x);
    double e = static_cast<double>(static_cast<std::int64_t>(bits >> 52) - 1023) + scale;
    double m = bits_to_double((bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull);
    if (m > kSqrt2) {
        m = m * 0.5;
        e = e + 1.0;
    }
    const double f = m - 1.0;
    const double s = f / (2.0 + f);
    const double z = s * s;
    const double z2 = z * z;
    const double z4 = z2 * z2;
    const double z8 = z4 * z4;
    const double series = ((kL[0] + kL[1] * z) + (kL[2] + kL[3] * z) * z2) +
                          ((kL[4] + kL[5] * z) + (kL[6] + kL[7] * z) * z2) * z4 +
                          (kL[8] + kL[9] * z) * z8;
    const double r = z * series;
    const double log_m = f - s * (f - r);
    return e * kLn2High + (log_m + e * kLn2Low);
}

#ifdef STROKECUT_VECTOR_MATH

inline bool cpu_has_avx2() { return __builtin_cpu_supports("avx2"); }

namespace detail {

// kC[k] + kC[k + 1] * r
__attribute__((target("avx2"))) inline __m256d coefficient_pair(int k, __m256d r) {
    return _mm256_add_pd(_mm256_set1_pd(kC[k]), _mm256_mul_pd(_mm256_set1_pd(kC[k + 1]), r));
}

}  // namespace detail

namespace detail {

// kL[k] + kL[k + 1] * z
__attribute__((target("avx2"))) inline __m256d log_pair(int k, __m256d z) {
    return _mm256_add_pd(_mm256_set1_pd(kL[k]), _mm256_mul_pd(_mm256_set1_pd(kL[k + 1]), z));
}

}  // namespace detail

namespace detail {

// The reduced exponential: n = round(x / ln 2) and the polynomial p(r) ~ e^r of
// r = x - n * ln 2, so that e^x = p * 2^n.
__attribute__((target("avx2"))) inline __m256d reduced_exp(__m256d x, __m256d& n) {
    n = _mm256_round_pd(_mm256_mul_pd(x, _mm256_set1_pd(kLog2e)),
                        _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m256d r = _mm256_sub_pd(_mm256_sub_pd(x, _mm256_mul_pd(n, _mm256_set1_pd(kLn2High))),
                                    _mm256_mul_pd(n, _mm256_set1_pd(kLn2Low)));
    const __m256d r2 = _mm256_mul_pd(r, r);
    const __m256d r4 = _mm256_mul_pd(r2, r2);
    const __m256d r8 = _mm256_mul_pd(r4, r4);
    const __m256d low = _mm256_add_pd(
        _mm256_add_pd(coefficient_pair(0, r), _mm256_mul_pd(coefficient_pair(2, r), r2)),
        _mm256_mul_pd(
            _mm256_add_pd(coefficient_pair(4, r), _mm256_mul_pd(coefficient_pair(6, r), r2)), r4));
    const __m256d high = _mm256_add_pd(
        _mm256_add_pd(coefficient_pair(8, r), _mm256_mul_pd(coefficient_pair(10, r), r2)),
        _mm256_mul_pd(coefficient_pair(12, r), r4));
    return _mm256_add_pd(low, _mm256_mul_pd(high, r8));
}

// vector_exp for any lanes: clamped into the range, scaled by two powers of two, and the lanes
// outside the range set afterwards.
__attribute__((target("avx2"))) inline __m256d vector_exp_any(__m256d x) {
    using namespace detail;
    const __m256d clamped =
        _mm256_max_pd(_mm256_min_pd(x, _mm256_set1_pd(kOverflow)), _mm256_set1_pd(kUnderflow));
    __m256d n;
    const __m256d p = reduced_exp(clamped, n);
    // Integer n (|n| <= 1075) from its double: adding 1.5 * 2^52 leaves it in the low mantissa
    // bits. Shifting (n + 1023) by 52 places builds the power of two's bits.
    const __m256d magic = _mm256_set1_pd(6755399441055744.0);
    const __m256i k =
        _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(n, magic)), _mm256_castpd_si256(magic));
    // Arithmetic shift right by one of a small signed 64-bit value: AVX2 has no 64-bit
    // arithmetic shift, so shift the biased value and subtract the bias.
    const __m256i bias = _mm256_set1_epi64x(1 << 11);
    const __m256i half = _mm256_sub_epi64(
        _mm256_srli_epi64(_mm256_add_epi64(k, _mm256_add_epi64(bias, bias)), 1), bias);
    const __m256i exponent_bias = _mm256_set1_epi64x(1023);
    const __m256d first =
        _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_add_epi64(half, exponent_bias), 52));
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

}  // namespace detail

// Most exponents of a fit are either well inside the range, where every result is a normal
// number, or far below it, where the result is 0. When every lane is one or the other, the
// polynomial is scaled by adding n to its exponent field: p * 2^half * 2^(n - half) multiplies
// exactly by powers of two whenever the result is normal, so this is the same value. Other
// lanes (results near or below the smallest normal, overflow, NaN) take vector_exp_any.
__attribute__((target("avx2"))) inline __m256d vector_exp(__m256d x) {
    using namespace detail;
    // |x| <= 707: n = round(x / ln 2) lies in [-1020, 1020], p in [0.7, 1.42], so p * 2^n is
    // normal. x < kUnderflow: the result is 0.
    const __m256d underflow = _mm256_cmp_pd(x, _mm256_set1_pd(kUnderflow), _CMP_LT_OQ);
    const __m256d normal =
        _mm256_cmp_pd(_mm256_andnot_pd(_mm256_set1_pd(-0.0), x), _mm256_set1_pd(707.0), _CMP_LE_OQ);
    if (_mm256_movemask_pd(_mm256_or_pd(underflow, normal)) != 0xF) return vector_exp_any(x);
    __m256d n;
    const __m256d p = reduced_exp(x, n);
    // n + 1.5 * 2^52 holds n in its low mantissa bits; shifted by 52 places they are n's
    // contribution to the exponent field (modulo 2^64, so negative n subtracts).
    const __m256i shift = _mm256_slli_epi64(
        _mm256_castpd_si256(_mm256_add_pd(n, _mm256_set1_pd(6755399441055744.0))), 52);
    const __m256d result = _mm256_castsi256_pd(_mm256_add_epi64(_mm256_castpd_si256(p), shift));
    return _mm256_andnot_pd(underflow, result);
}

// vector_log: scalar_vector_log's operations, four lanes at a time.
__attribute__((target("avx2"))) inline __m256d vector_log(__m256d x) {
    using namespace detail;
    const __m256d subnormal = _mm256_cmp_pd(x, _mm256_set1_pd(kSmallestNormal), _CMP_LT_OQ);
    const __m256d scaled =
        _mm256_blendv_pd(x, _mm256_mul_pd(x, _mm256_set1_pd(18014398509481984.0)), subnormal);
    const __m256d scale = _mm256_and_pd(subnormal, _mm256_set1_pd(-54.0));
    const __m256i bits = _mm256_castpd_si256(scaled);
    // The biased exponent (11 bits; the sign is 0 for the inputs that matter) as a double, by
    // the same 1.5 * 2^52 trick as in vector_exp.
    const __m256d magic = _mm256_set1_pd(6755399441055744.0);
    const __m256i biased = _mm256_srli_epi64(bits, 52);
    const __m256d exponent = _mm256_sub_pd(
        _mm256_castsi256_pd(_mm256_add_epi64(_mm256_castpd_si256(magic), biased)), magic);
    __m256d e = _mm256_add_pd(_mm256_sub_pd(exponent, _mm256_set1_pd(1023.0)), scale);
    __m256d m = _mm256_castsi256_pd(
        _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi64x(0x000FFFFFFFFFFFFFll)),
                        _mm256_set1_epi64x(0x3FF0000000000000ll)));
    const __m256d large = _mm256_cmp_pd(m, _mm256_set1_pd(kSqrt2), _CMP_GT_OQ);
    m = _mm256_blendv_pd(m, _mm256_mul_pd(m, _mm256_set1_pd(0.5)), large);
    e = _mm256_blendv_pd(e, _mm256_add_pd(e, _mm256_set1_pd(1.0)), large);
    const __m256d f = _mm256_sub_pd(m, _mm256_set1_pd(1.0));
    const __m256d s = _mm256_div_pd(f, _mm256_add_pd(_mm256_set1_pd(2.0), f));
    const __m256d z = _mm256_mul_pd(s, s);
    const __m256d z2 = _mm256_mul_pd(z, z);
    const __m256d z4 = _mm256_mul_pd(z2, z2);
    const __m256d z8 = _mm256_mul_pd(z4, z4);
    const __m256d series = _mm256_add_pd(
        _mm256_add_pd(
            _mm256_add_pd(log_pair(0, z), _mm256_mul_pd(log_pair(2, z), z2)),
            _mm256_mul_pd(_mm256_add_pd(log_pair(4, z), _mm256_mul_pd(log_pair(6, z), z2)), z4)),
        _mm256_mul_pd(log_pair(8, z), z8));
    const __m256d r = _mm256_mul_pd(z, series);
    const __m256d log_m = _mm256_sub_pd(f, _mm256_mul_pd(s, _mm256_sub_pd(f, r)));
    __m256d result = _mm256_add_pd(_mm256_mul_pd(e, _mm256_set1_pd(kLn2High)),
                                   _mm256_add_pd(log_m, _mm256_mul_pd(e, _mm256_set1_pd(kLn2Low))));
    // 0 gives -inf, infinity itself, NaN and negative inputs NaN.
    const __m256d zero = _mm256_setzero_pd();
    result =
        _mm256_blendv_pd(result, _mm256_set1_pd(-HUGE_VAL), _mm256_cmp_pd(x, zero, _CMP_EQ_OQ));
    result = _mm256_blendv_pd(result, x, _mm256_cmp_pd(x, _mm256_set1_pd(HUGE_VAL), _CMP_EQ_OQ));
    return _mm256_blendv_pd(result, _mm256_set1_pd(std::nan("")),
                            _mm256_cmp_pd(x, zero, _CMP_NGE_UQ));
}

// The AVX-512 instruction sets the eight-wide forms use (F for the arithmetic, DQ for the
// bitwise operations on doubles).
#define STROKECUT_WIDE_TARGET __attribute__((target("avx512f,avx512dq")))

inline bool cpu_has_avx512() {
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
}

namespace detail {

STROKECUT_WIDE_TARGET inline __m512d wide_coefficient_pair(int k, __m512d r) {
    return _mm512_add_pd(_mm512_set1_pd(kC[k]), _mm512_mul_pd(_mm512_set1_pd(kC[k + 1]), r));
}

STROKECUT_WIDE_TARGET inline __m512d wide_log_pair(int k, __m512d z) {
    return _mm512_add_pd(_mm512_set1_pd(kL[k]), _mm512_mul_pd(_mm512_set1_pd(kL[k + 1]), z));
}

// reduced_exp, eight lanes at a time.
STROKECUT_WIDE_TARGET inline __m512d wide_reduced_exp(__m512d x, __m512d& n) {
    n = _mm512_roundscale_pd(_mm512_mul_pd(x, _mm512_set1_pd(kLog2e)),
                             _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m512d r = _mm512_sub_pd(_mm512_sub_pd(x, _mm512_mul_pd(n, _mm512_set1_pd(kLn2High))),
                                    _mm512_mul_pd(n, _mm512_set1_pd(kLn2Low)));
    const __m512d r2 = _mm512_mul_pd(r, r);
    const __m512d r4 = _mm512_mul_pd(r2, r2);
    const __m512d r8 = _mm512_mul_pd(r4, r4);
    const __m512d low = _mm512_add_pd(
        _mm512_add_pd(wide_coefficient_pair(0, r), _mm512_mul_pd(wide_coefficient_pair(2, r), r2)),
        _mm512_mul_pd(_mm512_add_pd(wide_coefficient_pair(4, r),
                                    _mm512_mul_pd(wide_coefficient_pair(6, r), r2)),
                      r4));
    const __m512d high = _mm512_add_pd(
        _mm512_add_pd(wide_coefficient_pair(8, r), _mm512_mul_pd(wide_coefficient_pair(10, r), r2)),
        _mm512_mul_pd(wide_coefficient_pair(12, r), r4));
    return _mm512_add_pd(low, _mm512_mul_pd(high, r8));
}

// vector_exp_any, eight lanes at a time.
STROKECUT_WIDE_TARGET inline __m512d wide_exp_any(__m512d x) {
    const __m512d clamped =
        _mm512_max_pd(_mm512_min_pd(x, _mm512_set1_pd(kOverflow)), _mm512_set1_pd(kUnderflow));
    __m512d n;
    const __m512d p = wide_reduced_exp(clamped, n);
    const __m512d magic = _mm512_set1_pd(6755399441055744.0);
    const __m512i k =
        _mm512_sub_epi64(_mm512_castpd_si512(_mm512_add_pd(n, magic)), _mm512_castpd_si512(magic));
    const __m512i half = _mm512_srai_epi64(k, 1);
    const __m512i exponent_bias = _mm512_set1_epi64(1023);
    const __m512d first =
        _mm512_castsi512_pd(_mm512_slli_epi64(_mm512_add_epi64(half, exponent_bias), 52));
    const __m512d second = _mm512_castsi512_pd(
        _mm512_slli_epi64(_mm512_add_epi64(_mm512_sub_epi64(k, half), exponent_bias), 52));
    __m512d result = _mm512_mul_pd(_mm512_mul_pd(p, first), second);
    result = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(x, _mm512_set1_pd(kOverflow), _CMP_GT_OQ),
                                  result, _mm512_set1_pd(HUGE_VAL));
    result = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(x, _mm512_set1_pd(kUnderflow), _CMP_LT_OQ),
                                  result, _mm512_setzero_pd());
    return _mm512_mask_blend_pd(_mm512_cmp_pd_mask(x, x, _CMP_UNORD_Q), result, x);
}

}  // namespace detail

// vector_exp, eight lanes at a time (the same fast path where every lane is normal or 0).
STROKECUT_WIDE_TARGET inline __m512d wide_exp(__m512d x) {
    using namespace detail;
    const __mmask8 underflow = _mm512_cmp_pd_mask(x, _mm512_set1_pd(kUnderflow), _CMP_LT_OQ);
    const __mmask8 normal = _mm512_cmp_pd_mask(_mm512_abs_pd(x), _mm512_set1_pd(707.0), _CMP_LE_OQ);
    if (static_cast<__mmask8>(underflow | normal) != 0xFF) return wide_exp_any(x);
    __m512d n;
    const __m512d p = wide_reduced_exp(x, n);
    const __m512i shift = _mm512_slli_epi64(
        _mm512_castpd_si512(_mm512_add_pd(n, _mm512_set1_pd(6755399441055744.0))), 52);
    const __m512d result = _mm512_castsi512_pd(_mm512_add_epi64(_mm512_castpd_si512(p), shift));
    return _mm512_maskz_mov_pd(static_cast<__mmask8>(~underflow), result);
}

namespace detail {

// wide_log's series and sum from m in [1, 2) and e with x = m * 2^e: m brought into
// [sqrt(1/2), sqrt(2)) and the rest of scalar_vector_log's operations.
STROKECUT_WIDE_TARGET inline __m512d wide_log_of_parts(__m512d m, __m512d e) {
    const __mmask8 large = _mm512_cmp_pd_mask(m, _mm512_set1_pd(kSqrt2), _CMP_GT_OQ);
    m = _mm512_mask_mul_pd(m, large, m, _mm512_set1_pd(0.5));
    e = _mm512_mask_add_pd(e, large, e, _mm512_set1_pd(1.0));
    const __m512d f = _mm512_sub_pd(m, _mm512_set1_pd(1.0));
    const __m512d s = _mm512_div_pd(f, _mm512_add_pd(_mm512_set1_pd(2.0), f));
    const __m512d z = _mm512_mul_pd(s, s);
    const __m512d z2 = _mm512_mul_pd(z, z);
    const __m512d z4 = _mm512_mul_pd(z2, z2);
    const __m512d z8 = _mm512_mul_pd(z4, z4);
    const __m512d series = _mm512_add_pd(
        _mm512_add_pd(
            _mm512_add_pd(wide_log_pair(0, z), _mm512_mul_pd(wide_log_pair(2, z), z2)),
            _mm512_mul_pd(
                _mm512_add_pd(wide_log_pair(4, z), _mm512_mul_pd(wide_log_pair(6, z), z2)), z4)),
        _mm512_mul_pd(wide_log_pair(8, z), z8));
    const __m512d r = _mm512_mul_pd(z, series);
    const __m512d log_m = _mm512_sub_pd(f, _mm512_mul_pd(s, _mm512_sub_pd(f, r)));
    return _mm512_add_pd(_mm512_mul_pd(e, _mm512_set1_pd(kLn2High)),
                         _mm512_add_pd(log_m, _mm512_mul_pd(e, _mm512_set1_pd(kLn2Low))));
}

}  // namespace detail

// vector_log, eight lanes at a time. When every lane is a positive normal number (a fit's
// mixtures nearly always are), the exponent and the mantissa come from vgetexp and vgetmant,
// which give exactly the values that the bit operations give, and no lane needs the edges.
STROKECUT_WIDE_TARGET inline __m512d wide_log(__m512d x) {
    using namespace detail;
    const __mmask8 normal = _mm512_cmp_pd_mask(x, _mm512_set1_pd(kSmallestNormal), _CMP_GE_OQ) &
                            _mm512_cmp_pd_mask(x, _mm512_set1_pd(HUGE_VAL), _CMP_LT_OQ);
    if (normal == 0xFF) {
        return wide_log_of_parts(_mm512_getmant_pd(x, _MM_MANT_NORM_1_2, _MM_MANT_SIGN_src),
                                 _mm512_getexp_pd(x));
    }
    const __mmask8 subnormal = _mm512_cmp_pd_mask(x, _mm512_set1_pd(kSmallestNormal), _CMP_LT_OQ);
    const __m512d scaled = _mm512_mask_mul_pd(x, subnormal, x, _mm512_set1_pd(18014398509481984.0));
    const __m512d scale = _mm512_maskz_mov_pd(subnormal, _mm512_set1_pd(-54.0));
    const __m512i bits = _mm512_castpd_si512(scaled);
    const __m512d magic = _mm512_set1_pd(6755399441055744.0);
    const __m512i biased = _mm512_srli_epi64(bits, 52);
    const __m512d exponent = _mm512_sub_pd(
        _mm512_castsi512_pd(_mm512_add_epi64(_mm512_castpd_si512(magic), biased)), magic);
    __m512d e = _mm512_add_pd(_mm512_sub_pd(exponent, _mm512_set1_pd(1023.0)), scale);
    __m512d m = _mm512_castsi512_pd(
        _mm512_or_si512(_mm512_and_si512(bits, _mm512_set1_epi64(0x000FFFFFFFFFFFFFll)),
                        _mm512_set1_epi64(0x3FF0000000000000ll)));
    __m512d result = wide_log_of_parts(m, e);
    const __m512d zero = _mm512_setzero_pd();
    result = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(x, zero, _CMP_EQ_OQ), result,
                                  _mm512_set1_pd(-HUGE_VAL));
    result = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(x, _mm512_set1_pd(HUGE_VAL), _CMP_EQ_OQ),
                                  result, x);
    return _mm512_mask_blend_pd(_mm512_cmp_pd_mask(x, zero, _CMP_NGE_UQ), result,
                                _mm512_set1_pd(std::nan("")));
}

#endif

}  // namespace strokecut
