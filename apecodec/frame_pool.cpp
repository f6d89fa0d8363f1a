/*
 * Spreads frame coding over several threads while one caller takes the results back in the order
 * it submitted them. submit fills the ring slot after the newest frame, workers take slots in that
 * same order and code them outside the lock, and wait_oldest blocks until the slot at head_ is
 * done, however early later ones finish. queued_ wakes workers and coded_ wakes the caller, both
 * under the one mutex.
 */
#include "apecodec/frame_pool.h"

#include "apecodec/format.h"

#if defined(__linux__)
#include <sched.h>
#endif

namespace ape {

FramePool::FramePool(int32_t level, uint32_t workers, uint32_t depth, Kernels kernels) {
    if (workers == 0) workers = 1;
    if (depth < workers) depth = workers;
    // The ring gets its final size before any thread starts: workers hold references to slots
    // while unlocked, so it must not grow later.
    jobs_.resize(depth);
    threads_.reserve(workers);
    for (uint32_t i = 0; i < workers; ++i)
        threads_.emplace_back(&FramePool::work, this, level, kernels);
}

FramePool::~FramePool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_all();
    for (auto& t : threads_) t.join();
}

// With 4 slots, head_ at 3 and 2 frames in flight, the new frame goes to (3 + 2) % 4 = slot 1.
void FramePool::submit(const uint8_t* pcm, uint32_t blocks) {
    // A slot outside the frames in flight is the caller's alone: filled
    // before the lock, handed over under it.
    Job& job = jobs_[(head_ + inFlight_) % jobs_.size()];
    job.pcm.assign(pcm, pcm + size_t{blocks} * kBlockBytes);
    job.blocks = blocks;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job.done = false;
        ++inFlight_;
        ++waiting_;
    }
    queued_.notify_one();
}

const std::vector<uint8_t>& FramePool::wait_oldest(uint32_t* blocks) {
    std::unique_lock<std::mutex> lock(mutex_);
    Job& job = jobs_[head_];
    coded_.wait(lock, [&] { return job.done; });
    *blocks = job.blocks;
    return job.coded;
}

void FramePool::release_oldest() {
    std::lock_guard<std::mutex> lock(mutex_);
    head_ = (head_ + 1) % jobs_.size();
    --inFlight_;
}

void FramePool::work(int32_t level, Kernels kernels) {
    FrameCodec codec(level, kernels);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        queued_.wait(lock, [&] { return stopping_ || waiting_ > 0; });
        // Tested before waiting_, so frames still queued at shutdown are not coded.
        if (stopping_) return;
        Job& job = jobs_[nextToTake_];
        nextToTake_ = (nextToTake_ + 1) % jobs_.size();
        --waiting_;
        lock.unlock();
        job.coded.clear();
        codec.encode(job.pcm.data(), job.blocks, &job.coded);
        lock.lock();
        job.done = true;
        coded_.notify_all();
    }
}

uint32_t FramePool::workers_for_machine() {
    uint32_t n = 0;
#if defined(__linux__)
    // The cores this process may run on (taskset, a container's cpuset),
    // not all the machine has.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<uint32_t>(CPU_COUNT(&set));
#endif
    if (n == 0) n = std::thread::hardware_concurrency();
    if (n == 0) n = 1;
    return n < kMaxWorkers ? n : kMaxWorkers;
}

}  // namespace ape
