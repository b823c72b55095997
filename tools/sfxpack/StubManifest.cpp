#include "StubManifest.h"

#include "PackerError.h"
#include "PeImage.h"

#include <cstdint>
#include <string_view>

namespace {

constexpr uint32_t kResourceDirectory = 2; // index in the data directories
constexpr uint32_t kManifestType = 24;     // RT_MANIFEST
constexpr uint32_t kManifestId = 1;        // CREATEPROCESS_MANIFEST_RESOURCE_ID
constexpr uint32_t kSubdirectoryFlag = 0x80000000;
constexpr size_t kChecksumField = 64; // in the optional header, PE32 and PE32+ alike

class TImage {
public:
  TImage(const std::string &bytes, const std::string &what) : bytes_(bytes), what_(what) {}

  uint32_t U16(size_t at) const {
    Need(at, 2);
    return uint8_t(bytes_[at]) | uint8_t(bytes_[at + 1]) << 8;
  }
  uint32_t U32(size_t at) const {
    Need(at, 4);
    return U16(at) | U16(at + 2) << 16;
  }
  [[noreturn]] void Fail(const std::string &why) const {
    throw EPackerError(what_ + " " + why + "; --per-user needs the stub built by this project");
  }
  void Need(size_t at, size_t count) const {
    if (at > bytes_.size() || count > bytes_.size() - at)
      Fail("is cut short inside its headers or resources");
  }

private:
  const std::string &bytes_;
  const std::string &what_;
};

struct TLayout {
  size_t OptionalHeader = 0;
  size_t Resources = 0;      // file offset of the resource directory
  uint32_t ResourcesRva = 0; // and its address
  int64_t RvaToFile = 0;     // file offset minus address, in the resource section
};

TLayout ReadLayout(const TImage &image) {
  if (image.U16(0) != 0x5A4D)
    image.Fail("is not a PE image");
  const size_t pe = image.U32(0x3C);
  if (image.U32(pe) != 0x00004550)
    image.Fail("is not a PE image");
  const uint32_t sections = image.U16(pe + 6);
  TLayout layout;
  layout.OptionalHeader = pe + 24;
  const uint32_t magic = image.U16(layout.OptionalHeader);
  const size_t directories = layout.OptionalHeader + (magic == 0x20B ? 112 : 96);
  const size_t countField = directories - 4;
  if ((magic != 0x10B && magic != 0x20B) || image.U32(countField) <= kResourceDirectory)
    image.Fail("has no resource directory");
  layout.ResourcesRva = image.U32(directories + kResourceDirectory * 8);
  const size_t sectionTable = layout.OptionalHeader + image.U16(pe + 20);
  for (uint32_t i = 0; i < sections; ++i) {
    const size_t section = sectionTable + i * 40;
    const uint32_t address = image.U32(section + 12), rawSize = image.U32(section + 16);
    const uint32_t rawOffset = image.U32(section + 20);
    if (layout.ResourcesRva >= address && layout.ResourcesRva - address < rawSize) {
      layout.RvaToFile = int64_t(rawOffset) - int64_t(address);
      layout.Resources = size_t(int64_t(layout.ResourcesRva) + layout.RvaToFile);
      return layout;
    }
  }
  image.Fail("has no resource section");
}

// The entry for `id` in the resource directory at `directory` (an offset
// from the resource section's start): its data field.
uint32_t FindEntry(const TImage &image, const TLayout &layout, uint32_t directory, uint32_t id,
                   bool anyId) {
  const size_t at = layout.Resources + directory;
  const uint32_t named = image.U16(at + 12), ids = image.U16(at + 14);
  for (uint32_t i = 0; i < named + ids; ++i) {
    const size_t entry = at + 16 + i * 8;
    if (i >= named && (anyId || image.U32(entry) == id))
      return image.U32(entry + 4);
  }
  image.Fail("carries no manifest resource");
}

// Where the manifest's bytes lie in the file.
std::pair<size_t, size_t> FindManifest(const TImage &image, const TLayout &layout) {
  uint32_t next = FindEntry(image, layout, 0, kManifestType, false);
  for (int level = 0; level < 2; ++level) {
    if (!(next & kSubdirectoryFlag))
      image.Fail("has a resource directory of an unknown form");
    next = FindEntry(image, layout, next & ~kSubdirectoryFlag, kManifestId, level == 1);
  }
  if (next & kSubdirectoryFlag)
    image.Fail("has a resource directory of an unknown form");
  const size_t data = layout.Resources + next;
  const int64_t offset = int64_t(image.U32(data)) + layout.RvaToFile;
  const size_t size = image.U32(data + 4);
  if (offset < 0)
    image.Fail("has a manifest outside its resource section");
  image.Need(size_t(offset), size);
  return {size_t(offset), size};
}

void PutU32(std::string &bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[at + i] = char(value >> (8 * i));
}

} // namespace

std::string WithInvokerManifest(std::string image, const std::string &what) {
  const TImage reader(image, what);
  const TLayout layout = ReadLayout(reader);
  const auto [offset, size] = FindManifest(reader, layout);
  std::string_view manifest(image.data() + offset, size);

  constexpr std::string_view kElement = "<requestedExecutionLevel";
  const size_t element = manifest.find(kElement);
  if (element == std::string_view::npos || manifest.find(kElement, element + 1) != manifest.npos)
    reader.Fail("has no single requestedExecutionLevel in its manifest");
  const size_t tagEnd = manifest.find('>', element);
  const size_t level = manifest.substr(0, tagEnd).find(" level=", element);
  if (tagEnd == manifest.npos || level == manifest.npos)
    reader.Fail("names no execution level in its manifest");
  const size_t open = level + 7;
  const char quote = manifest[open];
  const size_t close = manifest.find(quote, open + 1);
  if ((quote != '"' && quote != '\'') || close == manifest.npos || close > tagEnd)
    reader.Fail("names no execution level in its manifest");

  constexpr std::string_view kInvoker = "asInvoker";
  const std::string_view current = manifest.substr(open + 1, close - open - 1);
  if (current == kInvoker)
    return image;
  if (current.size() < kInvoker.size())
    reader.Fail("asks for an execution level that has no room for \"asInvoker\"");
  std::string replacement = std::string(kInvoker) + quote;
  replacement.append(current.size() - kInvoker.size(), ' ');
  image.replace(offset + open + 1, replacement.size(), replacement);

  const size_t checksumAt = layout.OptionalHeader + kChecksumField;
  if (reader.U32(checksumAt) != 0)
    PutU32(image, checksumAt, PeChecksum(image, checksumAt));
  return image;
}
