/*
 * Turns colours into mixture likelihoods, one at a time or in batches. The constructor copies the
 * model's components, operator() sums their densities for one colour, and evaluate feeds groups of
 * four to the AVX2 routine and the remainder to operator(). Both paths must run the same kernel
 * steps in the same order, or a result would depend on where a colour falls in the batch.
 */
#include "segmentation/colour_likelihood.h"

#include "color_model/mixture_kernel.h"
#include "common/vector_math.h"

namespace strokecut {
namespace {

#ifdef STROKECUT_VECTOR_MATH
// Four colours at a time, lane by lane the operations of operator().
__attribute__((target("avx2"))) void evaluate_four(const std::vector<MixtureComponent>& components,
                                                   double norm_const, const double* blue,
                                                   const double* green, const double* red,
                                                   double* out) {
    const __m256d x[3] = {_mm256_loadu_pd(blue), _mm256_loadu_pd(green), _mm256_loadu_pd(red)};
    __m256d sum = _mm256_setzero_pd();
    for (const MixtureComponent& c : components) {
        __m256d density;
        component_exponent(c, x, density);
        density = vector_exp(density);
        normalise_density(c, norm_const, density);
        sum = sum + density;
    }
    _mm256_storeu_pd(out, sum);
}
#endif

}  // namespace

ColourLikelihood::ColourLikelihood(const GMM& model)
    : empty_(model.sample_count() == 0), norm_const_(model.norm_const) {
    if (!empty_) components_ = model.components;
}

double ColourLikelihood::operator()(const double colour[3]) const {
    // The logarithm of 1 is 0, so an empty model contributes no colour cost.
    if (empty_) return 1.0;
    double sum = 0.0;
    for (const MixtureComponent& c : components_) {
        double density;
        component_exponent(c, colour, density);
        // std::exp could round differently from the vector lanes and break the bitwise match with
        // evaluate_four.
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
    if (vector && !empty_) {
        // With count 10 this handles 0 to 7 and leaves 8 and 9 to the scalar loop.
        for (; i + 4 <= count; i += 4) {
            evaluate_four(components_, norm_const_, blue + i, green + i, red + i, out + i);
        }
    }
#endif
    for (; i < count; ++i) {
        const double colour[3] = {blue[i], green[i], red[i]};
        out[i] = (*this)(colour);
    }
}

}  // namespace strokecut
