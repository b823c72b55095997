// IconFile.h - an icon file (.ico) as the resources that Windows takes for a
// program's icon: every image of the file as an RT_ICON resource, and one
// RT_GROUP_ICON resource that lists them (the directory of the file with
// resource numbers in place of file offsets).
#pragma once

#include "PeResources.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct TIconImage {
  uint8_t Width = 0;  // 0 means 256
  uint8_t Height = 0; // 0 means 256
  uint8_t ColorCount = 0;
  uint16_t Planes = 0;
  uint16_t BitCount = 0;
  std::string Data; // a PNG image or a bitmap (DIB header, colours, XOR and AND masks)
};

// The images of the icon file `bytes`. Throws EPackerError for anything
// else: a cursor file, no images, an image outside the file, an image that
// is neither PNG nor a bitmap.
std::vector<TIconImage> ParseIconFile(const std::string &bytes);

// The RT_ICON resources (numbered 1, 2, ... in the file's order) and the
// RT_GROUP_ICON resource number 1 that lists them, in `language`.
std::vector<TResource> IconResources(const std::vector<TIconImage> &images, uint16_t language);
