// The engine library's version as start-up reads it from a carried image
// (the version resource) against what the library's own entry answers, for
// this build and for the tests' older build; and images that hold none.
#include "DunzipApi.h"
#include "PeHeader.h"
#include "StrmApi.h"
#include "ZipUtil.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> ReadBytes(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

std::optional<uint64_t> VersionOf(const std::vector<uint8_t> &image) {
  TMemoryView stream(image.data(), image.size());
  return ReadFileVersion(stream);
}

TEST(LibraryVersion, ResourceAndEntryAgreeAndTheOlderBuildIsOlder) {
  const std::vector<uint8_t> ours = ReadBytes(SFX_DUNZIP_DLL), older = ReadBytes(SFX_OLDER_DLL);
  ASSERT_FALSE(ours.empty());
  ASSERT_FALSE(older.empty());
  const std::optional<uint64_t> oursRead = VersionOf(ours), olderRead = VersionOf(older);
  ASSERT_TRUE(oursRead && olderRead);
  EXPECT_EQ(ServingLibraryVersion(SFX_DUNZIP_DLL), oursRead);
  EXPECT_EQ(ServingLibraryVersion(SFX_OLDER_DLL), olderRead);
  EXPECT_EQ(*olderRead, DUNZIP_VERSION_OF(0, 0, 1, 0));
  EXPECT_LT(*olderRead, *oursRead);
}

TEST(LibraryVersion, ImagesWithoutOneGiveNothing) {
  const std::vector<uint8_t> ours = ReadBytes(SFX_DUNZIP_DLL);
  EXPECT_FALSE(VersionOf(std::vector<uint8_t>(ours.begin(), ours.begin() + 1024)));
  EXPECT_FALSE(VersionOf(std::vector<uint8_t>{'M', 'Z', 'n', 'o'}));
  EXPECT_FALSE(VersionOf({}));
  // Cut anywhere, the reader never reads past the end: it finds the version
  // only once the resource is wholly there.
  for (size_t size = 0; size < ours.size(); size += 251) {
    const std::optional<uint64_t> version =
        VersionOf(std::vector<uint8_t>(ours.begin(), ours.begin() + size));
    EXPECT_TRUE(!version || version == VersionOf(ours)) << size;
  }
}

} // namespace
