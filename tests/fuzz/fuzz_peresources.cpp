// fuzz_peresources.cpp - sfxpack's reading and rewriting of a stub's
// resources (branding) over arbitrary bytes: every refusal is an
// EPackerError, and what it reads back from an image it rewrote is exactly
// the resources it wrote.
#include "PackerError.h"
#include "PeResources.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

namespace {

bool Before(const TResource &a, const TResource &b) {
  return std::tie(a.Type, a.Name, a.Language) < std::tie(b.Type, b.Name, b.Language);
}

bool Same(const TResource &a, const TResource &b) {
  return a.Type == b.Type && a.Name == b.Name && a.Language == b.Language &&
         a.CodePage == b.CodePage && a.Data == b.Data;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string image(reinterpret_cast<const char *>(data), size);
  std::vector<TResource> resources;
  std::string rewritten;
  try {
    resources = ReadResources(image);
    // As branding does: the version resource replaced by one of its own.
    resources.erase(std::remove_if(resources.begin(), resources.end(),
                                   [](const TResource &r) {
                                     return !r.Type.IsName() && r.Type.Id == rt::kVersion;
                                   }),
                    resources.end());
    TResource version;
    version.Type.Id = rt::kVersion;
    version.Name.Id = 1;
    version.Language = 0x0409;
    version.Data = std::string(size % 97, 'v');
    resources.push_back(version);
    rewritten = WithResources(image, resources);
  } catch (const EPackerError &) {
    return 0;
  }
  std::vector<TResource> back = ReadResources(rewritten); // must read what it wrote
  std::stable_sort(resources.begin(), resources.end(), Before);
  if (back.size() != resources.size() ||
      !std::equal(back.begin(), back.end(), resources.begin(), Same))
    abort();
  return 0;
}
