// The drive a rip reads and the readers over it, held by the session for
// the run and handed to what reads the disc.
#pragma once

#include "device/drive.h"
#include "disc/audio_offset.h"
#include "disc/sector_rescue.h"
#include "disc/sectors.h"
#include "disc/secure_read.h"

struct RipDrive {
    explicit RipDrive(Transport& transport)
        : drive(transport), reader(drive), secure(reader), shifter(reader) {}

    Drive drive;
    SectorReader reader;
    SecureReader secure;
    AudioShifter shifter;
    ChunkRescue rescue;  // a failed chunk, read again sector by sector
};
