// Archives broken on purpose: each fails with its own code and a fault text
// that says what is wrong (and where a member is at fault, which), and no
// member is left half-written. Valid variants that only the crafted writer
// makes (descriptor without signature, full ZIP64 with a prefix, size
// placeholders, bytes after the deflate stream, a folder by its MS-DOS
// attribute) extract. LZMA members start from the data that zipfile and
// 7-Zip wrote (make_zips.py): valid with and without the end-of-stream
// marker, broken, and with hostile properties.
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

namespace {

std::string Text(size_t n) {
  std::string s;
  while (s.size() < n)
    s += "some text that deflates nicely " + std::to_string(s.size()) + "\n";
  s.resize(n);
  return s;
}

TestMember Member(const std::string &name, const std::string &data, uint16_t method = 8) {
  TestMember m{name, data};
  m.method = method;
  return m;
}

struct BrokenCase {
  const char *label;
  std::function<std::string()> build;
  int32_t code;
  const char *fault = nullptr; // what FAULT_INFO's text must contain
};

std::ostream &operator<<(std::ostream &os, const BrokenCase &c) { return os << c.label; }

// Local header fields.
const size_t kLocalMethod = 8, kLocalCrc = 14, kLocalCompressed = 18, kLocalSize = 22;
const size_t kLocalNameLength = 26;
// End record fields, from the end of an archive without a comment.
const size_t kEndEntriesOnDisk = 22 - 8, kEndEntries = 22 - 10, kEndCdSize = 22 - 12;

void Put16(std::string &s, size_t at, uint16_t v) {
  s[at] = char(v & 0xFF);
  s[at + 1] = char(v >> 8);
}

// An LZMA member of the content in lzma/content, as the writers left it:
// "marker" (zipfile: the end-of-stream marker, flag bit 1), "plain" (7-Zip
// with eos=off: neither). `change` breaks it on its way into the archive.
TestMember LzmaMember(const char *name, const char *fixture = "marker",
                      const std::function<void(TestMember &)> &change = nullptr) {
  const bool empty = std::string(fixture) == "empty";
  TestMember m(name, empty ? "" : ReadFile(FixturePath("lzma/content")));
  m.method = 14;
  m.payload = ReadFile(FixturePath(std::string("lzma/") + fixture));
  m.flags = std::string(fixture) == "plain" ? 0 : 2;
  if (change)
    change(m);
  return m;
}

// The LZMA member header's bytes: 0-1 version, 2-3 properties size, 4 the
// lc/lp/pb byte, 5-8 the dictionary size.
void SetDictionary(TestMember &m, uint32_t size) { Put32(*m.payload, 5, size); }

// A ZIP64 extra field of these 8-byte values.
std::string Zip64Extra(std::initializer_list<uint64_t> values) {
  std::string field(4, '\0');
  Put16(field, 0, 0x0001);
  Put16(field, 2, uint16_t(8 * values.size()));
  for (uint64_t v : values)
    for (int i = 0; i < 8; ++i)
      field += char(v >> (8 * i) & 0xFF);
  return field;
}

// Three members whose end record counts `count`.
std::string ThreeMembersCounted(uint16_t count) {
  std::string zip = BuildZip({Member("one.txt", Text(3000)), Member("two.txt", Text(3000)),
                              Member("three.txt", Text(3000))});
  Put16(zip, zip.size() - kEndEntriesOnDisk, count);
  Put16(zip, zip.size() - kEndEntries, count);
  return zip;
}

const BrokenCase kCases[] = {
    {"valid_descriptor_without_signature",
     [] {
       TestMember m = Member("a.txt", Text(5000));
       m.descriptor = TestMember::WithoutSignature;
       TestMember s = Member("b.txt", "stored", 0);
       s.descriptor = TestMember::WithSignature;
       return BuildZip({m, s});
     },
     DUNZIP_OK},
    {"valid_zip64_with_prefix_and_descriptor",
     [] {
       TestMember m = Member("a.txt", Text(5000));
       m.descriptor = TestMember::WithSignature;
       ZipLayout layout;
       layout.zip64 = true;
       layout.prefix = std::string(777, 'P');
       layout.junk = "junk";
       layout.comment = "comment";
       return BuildZip({m, Member("b.txt", "stored", 0)}, layout);
     },
     DUNZIP_OK},
    {"valid_size_placeholders_in_the_local_header",
     [] {
       // A streaming writer's 0xFFFFFFFF sizes, no ZIP64 field: the descriptor has them.
       TestMember m = Member("a.txt", Text(5000));
       m.descriptor = TestMember::WithSignature;
       std::string zip = BuildZip({m});
       Put32(zip, kLocalCompressed, 0xFFFFFFFF);
       Put32(zip, kLocalSize, 0xFFFFFFFF);
       return zip;
     },
     DUNZIP_OK},
    {"valid_bytes_after_the_deflate_stream",
     [] {
       TestMember m = Member("a.txt", Text(5000));
       m.spare = std::string(5, '\0');
       return BuildZip({m, Member("b.txt", "b")});
     },
     DUNZIP_OK},
    {"valid_folder_by_its_dos_attribute",
     [] {
       TestMember folder = Member("OLDDIR", "", 0);
       folder.externalAttributes = 0x10;
       return BuildZip({folder, Member("OLDDIR/INNER.TXT", Text(100))});
     },
     DUNZIP_OK},
    {"valid_folders_only",
     [] {
       return BuildZip({Member("a/", "", 0), Member("a/b/", "", 0), Member("c/", "", 0)});
     },
     DUNZIP_OK},
    {"count_too_low", [] { return ThreeMembersCounted(2); }, DUNZIP_ERR_FORMAT,
     "the end record counts 2 members, but the central directory holds 3 headers"},
    {"count_too_high", [] { return ThreeMembersCounted(4); }, DUNZIP_ERR_FORMAT,
     "the end record counts 4 members, but the central directory holds 3 headers"},
    {"directory_size_beyond_its_headers",
     [] {
       // Bytes between the last header and the end record, counted in the size.
       std::string zip = ThreeMembersCounted(3);
       std::string end = zip.substr(zip.size() - 22);
       Put32(end, 12, Get32(end, 12) + 50);
       return zip.substr(0, zip.size() - 22) + std::string(50, 'x') + end;
     },
     DUNZIP_ERR_FORMAT, "its recorded size does not fit its headers"},
    {"directory_size_short_of_its_headers",
     [] {
       std::string zip = ThreeMembersCounted(3);
       Put32(zip, zip.size() - kEndCdSize, Get32(zip, zip.size() - kEndCdSize) - 10);
       return zip;
     },
     DUNZIP_ERR_FORMAT, "its recorded size does not fit its headers"},
    {"size_placeholders_without_a_descriptor",
     [] {
       std::string zip = BuildZip({Member("a.txt", Text(5000))});
       Put32(zip, kLocalCompressed, 0xFFFFFFFF);
       Put32(zip, kLocalSize, 0xFFFFFFFF);
       return zip;
     },
     DUNZIP_ERR_FORMAT, "member \"a.txt\": a size or offset of 0xFFFFFFFF without the ZIP64"},
    {"crc_mismatch",
     [] {
       TestMember m = Member("bad.txt", Text(5000));
       m.crcOverride = 0x12345678;
       return BuildZip({Member("good.txt", "good"), m});
     },
     DUNZIP_ERR_CHECKSUM, "member \"bad.txt\": the data's CRC-32 differs from the recorded one"},
    {"crc_mismatch_stored",
     [] {
       TestMember m = Member("bad.txt", Text(5000), 0);
       m.crcOverride = 0x12345678;
       return BuildZip({m});
     },
     DUNZIP_ERR_CHECKSUM},
    {"declared_size_too_small",
     [] {
       TestMember m = Member("bad.txt", Text(400000));
       m.uncompressedOverride = 1000;
       return BuildZip({m});
     },
     DUNZIP_ERR_CHECKSUM},
    {"declared_size_too_large",
     [] {
       TestMember m = Member("bad.txt", Text(5000));
       m.uncompressedOverride = 6000;
       return BuildZip({m});
     },
     DUNZIP_ERR_CHECKSUM},
    {"bomb_ratio",
     [] {
       TestMember m = Member("bomb.bin", std::string(100000, '\0'));
       m.uncompressedOverride = 0xFFFFFF00u;
       return BuildZip({m});
     },
     DUNZIP_ERR_BOMB, "member \"bomb.bin\": it claims 4294967040 bytes from"},
    {"overlapping_members",
     [] {
       // Two directory entries that share one local header and its data.
       std::string zip = BuildZip({Member("a.txt", Text(5000)), Member("a.txt", Text(5000))});
       size_t second = zip.rfind(std::string("PK\x01\x02", 4));
       Put32(zip, second + 42, 0);
       return zip;
     },
     DUNZIP_ERR_BOMB, "overlap another member's"},
    {"local_name_differs",
     [] {
       std::string zip = BuildZip({Member("a.txt", "data")});
       zip[30] = 'b';
       return zip;
     },
     DUNZIP_ERR_FORMAT, "member \"a.txt\": the local header's name differs"},
    {"local_size_differs",
     [] {
       std::string zip = BuildZip({Member("a.txt", Text(5000))});
       Put32(zip, kLocalSize, 4999);
       return zip;
     },
     DUNZIP_ERR_FORMAT, "the local header's uncompressed size differs"},
    {"local_compressed_size_differs",
     [] {
       std::string zip = BuildZip({Member("a.txt", Text(5000))});
       Put32(zip, kLocalCompressed, Get32(zip, kLocalCompressed) + 1);
       return zip;
     },
     DUNZIP_ERR_FORMAT, "the local header's compressed size differs"},
    {"local_crc_differs",
     [] {
       std::string zip = BuildZip({Member("a.txt", Text(5000))});
       Put32(zip, kLocalCrc, Get32(zip, kLocalCrc) ^ 1);
       return zip;
     },
     DUNZIP_ERR_FORMAT, "member \"a.txt\": the local header's CRC-32 differs"},
    {"local_method_differs",
     [] {
       std::string zip = BuildZip({Member("a.txt", Text(5000))});
       zip[kLocalMethod] = 0;
       return zip;
     },
     DUNZIP_ERR_FORMAT, "the local header's compression method differs"},
    {"descriptor_differs",
     [] {
       TestMember m = Member("a.txt", Text(5000));
       m.descriptor = TestMember::WithSignature;
       std::string zip = BuildZip({m});
       size_t d = zip.find(std::string("PK\x07\x08", 4));
       Put32(zip, d + 12, 4999);
       return zip;
     },
     DUNZIP_ERR_FORMAT, "the data descriptor's sizes differ"},
    {"broken_deflate_stream",
     [] {
       std::string zip = BuildZip({Member("a.txt", Text(5000))});
       size_t data = 30 + Get32(zip, kLocalNameLength) % 0x10000;
       zip[data] = char(0xFF); // reserved block type
       return zip;
     },
     DUNZIP_ERR_FORMAT, "member \"a.txt\": the Deflate data is damaged"},
    {"encrypted",
     [] {
       TestMember m = Member("secret.txt", "data", 0);
       m.flags = 1;
       return BuildZip({m});
     },
     DUNZIP_ERR_ENCRYPTED, "member \"secret.txt\": the member is encrypted"},
    {"unsupported_method", [] { return BuildZip({Member("a.bz2", "not really bzip2", 12)}); },
     DUNZIP_ERR_UNSUPPORTED, "member \"a.bz2\": compression method 12 (BZIP2) is not supported"},
    {"deflate64", [] { return BuildZip({Member("a.txt", "not really deflate64", 9)}); },
     DUNZIP_ERR_UNSUPPORTED, "compression method 9 (Deflate64) is not supported"},
    {"control_character_in_a_name",
     [] {
       return BuildZip({Member("good.txt", "g"), Member(std::string("a\x01") + "b.txt", "evil")});
     },
     DUNZIP_ERR_UNSAFE_NAME,
     "member \"a\\x01b.txt\": a component of the name holds a control character"},
    {"truncated_in_central_directory",
     [] {
       std::string zip = BuildZip({Member("a.txt", Text(5000)), Member("b.txt", "b")});
       return zip.substr(0, zip.size() - 30);
     },
     DUNZIP_ERR_FORMAT},
    {"truncated_in_data",
     [] {
       std::string zip = BuildZip({Member("a.txt", Text(50000))});
       std::string tail = zip.substr(zip.find(std::string("PK\x01\x02", 4)));
       return zip.substr(0, 200) + tail; // directory intact, data cut short
     },
     DUNZIP_ERR_FORMAT},
    {"entry_count_beyond_directory",
     [] {
       std::string zip = BuildZip({Member("a.txt", "a")});
       zip[zip.size() - 12] = char(0xFF); // total entries
       zip[zip.size() - 11] = char(0xFF);
       return zip;
     },
     DUNZIP_ERR_FORMAT,
     "the end record counts 65535 members, but the central directory holds 1 header"},
    {"valid_lzma_with_and_without_the_marker",
     [] {
       return BuildZip({LzmaMember("marker.txt"), LzmaMember("plain.txt", "plain"),
                        LzmaMember("empty.txt", "empty")});
     },
     DUNZIP_OK},
    {"valid_lzma_whatever_flag_bit_1_says",
     [] {
       return BuildZip({LzmaMember("a.txt", "marker", [](TestMember &m) { m.flags = 0; }),
                        LzmaMember("b.txt", "plain", [](TestMember &m) { m.flags = 2; })});
     },
     DUNZIP_OK},
    {"valid_lzma_with_bytes_after_the_stream",
     [] { return BuildZip({LzmaMember("a.txt", "marker", [](TestMember &m) { m.spare = "xyz"; })}); },
     DUNZIP_OK},
    // A dictionary of 4 GiB for a member of 63,000 bytes: the decoder takes
    // no more than the member's size, and the member extracts.
    {"valid_lzma_with_a_hostile_dictionary_for_a_small_member",
     [] {
       return BuildZip({LzmaMember("a.txt", "plain",
                                   [](TestMember &m) { SetDictionary(m, 0xFFFFFFFF); })});
     },
     DUNZIP_OK},
    {"lzma_crc_mismatch",
     [] {
       return BuildZip({LzmaMember("bad.txt", "marker", [](TestMember &m) { m.crcOverride = 1; })});
     },
     DUNZIP_ERR_CHECKSUM, "member \"bad.txt\": the data's CRC-32 differs from the recorded one"},
    {"lzma_declared_size_too_small",
     [] {
       return BuildZip({LzmaMember("bad.txt", "plain",
                                   [](TestMember &m) { m.uncompressedOverride = 1000; })});
     },
     DUNZIP_ERR_CHECKSUM, "the data gives more bytes than the recorded size"},
    {"lzma_declared_size_too_large_with_the_marker",
     [] {
       return BuildZip({LzmaMember("bad.txt", "marker",
                                   [](TestMember &m) { m.uncompressedOverride = 70000; })});
     },
     DUNZIP_ERR_FORMAT, "member \"bad.txt\": the LZMA data is damaged"},
    {"lzma_declared_size_too_large_without_the_marker",
     [] {
       return BuildZip({LzmaMember("bad.txt", "plain",
                                   [](TestMember &m) { m.uncompressedOverride = 70000; })});
     },
     DUNZIP_ERR_FORMAT},
    {"lzma_stream_cut_short",
     [] {
       return BuildZip({LzmaMember("bad.txt", "plain", [](TestMember &m) {
         m.payload->resize(m.payload->size() / 2);
       })});
     },
     DUNZIP_ERR_FORMAT, "the LZMA stream does not end within the member's compressed size"},
    {"lzma_stream_damaged",
     [] {
       return BuildZip({LzmaMember("bad.txt", "plain", [](TestMember &m) {
         for (size_t i = 200; i < 260; ++i)
           (*m.payload)[i] = char(0x55);
       })});
     },
     DUNZIP_ERR_FORMAT, "the LZMA data is damaged"},
    {"lzma_header_cut_short",
     [] {
       return BuildZip({LzmaMember("bad.txt", "plain", [](TestMember &m) { m.payload->resize(6); })});
     },
     DUNZIP_ERR_FORMAT, "member \"bad.txt\": the LZMA member is shorter than its header"},
    {"lzma_properties_not_5_bytes",
     [] {
       return BuildZip(
           {LzmaMember("bad.txt", "plain", [](TestMember &m) { (*m.payload)[2] = 6; })});
     },
     DUNZIP_ERR_FORMAT, "the LZMA properties are 6 bytes, not 5"},
    {"lzma_lc_lp_pb_out_of_range",
     [] {
       return BuildZip(
           {LzmaMember("bad.txt", "plain", [](TestMember &m) { (*m.payload)[4] = char(225); })});
     },
     DUNZIP_ERR_FORMAT, "lc/lp/pb byte is out of range"},
    {"lzma_lc_plus_lp_above_4",
     [] {
       return BuildZip({LzmaMember("bad.txt", "plain", [](TestMember &m) {
         (*m.payload)[4] = char(4 + 9 * 1 + 45 * 2); // lc 4, lp 1, pb 2
       })});
     },
     DUNZIP_ERR_UNSUPPORTED, "LZMA with lc + lp above 4 (lc 4, lp 1) is not supported"},
    // 4 GiB of dictionary for a member that claims 200 MiB: more than the
    // engine gives all LZMA members together, so it is refused before
    // anything is written or allocated.
    {"lzma_hostile_dictionary_beyond_the_budget",
     [] {
       return BuildZip({LzmaMember("good.txt", "plain"),
                        LzmaMember("bad.txt", "plain", [](TestMember &m) {
                          SetDictionary(m, 0xFFFFFFFF);
                          m.uncompressedOverride = 200u << 20;
                        })});
     },
     DUNZIP_ERR_MEMORY, "member \"bad.txt\": its LZMA dictionary of 4294967295 bytes needs"},
    {"not_a_zip", [] { return std::string(5000, 'x'); }, DUNZIP_ERR_FORMAT,
     "no end of central directory record"},
    // A comment length that runs past the end of the file: Info-ZIP's unzip
    // and Python's zipfile read the archive, the comment cut at the end.
    {"valid_comment_length_past_the_end",
     [] {
       ZipLayout layout;
       layout.comment = "cut short";
       std::string zip = BuildZip({Member("a.txt", Text(3000)), Member("b.txt", "b", 0)}, layout);
       Put16(zip, zip.size() - layout.comment.size() - 2, 200);
       return zip;
     },
     DUNZIP_OK},
    {"comment_length_past_the_end_and_no_directory_there",
     [] {
       ZipLayout layout;
       layout.comment = "cut short";
       std::string zip = BuildZip({Member("a.txt", Text(3000))}, layout);
       const size_t end = zip.size() - layout.comment.size() - 22;
       Put16(zip, end + 20, 200);
       Put32(zip, end + 16, Get32(zip, end + 16) + 3); // the directory's offset
       return zip;
     },
     DUNZIP_ERR_FORMAT, "no end of central directory record (the last one's comment runs past"},
    {"zip64_field_lacking_the_compressed_size",
     [] {
       const std::string data = Text(3000);
       TestMember m = Member("a.txt", data);
       m.extra = Zip64Extra({data.size()}); // the uncompressed size only
       std::string zip = BuildZip({m});
       const size_t central = zip.find(std::string("PK\x01\x02", 4));
       Put32(zip, central + 20, 0xFFFFFFFF); // compressed size
       Put32(zip, central + 24, 0xFFFFFFFF); // uncompressed size
       return zip;
     },
     DUNZIP_ERR_FORMAT,
     "member \"a.txt\": the central directory's ZIP64 extra field lacks the compressed size"},
    // The flag that says a data descriptor follows the data, where the next
    // record follows at once: a local header, or the central directory.
    {"descriptor_flag_without_a_descriptor_before_a_member",
     [] {
       TestMember m = Member("a.txt", Text(3000));
       m.flags = 0x0008;
       return BuildZip({m, Member("b.txt", "b")});
     },
     DUNZIP_ERR_FORMAT,
     "member \"a.txt\": its data-descriptor flag (bit 3) is set, but no data descriptor follows"},
    {"descriptor_flag_without_a_descriptor_before_the_directory",
     [] {
       TestMember m = Member("b.txt", "stored", 0);
       m.flags = 0x0008;
       return BuildZip({Member("a.txt", Text(3000)), m});
     },
     DUNZIP_ERR_FORMAT,
     "member \"b.txt\": its data-descriptor flag (bit 3) is set, but no data descriptor follows"},
    {"empty_file", [] { return std::string(); }, DUNZIP_ERR_FORMAT},
};

class BrokenArchive : public testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenArchive, FailsWithItsCodeAndLeavesNoPartialMember) {
  const BrokenCase &c = GetParam();
  ScratchDir root;
  std::string zip = (root / "broken.zip").u8string();
  WriteFile(zip, c.build());
  fs::create_directories(root / "dest");
  ExtractCall call;
  call.zip = zip;
  call.destination = (root / "dest").u8string();
  CallResult r = Extract(call);
  EXPECT_EQ(r.code, c.code);
  if (c.fault) {
    EXPECT_NE(r.fault.find(c.fault), std::string::npos) << "the fault text: " << r.fault;
  }
  if (c.code == DUNZIP_OK) {
    EXPECT_EQ(r.fault, "");
  }
  for (const auto &[name, data] : ReadTree(root / "dest")) {
    EXPECT_EQ(name.find("~dz"), std::string::npos) << "temporary file left: " << name;
    EXPECT_NE(name, "bad.txt") << "failed member left behind";
    EXPECT_NE(name, "bomb.bin");
  }
  call.options |= DUNZIP_OPT_TEST;
  CallResult tested = Extract(call);
  EXPECT_EQ(tested.code, c.code) << "test mode must agree";
  EXPECT_EQ(tested.fault, r.fault);
}

