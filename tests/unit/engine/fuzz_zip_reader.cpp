// libFuzzer target: the ZIP reader (end records, ZIP64, central directory,
// local headers, descriptors) and the decoders, on arbitrary bytes.
#include "FuzzZipReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return FuzzZipReader(data, size);
}
