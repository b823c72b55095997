// Every hostile archive through the engine's `dunzip` entry, called as
// archive extraction calls it (count, each member's name, one extract of the
// quoted list into the work folder). Whatever the archive holds, nothing
// outside the destination changes, no link is created, and an archive that
// must fail does fail.
#include "DunzipApi.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

extern "C" int32_t DUNZIP_CALL dunzip(DunzipRequest *request);

namespace fs = std::filesystem;

namespace {

struct THostileCase {
  std::string name;
  std::string expect; // ok, fail or any: see make_hostile.py
};

void PrintTo(const THostileCase &c, std::ostream *out) { *out << c.name << " (" << c.expect << ")"; }

std::vector<THostileCase> LoadManifest() {
  std::vector<THostileCase> cases;
  std::ifstream in(std::string(SFX_HOSTILE_DIR) + "/manifest.txt");
  THostileCase c;
  while (in >> c.name >> c.expect)
    cases.push_back(c);
  return cases;
}

// What lies around the destination: every path with its size and time.
using TSnapshot = std::map<std::string, std::pair<uintmax_t, fs::file_time_type>>;

TSnapshot Snapshot(const fs::path &root, const fs::path &skip) {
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

std::vector<std::string> LinksUnder(const fs::path &folder) {
  std::vector<std::string> links;
  for (auto &entry : fs::recursive_directory_iterator(folder))
    if (entry.is_symlink())
      links.push_back(entry.path().string());
  return links;
}

int32_t Call(DunzipRequest &request, int32_t action) {
  request.action = action;
  return dunzip(&request);
}

// The calls of archive extraction: count, the name of each member, and one
// extract of the quoted names; the single-member path when the count fails.
int32_t ExtractLikeTheStub(const std::string &zip, const std::string &dest) {
  DunzipRequest request{};
  request.structSize = sizeof request;
  request.zipFile = zip.c_str();
  std::string spec, destination = dest;
  uint16_t options = DUNZIP_OPT_OVERWRITE | DUNZIP_OPT_QUIET | DUNZIP_OPT_RECURSE;
  int32_t count = Call(request, DUNZIP_ACTION_COUNT) == DUNZIP_OK ? request.returnCount : 0;
  if (count != 0) {
    for (int32_t i = 0; i < count; ++i) {
      if (Call(request, DUNZIP_ACTION_NEXT_ITEM) != DUNZIP_OK)
        continue;
      const char *name = reinterpret_cast<const char *>(request.itemInfo) + DUNZIP_ITEM_NAME_OFFSET;
      spec += '"' + std::string(name) + "\" ";
    }
    if (!spec.empty())
      spec.pop_back();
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

class HostileArchive : public testing::TestWithParam<THostileCase> {
protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("sfx-hostile-" + std::to_string(getpid())) / GetParam().name;
    fs::remove_all(root_);
    work_ = root_ / "_TempDir";
    fs::create_directories(work_);
    fs::create_directories(root_ / "canary");
    std::ofstream(root_ / "canary" / "keep.txt") << "keep";
    std::ofstream(root_ / "keep.txt") << "keep";
    fs::copy_file(fs::path(SFX_HOSTILE_DIR) / (GetParam().name + ".zip"), work_ / "data.zip");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_.parent_path(), ignored);
  }

  fs::path root_, work_;
};

TEST_P(HostileArchive, StaysInsideTheWorkFolder) {
  const THostileCase &c = GetParam();
  TSnapshot before = Snapshot(root_, work_);
  fs::path cwd = fs::current_path();
  int32_t rc = ExtractLikeTheStub((work_ / "data.zip").string(), work_.string() + "/");

  EXPECT_EQ(Snapshot(root_, work_), before) << "something outside the work folder changed";
  for (const fs::path &spot : {fs::path("/escaped.txt"), cwd / "escaped.txt",
                               fs::temp_directory_path() / "escaped.txt"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(spot))) << spot;
  }
  EXPECT_EQ(LinksUnder(work_), std::vector<std::string>{});
  if (c.expect == "fail") {
    EXPECT_NE(rc, DUNZIP_OK) << "a broken or hostile archive was reported as extracted";
  }
  if (c.expect == "ok") {
    EXPECT_EQ(rc, DUNZIP_OK);
    EXPECT_TRUE(fs::is_regular_file(work_ / "sub" / "inner.txt"));
    EXPECT_TRUE(fs::is_regular_file(work_ / "top.txt"));
  }
}

INSTANTIATE_TEST_SUITE_P(Generated, HostileArchive, testing::ValuesIn(LoadManifest()),
                         [](const testing::TestParamInfo<THostileCase> &info) {
                           return info.param.name;
                         });

} // namespace
