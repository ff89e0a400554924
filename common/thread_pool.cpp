#include "common/thread_pool.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#ifdef __linux__
#include <sched.h>
#endif

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace strokecut {
namespace {

// How long an idle worker polls for the next pass before it sleeps.
constexpr std::chrono::microseconds kPollBeforeSleep{300};

std::atomic<int> requested_threads{0};
// A count of the calling thread's own (ScopedThreadCount); 0 when it has none.
thread_local int thread_requested_threads = 0;
// The calling thread's LendingThreadCount, if any; a ScopedThreadCount made inside it comes first.
thread_local const LendingThreadCount* thread_lender = nullptr;

inline void pause_briefly() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

}  // namespace

void set_thread_count(int count) { requested_threads = std::max(count, 0); }

ScopedThreadCount::ScopedThreadCount(int count)
    : previous_(std::exchange(thread_requested_threads, std::max(count, 0))) {}

ScopedThreadCount::~ScopedThreadCount() { thread_requested_threads = previous_; }

LendingThreadCount::LendingThreadCount(int count)
    : count_(std::max(count, 1)),
      previous_count_(std::exchange(thread_requested_threads, 0)),
      previous_lender_(std::exchange(thread_lender, this)) {}

LendingThreadCount::~LendingThreadCount() {
    thread_requested_threads = previous_count_;
    thread_lender = previous_lender_;
}

int LendingThreadCount::available() const { return std::max(1, count_ - lent_.load()); }

int thread_count() {
    // More threads than the usable cores only queue for them, and a pass waits for every helper
    // it wakes.
    if (thread_requested_threads > 0) return thread_requested_threads;
    if (thread_lender != nullptr) return thread_lender->available();
    if (const int requested = requested_threads.load(); requested > 0) return requested;
    return usable_cores();
}

int usable_cores() {
#ifdef __linux__
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int cores = CPU_COUNT(&allowed);
        if (cores > 0) return cores;
    }
#endif
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

ThreadPool& ThreadPool::shared() {
    static ThreadPool pool;
    return pool;
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

void ThreadPool::run_chunks(std::uint32_t pass) {
    std::uint64_t claim = claim_.load(std::memory_order_acquire);
    while (static_cast<std::uint32_t>(claim >> 32) == pass &&
           (claim & 0xFFFFFFFFu) < chunk_count_.load(std::memory_order_acquire)) {
        if (!claim_.compare_exchange_weak(claim, claim + 1, std::memory_order_acq_rel)) continue;
        // The pass cannot end before this chunk is done, so its task is still the current one.
        if (!failed_.load(std::memory_order_relaxed)) {
            try {
                (*task_.load(std::memory_order_relaxed))(claim & 0xFFFFFFFFu);
            } catch (...) {
                std::lock_guard<std::mutex> lock(failure_mutex_);
                if (!failure_) failure_ = std::current_exception();
                failed_.store(true, std::memory_order_relaxed);
            }
        }
        done_chunks_.fetch_add(1, std::memory_order_release);
        claim = claim_.load(std::memory_order_acquire);
    }
}

std::uint32_t ThreadPool::await_pass(std::uint32_t seen) {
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

void ThreadPool::work(int index, std::uint32_t seen) {
    while (true) {
        seen = await_pass(seen);
        if (stopping_) return;
        if (index < helpers_.load(std::memory_order_relaxed)) run_chunks(seen);
    }
}

int ThreadPool::start_workers(int wanted, std::uint32_t seen) {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
        while (static_cast<int>(workers_.size()) < wanted) {
            const int index = static_cast<int>(workers_.size());
            workers_.emplace_back([this, index, seen] { work(index, seen); });
        }
    } catch (const std::system_error&) {
        // No more threads to be had (a process or memory limit): the pass runs on fewer.
    }
    return static_cast<int>(workers_.size());
}

void ThreadPool::run(std::size_t chunk_count, int threads, const Task& task) {
    if (threads <= 1 || chunk_count <= 1 || chunk_count > 0xFFFFFFFFu) {
        for (std::size_t chunk = 0; chunk < chunk_count; ++chunk) task(chunk);
        return;
    }
    std::lock_guard<std::mutex> pass_lock(pass_mutex_);
    const std::uint32_t pass = pass_.load(std::memory_order_relaxed) + 1;
    const int wanted = static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(threads - 1), chunk_count - 1));
    const int helpers = std::min(wanted, start_workers(wanted, pass - 1));
    // Close the previous pass to claims before its chunk count is replaced: a worker still in it
    // may have read the claim word and may read the new count next, and its claim must then
    // fail rather than take a chunk of this pass under the old pass number.
    claim_.store(std::uint64_t{pass - 1} << 32 | 0xFFFFFFFFu, std::memory_order_seq_cst);
    task_.store(&task, std::memory_order_relaxed);
    chunk_count_.store(chunk_count, std::memory_order_release);
    helpers_.store(helpers, std::memory_order_relaxed);
    done_chunks_.store(0, std::memory_order_relaxed);
    failed_.store(false, std::memory_order_relaxed);
    failure_ = nullptr;
    claim_.store(std::uint64_t{pass} << 32, std::memory_order_release);
    pass_.store(pass);
    if (sleepers_.load() > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        wake_.notify_all();
    }
    run_chunks(pass);
    // The chunks still running on other threads are short: poll for them, yielding the core
    // after a while in case their threads were put aside.
    for (int round = 0; done_chunks_.load(std::memory_order_acquire) < chunk_count; ++round) {
        if (round < 4096) {
            pause_briefly();
        } else {
            std::this_thread::yield();
        }
    }
    if (failed_.load(std::memory_order_acquire)) {
        std::exception_ptr failure;
        {
            std::lock_guard<std::mutex> lock(failure_mutex_);
            failure = std::exchange(failure_, nullptr);
        }
        std::rethrow_exception(failure);
    }
}

}  // namespace strokecut