INSTANTIATE_TEST_SUITE_P(Table, BrokenArchive, testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(BrokenArchive, MissingFileFailsToOpen) {
  ScratchDir root;
  ExtractCall call;
  call.zip = (root / "missing.zip").u8string();
  call.destination = root.path().u8string();
  EXPECT_EQ(Extract(call).code, DUNZIP_ERR_OPEN);
  EXPECT_EQ(List(call.zip).countCode, DUNZIP_ERR_OPEN);
}

// A Unix host's symbolic link member, pointing at `target`.
TestMember UnixLink(const std::string &name, const std::string &target) {
  TestMember m = Member(name, target, 0);
  m.madeBy = 0x0314;
  m.externalAttributes = 0120777u << 16;
  return m;
}

// A file and a folder of one name cannot both be written: whichever order
// the archive gives them, and whichever the workers would reach first, the
// extraction is refused before anything is written. Where names fold (Windows),
// the two may differ in letter case.
TEST(BrokenArchive, FileAndFolderOfOneNameIsRefusedBeforeWriting) {
#ifdef _WIN32
  const std::string folder = "DOCS";
#else
  const std::string folder = "docs";
#endif
  const std::vector<std::vector<TestMember>> archives = {
      {Member("setup.exe", "program"), Member("docs", "a file"), Member(folder + "/a.txt", "a")},
      {Member(folder + "/a.txt", "a"), Member("setup.exe", "program"), Member("docs", "a file")},
      {Member("docs", "a file"), Member(folder + "/", "")},
      {Member(folder + "/", ""), Member("docs", "a file")},
      {Member("top/docs", "a file"), Member("top/" + folder + "/deeper/a.txt", "a")},
      // A path through a link member, which the engine writes as a plain file.
      {UnixLink("docs", "/etc"), Member(folder + "/passwd", "a")},
      {Member("top/a", "a"), UnixLink("top/docs", "../.."), Member("top/" + folder + "/x", "x")},
  };
  for (size_t n = 0; n < archives.size(); ++n) {
    SCOPED_TRACE(n);
    ScratchDir root;
    std::string zip = (root / "clash.zip").u8string();
    WriteFile(zip, BuildZip(archives[n]));
    fs::create_directories(root / "dest");
    ExtractCall call;
    call.zip = zip;
    call.destination = (root / "dest").u8string();
    call.options = DUNZIP_OPT_OVERWRITE;
    CallResult r = Extract(call);
    EXPECT_EQ(r.code, DUNZIP_ERR_WRITE);
    EXPECT_NE(r.fault.find("a file and a folder of one name"), std::string::npos) << r.fault;
    EXPECT_TRUE(fs::is_empty(root / "dest"));
    // A test runs the same plan: it fails for the same reason.
    call.options |= DUNZIP_OPT_TEST;
    CallResult tested = Extract(call);
    EXPECT_EQ(tested.code, DUNZIP_ERR_WRITE);
    EXPECT_NE(tested.fault.find("a file and a folder of one name"), std::string::npos)
        << tested.fault;
  }
}

// Every prefix of a valid archive fails cleanly or, where it still holds
// the end records, extracts; none crashes or leaves a temporary file.
TEST(BrokenArchive, EveryTruncationFailsCleanly) {
  ScratchDir root;
  std::string whole = BuildZip({Member("a.txt", Text(3000)), Member("b/c.txt", "c", 0),
                                LzmaMember("d.txt", "plain")});
  for (size_t n = 0; n < whole.size(); n += 7) {
    std::string zip = (root / "cut.zip").u8string();
    WriteFile(zip, whole.substr(0, n));
    ScratchDir dest;
    ExtractCall call;
    call.zip = zip;
    call.destination = dest.path().u8string();
    EXPECT_NE(Extract(call).code, DUNZIP_OK) << n;
    for (const auto &[name, data] : ReadTree(dest.path()))
      EXPECT_EQ(name.find("~dz"), std::string::npos) << n;
  }
}

} // namespace
