// StubExtract.h - the engine's entry called as archive extraction calls it,
// and the look at the disk around a destination that hostile-archive tests
// and the extraction fuzz target share.
#pragma once

#include "DunzipApi.h"
#include "ZipUtil.h"

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

extern "C" int32_t DUNZIP_CALL dunzip(DunzipRequest *request);

namespace stub_extract {

namespace fs = std::filesystem;

// What lies around the destination: every path with its size and time.
using TSnapshot = std::map<std::string, std::pair<uintmax_t, fs::file_time_type>>;

inline TSnapshot Snapshot(const fs::path &root, const fs::path &skip) {
  TSnapshot shot;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->path() == skip) {
      it.disable_recursion_pending();
      continue;
    }
    auto size = it->is_regular_file() ? it->file_size() : 0;
    shot[it->path().lexically_relative(root).string()] = {size, it->last_write_time()};
  }
  return shot;
}

inline std::vector<std::string> LinksUnder(const fs::path &folder) {
  std::vector<std::string> links;
  for (auto &entry : fs::recursive_directory_iterator(folder))
    if (entry.is_symlink())
      links.push_back(entry.path().string());
  return links;
}

inline int32_t Call(DunzipRequest &request, int32_t action) {
  request.action = action;
  return dunzip(&request);
}

// The calls of archive extraction: count, the name of each member, and one
// extract of the stub's own member list (ZipUtil's TMemberList); the
// single-member path when the count fails.
inline int32_t ExtractLikeTheStub(const std::string &zip, const std::string &dest) {
  DunzipRequest request{};
  request.structSize = sizeof request;
  request.zipFile = zip.c_str();
  std::string spec, destination = dest;
  uint16_t options = DUNZIP_OPT_OVERWRITE | DUNZIP_OPT_QUIET | DUNZIP_OPT_RECURSE;
  int32_t count = Call(request, DUNZIP_ACTION_COUNT) == DUNZIP_OK ? request.returnCount : 0;
  if (count != 0) {
    TMemberList members;
    for (int32_t i = 0; i < count && members.Fits(); ++i)
      if (Call(request, DUNZIP_ACTION_NEXT_ITEM) == DUNZIP_OK)
        members.Add(reinterpret_cast<const char *>(request.itemInfo) + DUNZIP_ITEM_NAME_OFFSET);
    spec = members.FileSpec();
  } else {
    spec = "\"\"";
    options = DUNZIP_OPT_OVERWRITE | DUNZIP_OPT_QUIET;
  }
  request.fileSpec = spec.c_str();
  request.destination = destination.c_str();
  request.options = options;
  request.subOptions = DUNZIP_SUB_OVERWRITE_RO | DUNZIP_SUB_MINORCANCEL;
  int32_t rc = Call(request, DUNZIP_ACTION_EXTRACT);
  Call(request, DUNZIP_ACTION_END_SESSION);
  return rc;
}

} // namespace stub_extract
