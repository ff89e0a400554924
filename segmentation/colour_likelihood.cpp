/*
 * Evaluates a mixture density for single colours or whole arrays. Each component's exponent goes
 * through exp and is normalised, and the results are summed; the one-colour operator and the lane
 * template keep the same steps in the same order so that their results match. evaluate starts with
 * the widest lanes the processor has and passes the remainder to narrower ones, ending with the
 * operator.
 */
#include "segmentation/colour_likelihood.h"

#include <cstring>

#include "color_model/mixture_kernel.h"
#include "common/vector_math.h"

namespace strokecut {
namespace {

#ifdef STROKECUT_VECTOR_MATH
// exp of every lane, in place (by reference, as in the mixture kernel).
__attribute__((target("avx2"))) inline void exp_in_place(__m256d& x) { x = vector_exp(x); }
STROKECUT_WIDE_TARGET inline void exp_in_place(__m512d& x) { x = wide_exp(x); }

// As many colours side by side as V holds doubles, lane by lane the operations of operator().
template <class V>
[[gnu::always_inline]] inline void evaluate_lanes(const std::vector<MixtureComponent>& components,
                                                  double norm_const, const double* blue,
                                                  const double* green, const double* red,
                                                  double* out) {
    V x[3];
    // Each x[k] holds one channel of several colours. memcpy puts no alignment demand on the input
    // pointers, which evaluate advances to arbitrary offsets.
    std::memcpy(&x[0], blue, sizeof(V));
    std::memcpy(&x[1], green, sizeof(V));
    std::memcpy(&x[2], red, sizeof(V));
    V sum = {};
    for (const MixtureComponent& c : components) {
        V density;
        component_exponent(c, x, density);
        exp_in_place(density);
        normalise_density(c, norm_const, density);
        sum = sum + density;
    }
    std::memcpy(out, &sum, sizeof(V));
}

// Compiled for AVX2 whatever the rest of the program targets, so it may be called only after the
// processor check.
__attribute__((target("avx2"))) void evaluate_four(const std::vector<MixtureComponent>& components,
                                                   double norm_const, const double* blue,
                                                   const double* green, const double* red,
                                                   double* out) {
    evaluate_lanes<__m256d>(components, norm_const, blue, green, red, out);
}

// Eight at a time: the divisions of each density take half the time of two four-wide ones.
STROKECUT_WIDE_TARGET void evaluate_eight(const std::vector<MixtureComponent>& components,
                                          double norm_const, const double* blue,
                                          const double* green, const double* red, double* out) {
    evaluate_lanes<__m512d>(components, norm_const, blue, green, red, out);
}
#endif

}  // namespace

ColourLikelihood::ColourLikelihood(const GMM& model)
    : empty_(model.sample_count() == 0), norm_const_(model.norm_const) {
    // An empty model needs the flag, since a sum over no components would give 0 instead of 1.
    if (!empty_) components_ = model.components;
}

double ColourLikelihood::operator()(const double colour[3]) const {
    if (empty_) return 1.0;
    double sum = 0.0;
    for (const MixtureComponent& c : components_) {
        double density;
        component_exponent(c, colour, density);
        // The library's exp could differ in the last bits from the lanes, and a colour's result
        // would then depend on its position in the array.
        density = scalar_vector_exp(density);
        normalise_density(c, norm_const_, density);
        sum = sum + density;
    }
    return sum;
}

void ColourLikelihood::evaluate(const double* blue, const double* green, const double* red,
                                std::size_t count, double* out) const {
    std::size_t i = 0;
#ifdef STROKECUT_VECTOR_MATH
    static const bool vector = cpu_has_avx2();
    static const bool wide = cpu_has_avx512();
    if (wide && !empty_) {
        // With count 15, this loop takes colours 0 to 7, the four-wide one 8 to 11 and the last
        // one 12 to 14. Writing the test as i + 8 <= count avoids the unsigned wrap of count - 8
        // for short arrays.
        for (; i + 8 <= count; i += 8) {
            evaluate_eight(components_, norm_const_, blue + i, green + i, red + i, out + i);
        }
    }
    if (vector && !empty_) {
        for (; i + 4 <= count; i += 4) {
            evaluate_four(components_, norm_const_, blue + i, green + i, red + i, out + i);
        }
    }
#endif
    // For an empty model this loop does all the work, writing 1 for each colour.
    for (; i < count; ++i) {
        const double colour[3] = {blue[i], green[i], red[i]};
        out[i] = (*this)(colour);
    }
}

}  // namespace strokecut
