// The reader's fuzzing entry: reads the central directory, every local
// header and data descriptor, decodes names, plans a test extraction and
// decodes every member, all from memory. Never writes a file. Returns 0.
#pragma once

#include <cstddef>
#include <cstdint>

int FuzzZipReader(const uint8_t *data, size_t size);
