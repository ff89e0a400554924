// One chunk of the fitting pass of GMM::learn(): densities of a run of distinct colours under
// every component, the mixture density, the log-likelihood and the responsibility-weighted
// sums that the next update of the fit needs.
//
// Contract:
// - sum_colour_chunk() adds the contributions of colours begin .. end-1, in colour order, to
//   `sums`: for component k, sums[k * kPassComponentStride + j] with j = 0 the responsibility
//   sum, 1..3 the first moments, 4..9 the second moments (see kSecondMomentIndex), 10 and 11
//   unused; sums[component_count * kPassComponentStride] takes the log-likelihood.
// - Both kernels evaluate each density with the mixture kernel (mixture_kernel.h) as
//   scaled_density, with exp and log from common/vector_math.h (within 2 units in the last
//   place of the library's); a responsibility is its numerator times 1 / mixture. Each sum
//   receives its terms in colour order, so the two kernels give the same bits; the vector
//   kernel only runs several colours (or several sums) side by side.
// - The vector kernels are used only where the processor has them, component_count is at most
//   kPassMaxVectorComponents, no sum is -0 and the chunk's colours pass colour_terms_finite();
//   otherwise the scalar kernel runs. (The vector kernel adds the zero terms of a
//   responsibility that the scalar kernel skips, which changes no sum under these conditions.)
#pragma once

#include <cstddef>
#include <vector>

#include "color_model/mixture_kernel.h"

namespace strokecut {

// Sums per component, padded so that they fill three 4-wide vectors.
constexpr int kPassComponentStride = 12;
constexpr int kSecondMomentIndex[3][3] = {{4, 5, 6}, {5, 7, 8}, {6, 8, 9}};
constexpr int kPassMaxVectorComponents = 16;

// The distinct colours, one array per channel, and how many samples have each.
struct ColourColumns {
    std::vector<double> channel[3];
    std::vector<double> count;
    std::size_t size() const { return count.size(); }
};

struct PassInput {
    const ColourColumns* colours;
    const MixtureComponent* components;
    int component_count;
    // The caller found colour_terms_finite() of every colour; otherwise each chunk checks its
    // own colours.
    bool terms_finite = false;
};

// Whether every colour begin .. end-1 has a finite count and finite channel products (no
// infinite or NaN channel, none so large that its square overflows). The vector kernel needs
// it (besides no sum being -0) to add a zero responsibility's terms rather than skip them;
// elsewhere the chunk runs the scalar kernel.
bool colour_terms_finite(const ColourColumns& colours, std::size_t begin, std::size_t end);

// vector: four colours side by side (AVX2); wide: eight (AVX-512); best: the widest there is.
enum class PassKernel { best, scalar, vector, wide };

// Whether this processor runs the vector kernel, and the wide one.
bool vector_pass_kernel_available();
bool wide_pass_kernel_available();

// Adds the contributions of colours begin .. end-1 to sums (see above). PassKernel::vector
// and PassKernel::wide fall back to a narrower kernel where they are not available.
void sum_colour_chunk(const PassInput& pass, std::size_t begin, std::size_t end, double* sums,
                      PassKernel kernel = PassKernel::best);

}  // namespace strokecut
