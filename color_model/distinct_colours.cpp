#include "color_model/distinct_colours.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "common/thread_pool.h"

namespace strokecut {
namespace {

// A store of byte colours is gathered in three passes of the pool: each slice of samples makes
// its 24-bit keys (blue, green, red) and counts them by blue; each slice moves the low 16 bits
// of its keys into the blue value's bucket; each group of buckets finds the distinct colours of
// its buckets. The order of the keys within a bucket does not matter to the third pass, so the
// tables depend on nothing but the samples.
constexpr std::size_t kSliceSamples = std::size_t{1} << 15;
constexpr int kBuckets = 256;
constexpr int kBucketsPerGroup = 8;
constexpr int kGroups = kBuckets / kBucketsPerGroup;
// Buckets of fewer keys are sorted; larger ones are counted through a bitmap of their 2^16
// values, which costs a sweep of its 1024 words.
constexpr std::size_t kBitmapBucketKeys = 512;

bool is_byte_value(double v) { return v >= 0.0 && v <= 255.0 && v == std::floor(v); }

using BucketCounts = std::array<std::uint32_t, kBuckets>;

struct ByteStore {
    const std::vector<ColourSample>* samples = nullptr;
    std::size_t slices = 0;
    std::vector<std::uint32_t> keys;  // by sample; after the move, each distinct colour's count
    std::vector<std::uint16_t> low;   // green and red by bucket; after the third pass, distinct
    std::vector<BucketCounts> slice_counts;  // keys per bucket, then where the slice writes next
    std::vector<char> slice_bytes;           // whether every sample of the slice is bytes
    std::array<std::size_t, kBuckets + 1> bucket_start{};
    std::array<std::uint32_t, kBuckets> bucket_distinct{};
    std::array<std::size_t, kBuckets + 1> distinct_start{};
    bool bytes = true;
};

void make_slice_keys(ByteStore& store, std::size_t slice) {
    const std::vector<ColourSample>& samples = *store.samples;
    const std::size_t begin = slice * kSliceSamples;
    const std::size_t end = std::min(samples.size(), begin + kSliceSamples);
    BucketCounts& counts = store.slice_counts[slice];
    counts.fill(0);
    for (std::size_t i = begin; i < end; ++i) {
        const ColourSample& s = samples[i];
        if (!is_byte_value(s[0]) || !is_byte_value(s[1]) || !is_byte_value(s[2])) {
            store.slice_bytes[slice] = 0;
            return;
        }
        const std::uint32_t blue = static_cast<std::uint32_t>(s[0]);
        store.keys[i] =
            blue << 16 | static_cast<std::uint32_t>(s[1]) << 8 | static_cast<std::uint32_t>(s[2]);
        ++counts[blue];
    }
    store.slice_bytes[slice] = 1;
}

void move_slice_keys(ByteStore& store, std::size_t slice) {
    const std::size_t begin = slice * kSliceSamples;
    const std::size_t end = std::min(store.samples->size(), begin + kSliceSamples);
    BucketCounts& next = store.slice_counts[slice];
    for (std::size_t i = begin; i < end; ++i) {
        const std::uint32_t key = store.keys[i];
        store.low[next[key >> 16]++] = static_cast<std::uint16_t>(key);
    }
}

constexpr int kBitmapWords = (1 << 16) / 64;

// A bucket's bitmap of its 2^16 values (all zero between buckets) and each word's rank.
struct BucketBitmap {
    std::array<std::uint64_t, kBitmapWords> bits{};
    std::array<std::uint32_t, kBitmapWords> rank;
};

// The distinct values of low[0 .. size-1] in ascending order, in place, and how often each
// occurs in counts[0 ..]; returns how many there are.
std::uint32_t distinct_in_bucket(std::uint16_t* low, std::size_t size, std::uint32_t* counts,
                                 BucketBitmap& bitmap) {
    if (size == 0) return 0;
    if (size < kBitmapBucketKeys) {
        std::sort(low, low + size);
        std::uint32_t distinct = 0;
        for (std::size_t i = 0; i < size;) {
            std::size_t end = i + 1;
            while (end < size && low[end] == low[i]) ++end;
            low[distinct] = low[i];
            counts[distinct] = static_cast<std::uint32_t>(end - i);
            ++distinct;
            i = end;
        }
        return distinct;
    }
    constexpr int kWords = kBitmapWords;
    std::array<std::uint64_t, kWords>& bits = bitmap.bits;
    std::array<std::uint32_t, kWords>& rank = bitmap.rank;
    for (std::size_t i = 0; i < size; ++i) bits[low[i] >> 6] |= std::uint64_t{1} << (low[i] & 63);
    std::uint32_t distinct = 0;
    for (int w = 0; w < kWords; ++w) {
        rank[w] = distinct;
        distinct += static_cast<std::uint32_t>(std::popcount(bits[w]));
    }
    std::fill(counts, counts + distinct, 0u);
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint64_t below = (std::uint64_t{1} << (low[i] & 63)) - 1;
        ++counts[rank[low[i] >> 6] + std::popcount(bits[low[i] >> 6] & below)];
    }
    std::uint32_t next = 0;
    for (int w = 0; w < kWords; ++w) {
        for (std::uint64_t word = std::exchange(bits[w], 0); word != 0; word &= word - 1) {
            low[next++] = static_cast<std::uint16_t>(w << 6 | std::countr_zero(word));
        }
    }
    return distinct;
}

void find_group_distinct(ByteStore& store, int group) {
    // On the stack, which the fitting pass's blocks use as well, rather than memory of its own.
    BucketBitmap bitmap;
    for (int b = group * kBucketsPerGroup; b < (group + 1) * kBucketsPerGroup; ++b) {
        const std::size_t begin = store.bucket_start[b];
        store.bucket_distinct[b] =
            distinct_in_bucket(store.low.data() + begin, store.bucket_start[b + 1] - begin,
                               store.keys.data() + begin, bitmap);
    }
}

void fill_group_columns(const ByteStore& store, int group, ColourColumns& columns) {
    for (int b = group * kBucketsPerGroup; b < (group + 1) * kBucketsPerGroup; ++b) {
        const std::size_t from = store.bucket_start[b];
        std::size_t to = store.distinct_start[b];
        for (std::uint32_t j = 0; j < store.bucket_distinct[b]; ++j, ++to) {
            const std::uint16_t low = store.low[from + j];
            columns.channel[0][to] = b;
            columns.channel[1][to] = low >> 8;
            columns.channel[2][to] = low & 255;
            columns.count[to] = store.keys[from + j];
        }
    }
}

// Any store, one thread: sorted by the channels' bit patterns.
ColourColumns distinct_by_bit_pattern(const std::vector<ColourSample>& samples) {
    using Bits = std::array<std::uint64_t, 3>;
    std::vector<Bits> bits(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        std::memcpy(bits[i].data(), samples[i].data(), sizeof(Bits));
    }
    std::sort(bits.begin(), bits.end());
    ColourColumns columns;
    for (std::size_t i = 0; i < bits.size();) {
        std::size_t end = i + 1;
        while (end < bits.size() && bits[end] == bits[i]) ++end;
        double channel[3];
        std::memcpy(channel, bits[i].data(), sizeof(Bits));
        for (int a = 0; a < 3; ++a) columns.channel[a].push_back(channel[a]);
        columns.count.push_back(static_cast<double>(end - i));
        i = end;
    }
    return columns;
}

// Runs part(store, index) for every store's parts, counts[store] of them, in one pass.
template <typename Part>
void run_parts(const std::vector<std::size_t>& counts, int threads, Part part) {
    std::vector<std::pair<std::size_t, std::size_t>> parts;
    for (std::size_t s = 0; s < counts.size(); ++s) {
        for (std::size_t i = 0; i < counts[s]; ++i) parts.emplace_back(s, i);
    }
    ThreadPool::shared().run(parts.size(), threads,
                             [&](std::size_t p) { part(parts[p].first, parts[p].second); });
}

}  // namespace

