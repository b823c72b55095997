// MemberDecoder: turns one member's compressed bytes into its content,
// verifying CRC-32 and size as it goes. Streams through fixed buffers
// (zlib's raw inflate), so memory stays the same whatever the member's
// size. A whole-buffer decoder (libdeflate) can stand beside it for
// members small enough to inflate in memory: DecodeMember is the one place
// that picks the method's decoder.
#pragma once

#include "ByteView.h"
#include "ZipReader.h"

#include <cstddef>
#include <cstdint>
#include <functional>

// Receives the content in order, in chunks. `produced` counts the bytes so
// far; returning false stops the decoding (cancel) with
// ZipError(DUNZIP_ERR_CANCELLED).
using DecodedChunkFn = std::function<bool(const uint8_t *data, size_t size, uint64_t produced)>;

// Decodes `entry`'s data (`compressed`, exactly its compressed size).
// Throws ZipError: UNSUPPORTED for a method other than stored and deflate,
// CHECKSUM when the data yields more or fewer bytes than the entry
// declares or a different CRC-32 (decoding stops as soon as the output
// would pass the declared size), FORMAT for a broken deflate stream.
void DecodeMember(const ZipEntry &entry, ByteView compressed, const DecodedChunkFn &onChunk);

constexpr size_t kDecodeChunkSize = 256 * 1024;
