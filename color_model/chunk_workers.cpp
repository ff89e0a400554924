#include "color_model/chunk_workers.h"

#include <algorithm>
#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

// How long an idle worker polls for the next pass before it sleeps.
constexpr std::chrono::microseconds kPollBeforeSleep{300};

inline void pause_briefly() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

}  // namespace

ChunkWorkers& ChunkWorkers::shared() {
    static ChunkWorkers workers;
    return workers;
}

ChunkWorkers::~ChunkWorkers() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

void ChunkWorkers::run_chunks(std::uint32_t pass) {
    std::uint64_t claim = claim_.load(std::memory_order_acquire);
    while (static_cast<std::uint32_t>(claim >> 32) == pass &&
           (claim & 0xFFFFFFFFu) < chunk_count_.load(std::memory_order_relaxed)) {
        if (!claim_.compare_exchange_weak(claim, claim + 1, std::memory_order_acq_rel)) continue;
        // The pass cannot end before this chunk is done, so its task is still the current one.
        (*task_.load(std::memory_order_relaxed))(claim & 0xFFFFFFFFu);
        done_chunks_.fetch_add(1, std::memory_order_release);
        claim = claim_.load(std::memory_order_acquire);
    }
}

std::uint32_t ChunkWorkers::await_pass(std::uint32_t seen) {
    const auto give_up = std::chrono::steady_clock::now() + kPollBeforeSleep;
    for (int round = 0;; ++round) {
        const std::uint32_t pass = pass_.load(std::memory_order_acquire);
        if (pass != seen || stopping_.load(std::memory_order_relaxed)) return pass;
        pause_briefly();
        if (round % 64 == 63 && std::chrono::steady_clock::now() > give_up) break;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // The count goes up before the pass is read again, and run() publishes a pass before it
    // reads the count: one of the two sees the other, so no wake-up is lost.
    ++sleepers_;
    wake_.wait(lock, [&] { return stopping_ || pass_.load() != seen; });
    --sleepers_;
    return pass_.load(std::memory_order_acquire);
}

void ChunkWorkers::work(int index, std::uint32_t seen) {
    while (true) {
        seen = await_pass(seen);
        if (stopping_) return;
        if (index < helpers_.load(std::memory_order_relaxed)) run_chunks(seen);
    }
}

void ChunkWorkers::run(std::size_t chunk_count, int threads, const Task& task) {
    if (threads <= 1 || chunk_count <= 1 || chunk_count > 0xFFFFFFFFu) {
        for (std::size_t chunk = 0; chunk < chunk_count; ++chunk) task(chunk);
        return;
    }
    const int helpers = static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(threads - 1), chunk_count - 1));
    std::lock_guard<std::mutex> pass_lock(pass_mutex_);
    const std::uint32_t pass = pass_.load(std::memory_order_relaxed) + 1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        while (static_cast<int>(workers_.size()) < helpers) {
            const int index = static_cast<int>(workers_.size());
            workers_.emplace_back([this, index, seen = pass - 1] { work(index, seen); });
        }
    }
    task_.store(&task, std::memory_order_relaxed);
    chunk_count_.store(chunk_count, std::memory_order_relaxed);
    helpers_.store(helpers, std::memory_order_relaxed);
    done_chunks_.store(0, std::memory_order_relaxed);
    claim_.store(std::uint64_t{pass} << 32, std::memory_order_release);
    pass_.store(pass);
    if (sleepers_.load() > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        wake_.notify_all();
    }
    run_chunks(pass);
    // The chunks still running on other threads are short: poll for them, yielding the core
    // after a while in case their threads were put aside.
    for (int round = 0; done_chunks_.load(std::memory_order_acquire) != chunk_count; ++round) {
        if (round < 4096) {
            pause_briefly();
        } else {
            std::this_thread::yield();
        }
    }
}
