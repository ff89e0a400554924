#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/thread_pool.h"

namespace {

// Runs `passes` passes and checks that every chunk of every pass ran exactly once.
void expect_each_chunk_once(ChunkWorkers& workers, std::size_t chunks, int threads, int passes) {
    std::vector<std::atomic<int>> runs(chunks);
    for (int pass = 0; pass < passes; ++pass) {
        for (std::atomic<int>& r : runs) r = 0;
        workers.run(chunks, threads, [&](std::size_t chunk) { ++runs[chunk]; });
        for (std::size_t c = 0; c < chunks; ++c) {
            ASSERT_EQ(runs[c].load(), 1) << "chunk " << c << " of pass " << pass;
        }
    }
}

}  // namespace

TEST(ChunkWorkers, EveryChunkRunsOncePerPass) {
    ChunkWorkers workers;
    // Growing and shrinking the thread count between passes, down to fewer chunks than threads.
    for (int threads : {1, 2, 5, 16, 3}) {
        for (std::size_t chunks : {0u, 1u, 2u, 7u, 300u}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(chunks) +
                         " chunks");
            expect_each_chunk_once(workers, chunks, threads, 50);
        }
    }
}

TEST(ChunkWorkers, CallersOnSeveralThreadsTakeTurns) {
    ChunkWorkers workers;
    std::vector<std::thread> callers;
    for (int i = 0; i < 3; ++i) {
        callers.emplace_back([&workers] { expect_each_chunk_once(workers, 40, 4, 100); });
    }
    for (std::thread& caller : callers) caller.join();
}
