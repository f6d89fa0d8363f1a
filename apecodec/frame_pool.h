// Frames coded on worker threads and handed back in the order they came:
// frames are independent, so the file is the same as one coder makes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "apecodec/frame.h"

namespace ape {

class FramePool {
public:
    // `workers` threads (at least 1), each with its own coder for `level`
    // over `kernels`; at most `depth` frames (at least `workers`) in flight.
    FramePool(int32_t level, uint32_t workers, uint32_t depth, Kernels kernels);
    // Stops the workers after the frames they are coding; frames not yet
    // taken back are dropped.
    ~FramePool();
    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;

    bool full() const { return inFlight_ == jobs_.size(); }
    bool empty() const { return inFlight_ == 0; }
    // Copies the frame's samples and queues it; only when not full.
    void submit(const uint8_t* pcm, uint32_t blocks);
    // Waits for the oldest frame; its stored bytes and sample count stay
    // valid until release_oldest().
    const std::vector<uint8_t>& wait_oldest(uint32_t* blocks);
    void release_oldest();

    // Workers for this process: one a core it may use, at most kMaxWorkers.
    static uint32_t workers_for_machine();
    static constexpr uint32_t kMaxWorkers = 8;

private:
    struct Job {
        std::vector<uint8_t> pcm;
        std::vector<uint8_t> coded;
        uint32_t blocks = 0;
        bool done = false;
    };
    void work(int32_t level, Kernels kernels);

    std::vector<Job> jobs_;  // a ring: the oldest frame in flight at head_
    // The caller's alone (it submits and releases).
    size_t head_ = 0;
    size_t inFlight_ = 0;  // submitted, not yet released
    // Under mutex_.
    size_t waiting_ = 0;     // submitted, not yet taken by a worker
    size_t nextToTake_ = 0;  // ring index of the next frame a worker takes
    bool stopping_ = false;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable coded_;
    std::vector<std::thread> threads_;
};

}  // namespace ape
