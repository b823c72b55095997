// Archives written by the control tools (Python's zipfile, Info-ZIP's zip,
// 7-Zip's LZMA members with and without the end-of-stream marker)
// extract to exactly their source trees, through the spec that the
// installer builds from the listing.
#include "EngineTestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// A row pairs an archive under zips/ with the source folder under trees/ that it was made from.
// Several rows share one tree, so archives that store the same files in different ways must all
// give the same result.
struct ConformanceCase {
  const char *zip;
  const char *tree;
  // Checked three times: against COUNT's figure, the number of names that the listing yields, and
  // the count that the extraction returns.
  int members; // as COUNT gives them
};

// GoogleTest prints a failing parameter through this operator; without it the report would show
// the struct's raw bytes.
std::ostream &operator<<(std::ostream &os, const ConformanceCase &c) { return os << c.zip; }

class Conformance : public testing::TestWithParam<ConformanceCase> {};

// Follows the installer's order: list first, build the spec from the names, extract with that
// spec. A failed count or extraction stops the test there, since the checks after it would only
// repeat the failure.
TEST_P(Conformance, ExtractsTheSourceTree) {
  const ConformanceCase &c = GetParam();
  std::string zip = FixturePath(std::string("zips/") + c.zip).u8string();
  Listing listing = List(zip);
  ASSERT_EQ(listing.countCode, DUNZIP_OK);
  EXPECT_EQ(listing.count, c.members);
  EXPECT_EQ(int(listing.names.size()), c.members);
  // The listing has to end because the items ran out. Had List stopped at its own limit of rounds,
  // the last code would still be DUNZIP_OK and this would fail.
  EXPECT_EQ(listing.lastCode, DUNZIP_ERR_NO_MORE_ITEMS);

  ScratchDir dest;
  ExtractCall call;
  call.zip = zip;
  call.destination = dest.path().u8string();
  call.spec = SpecOfAll(listing.names);
  CallResult result = Extract(call);
  ASSERT_EQ(result.code, DUNZIP_OK);
  EXPECT_EQ(result.returnCount, c.members);
  // Both sides are maps from relative path to content, folders included, so a missing, additional
  // or altered entry fails alike. Times and permissions are not part of the comparison.
  EXPECT_EQ(ReadTree(dest.path()), ReadTree(FixturePath(std::string("trees/") + c.tree)));
}

// The destination is a real, empty folder, so that one stray file or folder left by the test run
// shows up. No listing comes first: the spec stays as ExtractCall sets it up.
TEST_P(Conformance, TestModeWritesNothing) {
  const ConformanceCase &c = GetParam();
  ScratchDir dest;
  ExtractCall call;
  call.zip = FixturePath(std::string("zips/") + c.zip).u8string();
  call.destination = dest.path().u8string();
  call.options |= DUNZIP_OPT_TEST;
  EXPECT_EQ(Extract(call).code, DUNZIP_OK);
  EXPECT_TRUE(fs::is_empty(dest.path()));
}

INSTANTIATE_TEST_SUITE_P(ControlArchives, Conformance,
                         testing::Values(ConformanceCase{"py_stored.zip", "basic", 10},
                                         ConformanceCase{"py_deflated.zip", "basic", 10},
                                         ConformanceCase{"py_descriptor.zip", "basic", 10},
                                         ConformanceCase{"py_zip64.zip", "basic", 10},
                                         ConformanceCase{"py_utf8.zip", "utf8", 3},
                                         ConformanceCase{"py_cp437.zip", "cp437", 3},
                                         ConformanceCase{"py_large.zip", "large", 1},
                                         ConformanceCase{"py_empty.zip", "empty", 0},
                                         ConformanceCase{"iz_deflated.zip", "basic", 10},
                                         ConformanceCase{"iz_stored.zip", "basic", 10},
                                         ConformanceCase{"iz_stream.zip", "basic", 10},
                                         ConformanceCase{"iz_utf8.zip", "utf8", 3},
                                         ConformanceCase{"prefix.zip", "basic", 10},
                                         ConformanceCase{"junk.zip", "basic", 10},
                                         ConformanceCase{"prefix_zip64.zip", "basic", 10},
                                         ConformanceCase{"py_lzma.zip", "basic", 10},
                                         ConformanceCase{"7z_lzma.zip", "basic", 10},
                                         ConformanceCase{"7z_lzma_nomarker.zip", "basic", 10}),
                         [](const auto &info) {
                           std::string name = info.param.zip;
                           return name.substr(0, name.find('.'));
                         });

