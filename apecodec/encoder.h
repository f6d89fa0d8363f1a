// Writing one .ape file from a stream of CD audio: frames are coded and
// written as they fill; the header and seek table, reserved at the start
// for the largest stream announced, are written last.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "apecodec/checksums.h"
#include "apecodec/frame.h"
#include "apecodec/frame_pool.h"

namespace ape {

class FileEncoder {
public:
    explicit FileEncoder(Kernels kernels = Kernels::Widest);
    ~FileEncoder();
    FileEncoder(const FileEncoder&) = delete;
    FileEncoder& operator=(const FileEncoder&) = delete;

    // Results are 0 or one of the APE_ERROR_ codes of compress_api.h.
    // maxAudioBytes <= 0: no size announced (room for 2 GB is reserved).
    // blocksPerFrame 0 takes the level's own frame length. Frames are coded
    // on `workers` threads (0: FramePool::workers_for_machine(); 1: on the
    // caller's thread); the file is the same for any count.
    int32_t start(const char* path, int32_t level, int32_t maxAudioBytes,
                  uint32_t blocksPerFrame = 0, uint32_t workers = 0);
    int32_t add(const uint8_t* data, uint32_t length);
    int32_t finish();
    // Closes an unfinished file as it is: its header still says it holds
    // nothing, so no decoder mistakes it for a whole one.
    void abandon();
    bool started() const { return file_ != nullptr; }

private:
    int32_t write_frame(const uint8_t* pcm, uint32_t blocks);
    int32_t store_frame(const std::vector<uint8_t>& coded, uint32_t blocks);
    int32_t store_oldest();
    int32_t write_at(long offset, const void* data, size_t length);
    void close();

    Kernels kernels_;
    FILE* file_;
    int32_t level_;
    std::unique_ptr<FrameCodec> codec_;  // with one worker
    std::unique_ptr<FramePool> pool_;    // with more
    uint32_t submitted_;
    uint32_t blocksPerFrame_;
    uint32_t maxFrames_;
    std::vector<uint32_t> seekTable_;
    uint32_t frames_;
    uint32_t lastFrameBlocks_;
    uint64_t position_;
    uint64_t frameBytes_;
    Md5 md5_;
    std::vector<uint8_t> pending_;  // PCM of the frame being filled
    std::vector<uint8_t> coded_;
};

}  // namespace ape
