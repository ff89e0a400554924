// One component of a fitted colour model in one flat record, and the one kernel that evaluates
// a colour under it.
//
// Every evaluation of the model goes through component_exponent(): the component density
// (GMM::component_density), the colour likelihoods of the labelling and the fitting pass. V is
// double for one colour or a GCC vector of doubles (__m256d) for four colours side by side; each
// lane goes through the same operations in the same order as the scalar form, so both give the
// same bits (no fused multiply-add: the callers are compiled without contraction and without
// FMA). The kernel is always inlined into the caller, also into functions built for AVX2.
//
// The densities differ only in how the exponential is scaled, and each form is kept bit for bit:
// the defining density (normalise_density) divides by norm_const and then by the determinant
// root; the fitting pass (scale_density) multiplies by density_scale = 1 / (norm_const * root).
#pragma once

namespace strokecut {

struct MixtureComponent {
    double mean[3];           // blue, green, red
    double inverse[3][3];     // inverse covariance
    double sqrt_determinant;  // square root of the covariance's determinant
    double density_scale;     // 1 / (norm_const * sqrt_determinant)
    double weight;            // mixing weight
};

// Values travel by reference: a vector passed or returned by value would change the calling
// convention between code built with and without AVX, which some compilers refuse.

// exponent = -0.5 * q with q = d^T * inverse * d and d = x - mean; t_a = column a of
// d^T * inverse. Each sum starts from its first term. Starting from 0 instead adds nothing but
// can turn a sum of -0 into +0; the sums feed only this exponent, whose sign of zero no
// exponential tells apart (e^-0 = e^+0 = 1), so both starts give every density the same bits.
// C is MixtureComponent or a record of the same fields as vectors (each value in every lane).
template <class V, class C>
[[gnu::always_inline]] inline void component_exponent(const C& c, const V x[3], V& exponent) {
    V d[3];
    for (int l = 0; l < 3; ++l) d[l] = x[l] - c.mean[l];
    V t[3];
    for (int a = 0; a < 3; ++a) {
        t[a] = d[0] * c.inverse[0][a];
        for (int l = 1; l < 3; ++l) t[a] = t[a] + d[l] * c.inverse[l][a];
    }
    V q = d[0] * t[0];
    for (int a = 1; a < 3; ++a) q = q + d[a] * t[a];
    exponent = -0.5 * q;
}

// The density from e = exp(exponent), in place: e / norm_const / sqrt_determinant.
template <class V>
[[gnu::always_inline]] inline void normalise_density(const MixtureComponent& c, double norm_const,
                                                     V& e) {
    e = e / norm_const / c.sqrt_determinant;
}

// The fitting pass's density from e = exp(exponent), in place: e * density_scale.
template <class V, class C>
[[gnu::always_inline]] inline void scale_density(const C& c, V& e) {
    e = e * c.density_scale;
}

}  // namespace strokecut
