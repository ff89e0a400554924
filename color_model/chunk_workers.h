// Worker threads for the passes of a colour-model fit.
//
// run() calls a task once for every chunk index of a pass, on up to the requested number of
// threads (the calling thread is one of them), and returns when every chunk is done. Chunks
// are handed out one at a time, so a thread that is held up by other load only delays the
// chunk it holds, but a pass ends only once every helper has taken part in it. Workers are
// started on first need and sleep between passes; they do not spin. Which thread runs a chunk is not fixed, so a task must write only its chunk's own
// results; the caller combines them in chunk order, which keeps the outcome independent of
// the thread count. One pass runs at a time: calls from several threads wait for each other;
// a task must not call run() itself.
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
    void work(int index, std::uint64_t seen);
    void run_chunks();

    std::mutex pass_mutex_;  // held by the thread whose pass is running
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::vector<std::thread> workers_;
    // Set under the mutex before a pass starts, fixed while it runs.
    const Task* task_ = nullptr;
    std::size_t chunk_count_ = 0;
    std::atomic<std::size_t> next_chunk_{0};
    std::uint64_t generation_ = 0;  // counts passes; a change wakes the workers
    int helpers_ = 0;               // workers 0 .. helpers_-1 take part in the current pass
    int finished_ = 0;              // helpers done with the current pass
    bool stopping_ = false;
};
