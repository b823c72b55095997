// zlib's crc32(), answered by libdeflate's. zlib's inflate refers to it
// (for gzip streams, which the engine never inflates), and that one
// reference would link zlib's own CRC-32 tables, 13 KB, beside libdeflate's
// into Dunzip32.dll. Same polynomial and conventions, so any caller gets
// zlib's answer.
#include <libdeflate.h>
#include <zlib.h>

extern "C" uLong ZEXPORT crc32(uLong crc, const Bytef *buf, uInt len) {
  if (!buf)
    return 0;
  return libdeflate_crc32(uint32_t(crc), buf, len);
}
