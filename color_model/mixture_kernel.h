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
// d^T * inverse.
template <class V>
[[gnu::always_inline]] inline void component_exponent(const MixtureComponent& c, const V x[3],
                                                      V& exponent) {
    V d[3];
    for (int l = 0; l < 3; ++l) d[l] = x[l] - c.mean[l];
    V q{};
    for (int a = 0; a < 3; ++a) {
        V t{};
        for (int l = 0; l < 3; ++l) t = t + d[l] * c.inverse[l][a];
        q = q + d[a] * t;
    }
    exponent = -0.5 * q;
}

// The density from e = exp(exponent), in place: e / norm_const / sqrt_determinant.
template <class V>
[[gnu::always_inline]] inline void normalise_density(const MixtureComponent& c, double norm_const,
                                                     V& e) {
    e = e / norm_const / c.sqrt_determinant;
}

// The fitting pass's density from e = exp(exponent), in place: e * density_scale.
template <class V>
[[gnu::always_inline]] inline void scale_density(const MixtureComponent& c, V& e) {
    e = e * c.density_scale;
}

}  // namespace strokecut
