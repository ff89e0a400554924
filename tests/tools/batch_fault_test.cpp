// Faults inside a segmentation of the batch tool, run in this process: a task of the thread pool
// that throws, and an allocation that fails in the middle of the work, must both end the run
// with "Not enough memory!" and status 1, write no output file (not even a temporary one) and
// leave the process running.
//
// This program replaces the global operator new and delete with versions on malloc and free
// that a test can arm to throw std::bad_alloc at a chosen allocation.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <new>
#include <opencv2/core.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "color_model/random_draw.h"
#include "common/thread_pool.h"
#include "tools/batch/batch_run.h"

namespace strokecut {
namespace {

// The armed fault. Only the throwing forms of operator new fail; the nothrow forms, whose
// callers have a way round a null result, are left alone.
enum class Fault { off, counting, pool_worker, nth_allocation };

constexpr int kMaxPoolWorkers = 256;
constexpr int kMaxSites = 512;

struct FaultState {
    std::atomic<Fault> fault{Fault::off};
    std::size_t min_bytes = 0;
    // pool_worker: the pool's worker threads, written before arming.
    pthread_t workers[kMaxPoolWorkers];
    int worker_count = 0;
    // nth_allocation: allocations of min_bytes or more still to pass before the failing one.
    std::atomic<long> countdown{0};
    // counting: allocations of min_bytes or more seen since arming, on any thread, and for each
    // code address that called operator new, the number of its first such allocation.
    std::atomic<long> counted{0};
    std::atomic_flag sites_lock = ATOMIC_FLAG_INIT;
    const void* site_callers[kMaxSites];
    long site_first[kMaxSites];
    int site_count = 0;
    // Where the fault fired.
    std::atomic<bool> fired{false};
    std::atomic<bool> fired_on_main{false};
    pthread_t main_thread{};
};

FaultState g_fault;

bool is_pool_worker(pthread_t thread) {
    for (int i = 0; i < g_fault.worker_count; ++i) {
        if (pthread_equal(g_fault.workers[i], thread)) return true;
    }
    return false;
}

void record_site(const void* caller, long number) {
    while (g_fault.sites_lock.test_and_set(std::memory_order_acquire)) {
    }
    const auto end = g_fault.site_callers + g_fault.site_count;
    if (std::find(g_fault.site_callers, end, caller) == end && g_fault.site_count < kMaxSites) {
        g_fault.site_callers[g_fault.site_count] = caller;
        g_fault.site_first[g_fault.site_count] = number;
        ++g_fault.site_count;
    }
    g_fault.sites_lock.clear(std::memory_order_release);
}

// Whether this allocation, asked for by code at `caller`, is the one to fail; fires at most
// once per arming.
bool take_fault(std::size_t size, const void* caller) {
    const Fault fault = g_fault.fault.load(std::memory_order_acquire);
    if (fault == Fault::off || size < g_fault.min_bytes) return false;
    const pthread_t self = pthread_self();
    switch (fault) {
        case Fault::off:
            return false;
        case Fault::counting:
            record_site(caller, g_fault.counted.fetch_add(1, std::memory_order_relaxed) + 1);
            return false;
        case Fault::pool_worker:
            if (!is_pool_worker(self)) return false;
            break;
        case Fault::nth_allocation:
            if (g_fault.countdown.fetch_sub(1, std::memory_order_relaxed) != 1) return false;
            break;
    }
    Fault expected = fault;
    if (!g_fault.fault.compare_exchange_strong(expected, Fault::off)) return false;
    g_fault.fired_on_main = pthread_equal(self, g_fault.main_thread) != 0;
    g_fault.fired = true;
    return true;
}

void* allocate(std::size_t size, std::size_t alignment, bool may_fail, const void* caller) {
    if (may_fail && take_fault(size, caller)) throw std::bad_alloc();
    if (size == 0) size = 1;
    while (true) {
        void* memory = nullptr;
        if (alignment <= alignof(std::max_align_t)) {
            memory = std::malloc(size);
        } else if (posix_memalign(&memory, alignment, size) != 0) {
            memory = nullptr;
        }
        if (memory != nullptr) return memory;
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) {
            if (may_fail) throw std::bad_alloc();
            return nullptr;
        }
        handler();
    }
}

// Kept out of line: the compiler would otherwise see free() meet a new-expression and warn.
[[gnu::noinline]] void release(void* memory) noexcept { std::free(memory); }

void* allocate_nothrow(std::size_t size, std::size_t alignment) noexcept {
    try {
        return allocate(size, alignment, false, nullptr);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace
}  // namespace strokecut

// The throwing forms pass on their caller's address, which tells allocation sites apart.
#if defined(__SANITIZE_ADDRESS__)
// The PNG encoder under cv::imencode keeps its state in the C library's allocations and frees
// it only on the way out of a finished encoding: an allocation failing in the middle (the
// output buffer growing) leaves that state behind. The process is ending with status 1 when
// that happens, so the leak checker is told to pass over it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpng\n"; }
#endif

void* operator new(std::size_t size) {
    return strokecut::allocate(size, 0, true, __builtin_return_address(0));
}
void* operator new[](std::size_t size) {
    return strokecut::allocate(size, 0, true, __builtin_return_address(0));
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return strokecut::allocate(size, static_cast<std::size_t>(alignment), true,
                               __builtin_return_address(0));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return strokecut::allocate(size, static_cast<std::size_t>(alignment), true,
                               __builtin_return_address(0));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return strokecut::allocate_nothrow(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return strokecut::allocate_nothrow(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return strokecut::allocate_nothrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return strokecut::allocate_nothrow(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* memory) noexcept { strokecut::release(memory); }
void operator delete[](void* memory) noexcept { strokecut::release(memory); }
void operator delete(void* memory, std::size_t) noexcept { strokecut::release(memory); }
void operator delete[](void* memory, std::size_t) noexcept { strokecut::release(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { strokecut::release(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { strokecut::release(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept {
    strokecut::release(memory);
}
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept {
    strokecut::release(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept { strokecut::release(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { strokecut::release(memory); }
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
    strokecut::release(memory);
}
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
    strokecut::release(memory);
}

namespace strokecut {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

const std::string kData = std::string(STROKECUT_SOURCE_DIR) + "/";

// Threads the pool has been asked for in this process so far; more than that many threads
// include workers that have never run a task (their per-thread buffers are not yet allocated).
int g_most_threads = 1;

void use_threads(int threads) {
    set_thread_count(threads);
    g_most_threads = std::max(g_most_threads, threads);
}

// Makes every worker of a pass of `threads` threads run a chunk and returns their threads.
std::vector<pthread_t> pool_workers(int threads) {
    std::mutex mutex;
    std::set<pthread_t> seen;
    std::atomic<int> arrived{0};
    ThreadPool::shared().run(static_cast<std::size_t>(threads), threads, [&](std::size_t) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            seen.insert(pthread_self());
        }
        // Every chunk waits for the others, so each is held by a thread of its own.
        ++arrived;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (arrived.load() < threads && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::yield();
        }
    });
    seen.erase(pthread_self());
    return {seen.begin(), seen.end()};
}

struct BatchRun {
    int status = -1;
    std::string out;
    std::string err;
};

void arm(Fault fault, std::size_t min_bytes, long countdown) {
    g_fault.main_thread = pthread_self();
    g_fault.min_bytes = min_bytes;
    g_fault.countdown = countdown;
    g_fault.counted = 0;
    g_fault.site_count = 0;
    g_fault.fired = false;
    g_fault.fired_on_main = false;
    g_fault.fault.store(fault, std::memory_order_release);
}

void disarm() { g_fault.fault.store(Fault::off, std::memory_order_release); }

// strokecut-batch on `image` with both methods and a report, writing into `out_dir`, with
// `fault` armed for the call alone.
BatchRun run_batch_tool(const std::string& image, const std::string& strokes,
                        const std::string& out_dir, Fault fault = Fault::off,
                        std::size_t min_bytes = 0, long countdown = 0) {
    const std::vector<std::string> args = {
        kData + image, "--strokes", kData + strokes,          "--out-dir",
        out_dir,       "--report",  out_dir + "/report.json", "--quiet"};
    std::ostringstream out, err;
    // As at the start of a process: the colour models' random draws go on from run to run.
    reset_random_generator();
    arm(fault, min_bytes, countdown);
    const int status = batch::run_batch(args, out, err);
    disarm();
    return {status, out.str(), err.str()};
}

std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(dir, ec)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// Runs the batch tool with the fault armed and checks the clean ending.
void expect_clean_memory_failure(const std::string& image, const std::string& strokes, Fault fault,
                                 std::size_t min_bytes, long countdown = 0) {
    TempDir dir;
    const std::string out_dir = dir.file("out");
    const BatchRun run = run_batch_tool(image, strokes, out_dir, fault, min_bytes, countdown);
    ASSERT_TRUE(g_fault.fired) << "the armed allocation never came";
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err, "Not enough memory!\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(files_in(out_dir), std::vector<std::string>{});
}

constexpr const char* kLargeImage = "INPUT_IMAGE/banana.jpg";
constexpr const char* kLargeStrokes = "INPUT_IMAGE/banana_strokes.txt";
constexpr const char* kSmallImage = "tests/robustness/data/banana_120x90.png";
constexpr const char* kSmallStrokes = "tests/robustness/data/banana_120x90_strokes.txt";

TEST(BatchFault, AThrowingTaskOfThePoolEndsTheRunCleanly) {
    // Workers that have never run a task allocate the terminal links' per-thread buffers (tens
    // of kB) in their first task of the graph filling; the first of them fails. On 640 x 480
    // pixels every pass of the graph filling has many chunks, so the workers take part.
    const int threads = g_most_threads + 3;
    use_threads(threads);
    const std::vector<pthread_t> workers = pool_workers(threads);
    ASSERT_EQ(static_cast<int>(workers.size()), threads - 1);
    ASSERT_LE(workers.size(), std::size(g_fault.workers));
    std::copy(workers.begin(), workers.end(), g_fault.workers);
    g_fault.worker_count = static_cast<int>(workers.size());
    expect_clean_memory_failure(kLargeImage, kLargeStrokes, Fault::pool_worker, 16 << 10);
    EXPECT_FALSE(g_fault.fired_on_main) << "the failing allocation came from a worker";

    // The pool and the process go on: the same run without a fault succeeds.
    TempDir dir;
    const BatchRun run = run_batch_tool(kSmallImage, kSmallStrokes, dir.file("out"));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(files_in(dir.file("out")).size(), 8u);
    set_thread_count(0);
}

TEST(BatchFault, AnAllocationFailingMidwayEndsTheRunCleanly) {
    // With the pool and OpenCV on the calling thread alone, the allocations of a run come in a
    // fixed order. A clean run (after one that builds the process's lazily made tables) finds
    // the allocations of 16 kB or more and the code that asks for each; then the first
    // allocation of every such place fails in turn (the image's reading, the samples, the fits,
    // the graph filling, the encoding of the outputs, ...), and the last allocation of the run.
    use_threads(1);
    const int opencv_threads = cv::getNumThreads();
    cv::setNumThreads(1);
    constexpr std::size_t kMinBytes = 16 << 10;
    for (const Fault fault : {Fault::off, Fault::counting}) {
        TempDir dir;
        const BatchRun run =
            run_batch_tool(kSmallImage, kSmallStrokes, dir.file("out"), fault, kMinBytes);
        ASSERT_EQ(run.status, 0) << run.err;
    }
    const long total = g_fault.counted;
    std::vector<long> failing(g_fault.site_first, g_fault.site_first + g_fault.site_count);
    failing.push_back(total);
    ASSERT_GE(failing.size(), 5u) << total << " allocations";
    for (const long nth : failing) {
        SCOPED_TRACE("allocation " + std::to_string(nth) + " of " + std::to_string(total));
        expect_clean_memory_failure(kSmallImage, kSmallStrokes, Fault::nth_allocation, kMinBytes,
                                    nth);
        EXPECT_TRUE(g_fault.fired_on_main);
    }
    cv::setNumThreads(opencv_threads);
    set_thread_count(0);
}

}  // namespace
}  // namespace strokecut
