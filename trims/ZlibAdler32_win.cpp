// zlib's adler32(), in a few lines in place of zlib's 2 KB of unrolled
// loops. zlib's inflate refers to it for zlib-wrapped streams, and the engine
// inflates raw Deflate only, so it is never called there; any caller still
// gets zlib's answer (the same sums, reduced the same way).
#include <zlib.h>

extern "C" uLong ZEXPORT adler32(uLong adler, const Bytef *buf, uInt len) {
  if (!buf)
    return 1;
  constexpr uLong kBase = 65521; // the largest prime below 2^16
  // The most bytes whose sums fit in 32 bits before they must be reduced.
  constexpr uInt kMostBeforeReducing = 5552;
  uLong a = adler & 0xFFFF, b = (adler >> 16) & 0xFFFF;
  do {
    uInt n = len < kMostBeforeReducing ? len : kMostBeforeReducing;
    len -= n;
    for (; n > 0; --n) {
      a += *buf++;
      b += a;
    }
    a %= kBase;
    b %= kBase;
  } while (len > 0);
  return b << 16 | a;
}
