// Thread pool for the data-parallel passes of the colour-model fits and the graph filling.
//
// run() calls a task once for every chunk index of a pass, on up to `threads` threads (the
// calling thread is one of them), and returns when every chunk is done. Chunks are claimed one
// at a time, so a thread that is held up by other load only delays the chunk it holds; a worker
// that arrives after every chunk is claimed does not hold the pass up. Workers are started on
// first need; a worker that cannot be started leaves its chunks to the others. Between passes
// they wait for the next one by polling for a short while (a fit's passes follow each other
// within microseconds, and waking a sleeping thread can take longer than a pass), then sleep.
//
// Contract:
// - Which thread runs a chunk is not fixed, so a task must write only its chunk's own results;
//   the caller combines them in chunk order, which keeps the outcome independent of the thread
//   count.
// - A task that throws, on any thread, ends the pass: chunks not yet started are skipped, and
//   once every running chunk has returned, run() rethrows the first exception on the caller's
//   thread.
// - One pass runs at a time: calls from several threads wait for each other; a task must not
//   call run() itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace strokecut {

// The cores this process may run on (its affinity: taskset, a cpuset, a Slurm allocation), or
// the machine's when that cannot be read; at least 1.
int usable_cores();
// Threads that the process's passes use: the count set by set_thread_count, or, when that is 0
// (the default), usable_cores(). Results never depend on it.
int thread_count();
// 0 (or less) goes back to the default.
void set_thread_count(int count);

// While it lives, thread_count() on the thread that made it gives `count` instead (when it is
// above 0), so that callers on several threads can each choose their own.
class ScopedThreadCount {
  public:
    explicit ScopedThreadCount(int count);
    ~ScopedThreadCount();
    ScopedThreadCount(const ScopedThreadCount&) = delete;
    ScopedThreadCount& operator=(const ScopedThreadCount&) = delete;

  private:
    int previous_;
};

// While it lives, thread_count() on the thread that made it gives `count` less the threads lent
// out to work that runs beside it (at least 1), so that a computation on a thread of its own
// can take a core while the caller's passes use the others, and the caller has them all again
// once it is handed back. lend() and give_back() may be called from any thread; a pass reads
// the count when it starts.
class LendingThreadCount {
  public:
    explicit LendingThreadCount(int count);
    ~LendingThreadCount();
    LendingThreadCount(const LendingThreadCount&) = delete;
    LendingThreadCount& operator=(const LendingThreadCount&) = delete;

    void lend(int threads) { lent_.fetch_add(threads); }
    void give_back(int threads) { lent_.fetch_sub(threads); }
    int available() const;

  private:
    int count_;
    std::atomic<int> lent_{0};
    int previous_count_;
    const LendingThreadCount* previous_lender_;
};

class ThreadPool {
  public:
    using Task = std::function<void(std::size_t chunk)>;

    // The process's pool.
    static ThreadPool& shared();

    ThreadPool() = default;
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;
    ~ThreadPool();

    // Runs task(0) .. task(chunk_count - 1) on up to `threads` threads.
    void run(std::size_t chunk_count, int threads, const Task& task);

  private:
    void work(int index, std::uint32_t seen);
    // Waits until a pass other than `seen` is published (or the workers stop); returns it.
    std::uint32_t await_pass(std::uint32_t seen);
    // Claims and runs chunks of pass `pass` until none is left or another pass has begun.
    void run_chunks(std::uint32_t pass);
    // Starts workers until there are `wanted`, or as many as the system allows; returns how
    // many there are.
    int start_workers(int wanted, std::uint32_t seen);

    std::mutex pass_mutex_;  // held by the thread whose pass is running
    std::mutex mutex_;       // guards workers_ and the sleep of idle workers
    std::condition_variable wake_;
    std::vector<std::thread> workers_;
    // The current pass, written before it is published and fixed while it runs.
    std::atomic<const Task*> task_{nullptr};
    std::atomic<std::size_t> chunk_count_{0};
    std::atomic<int> helpers_{0};  // workers 0 .. helpers_-1 take part
    // Pass number in the high 32 bits, next unclaimed chunk in the low 32: a claim succeeds
    // only while its pass is the current one. Between passes the low 32 bits are all ones, so
    // that no claim of the finished pass can succeed while the next one is set up.
    std::atomic<std::uint64_t> claim_{0};
    std::atomic<std::size_t> done_chunks_{0};
    std::atomic<std::uint32_t> pass_{0};  // number of the latest pass; a change wakes workers
    std::atomic<int> sleepers_{0};
    std::atomic<bool> stopping_{false};
    // Set by the first task of the pass that throws; later chunks are skipped.
    std::atomic<bool> failed_{false};
    std::mutex failure_mutex_;
    std::exception_ptr failure_;  // the first exception of the pass
};

}  // namespace strokecut
