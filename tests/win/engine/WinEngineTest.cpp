// The Windows library under wine, in a double-byte ANSI and OEM code page
// (932): conformance archives, legacy names in the OEM code page, the
// read-only attribute, names compared without letter case, and refused names.
#include "EngineTestSupport.h"

#include <windows.h>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

std::string Ansi(const std::wstring &w) {
  int n = WideCharToMultiByte(CP_ACP, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

TEST(WinEngine, RunsInTheJapaneseCodePages) {
  EXPECT_EQ(GetACP(), 932u);
  EXPECT_EQ(GetOEMCP(), 932u);
}

class WinConformance : public testing::TestWithParam<const char *> {};

TEST_P(WinConformance, ExtractsTheSourceTree) {
  std::string zipName = GetParam();
  std::string tree = zipName == "py_cp932.zip"  ? "cp932"
                     : zipName == "py_utf8.zip" ? "utf8"
                                                : "basic";
  std::string zip = FixturePath("zips/" + zipName).string();
  Listing listing = List(zip);
  ASSERT_EQ(listing.countCode, DUNZIP_OK);
  ScratchDir dest;
  ExtractCall call;
  call.zip = zip;
  call.destination = Ansi(dest.path().wstring());
  call.spec = SpecOfAll(listing.names);
  CallResult r = Extract(call);
  ASSERT_EQ(r.code, DUNZIP_OK);
  EXPECT_EQ(r.returnCount, listing.count);
  EXPECT_EQ(ReadTree(dest.path()), ReadTree(FixturePath("trees/" + tree)));
  for (const Report &rep : r.reports)
    EXPECT_EQ(rep.thread, std::this_thread::get_id());
}

INSTANTIATE_TEST_SUITE_P(ControlArchives, WinConformance,
                         testing::Values("py_deflated.zip", "py_descriptor.zip", "py_zip64.zip",
                                         "iz_stream.zip", "prefix.zip", "junk.zip", "py_utf8.zip",
                                         "py_cp932.zip", "py_lzma.zip", "7z_lzma.zip",
                                         "7z_lzma_nomarker.zip"),
                         [](const auto &info) {
                           std::string n = info.param;
                           return n.substr(0, n.find('.'));
                         });

// Legacy names come back to the caller in the ANSI code page, so that the
// installer's spec of quoted names selects them again.
TEST(WinEngine, OemNamesAreListedInTheAnsiCodePage) {
  Listing listing = List(FixturePath("zips/py_cp932.zip").string());
  ASSERT_EQ(listing.countCode, DUNZIP_OK);
  std::vector<std::string> expected = {Ansi(L"\u8868\u793a.txt"), Ansi(L"\u65e5\u672c\u8a9e/"),
                                       Ansi(L"\u65e5\u672c\u8a9e/\u30c6\u30b9\u30c8.txt")};
  EXPECT_EQ(listing.names, expected);
}

// The names that the ANSI code page cannot hold ("\u00fc" is not in 932) come
// whole in UTF-8 from NEXT_ITEM_UTF8, and lossy from NEXT_ITEM.
TEST(WinEngine, Utf8ListingGivesTheExactNames) {
  const std::string zip = FixturePath("zips/py_utf8.zip").string();
  const Listing ansi = List(zip);
  const Listing utf8 = List(zip, DUNZIP_ACTION_NEXT_ITEM_UTF8);
  ASSERT_EQ(utf8.countCode, DUNZIP_OK);
  EXPECT_EQ(utf8.lastCode, DUNZIP_ERR_NO_MORE_ITEMS);
  ASSERT_EQ(utf8.names.size(), ansi.names.size());
  const std::string accented = "\xC3\xBCn\xC3\xAF"
                               "c\xC3\xB8"
                               "d\xC3\xA9/"
                               "\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt";
  EXPECT_NE(std::find(utf8.names.begin(), utf8.names.end(), accented), utf8.names.end());
  EXPECT_NE(
      std::find(utf8.names.begin(), utf8.names.end(), "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt"),
      utf8.names.end());
  EXPECT_EQ(std::find(ansi.names.begin(), ansi.names.end(), accented), ansi.names.end());
}

TEST(WinEngine, ReadOnlyAttributeIsRestoredAndReplacedOnlyWhenAllowed) {
  ScratchDir root;
  TestMember ro("ro.txt", "v1");
  ro.externalAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE;
  std::string zip = (root / "ro.zip").string();
  WriteFile(zip, BuildZip({ro, TestMember("rw.txt", "rw")}));
  fs::create_directories(root / "dest");
  ExtractCall call;
  call.zip = zip;
  call.destination = (root / "dest").string();
  call.subOptions = 0;
  ASSERT_EQ(Extract(call).code, DUNZIP_OK);
  DWORD a = GetFileAttributesW((root / "dest" / "ro.txt").wstring().c_str());
  EXPECT_TRUE(a & FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(GetFileAttributesW((root / "dest" / "rw.txt").wstring().c_str()) &
               FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(Extract(call).code, DUNZIP_ERR_SKIPPED);
  call.subOptions = DUNZIP_SUB_OVERWRITE_RO;
  EXPECT_EQ(Extract(call).code, DUNZIP_OK);
  EXPECT_TRUE(GetFileAttributesW((root / "dest" / "ro.txt").wstring().c_str()) &
              FILE_ATTRIBUTE_READONLY);
}

TEST(WinEngine, SpecComparesWithoutLetterCase) {
  ScratchDir root;
  std::string zip = (root / "case.zip").string();
  WriteFile(zip, BuildZip({TestMember("Dir/ReadMe.TXT", "x"), TestMember("other.txt", "o")}));
  fs::create_directories(root / "dest");
  ExtractCall call;
  call.zip = zip;
  call.destination = (root / "dest").string();
  call.spec = "\"dir/readme.txt\"";
  CallResult r = Extract(call);
  EXPECT_EQ(r.code, DUNZIP_OK);
  EXPECT_EQ(ReadTree(root / "dest"),
            (std::map<std::string, std::string>{{"Dir/", ""}, {"Dir/ReadMe.TXT", "x"}}));
}

TEST(WinEngine, RefusedNamesWriteNothing) {
  for (const char *name : {"CON", "nul.txt", "a.txt:stream", "C:\\evil.txt", "..\\evil.txt",
                           "\\\\server\\share\\evil.txt", "dir\\trailing.", "COM1.log"}) {
    ScratchDir root;
    std::string zip = (root / "bad.zip").string();
    WriteFile(zip, BuildZip({TestMember("good.txt", "g"), TestMember(name, "evil")}));
    fs::create_directories(root / "dest");
    ExtractCall call;
    call.zip = zip;
    call.destination = (root / "dest").string();
    EXPECT_EQ(Extract(call).code, DUNZIP_ERR_UNSAFE_NAME) << name;
    EXPECT_TRUE(fs::is_empty(root / "dest")) << name;
  }
}

} // namespace
