// The distinct-colour tables of the fits against a plain map of the samples, on one thread and
// on several.
#include "color_model/distinct_colours.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/thread_pool.h"

namespace strokecut {
namespace {

struct Store {
    std::string name;
    std::vector<ColourSample> samples;
    bool bytes;
};

// The expected table: byte colours ordered by (blue, green, red), others by their bit patterns.
ColourColumns reference_table(const std::vector<ColourSample>& samples, bool bytes) {
    std::map<std::array<std::uint64_t, 3>, double> counts;
    for (const ColourSample& s : samples) {
        std::array<std::uint64_t, 3> key;
        for (int a = 0; a < 3; ++a) {
            if (bytes) {
                key[a] = static_cast<std::uint64_t>(s[a]);
            } else {
                std::memcpy(&key[a], &s[a], sizeof(double));
            }
        }
        counts[key] += 1.0;
    }
    ColourColumns table;
    for (const auto& [key, count] : counts) {
        for (int a = 0; a < 3; ++a) {
            double value;
            if (bytes) {
                value = static_cast<double>(key[a]);
            } else {
                std::memcpy(&value, &key[a], sizeof(double));
            }
            table.channel[a].push_back(value);
        }
        table.count.push_back(count);
    }
    return table;
}

std::vector<Store> stores() {
    std::vector<Store> result;
    result.push_back({"empty", {}, true});
    result.push_back({"one colour", std::vector<ColourSample>(3000, {7, 250, 0}), true});
    result.push_back({"three samples", {{255, 0, 9}, {0, 255, 9}, {255, 0, 9}}, true});
    // Several slices of samples; most of them in a few blue values (buckets counted through the
    // bitmap), the rest spread thinly (sorted buckets), with repeats across slices.
    Store photo{"photo-like, 200000 samples", {}, true};
    std::uint64_t state = 5;
    auto next = [&state](int range) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<int>((state >> 33) % static_cast<std::uint64_t>(range));
    };
    for (int i = 0; i < 200000; ++i) {
        if (i % 5 == 0) {
            photo.samples.push_back({double(next(256)), double(next(256)), double(next(256))});
        } else {
            photo.samples.push_back(
                {double(100 + next(3)), double(next(40) + 60), double(next(256))});
        }
    }
    result.push_back(photo);
    Store off_grid{"off the byte grid in its last slice", photo.samples, false};
    off_grid.samples.push_back({12.5, 3, 4});
    off_grid.samples.push_back({-0.0, 3, 4});
    result.push_back(off_grid);
    result.push_back({"out of range", {{256, 0, 0}, {1, 2, 3}, {-1, 2, 3}, {1, 2, 3}}, false});
    return result;
}

TEST(DistinctColours, MatchTheSortedCountsOnAnyThreadCount) {
    const std::vector<Store> all = stores();
    std::vector<const std::vector<ColourSample>*> pointers;
    for (const Store& store : all) pointers.push_back(&store.samples);
    for (int threads : {1, 2, 5}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const std::vector<DistinctColours> tables = distinct_colours_of(pointers, threads);
        ASSERT_EQ(tables.size(), all.size());
        for (std::size_t s = 0; s < all.size(); ++s) {
            SCOPED_TRACE(all[s].name);
            const ColourColumns expected = reference_table(all[s].samples, all[s].bytes);
            EXPECT_EQ(tables[s].byte_colours, all[s].bytes);
            EXPECT_EQ(tables[s].colours.count, expected.count);
            for (int a = 0; a < 3; ++a) {
                EXPECT_EQ(tables[s].colours.channel[a], expected.channel[a]) << "channel " << a;
            }
        }
        // Each store alone gives the same table as among the others.
        const std::vector<DistinctColours> alone =
            distinct_colours_of(std::span(pointers).subspan(3, 1), threads);
        EXPECT_EQ(alone[0].colours.count, tables[3].colours.count);
    }
}

}  // namespace
}  // namespace strokecut