// The installer's path for an empty archive (or a failed count): a spec of
// two double quotes alone.
TEST(EmptySpec, SelectsEveryMemberAndSucceedsOnAnEmptyArchive) {
  // Each spec gets its own folder and runs against both an empty archive and one with content; the
  // two forms must behave alike.
  for (const char *spec : {"\"\"", ""}) {
    ScratchDir dest;
    ExtractCall call;
    call.zip = FixturePath("zips/py_empty.zip").u8string();
    call.destination = dest.path().u8string();
    call.spec = spec;
    // Assigned, not added with |=, so these two options replace whatever ExtractCall starts with.
    // The check for no reports below belongs to this quiet call.
    call.options = DUNZIP_OPT_OVERWRITE | DUNZIP_OPT_QUIET;
    CallResult r = Extract(call);
    EXPECT_EQ(r.code, DUNZIP_OK) << spec;
    // Extract presets the count to -1, so a 0 here was written by the engine.
    EXPECT_EQ(r.returnCount, 0);
    EXPECT_TRUE(r.reports.empty());

    // Reuses the call with the same spec, options and folder. Only the archive changes, and the
    // tree comparison would also reveal leavings of the first extraction.
    call.zip = FixturePath("zips/py_single.zip").u8string();
    EXPECT_EQ(Extract(call).code, DUNZIP_OK) << spec;
    EXPECT_EQ(ReadTree(dest.path()), ReadTree(FixturePath("trees/single")));
  }
}

TEST(Timestamps, DosAndExtendedTimesAreRestored) {
  ScratchDir dest;
  ExtractCall call;
  // Python's archive has only DOS times (2021-03-04 05:06:08 local); Info-ZIP's
  // has the extended timestamp of the source files.
  call.zip = FixturePath("zips/iz_deflated.zip").u8string();
  call.destination = dest.path().u8string();
  ASSERT_EQ(Extract(call).code, DUNZIP_OK);
  auto source = fs::last_write_time(FixturePath("trees/basic/readme.txt"));
  auto written = fs::last_write_time(dest / "readme.txt");
  // The extended timestamp holds whole seconds while a file system may keep fractions, hence a
  // tolerance of one second in either direction.
  EXPECT_LE(std::chrono::abs(written - source), std::chrono::seconds(1));

  // A fresh folder, so the readme.txt checked next can only come from the second archive.
  ScratchDir dest2;
  call.zip = FixturePath("zips/py_deflated.zip").u8string();
  call.destination = dest2.path().u8string();
  ASSERT_EQ(Extract(call).code, DUNZIP_OK);
  struct stat st;
  ASSERT_EQ(stat((dest2 / "readme.txt").c_str(), &st), 0);
  std::time_t t = st.st_mtime;
  // DOS times carry no time zone and are taken as local time. Converting back with localtime makes
  // the expected fields hold in whatever zone the test runs.
  std::tm local = *std::localtime(&t);
  // tm_year counts from 1900 and tm_mon from 0, so March 2021 reads as 121 and 2.
  EXPECT_EQ(local.tm_year, 121);
  EXPECT_EQ(local.tm_mon, 2);
  EXPECT_EQ(local.tm_mday, 4);
  EXPECT_EQ(local.tm_hour, 5);
  EXPECT_EQ(local.tm_min, 6);
}

} // namespace

