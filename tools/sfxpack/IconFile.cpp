#include "IconFile.h"

#include "LittleEndian.h"
#include "PackerError.h"

namespace {

constexpr size_t kDirectorySize = 6;
constexpr size_t kFileEntrySize = 16;
constexpr uint16_t kIconType = 1;
constexpr uint16_t kCursorType = 2;
constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";

uint32_t Get(const std::string &b, size_t at, int width) { return uint32_t(GetLe(b, at, width)); }

void Put(std::string &b, uint32_t value, int width) { AppendLe(b, value, width); }

bool IsPng(const std::string &data) { return data.compare(0, 8, kPngSignature, 8) == 0; }

// BITMAPINFOHEADER and its later versions begin with their own size.
bool IsBitmap(const std::string &data) {
  if (data.size() < 40)
    return false;
  const uint32_t headerSize = Get(data, 0, 4);
  return headerSize == 40 || headerSize == 108 || headerSize == 124;
}

} // namespace

std::vector<TIconImage> ParseIconFile(const std::string &bytes) {
  if (bytes.size() < kDirectorySize || Get(bytes, 0, 2) != 0)
    throw EPackerError("is not an icon file");
  const uint16_t type = uint16_t(Get(bytes, 2, 2));
  if (type == kCursorType)
    throw EPackerError("is a cursor file, not an icon file");
  if (type != kIconType)
    throw EPackerError("is not an icon file");
  const size_t count = Get(bytes, 4, 2);
  if (count == 0)
    throw EPackerError("holds no image");
  if (bytes.size() < kDirectorySize + count * kFileEntrySize)
    throw EPackerError("is cut short inside its directory");
  std::vector<TIconImage> images;
  for (size_t i = 0; i < count; ++i) {
    const size_t entry = kDirectorySize + i * kFileEntrySize;
    const std::string which = "image " + std::to_string(i + 1);
    TIconImage image;
    image.Width = uint8_t(bytes[entry]);
    image.Height = uint8_t(bytes[entry + 1]);
    image.ColorCount = uint8_t(bytes[entry + 2]);
    image.Planes = uint16_t(Get(bytes, entry + 4, 2));
    image.BitCount = uint16_t(Get(bytes, entry + 6, 2));
    const uint64_t size = Get(bytes, entry + 8, 4);
    const uint64_t offset = Get(bytes, entry + 12, 4);
    if (size == 0 || offset + size > bytes.size())
      throw EPackerError("has its " + which + " outside the file");
    image.Data = bytes.substr(size_t(offset), size_t(size));
    if (IsPng(image.Data)) {
      // The directory of a PNG image often leaves these to the image itself.
      if (image.BitCount == 0)
        image.BitCount = 32;
    } else if (IsBitmap(image.Data)) {
      if (image.BitCount == 0)
        image.BitCount = uint16_t(Get(image.Data, 14, 2));
    } else {
      throw EPackerError("has an " + which + " that is neither PNG nor a bitmap");
    }
    if (image.Planes == 0)
      image.Planes = 1;
    images.push_back(std::move(image));
  }
  return images;
}

std::vector<TResource> IconResources(const std::vector<TIconImage> &images, uint16_t language) {
  std::vector<TResource> resources;
  TResource group;
  group.Type.Id = rt::kGroupIcon;
  group.Name.Id = 1;
  group.Language = language;
  Put(group.Data, 0, 2);
  Put(group.Data, kIconType, 2);
  Put(group.Data, uint32_t(images.size()), 2);
  // Each entry of the group is the file's entry with the image's resource
  // number (2 bytes) in place of its file offset (4 bytes): 14 bytes.
  for (size_t i = 0; i < images.size(); ++i) {
    const TIconImage &image = images[i];
    TResource icon;
    icon.Type.Id = rt::kIcon;
    icon.Name.Id = uint16_t(i + 1);
    icon.Language = language;
    icon.Data = image.Data;
    resources.push_back(std::move(icon));
    group.Data += char(image.Width);
    group.Data += char(image.Height);
    group.Data += char(image.ColorCount);
    group.Data += '\0';
    Put(group.Data, image.Planes, 2);
    Put(group.Data, image.BitCount, 2);
    Put(group.Data, uint32_t(image.Data.size()), 4);
    Put(group.Data, uint32_t(i + 1), 2);
  }
  resources.push_back(std::move(group));
  return resources;
}
