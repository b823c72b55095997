// Every hostile archive through the engine's `dunzip` entry, called as
// archive extraction calls it (count, each member's name, one extract of the
// quoted list into the work folder). Whatever the archive holds, nothing
// outside the destination changes, no link is created, and an archive that
// must fail does fail.
#include "StubExtract.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace stub_extract;

struct THostileCase {
  std::string name;
  std::string expect; // ok, fail or any: see make_hostile.py
};

void PrintTo(const THostileCase &c, std::ostream *out) {
  *out << c.name << " (" << c.expect << ")";
}

std::vector<THostileCase> LoadManifest() {
  std::vector<THostileCase> cases;
  std::ifstream in(std::string(SFX_HOSTILE_DIR) + "/manifest.txt");
  THostileCase c;
  while (in >> c.name >> c.expect)
    cases.push_back(c);
  return cases;
}

class HostileArchive : public testing::TestWithParam<THostileCase> {
protected:
  void SetUp() override {
    root_ =
        fs::temp_directory_path() / ("sfx-hostile-" + std::to_string(getpid())) / GetParam().name;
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
  for (const fs::path &spot :
       {fs::path("/escaped.txt"), cwd / "escaped.txt", fs::temp_directory_path() / "escaped.txt"}) {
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