std::vector<DistinctColours> distinct_colours_of(
    std::span<const std::vector<ColourSample>* const> stores, int threads) {
    std::vector<ByteStore> work(stores.size());
    std::vector<std::size_t> parts(stores.size());
    for (std::size_t s = 0; s < stores.size(); ++s) {
        ByteStore& store = work[s];
        store.samples = stores[s];
        const std::size_t n = stores[s]->size();
        store.slices = (n + kSliceSamples - 1) / kSliceSamples;
        store.keys.resize(n);
        store.slice_counts.resize(store.slices);
        store.slice_bytes.resize(store.slices);
        parts[s] = store.slices;
    }
    run_parts(parts, threads,
              [&](std::size_t s, std::size_t slice) { make_slice_keys(work[s], slice); });

    for (std::size_t s = 0; s < stores.size(); ++s) {
        ByteStore& store = work[s];
        store.bytes = std::all_of(store.slice_bytes.begin(), store.slice_bytes.end(),
                                  [](char bytes) { return bytes != 0; });
        parts[s] = store.bytes ? store.slices : 0;
        if (!store.bytes) continue;
        // Each slice writes its keys of bucket b after those of the slices before it.
        std::size_t position = 0;
        for (int b = 0; b < kBuckets; ++b) {
            store.bucket_start[b] = position;
            for (BucketCounts& counts : store.slice_counts) {
                position += std::exchange(counts[b], static_cast<std::uint32_t>(position));
            }
        }
        store.bucket_start[kBuckets] = position;
        store.low.resize(position);
    }
    run_parts(parts, threads,
              [&](std::size_t s, std::size_t slice) { move_slice_keys(work[s], slice); });

    std::vector<DistinctColours> result(stores.size());
    // Stores that are not bytes take one part of this pass each.
    for (std::size_t s = 0; s < stores.size(); ++s) parts[s] = work[s].bytes ? kGroups : 1;
    run_parts(parts, threads, [&](std::size_t s, std::size_t group) {
        if (work[s].bytes) {
            find_group_distinct(work[s], static_cast<int>(group));
        } else {
            result[s].colours = distinct_by_bit_pattern(*stores[s]);
        }
    });

    for (std::size_t s = 0; s < stores.size(); ++s) {
        ByteStore& store = work[s];
        parts[s] = store.bytes ? kGroups : 0;
        if (!store.bytes) continue;
        std::size_t distinct = 0;
        for (int b = 0; b < kBuckets; ++b) {
            store.distinct_start[b] = distinct;
            distinct += store.bucket_distinct[b];
        }
        store.distinct_start[kBuckets] = distinct;
        for (std::vector<double>& channel : result[s].colours.channel) channel.resize(distinct);
        result[s].colours.count.resize(distinct);
        result[s].byte_colours = true;
    }
    run_parts(parts, threads, [&](std::size_t s, std::size_t group) {
        fill_group_columns(work[s], static_cast<int>(group), result[s].colours);
    });
    return result;
}

}  // namespace strokecut
