/*
 * Writes an .ape file in one pass and returns to its start at the end. start() reserves a blank
 * header and seek table, add() cuts the PCM into frames, and write_frame() codes them on the
 * caller's thread or through the pool. Both ways lead to store_frame(), which alone writes frames
 * and moves the counts, digest and seek table on. finish() drains what is left and puts the real
 * header over the blank one.
 */
#include "apecodec/encoder.h"

#include <cstring>

#include "apecodec/compress_api.h"
#include "apecodec/format.h"

namespace ape {

namespace {

constexpr uint64_t kUnannounced = 0x7FFFFFFF;

uint32_t header_bytes(uint32_t seekEntries) {
    return kDescriptorBytes + kHeaderBytes + 4 * seekEntries;
}

}  // namespace

// Only these two members are set here. The others get their values in start(), and add() and
// finish() refuse to run while file_ is null.
FileEncoder::FileEncoder(Kernels kernels) : kernels_(kernels), file_(nullptr) {}

FileEncoder::~FileEncoder() { close(); }

void FileEncoder::close() {
    if (file_) fclose(file_);
    file_ = nullptr;
    pool_.reset();
    codec_.reset();
    pending_.clear();
    pending_.shrink_to_fit();
    coded_.clear();
    coded_.shrink_to_fit();
}

void FileEncoder::abandon() { close(); }

int32_t FileEncoder::start(const char* path, int32_t level, int32_t maxAudioBytes,
                           uint32_t blocksPerFrame, uint32_t workers) {
    // Checked before close(), so a call with bad parameters leaves a file in progress as it was.
    if (!path || !valid_level(level)) return APE_ERROR_BAD_PARAMETER;
    close();
    level_ = level;
    blocksPerFrame_ = blocksPerFrame ? blocksPerFrame : blocks_per_frame(level);
    const uint64_t announced = maxAudioBytes > 0 ? uint64_t(maxAudioBytes) : kUnannounced;
    const uint64_t frameBytes = uint64_t{blocksPerFrame_} * kBlockBytes;
    // Rounds up, so a part frame gets a seek entry too: 1000000 bytes in frames of 300000 give
    // 1299999 / 300000 = 4.
    maxFrames_ = static_cast<uint32_t>((announced + frameBytes - 1) / frameBytes);
    if (maxFrames_ == 0) maxFrames_ = 1;
    seekTable_.assign(maxFrames_, 0);
    frames_ = 0;
    submitted_ = 0;
    lastFrameBlocks_ = 0;
    frameBytes_ = 0;
    md5_ = Md5();
    position_ = header_bytes(maxFrames_);

    file_ = fopen(path, "wb");
    if (!file_) return APE_ERROR_INVALID_OUTPUT_FILE;
    // Room for the header, which says "no frames" until finish() writes it.
    std::vector<uint8_t> blank(position_, 0);
    Descriptor d{};
    d.version = kFileVersion;
    d.descriptorBytes = kDescriptorBytes;
    d.headerBytes = kHeaderBytes;
    d.seekTableBytes = 4 * maxFrames_;
    write_descriptor(d, blank.data());
    if (fwrite(blank.data(), 1, blank.size(), file_) != blank.size()) {
        close();
        return APE_ERROR_IO_WRITE;
    }
    if (workers == 0) workers = FramePool::workers_for_machine();
    // A pool for a file of one frame would only add a thread's start.
    if (workers > 1 && maxFrames_ > 1) {
        // Two frames beyond the workers keep them busy while the oldest is
        // written; memory stays at a few frames.
        pool_.reset(new FramePool(level, workers, workers + 2, kernels_));
    } else {
        // Either pool_ or codec_ is set, not both; write_frame() and finish() choose their path by
        // pool_.
        codec_.reset(new FrameCodec(level, kernels_));
    }
    pending_.reserve(frameBytes);
    return 0;
}

int32_t FileEncoder::store_frame(const std::vector<uint8_t>& coded, uint32_t blocks) {
    if (fwrite(coded.data(), 1, coded.size(), file_) != coded.size()) return APE_ERROR_IO_WRITE;
    md5_.add(coded.data(), coded.size());
    // The entry is the frame's start, so it is taken before position_ moves past the frame.
    seekTable_[frames_++] = static_cast<uint32_t>(position_);
    position_ += coded.size();
    frameBytes_ += coded.size();
    lastFrameBlocks_ = blocks;
    return 0;
}

int32_t FileEncoder::store_oldest() {
    uint32_t blocks = 0;
    const std::vector<uint8_t>& coded = pool_->wait_oldest(&blocks);
    int32_t r = store_frame(coded, blocks);
    // Comes after store_frame(), because coded refers to what the pool handed out.
    pool_->release_oldest();
    return r;
}

int32_t FileEncoder::write_frame(const uint8_t* pcm, uint32_t blocks) {
    // submitted_ counts frames taken in, frames_ those written. With a pool the first runs ahead,
    // so testing frames_ would let in more frames than the seek table has entries.
    if (submitted_ == maxFrames_) return APE_ERROR_TOO_MUCH_DATA;
    ++submitted_;
    if (!pool_) {
        coded_.clear();
        codec_->encode(pcm, blocks, &coded_);
        return store_frame(coded_, blocks);
    }
    // Frames are written in the order they came, the oldest once it is coded.
    if (pool_->full()) {
        if (int32_t r = store_oldest()) return r;
    }
    pool_->submit(pcm, blocks);
    return 0;
}

int32_t FileEncoder::add(const uint8_t* data, uint32_t length) {
    if (!file_) return APE_ERROR_NOT_STARTED;
    if (length && !data) return APE_ERROR_BAD_PARAMETER;
    const size_t frameBytes = size_t{blocksPerFrame_} * kBlockBytes;
    while (length) {
        const size_t room = frameBytes - pending_.size();
        // With frames of 1000 bytes and 300 pending, 2500 new bytes go in three steps: 700 fill
        // the pending frame, 1000 are coded straight from data, and 800 wait for the next call.
        const size_t take = length < room ? length : room;
        if (pending_.empty() && take == frameBytes) {
            // Whole frames straight from the caller's buffer.
            if (int32_t r = write_frame(data, blocksPerFrame_)) return r;
        } else {
            pending_.insert(pending_.end(), data, data + take);
            if (pending_.size() == frameBytes) {
                if (int32_t r = write_frame(pending_.data(), blocksPerFrame_)) return r;
                pending_.clear();
            }
        }
        data += take;
        length -= static_cast<uint32_t>(take);
    }
    return 0;
}

int32_t FileEncoder::write_at(long offset, const void* data, size_t length) {
    if (fseek(file_, offset, SEEK_SET) != 0) return APE_ERROR_IO_WRITE;
    if (fwrite(data, 1, length, file_) != length) return APE_ERROR_IO_WRITE;
    return 0;
}

int32_t FileEncoder::finish() {
    if (!file_) return APE_ERROR_NOT_STARTED;
    // Only whole samples of both channels can be coded.
    if (pending_.size() % kBlockBytes) return APE_ERROR_INPUT_FORMAT;
    if (!pending_.empty()) {
        if (int32_t r = write_frame(pending_.data(),
                                    static_cast<uint32_t>(pending_.size() / kBlockBytes))) {
            return r;
        }
        pending_.clear();
    }
    // The pool must be empty before the header is made: frame count, last frame length and digest
    // change only as frames are stored. An error here leaves the file open for abandon() or the
    // destructor.
    while (pool_ && !pool_->empty()) {
        if (int32_t r = store_oldest()) return r;
    }

    Header h{};
    h.level = static_cast<uint16_t>(level_);
    h.flags = kFlagCreateWavHeader;
    h.blocksPerFrame = blocksPerFrame_;
    h.finalFrameBlocks = lastFrameBlocks_;
    h.totalFrames = frames_;
    h.bitsPerSample = kBitsPerSample;
    h.channels = kChannels;
    h.sampleRate = kSampleRate;
    std::vector<uint8_t> head(header_bytes(maxFrames_));
    write_header(h, head.data() + kDescriptorBytes);
    // Unused entries are written as zeros. Dropping them would move the seek table's end away from
    // the first frame's offset.
    for (uint32_t i = 0; i < maxFrames_; ++i) {
        put32(head.data() + kDescriptorBytes + kHeaderBytes + 4 * i, seekTable_[i]);
    }

    // The digest covers the frames, then the header and the seek table.
    md5_.add(head.data() + kDescriptorBytes, head.size() - kDescriptorBytes);
    Descriptor d{};
    d.version = kFileVersion;
    d.descriptorBytes = kDescriptorBytes;
    d.headerBytes = kHeaderBytes;
    d.seekTableBytes = 4 * maxFrames_;
    d.frameDataBytes = frameBytes_;
    md5_.finish(d.md5);
    write_descriptor(d, head.data());

    // Frames are flushed before the header that vouches for them. If this fails, the blank header
    // stays and the decoder reports the file as Incomplete.
    int32_t r = fflush(file_) == 0 ? 0 : APE_ERROR_IO_WRITE;
    if (r == 0) r = write_at(0, head.data(), head.size());
    if (r == 0 && fflush(file_) != 0) r = APE_ERROR_IO_WRITE;
    const bool closed = fclose(file_) == 0;
    // Keeps close() from closing the stream a second time.
    file_ = nullptr;
    close();
    if (r == 0 && !closed) r = APE_ERROR_IO_WRITE;
    return r;
}

}  // namespace ape
