/*
 * Turns an .ape file into a .wav, one frame in memory at a time. decode_checked() first tests the
 * descriptor, header and part sizes against the real file size, then loads the seek table, and
 * only then creates the output. Each frame is found through the seek table, decoded and written
 * before the next is read. Any early return leaves the cleanup to the Files destructor, and
 * decode_file() turns a failed allocation into a status.
 */
#include "apecodec/decoder.h"

#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "apecodec/format.h"
#include "apecodec/frame.h"
#include "conlib/files.h"
#include "conlib/wav.h"

namespace ape {

namespace {

// Four times the longest frame any level writes: a header asking for more
// is no file of ours or anybody's, and would only make us allocate it.
constexpr uint32_t kMaxBlocksPerFrame = 73728 * 16 * 4;

// Owns both streams. A non-null out at destruction means the decode didn't get to its end, so the
// partial .wav is deleted; the normal path clears out first.
struct Files {
    FILE* in = nullptr;
    FILE* out = nullptr;
    const char* outPath = nullptr;
    ~Files() {
        if (in) fclose(in);
        if (out) {
            fclose(out);
            remove(outPath);
        }
    }
};

bool read_at(FILE* f, uint64_t offset, void* data, size_t length) {
    if (length == 0) return true;
    // fseek takes a long, which has 32 bits on Windows, so larger offsets are refused before the
    // cast could change them.
    if (offset > 0x7FFFFFFF || fseek(f, static_cast<long>(offset), SEEK_SET) != 0) return false;
    return fread(data, 1, length, f) == length;
}

DecodeReport fail(DecodeStatus status, uint32_t frame = 0) {
    return DecodeReport{status, frame, 0, 0};
}

// The file's parts in the order they lie, each checked against the bytes
// left: no sum of header fields can wrap past the real size.
bool parts_fit(const Descriptor& d, uint64_t fileSize) {
    const uint64_t parts[] = {d.descriptorBytes, d.headerBytes,    d.seekTableBytes,
                              d.wavHeaderBytes,  d.frameDataBytes, d.terminatingBytes};
    uint64_t left = fileSize;
    for (uint64_t part : parts) {
        // Subtracting keeps the test exact: parts of 100, 50 and 900 bytes in a file of 1000 leave
        // 900, then 850, and the third is refused.
        if (part > left) return false;
        left -= part;
    }
    return true;
}

// What a writer that never finished leaves: the descriptor and a header of
// zeros, whatever frames followed it.
bool blank_header(const Descriptor& d, const uint8_t header[kHeaderBytes]) {
    // These are the values FileEncoder::start() leaves. The seek table size isn't tested, since
    // start() already fills it in. A finished file without audio has no frame bytes either, but
    // its header names a level and channels.
    if (d.frameDataBytes != 0 || d.wavHeaderBytes != 0 || d.terminatingBytes != 0) return false;
    for (uint32_t i = 0; i < kHeaderBytes; ++i) {
        if (header[i] != 0) return false;
    }
    return true;
}

DecodeReport decode_checked(const char* apePath, const char* wavPath, DecodeProgress progress,
                            void* context, Kernels kernels) {
    // Writing the .wav would empty the .ape it is a link to.
    if (file_same(apePath, wavPath)) return fail(DecodeStatus::SameFile);
    Files files;
    files.in = fopen(apePath, "rb");
    if (!files.in) return fail(DecodeStatus::OpenFailed);
    if (fseek(files.in, 0, SEEK_END) != 0) return fail(DecodeStatus::OpenFailed);
    const long endAt = ftell(files.in);
    if (endAt < 0) return fail(DecodeStatus::OpenFailed);
    const uint64_t fileSize = static_cast<uint64_t>(endAt);

    uint8_t head[kDescriptorBytes];
    Descriptor d;
    if (fileSize < kDescriptorBytes + kHeaderBytes || !read_at(files.in, 0, head, sizeof head) ||
        !read_descriptor(head, sizeof head, &d)) {
        return fail(DecodeStatus::NotApe);
    }
    if (d.version != kFileVersion) return fail(DecodeStatus::Unsupported);
    uint8_t headerBytes[kHeaderBytes];
    Header h;
    if (!read_at(files.in, d.descriptorBytes, headerBytes, sizeof headerBytes)) {
        return fail(DecodeStatus::Truncated);
    }
    read_header(headerBytes, &h);
    // Must come before the field checks, which would report a header of zeros as Unsupported.
    if (blank_header(d, headerBytes)) return fail(DecodeStatus::Incomplete);
    if (h.channels != kChannels || h.bitsPerSample != kBitsPerSample || !valid_level(h.level) ||
        h.blocksPerFrame == 0 || h.blocksPerFrame > kMaxBlocksPerFrame) {
        return fail(DecodeStatus::Unsupported);
    }
    if (!parts_fit(d, fileSize)) return fail(DecodeStatus::Truncated);
    // Every sum below is now within the file's size.
    const uint64_t seekAt = uint64_t{d.descriptorBytes} + d.headerBytes;
    const uint64_t firstFrame = seekAt + d.seekTableBytes + d.wavHeaderBytes;
    const uint64_t framesEnd = firstFrame + d.frameDataBytes;
    // The seek table may be longer than the frames need, because the encoder reserves it for the
    // largest stream announced; it must only not be shorter. This also bounds the allocation of
    // seekBytes by the file's size.
    if (uint64_t{h.totalFrames} * 4 > d.seekTableBytes || h.finalFrameBlocks > h.blocksPerFrame ||
        (h.totalFrames && h.finalFrameBlocks == 0)) {
        return fail(DecodeStatus::Corrupt);
    }

    std::vector<uint8_t> seekBytes(size_t{h.totalFrames} * 4);
    std::vector<uint8_t> wavHeader(d.wavHeaderBytes);
    if (!read_at(files.in, seekAt, seekBytes.data(), seekBytes.size()) ||
        !read_at(files.in, seekAt + d.seekTableBytes, wavHeader.data(), wavHeader.size())) {
        return fail(DecodeStatus::Truncated);
    }
    // All frames but the last are full: 3 frames of 1000 blocks with a final one of 200 make 2200.
    // Without the test for zero, totalFrames - 1 would wrap.
    const uint64_t totalBlocks =
        h.totalFrames ? uint64_t{h.totalFrames - 1} * h.blocksPerFrame + h.finalFrameBlocks : 0;
    if (totalBlocks * kBlockBytes > 0xFFFFFFFFull - WAV_HEADER_SIZE) {
        return fail(DecodeStatus::Unsupported);
    }

    // Opening empties an existing .wav, so it waits until the header has passed every check.
    files.out = fopen(wavPath, "wb");
    files.outPath = wavPath;
    if (!files.out) return fail(DecodeStatus::WriteFailed);
    DecodeReport report{DecodeStatus::Ok, 0, 0, 0};
    auto emit = [&](const void* data, size_t length) {
        if (length == 0) return true;  // an empty vector's data() may be null
        if (fwrite(data, 1, length, files.out) != length) return false;
        report.wavBytes += length;
        return true;
    };
    if (h.flags & kFlagCreateWavHeader) {
        const WavHeader wav = MakeWavHeader(static_cast<uint32_t>(totalBlocks * kBlockBytes));
        if (!emit(wav.bytes, WAV_HEADER_SIZE)) return fail(DecodeStatus::WriteFailed);
    } else if (!emit(wavHeader.data(), wavHeader.size())) {
        return fail(DecodeStatus::WriteFailed);
    }

    FrameCodec codec(h.level, kernels);
    std::vector<uint8_t> stored, pcm;
    for (uint32_t i = 0; i < h.totalFrames; ++i) {
        const uint64_t at = get32(seekBytes.data() + 4 * size_t{i});
        const uint64_t next =
            i + 1 < h.totalFrames ? get32(seekBytes.data() + 4 * size_t{i + 1}) : framesEnd;
        // Offsets must rise strictly and stay within the frame data, so the length below is
        // positive and no larger than the file.
        if (at < firstFrame || next <= at || next > framesEnd)
            return fail(DecodeStatus::Corrupt, i + 1);
        // Frames need not start on a word of their own.
        const uint32_t skip = static_cast<uint32_t>((at - firstFrame) & 3);
        // Words are counted from the first frame. A frame 10 bytes past it has skip 2: reading
        // starts at byte 8, and the codec is told to pass over the two bytes before its own.
        stored.resize(static_cast<size_t>(next - at + skip));
        if (!read_at(files.in, at - skip, stored.data(), stored.size())) {
            return fail(DecodeStatus::Truncated, i + 1);
        }
        const uint32_t blocks = i + 1 < h.totalFrames ? h.blocksPerFrame : h.finalFrameBlocks;
        pcm.resize(size_t{blocks} * kBlockBytes);
        const FrameStatus s = codec.decode(stored.data(), stored.size(), skip, blocks, pcm.data());
        if (s == FrameStatus::Corrupt) return fail(DecodeStatus::Corrupt, i + 1);
        if (s == FrameStatus::CrcMismatch) return fail(DecodeStatus::CrcMismatch, i + 1);
        if (!emit(pcm.data(), pcm.size())) return fail(DecodeStatus::WriteFailed, i + 1);
        report.samples += uint64_t{blocks} * kChannels;
        if (progress) progress(i + 1, h.totalFrames, context);
    }
    // Stored trailing bytes belong with the stored WAV header. A header made here counts only the
    // samples, so nothing may follow them.
    if (d.terminatingBytes && !(h.flags & kFlagCreateWavHeader)) {
        std::vector<uint8_t> tail(d.terminatingBytes);
        if (!read_at(files.in, framesEnd, tail.data(), tail.size()))
            return fail(DecodeStatus::Truncated);
        if (!emit(tail.data(), tail.size())) return fail(DecodeStatus::WriteFailed);
    }
    const bool closed = fclose(files.out) == 0;
    // The stream is gone whether or not fclose succeeded. Clearing it keeps the destructor from
    // closing it twice and from deleting a good .wav.
    files.out = nullptr;
    if (!closed) {
        remove(wavPath);
        return fail(DecodeStatus::WriteFailed);
    }
    return report;
}

}  // namespace

DecodeReport decode_file(const char* apePath, const char* wavPath, DecodeProgress progress,
                         void* context, Kernels kernels) {
    // Sizes are checked against the file before anything is allocated; this
    // only catches a machine out of memory. The .wav is gone by then.
    try {
        return decode_checked(apePath, wavPath, progress, context, kernels);
    } catch (const std::bad_alloc&) {
        return fail(DecodeStatus::NoMemory);
    }
}

}  // namespace ape
