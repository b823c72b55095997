// PeResources.h - a PE image's resources as a plain list, and a copy of the
// image with other resources: sfxpack brands its copy of the stub (icon,
// version information) itself, on any build host, without a Windows
// resource tool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A type, name or language level's key: a number, or a name (UTF-16).
struct TResourceId {
  uint16_t Id = 0;     // when Name is empty
  std::u16string Name; // a named entry
  bool IsName() const { return !Name.empty(); }
};

// Named entries come before numbered ones, each group in ascending order, as
// the loader's search of a resource directory expects.
bool operator<(const TResourceId &a, const TResourceId &b);
bool operator==(const TResourceId &a, const TResourceId &b);

namespace rt {
constexpr uint16_t kIcon = 3;
constexpr uint16_t kGroupIcon = 14;
constexpr uint16_t kVersion = 16;
constexpr uint16_t kManifest = 24;
} // namespace rt

struct TResource {
  TResourceId Type;
  TResourceId Name;
  uint16_t Language = 0;
  uint32_t CodePage = 0;
  std::string Data;
  // Where Data lies in the image that ReadResources read it from; building
  // a resource section takes no notice of it.
  int64_t DataOffset = -1;
};

// Every resource of `image` (a PE image whose whole file is in memory), in
// the directory's order; none when it has no resource directory. Throws
// EPackerError when the directory is damaged: an entry or data outside the
// image, a level deeper than type, name and language, a loop.
std::vector<TResource> ReadResources(const std::string &image);

// The resource section's bytes for `resources` at `rva`: the directory
// tables (time stamps and versions zero, so that the same input gives the
// same bytes), the names, the data entries, then the data, each piece
// aligned to 8 bytes. Throws EPackerError for two resources of one type,
// name and language.
std::string BuildResourceSection(std::vector<TResource> resources, uint32_t rva);

// A copy of `image` whose resources are `resources`, in a resource section
// that is the image's last: the old one is dropped when it held nothing but
// the resource directory and only the base relocations (which refer to no
// place of their own) lie behind it, otherwise it is left in place unused.
// The headers follow: section table, SizeOfImage, SizeOfInitializedData, the
// resource (and relocation) directory, and the checksum when the image had
// one (computed over the new image alone). Throws EPackerError for an image
// that cannot be rewritten: not a PE image, bytes behind its last section (a
// signature, an appended payload), or no room for another section header.
std::string WithResources(const std::string &image, const std::vector<TResource> &resources);
