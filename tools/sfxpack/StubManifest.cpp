#include "StubManifest.h"

#include "PackerError.h"
#include "PeImage.h"
#include "PeResources.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace {

constexpr uint16_t kManifestId = 1; // CREATEPROCESS_MANIFEST_RESOURCE_ID

[[noreturn]] void Refuse(const std::string &what, const std::string &why) {
  throw EPackerError(what + " " + why + "; --per-user needs the stub built by this project");
}

// The manifest that the loader reads: its first language's.
const TResource *FindManifest(const std::vector<TResource> &resources) {
  for (const TResource &r : resources)
    if (!r.Type.IsName() && r.Type.Id == rt::kManifest && !r.Name.IsName() &&
        r.Name.Id == kManifestId)
      return &r;
  return nullptr;
}

} // namespace

std::string WithInvokerManifest(std::string image, const std::string &what) {
  TPeLayout layout;
  std::vector<TResource> resources;
  try {
    layout = PeLayoutOf(image);
    resources = ReadResources(image);
  } catch (const EPackerError &e) {
    Refuse(what + ":", e.what());
  }
  const TResource *found = FindManifest(resources);
  if (!found)
    Refuse(what, "carries no manifest resource");
  // Patched where it lies, so that nothing else of the image moves.
  const size_t offset = size_t(found->DataOffset);
  const std::string_view manifest(image.data() + offset, found->Data.size());

  constexpr std::string_view kElement = "<requestedExecutionLevel";
  const size_t element = manifest.find(kElement);
  if (element == std::string_view::npos || manifest.find(kElement, element + 1) != manifest.npos)
    Refuse(what, "has no single requestedExecutionLevel in its manifest");
  const size_t tagEnd = manifest.find('>', element);
  const size_t level = manifest.substr(0, tagEnd).find(" level=", element);
  if (tagEnd == manifest.npos || level == manifest.npos)
    Refuse(what, "names no execution level in its manifest");
  const size_t open = level + 7;
  const char quote = manifest[open];
  const size_t close = manifest.find(quote, open + 1);
  if ((quote != '"' && quote != '\'') || close == manifest.npos || close > tagEnd)
    Refuse(what, "names no execution level in its manifest");

  constexpr std::string_view kInvoker = "asInvoker";
  const std::string_view current = manifest.substr(open + 1, close - open - 1);
  if (current == kInvoker)
    return image;
  if (current.size() < kInvoker.size())
    Refuse(what, "asks for an execution level that has no room for \"asInvoker\"");
  std::string replacement = std::string(kInvoker) + quote;
  replacement.append(current.size() - kInvoker.size(), ' ');
  image.replace(offset + open + 1, replacement.size(), replacement);

  RenewChecksum(image, layout);
  return image;
}
