// The error detection and correction fields of ECMA-130 data sectors: the
// EDC (a CRC-32) and the P and Q parity of the Reed-Solomon product code,
// and a blank sector built with them, for a sector that could not be read.
#pragma once

#include <cstdint>

// CRC of ECMA-130 (polynomial 0x8001801B, reflected, initial value 0).
uint32_t EcmaEdc(const uint8_t* data, uint32_t length);
// P and Q parity of bytes 12..2075 of a 2352-byte sector into 2076..2351.
// Mode 2 form 1 computes them over a zeroed header (the caller's job).
void EcmaParity(uint8_t* sector);
// A 2352-byte sector at `lba` of `mode` (1, or 2 as a form 1 data sector)
// that holds zero user data under its own sync, header, EDC and
// parity, so the image stays a valid one where the disc gave nothing.
void BlankRawSector(uint8_t* sector, uint32_t lba, uint8_t mode);