// An archive of folders alone leaves the workers nothing to do: it extracts
// (the folders made, one report each) and tests all the same.
TEST(FoldersOnly, ExtractAndTestSucceed) {
  ScratchDir work;
  // The archive lies in a folder of its own; inside the destination it would appear in the tree
  // and break the emptiness check.
  std::string zip = (work / "folders.zip").u8string();
  WriteFile(zip, BuildZip({TestMember("a/"), TestMember("a/b/"), TestMember("c/")}));
  for (bool testing : {false, true}) {
    ScratchDir dest;
    ExtractCall call;
    call.zip = zip;
    call.destination = dest.path().u8string();
    if (testing)
      call.options |= DUNZIP_OPT_TEST;
    CallResult r = Extract(call);
    ASSERT_EQ(r.code, DUNZIP_OK) << (testing ? "test" : "extract");
    // Major and minor reports both land in this list, so three means exactly one report for each
    // folder, in test mode as well.
    EXPECT_EQ(r.reports.size(), 3u);
    if (testing)
      EXPECT_TRUE(fs::is_empty(dest.path()));
    else
      EXPECT_EQ(ReadTree(dest.path()),
                (std::map<std::string, std::string>{{"a/", ""}, {"a/b/", ""}, {"c/", ""}}));
  }
}

// NEXT_ITEM's record holds each field of the central directory at the
// offset that DunzipApi.h names for it, in every member's own record.
TEST(ItemRecord, EveryFieldAtItsNamedOffset) {
  TestMember stored("stored.txt", "stored bytes\r\n");
  stored.method = 0;
  stored.externalAttributes = 0x21; // read-only, archive
  stored.dosDateTime = 0x4B2E6A51;
  TestMember folder("sub/");
  folder.method = 0;
  folder.externalAttributes = 0x10;
  TestMember deflated("sub/\xc3\xbc.bin", std::string(5000, 'z'));
  deflated.flags = 0x0800; // UTF-8 name
  const std::vector<TestMember> members{stored, folder, deflated};
  ScratchDir work;
  const std::string zip = (work / "fields.zip").u8string();
  WriteFile(zip, BuildZip(members));

  Listing listing = List(zip);
  ASSERT_EQ(listing.countCode, DUNZIP_OK);
  ASSERT_EQ(listing.records.size(), members.size());
  for (size_t i = 0; i < members.size(); ++i) {
    const TestMember &m = members[i];
    const uint8_t *record = listing.records[i].data();
    SCOPED_TRACE(m.name);
    const uint64_t compressed = m.method == 8 ? RawDeflate(m.data).size() : m.data.size();
    EXPECT_EQ(ItemField(record, DUNZIP_ITEM_INDEX_OFFSET, 4), i);
    EXPECT_EQ(ItemField(record, DUNZIP_ITEM_UNCOMPRESSED_SIZE_OFFSET, 8), m.data.size());
    EXPECT_EQ(ItemField(record, DUNZIP_ITEM_COMPRESSED_SIZE_OFFSET, 8), compressed);
    EXPECT_EQ(ItemField(record, DUNZIP_ITEM_CRC32_OFFSET, 4), Crc32(m.data));
    EXPECT_EQ(ItemField(record, DUNZIP_ITEM_METHOD_OFFSET, 2), m.method);
    EXPECT_EQ(ItemField(record, DUNZIP_ITEM_DOS_TIME_OFFSET, 4), m.dosDateTime);
    EXPECT_EQ(ItemField(record, DUNZIP_ITEM_ATTRIBUTES_OFFSET, 4), m.externalAttributes);
    EXPECT_EQ(ItemField(record, DUNZIP_ITEM_FLAGS_OFFSET, 2), m.flags);
    EXPECT_EQ(ItemField(record, DUNZIP_ITEM_IS_DIRECTORY_OFFSET, 2), m.name.back() == '/');
    EXPECT_EQ(listing.names[i], m.name);
  }
}
