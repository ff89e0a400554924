#include "segmentation/colour_likelihood.h"

#include <cmath>

#include "color_model/vector_math.h"

namespace strokecut {
namespace {

inline double component_exponent(const ColourLikelihood::Component& c, const double colour[3]) {
    // q = diff^T * inverse * diff, accumulated as GMM::component_density does.
    double q = 0.0;
    for (int i = 0; i < 3; ++i) {
        double t = 0.0;
        for (int l = 0; l < 3; ++l) t += (colour[l] - c.mean[l]) * c.inverse[l][i];
        q += (colour[i] - c.mean[i]) * t;
    }
    return -0.5 * q;
}

#ifdef STROKECUT_VECTOR_MATH
// Four colours at a time, lane by lane the operations of operator().
__attribute__((target("avx2"))) void evaluate_four(
    const std::vector<ColourLikelihood::Component>& components, double norm_const,
    const double* blue, const double* green, const double* red, double* out) {
    const __m256d x[3] = {_mm256_loadu_pd(blue), _mm256_loadu_pd(green), _mm256_loadu_pd(red)};
    const __m256d zero = _mm256_setzero_pd();
    const __m256d norm = _mm256_set1_pd(norm_const);
    __m256d sum = zero;
    for (const ColourLikelihood::Component& c : components) {
        __m256d d[3];
        for (int l = 0; l < 3; ++l) d[l] = _mm256_sub_pd(x[l], _mm256_set1_pd(c.mean[l]));
        __m256d q = zero;
        for (int i = 0; i < 3; ++i) {
            __m256d t = zero;
            for (int l = 0; l < 3; ++l) {
                t = _mm256_add_pd(t, _mm256_mul_pd(d[l], _mm256_set1_pd(c.inverse[l][i])));
            }
            q = _mm256_add_pd(q, _mm256_mul_pd(d[i], t));
        }
        const __m256d e = vector_exp(_mm256_mul_pd(_mm256_set1_pd(-0.5), q));
        sum = _mm256_add_pd(
            sum, _mm256_div_pd(_mm256_div_pd(e, norm), _mm256_set1_pd(c.sqrt_determinant)));
    }
    _mm256_storeu_pd(out, sum);
}
#endif

}  // namespace

ColourLikelihood::ColourLikelihood(const GMM& model) {
    if (model.sample_count() == 0) {
        empty = true;
        return;
    }
    if (model.dimension != 3) {
        fallback = &model;
        return;
    }
    norm_const = model.norm_const;
    components.resize(static_cast<std::size_t>(model.component_count));
    for (std::size_t k = 0; k < components.size(); ++k) {
        Component& c = components[k];
        for (int a = 0; a < 3; ++a) {
            c.mean[a] = model.means[k][a];
            for (int b = 0; b < 3; ++b) c.inverse[a][b] = model.inverse_covariances[k][a][b];
        }
        c.sqrt_determinant = model.sqrt_determinants[k];
    }
}

double ColourLikelihood::operator()(const double colour[3]) const {
    if (empty) return 1.0;
    if (fallback != nullptr) return fallback->total_density({colour, 3});
    double sum = 0.0;
    for (const Component& c : components) {
        sum = sum +
              scalar_vector_exp(component_exponent(c, colour)) / norm_const / c.sqrt_determinant;
    }
    return sum;
}

void ColourLikelihood::evaluate(const double* blue, const double* green, const double* red,
                                std::size_t count, double* out) const {
    std::size_t i = 0;
#ifdef STROKECUT_VECTOR_MATH
    static const bool vector = cpu_has_avx2();
    if (vector && !empty && fallback == nullptr) {
        for (; i + 4 <= count; i += 4) {
            evaluate_four(components, norm_const, blue + i, green + i, red + i, out + i);
        }
    }
#endif
    for (; i < count; ++i) {
        const double colour[3] = {blue[i], green[i], red[i]};
        out[i] = (*this)(colour);
    }
}

}  // namespace strokecut
