// Crc32.cpp - the CRC-32 is libdeflate's, which the engine library carries
// too: the stub checks a whole installer of up to 2 GiB against its payload
// record before it writes anything, and on a 1.9 GB installer under wine
// that check took 0.9 s warm with a table-driven CRC eight bytes at a time
// and 0.25 s with libdeflate's (which folds with carry-less multiplication
// where the processor has it), for 5 KB more of the stub.
#include "Crc32.h"

#include <libdeflate.h>

uint32_t crc32::Update(uint32_t crc, const uint8_t *data, size_t size) {
  return libdeflate_crc32(crc, data, size);
}
