#include "common/thread_pool.h"

#include <gtest/gtest.h>

#ifdef __linux__
#include <sched.h>
#endif

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace strokecut {
namespace {

using namespace std::chrono_literals;

// Runs `passes` passes and checks that every chunk of every pass ran exactly once.
void expect_each_chunk_once(ThreadPool& pool, std::size_t chunks, int threads, int passes) {
    std::vector<std::atomic<int>> runs(chunks);
    for (int pass = 0; pass < passes; ++pass) {
        for (std::atomic<int>& r : runs) r = 0;
        pool.run(chunks, threads, [&](std::size_t chunk) { ++runs[chunk]; });
        for (std::size_t c = 0; c < chunks; ++c) {
            ASSERT_EQ(runs[c].load(), 1) << "chunk " << c << " of pass " << pass;
        }
    }
}

// Waits until `condition` holds or `limit` has passed; returns whether it holds.
template <class Condition>
bool wait_for(Condition condition, std::chrono::milliseconds limit = 10s) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::yield();
    }
    return true;
}

struct ChunkFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Puts the process's thread count back to the default when the test ends.
struct DefaultThreadCountAtExit {
    ~DefaultThreadCountAtExit() { set_thread_count(0); }
};

TEST(ThreadPool, EveryChunkRunsOncePerPass) {
    ThreadPool pool;
    // Growing and shrinking the thread count between passes, down to fewer chunks than threads.
    for (int threads : {1, 2, 5, 16, 3}) {
        for (std::size_t chunks : {0u, 1u, 2u, 7u, 300u}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(chunks) +
                         " chunks");
            expect_each_chunk_once(pool, chunks, threads, 50);
        }
    }
}

// A pass with few chunks followed by one with many: a worker still leaving the short pass must
// not take a chunk of the long one under the old pass number (it would run that chunk twice and
// leave the caller waiting for a count that never comes). The window is narrow, so many passes.
TEST(ThreadPool, NoChunkOfANewPassIsTakenUnderTheOldOne) {
    ThreadPool pool;
    constexpr std::size_t kLongPass = 48;
    std::vector<std::atomic<int>> runs(kLongPass);
    for (int pass = 0; pass < 20000; ++pass) {
        const std::size_t chunks = pass % 2 == 0 ? 2 : kLongPass;
        for (std::size_t c = 0; c < chunks; ++c) runs[c] = 0;
        pool.run(chunks, 8, [&](std::size_t chunk) { ++runs[chunk]; });
        for (std::size_t c = 0; c < chunks; ++c) {
            ASSERT_EQ(runs[c].load(), 1) << "chunk " << c << " of pass " << pass;
        }
    }
}

TEST(ThreadPool, CallersOnSeveralThreadsTakeTurns) {
    ThreadPool pool;
    std::vector<std::thread> callers;
    for (int i = 0; i < 3; ++i) {
        callers.emplace_back([&pool] { expect_each_chunk_once(pool, 40, 4, 100); });
    }
    for (std::thread& caller : callers) caller.join();
}

