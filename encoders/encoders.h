// The MP3 and APE encoder libraries as the ripper uses them: loading at the
// start of a rip, and the per-track calls of the extraction loop. Each
// per-track call is one call into the loaded library, with the library's
// result; the loop prints the messages.
#pragma once

#include <cstdint>

// --- MP3 (LAME stream interface) -------------------------------------------
// Loading and releasing the library: mp3_load and mp3_unload (mp3.h).

// One stream at a time, kept here. Results are 0 on success.
// beInitStream: *samplesPerChunk is the count of 16-bit samples (both
// channels counted) one mp3_encode_chunk call takes.
uint32_t mp3_init_stream(uint32_t* samplesPerChunk);
// The channels of the PCM the open stream is fed. Stereo fed to a mono
// stream is mixed down here, (L+R)/2 rounded toward minus infinity, and the
// library gets mono: its front ends differ in what they make of stereo
// input to a mono stream (the encoder DLL would encode the left channel).
void mp3_set_num_channels(int32_t channels);
// beEncodeChunk: `samples` 16-bit samples from `pcm`, output to `out`
// (at most `outCapacity` bytes), its length in *produced.
uint32_t mp3_encode_chunk(uint32_t samples, const uint8_t* pcm, uint8_t* out, uint32_t outCapacity,
                          uint32_t* produced);
// beDeinitStream: the last encoded bytes.
uint32_t mp3_deinit_stream(uint8_t* out, uint32_t outCapacity, uint32_t* produced);
// beCloseStream.
void mp3_close_stream();
// beWriteVBRHeader into the finished, closed file.
void mp3_write_vbr_header(const char* fileName);

// --- APE (Monkey's Audio compressor) ---------------------------------------
// 1 when the library is loaded and the run's compressor created; 0 after
// the reason has been reported. The library is found as mp3_load finds its
// own (mp3.h) and loaded by its full path.
int ape_load();
// The loading step alone, of the library at `path` (a full path).
int ape_load_library(const char* path);
// Releases the library if loaded (a compressor left over is destroyed
// first: the library can't go while one of its objects lives).
void ape_unload();
// The decoder and its batch file into the current folder; 1 when written.
int ape_write_decode_kit();

// Calls on the run's compressor; results are the library's, 0 on success.
// c_APECompress_Start: the file is created by the library; CD audio input,
// no WAV header supplied.
int32_t ape_compress_start(const char* fileName, uint32_t maxAudioBytes, int32_t level);
int32_t ape_compress_add_data(const uint8_t* data, uint32_t length);
int32_t ape_compress_finish();
// True when a result of the calls above says the file could not be written.
bool ape_result_is_write_error(int32_t result);
// c_APECompress_Destroy (which closes its file), and the compressor is
// forgotten so that ape_unload does not destroy it again.
void ape_compress_destroy();
