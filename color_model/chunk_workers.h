// Worker threads for the passes of a colour-model fit (and other per-pixel work).
//
// run() calls a task once for every chunk index of a pass, on up to the requested number of
// threads (the calling thread is one of them), and returns when every chunk is done. Chunks
// are claimed one at a time, so a thread that is held up by other load only delays the chunk
// it holds; a worker that arrives after every chunk is claimed does not hold the pass up.
// Workers are started on first need. Between passes they wait for the next one by polling for
// a short while (a fit's passes follow each other within microseconds, and waking a sleeping
// thread can take longer than a pass) and then sleep; they never poll for long.
// Which thread runs a chunk is not fixed, so a task must write only its chunk's own results;
// the caller combines them in chunk order, which keeps the outcome independent of the thread
// count. One pass runs at a time: calls from several threads wait for each other; a task must
// not call run() itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class ChunkWorkers {
  public:
    using Task = std::function<void(std::size_t chunk)>;

    // The process's workers.
    static ChunkWorkers& shared();

    ChunkWorkers() = default;
    ChunkWorkers(const ChunkWorkers&) = delete;
    ChunkWorkers& operator=(const ChunkWorkers&) = delete;
    ~ChunkWorkers();

    void run(std::size_t chunk_count, int threads, const Task& task);

  private:
    void work(int index, std::uint32_t seen);
    // Waits until a pass other than `seen` is published (or the workers stop); returns it.
    std::uint32_t await_pass(std::uint32_t seen);
    // Claims and runs chunks of pass `pass` until none is left or another pass has begun.
    void run_chunks(std::uint32_t pass);

    std::mutex pass_mutex_;  // held by the thread whose pass is running
    std::mutex mutex_;       // guards workers_ and the sleep of idle workers
    std::condition_variable wake_;
    std::vector<std::thread> workers_;
    // The current pass, written before it is published and fixed while it runs.
    std::atomic<const Task*> task_{nullptr};
    std::atomic<std::size_t> chunk_count_{0};
    std::atomic<int> helpers_{0};  // workers 0 .. helpers_-1 take part
    // Pass number in the high 32 bits, next unclaimed chunk in the low 32: a claim succeeds
    // only while its pass is the current one.
    std::atomic<std::uint64_t> claim_{0};
    std::atomic<std::size_t> done_chunks_{0};
    std::atomic<std::uint32_t> pass_{0};  // number of the latest pass; a change wakes workers
    std::atomic<int> sleepers_{0};
    std::atomic<bool> stopping_{false};
};
