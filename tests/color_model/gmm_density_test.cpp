/*
 * Checks the density side of the mixture model: its reset values, single components against
 * closed-form results, the matrix inverse and determinant, and the total over all components.
 * Parameters are either set by hand in model_with_component or fitted with learn() from added
 * samples, and densities are asked for only after that. Exact comparison is used where the
 * arithmetic must agree to the last bit, and a tolerance where rounding may differ.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "color_model/gmm.h"

namespace strokecut {
namespace {

// The short literal must match the one in the model. It differs from two pi by about 1 part in a
// million, so the exact constant would miss the relative tolerance of 1e-15 used below.
const double kNormConst = std::pow(6.28318, 1.5);

SquareMatrix diagonal(double a, double b, double c) { return {{a, 0, 0}, {0, b, 0}, {0, 0, c}}; }

// A reset model whose five components all have the given mean and covariance.
GMM model_with_component(std::vector<double> mean, SquareMatrix covariance) {
    GMM model;
    model.reset();
    model.means.assign(model.component_count, mean);
    model.covariances.assign(model.component_count, covariance);
    model.weights.assign(model.component_count, 0.2);
    // Comes after the assignments, because the inverse covariances and determinant roots are
    // derived from them.
    model.prepare_components();
    return model;
}

void expect_matrix_near(const SquareMatrix& actual, const SquareMatrix& expected, double tol) {
    // Guards the indexing below. A failed ASSERT leaves only this helper, and the calling test
    // goes on.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t r = 0; r < expected.size(); ++r) {
        ASSERT_EQ(actual[r].size(), expected[r].size());
        for (std::size_t c = 0; c < expected[r].size(); ++c) {
            EXPECT_NEAR(actual[r][c], expected[r][c], tol) << "entry " << r << "," << c;
        }
    }
}

TEST(GmmRecord, ResetSetsTheLiteralNormalisationAndEmptiesTheStore) {
    GMM model;
    EXPECT_TRUE(model.needs_init);
    model.add_sample({1, 2, 3});
    model.add_sample({1, 2, 3});
    EXPECT_EQ(model.sample_count(), 2u);  // duplicates are kept
    // Cleared by hand so that the check after reset() shows that reset() sets it again.
    model.needs_init = false;
    model.reset();
    EXPECT_EQ(model.sample_count(), 0u);
    EXPECT_TRUE(model.needs_init);
    EXPECT_EQ(model.dimension, 3);
    EXPECT_EQ(model.component_count, 5);
    EXPECT_EQ(model.norm_const, std::pow(6.28318, 1.5));
    EXPECT_NE(model.norm_const, std::pow(2 * std::numbers::pi, 1.5));
}

// The expected values follow from the Gaussian formula. For "diagonal 4" the determinant is 64
// with root 8, and an offset of 2 gives 2 * 2 / 4 = 1, hence exp(-0.5) / 8. For the coupled matrix
// the determinant is 3, and the offset (1, -1, 0) gives (2 + 1 + 1 + 2) / 3 = 2, hence exp(-1) /
// sqrt(3).
TEST(GmmDensity, ComponentDensityCases) {
    struct Case {
        const char* name;
        std::vector<double> mean;
        SquareMatrix covariance;
        std::vector<double> colour;
        double expected;
    };
    const SquareMatrix coupled = {{2, 1, 0}, {1, 2, 0}, {0, 0, 1}};
    const Case cases[] = {
        {"identity at the mean", {0, 0, 0}, diagonal(1, 1, 1), {0, 0, 0}, 1 / kNormConst},
        {"identity, one unit off",
         {0, 0, 0},
         diagonal(1, 1, 1),
         {1, 0, 0},
         std::exp(-0.5) / kNormConst},
        {"identity, (1,1,1)", {0, 0, 0}, diagonal(1, 1, 1), {1, 1, 1}, std::exp(-1.5) / kNormConst},
        {"diagonal 4", {0, 0, 0}, diagonal(4, 4, 4), {2, 0, 0}, std::exp(-0.5) / kNormConst / 8},
        {"off-diagonal terms",
         {10, 10, 10},
         coupled,
         {11, 9, 10},
         std::exp(-1.0) / kNormConst / std::sqrt(3.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GMM model = model_with_component(c.mean, c.covariance);
        // All components share the same parameters, so each index must give the same density.
        for (int k = 0; k < model.component_count; ++k) {
            EXPECT_NEAR(model.component_density(c.colour, k), c.expected, 1e-15 * c.expected);
        }
    }
    const GMM model = model_with_component({10, 10, 10}, coupled);
    expect_matrix_near(model.inverse_covariances[0],
                       {{2.0 / 3, -1.0 / 3, 0}, {-1.0 / 3, 2.0 / 3, 0}, {0, 0, 1}}, 1e-15);
    EXPECT_NEAR(model.sqrt_determinants[0], std::sqrt(3.0), 1e-15);
}

TEST(GmmDensity, InverseAndDeterminantOfIdentityAndTriangularMatrices) {
    const SquareMatrix identity = diagonal(1, 1, 1);
    EXPECT_EQ(invert_matrix(identity), identity);
    EXPECT_EQ(determinant(identity), 1.0);

    // The determinant of a triangular matrix is the product of its diagonal, here 4 and -30. These
    // values are exact in binary, which allows EXPECT_EQ.
    const SquareMatrix upper = {{2, 3, 1}, {0, 4, 5}, {0, 0, 0.5}};
    const SquareMatrix lower = {{3, 0, 0}, {1, -2, 0}, {7, 4, 5}};
    EXPECT_EQ(determinant(upper), 2 * 4 * 0.5);
    EXPECT_EQ(determinant(lower), 3 * -2 * 5);
    for (const SquareMatrix& m : {upper, lower}) {
        const SquareMatrix inverse = invert_matrix(m);
        // Multiplying back tests the inverse without writing it out; the tolerance covers the
        // rounding of the products.
        SquareMatrix product(3, std::vector<double>(3, 0.0));
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                for (int i = 0; i < 3; ++i) product[r][c] += m[r][i] * inverse[i][c];
        expect_matrix_near(product, identity, 1e-14);
    }
    const SquareMatrix upper_inverse = invert_matrix(upper);
    // The inverse of an upper triangular matrix is upper triangular too, and here its lower
    // entries must be exactly 0, without rounding residue.
    EXPECT_EQ(upper_inverse[1][0], 0.0);
    EXPECT_EQ(upper_inverse[2][0], 0.0);
    EXPECT_EQ(upper_inverse[2][1], 0.0);
}

TEST(GmmDensity, TotalDensityIsOneForAnEmptyStoreAndThePlainSumOtherwise) {
    GMM model;
    model.reset();
    EXPECT_EQ(model.total_density(std::vector<double>{12, 200, 7}), 1.0);

    // Adds 120 samples in two well separated groups, with small cyclic offsets so that each
    // channel varies within a group.
    for (int i = 0; i < 60; ++i) {
        model.add_sample({10.0 + i % 7, 20.0 + i % 5, 30.0 + i % 3});
        model.add_sample({200.0 - i % 4, 150.0 + i % 6, 90.0 - i % 9});
    }
    model.learn();

    const std::vector<double> colour = {12, 22, 31};
    double plain_sum = 0.0;
    double weighted_sum = 0.0;
    for (int k = 0; k < model.component_count; ++k) {
        // Added in component order, starting from 0, because a different order could round
        // differently and break the exact comparison below.
        plain_sum = plain_sum + model.component_density(colour, k);
        weighted_sum += model.weights[k] * model.component_density(colour, k);
    }
    EXPECT_EQ(model.total_density(colour), plain_sum);
    // Shows that the total leaves out the weights, so it is not the usual mixture density.
    EXPECT_NE(model.total_density(colour), weighted_sum);

    model.clear_samples();  // parameters stay, but an empty store means "no information"
    EXPECT_EQ(model.total_density(colour), 1.0);
}

}  // namespace
}  // namespace strokecut
