// The script and the record of the fake APE library (fake_ape.cpp): the test
// loads the fake itself before the binding does, so both share one copy, and
// reaches this through the exported fake_ape_script().
#pragma once

#include <cstdint>

#include "apecodec/compress_api.h"

struct FakeApeScript {
    // What the fake answers.
    int32_t version;
    int32_t createError;  // non-zero: Create gives no compressor, this code
    int32_t startResult;
    int32_t addResult;
    int32_t finishResult;

    // What it was asked.
    uint32_t creates, destroys, starts, adds, finishes;
    uint32_t foreignHandles;  // calls with a handle not created, or destroyed
    char fileName[260];
    ApeWaveFormat format;
    int32_t maxAudioBytes;
    int32_t level;
    const void* headerData;
    int32_t headerBytes;
    uint32_t largestAdd;
    uint8_t* tail;
    int32_t tailBytes;
    int32_t tailRealBytes;
};

typedef FakeApeScript*(APE_CALL* FakeApeScriptFn)();
