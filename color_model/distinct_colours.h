// The distinct colours of colour stores and how many samples have each: the table that a fit's
// passes run over (colour_pass.h).
//
// Contract:
// - distinct_colours_of() gives, for each store, its distinct colours in a fixed order with the
//   number of samples that have each: ascending (blue, green, red) when every channel of every
//   sample is a whole number in 0 .. 255 (the store's colours are bytes), otherwise ascending
//   bit patterns of blue, then green, then red.
// - The tables do not depend on `threads`: the stores of byte colours are split into parts by
//   sample ranges and by blue value, and each part's result has a fixed place.
// - It runs on the process's thread pool (common/thread_pool.h), so it must not be called from
//   one of the pool's tasks.
#pragma once

#include <span>
#include <vector>

#include "color_model/colour_pass.h"
#include "color_model/gmm.h"

namespace strokecut {

struct DistinctColours {
    ColourColumns colours;
    bool byte_colours = false;  // every sample's channels are whole numbers in 0 .. 255
};

// The distinct colours of each store, on up to `threads` threads.
std::vector<DistinctColours> distinct_colours_of(
    std::span<const std::vector<ColourSample>* const> stores, int threads);

}  // namespace strokecut
