// StubBranding.h - the vendor's icon and version information in sfxpack's
// copy of the stub (--icon, --version-info), so that Explorer shows the
// installer as the vendor's product. The stub's file is never changed.
#pragma once

#include "VersionInfo.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct TBranding {
  std::optional<std::filesystem::path> Icon; // an .ico file
  TVersionStrings Version;                   // empty: the stub's own version resource stays
  bool Empty() const { return !Icon && Version.Values.empty(); }
};

struct TBrandedStub {
  std::string Image;
  size_t IconImages = 0;
  std::vector<std::string> Warnings;
};

// The stub's image with the icon's images as its only icons and the version
// resource in place of its own; every other resource (the window's logo,
// the manifest) stays. Throws EPackerError naming the stub or the icon file.
TBrandedStub BrandStub(const std::filesystem::path &stub, const TBranding &branding);
