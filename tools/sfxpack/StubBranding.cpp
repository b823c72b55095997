#include "StubBranding.h"

#include "FileStream.h"
#include "IconFile.h"
#include "PackerError.h"
#include "PeResources.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

// Icon files hold a few images of at most 256 by 256 pixels: a few hundred
// kilobytes. Anything far larger is not one.
constexpr int64_t kMaxIconFileSize = 16 << 20;
constexpr uint16_t kUsEnglish = 0x0409;

std::string ReadWhole(const fs::path &path, const std::string &what, int64_t limit) {
  const int64_t size = InputFileSize(path, what);
  if (size > limit)
    throw EPackerError(what + " " + path.string() + " is " + std::to_string(size) +
                       " bytes, too large for its kind");
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (int64_t(bytes.size()) != size)
    throw EPackerError("cannot read " + what + " " + path.string());
  return bytes;
}

bool IsType(const TResource &r, uint16_t type) { return !r.Type.IsName() && r.Type.Id == type; }

} // namespace

TBrandedStub BrandStub(const fs::path &stub, const TBranding &branding) {
  const std::string image = ReadWhole(stub, "the stub", INT32_MAX);
  const std::string where = "cannot brand the stub " + stub.string() + ": ";
  std::vector<TResource> resources;
  try {
    resources = ReadResources(image);
  } catch (const EPackerError &e) {
    throw EPackerError(where + e.what());
  }
  // The new resources take the language of the stub's version resource.
  uint16_t language = kUsEnglish;
  for (const TResource &r : resources)
    if (IsType(r, rt::kVersion))
      language = r.Language;

  TBrandedStub branded;
  if (branding.Icon) {
    std::vector<TIconImage> images;
    try {
      images = ParseIconFile(ReadWhole(*branding.Icon, "the icon", kMaxIconFileSize));
    } catch (const EPackerError &e) {
      const std::string text = e.what();
      throw EPackerError(text.rfind("the icon ", 0) == 0
                             ? text
                             : "the icon " + branding.Icon->string() + " " + text);
    }
    resources.erase(std::remove_if(resources.begin(), resources.end(),
                                   [](const TResource &r) {
                                     return IsType(r, rt::kIcon) || IsType(r, rt::kGroupIcon);
                                   }),
                    resources.end());
    for (TResource &r : IconResources(images, language))
      resources.push_back(std::move(r));
    branded.IconImages = images.size();
  }
  if (!branding.Version.Values.empty()) {
    resources.erase(std::remove_if(resources.begin(), resources.end(),
                                   [](const TResource &r) { return IsType(r, rt::kVersion); }),
                    resources.end());
    TResource version;
    version.Type.Id = rt::kVersion;
    version.Name.Id = 1;
    version.Language = language;
    version.Data = BuildVersionResource(branding.Version, branded.Warnings);
    resources.push_back(std::move(version));
  }
  try {
    branded.Image = WithResources(image, resources);
  } catch (const EPackerError &e) {
    throw EPackerError(where + e.what());
  }
  return branded;
}
