// Small pieces both max-flow solvers (graph.h, grid_graph.h) share: the residual update that
// keeps infinite links from turning into NaN, and the large-page hint for their big arrays.
// Internal to the maxflow library.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace strokecut::maxflow_detail {

// residual - amount for amount <= residual, exactly 0 when the two are equal. For finite
// values this is plain subtraction; it keeps an infinite residual that carries an infinite
// amount from turning into NaN, so a saturated infinite link still counts as saturated.
inline double reduced(double residual, double amount) {
    return residual == amount ? 0.0 : residual - amount;
}

// Asks the kernel to back the whole 2 MB pages inside [memory, memory + bytes) with large pages;
// only a hint.
inline void ask_for_large_pages(void* memory, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kLargePage = std::uintptr_t{1} << 21;
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(memory);
    const std::uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kLargePage - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)memory;
    (void)bytes;
#endif
}

}  // namespace strokecut::maxflow_detail
