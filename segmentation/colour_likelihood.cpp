#include "segmentation/colour_likelihood.h"

#include <cmath>

namespace strokecut {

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
        // q = diff^T * inverse * diff, accumulated as GMM::component_density does.
        double q = 0.0;
        for (int i = 0; i < 3; ++i) {
            double t = 0.0;
            for (int l = 0; l < 3; ++l) t += (colour[l] - c.mean[l]) * c.inverse[l][i];
            q += (colour[i] - c.mean[i]) * t;
        }
        const double exponent = -0.5 * q;
        // Below -746 exp rounds to 0; skipping the call gives the same bits.
        const double e = exponent < -746.0 ? 0.0 : std::exp(exponent);
        sum = sum + e / norm_const / c.sqrt_determinant;
    }
    return sum;
}

}  // namespace strokecut
