#include "color_model/chunk_workers.h"

#include <algorithm>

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

void ChunkWorkers::run_chunks() {
    for (std::size_t chunk = next_chunk_++; chunk < chunk_count_; chunk = next_chunk_++) {
        (*task_)(chunk);
    }
}

void ChunkWorkers::work(int index, std::uint64_t seen) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) return;
        seen = generation_;
        if (index >= helpers_) continue;
        lock.unlock();
        run_chunks();
        lock.lock();
        if (++finished_ == helpers_) done_.notify_all();
    }
}

void ChunkWorkers::run(std::size_t chunk_count, int threads, const Task& task) {
    if (threads <= 1 || chunk_count <= 1) {
        for (std::size_t chunk = 0; chunk < chunk_count; ++chunk) task(chunk);
        return;
    }
    const int helpers = static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(threads - 1), chunk_count - 1));
    std::lock_guard<std::mutex> pass(pass_mutex_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        while (static_cast<int>(workers_.size()) < helpers) {
            const int index = static_cast<int>(workers_.size());
            const std::uint64_t seen = generation_;
            workers_.emplace_back([this, index, seen] { work(index, seen); });
        }
        task_ = &task;
        chunk_count_ = chunk_count;
        next_chunk_ = 0;
        helpers_ = helpers;
        finished_ = 0;
        ++generation_;
    }
    wake_.notify_all();
    run_chunks();
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return finished_ == helpers_; });
}