TEST(ThreadPool, ExceptionReachesTheCallerOnceTheRunningChunksHaveReturned) {
    // Three threads each hold one chunk before anything fails: a slow chunk on a worker, the
    // throwing chunk (on another worker or on the caller) and one other. The slow chunk is
    // still running when the exception is thrown; every chunk but the throwing one waits a
    // while after the throw, by which time the failure is recorded, so a chunk that starts
    // after the throw is one the pool should have skipped.
    constexpr int kThreads = 3;
    constexpr std::size_t kChunks = 16;
    constexpr auto kSettle = 25ms;    // other chunks, after the throw
    constexpr auto kSlowTail = 75ms;  // the slow chunk, after the throw
    ThreadPool pool;
    for (bool throw_on_caller : {false, true}) {
        SCOPED_TRACE(throw_on_caller ? "thrown on the caller" : "thrown on a worker");
        const std::thread::id caller = std::this_thread::get_id();
        std::mutex roles;
        bool slow_taken = false;
        bool thrower_taken = false;
        std::thread::id thrower_thread;
        std::size_t thrower_chunk = kChunks;
        std::atomic<int> started{0};
        std::atomic<int> started_after_throw{0};
        std::atomic<bool> thrown{false};
        std::atomic<bool> slow_finished{false};
        std::atomic<bool> timed_out{false};

        auto task = [&](std::size_t chunk) {
            if (thrown) {
                ++started_after_throw;
                return;
            }
            ++started;
            // Until all three threads hold a chunk, so none can start one after the throw.
            if (!wait_for([&] { return started.load() >= kThreads; })) timed_out = true;
            const std::thread::id self = std::this_thread::get_id();
            bool slow = false;
            bool throws = false;
            {
                std::lock_guard<std::mutex> lock(roles);
                if (!slow_taken && self != caller) {
                    slow = slow_taken = true;
                } else if (!thrower_taken && (self == caller) == throw_on_caller) {
                    throws = thrower_taken = true;
                    thrower_thread = self;
                    thrower_chunk = chunk;
                }
            }
            if (throws) {
                if (!wait_for([&] {
                        std::lock_guard<std::mutex> lock(roles);
                        return slow_taken;
                    })) {
                    timed_out = true;
                }
                thrown = true;
                throw ChunkFailure("chunk " + std::to_string(chunk) + " failed");
            }
            if (!wait_for([&] { return thrown.load(); })) timed_out = true;
            std::this_thread::sleep_for(slow ? kSlowTail : kSettle);
            if (slow) slow_finished = true;
        };

        std::optional<std::string> message;
        bool slow_finished_at_catch = false;
        try {
            pool.run(kChunks, kThreads, task);
        } catch (const ChunkFailure& failure) {
            slow_finished_at_catch = slow_finished;
            message = failure.what();
        }
        ASSERT_FALSE(timed_out) << "the pool did not run three chunks at once";
        ASSERT_TRUE(message.has_value()) << "run() returned without the exception";
        EXPECT_EQ(*message, "chunk " + std::to_string(thrower_chunk) + " failed");
        EXPECT_EQ(thrower_thread == caller, throw_on_caller);
        EXPECT_TRUE(slow_finished_at_catch) << "rethrown while a chunk was still running";
        EXPECT_EQ(started.load(), kThreads);
        EXPECT_EQ(started_after_throw.load(), 0) << "chunks started after the failure";

        // The failure belongs to its pass: the next passes run every chunk.
        expect_each_chunk_once(pool, 300, kThreads, 5);
    }
}

TEST(ThreadPool, ThreadCountZeroMeansEveryCore) {
    DefaultThreadCountAtExit restore;
    set_thread_count(3);
    EXPECT_EQ(thread_count(), 3);
    set_thread_count(0);
    EXPECT_GE(thread_count(), 1);
    set_thread_count(-4);
    EXPECT_GE(thread_count(), 1);
}

TEST(ThreadPool, LentThreadsLeaveTheLenderTheRestUntilTheyComeBack) {
    DefaultThreadCountAtExit restore;
    set_thread_count(7);
    {
        const ScopedThreadCount outer(5);  // a lender inside a scoped count takes its place
        LendingThreadCount lender(4);
        EXPECT_EQ(thread_count(), 4);
        std::thread borrower([&] {
            lender.lend(1);
            EXPECT_EQ(thread_count(), 7);  // the lender's count is its own thread's
        });
        borrower.join();
        EXPECT_EQ(thread_count(), 3);
        lender.lend(5);
        EXPECT_EQ(thread_count(), 1);  // never below one
        {
            const ScopedThreadCount inner(2);
            EXPECT_EQ(thread_count(), 2);
        }
        lender.give_back(6);
        EXPECT_EQ(thread_count(), 4);
    }
    EXPECT_EQ(thread_count(), 7);
}

#ifdef __linux__
TEST(ThreadPool, ThreadCountZeroCountsOnlyTheCoresThisProcessMayUse) {
    DefaultThreadCountAtExit restore;
    // Under a one-core affinity mask (as taskset gives) more threads would only queue.
    cpu_set_t original;
    ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
    int first = 0;
    while (!CPU_ISSET(first, &original)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    set_thread_count(0);
    const int threads = thread_count();
    ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
    EXPECT_EQ(threads, 1);
}
#endif

}  // namespace
}  // namespace strokecut
