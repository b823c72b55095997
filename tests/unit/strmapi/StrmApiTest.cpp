// StrmApiTest.cpp - the stream routines and both walks of the payload
// container over containers built byte by byte, bent one field at a time.
#include "StrmApi.h"
#include "AppError.h"
#include "ContainerBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using testbytes::TContainerSpec;

namespace {

// Tests the stream routines and the container walks against files whose layout the test computes
// itself. A case bends one TContainerSpec, builds the bytes and sends them through StartupWalk,
// which stands for start-up, then through ReadArchiveEntry from the remembered position, and
// through WalkContainer, which must agree with both. Collect gathers what a reader hands to its
// sink, and IsStreamReadError recognizes the one expected failure. The signed-file tests put a
// certificate table behind the container and check where the container is taken to end.
std::string Collect(const std::function<void(const TDataSink &)> &read) {
  std::string out;
  read([&](const uint8_t *data, size_t size) {
    out.append(reinterpret_cast<const char *>(data), size);
  });
  return out;
}

// True only for an EAppError with exactly this text and kind. A call that returns normally gives
// false, and an exception of another type passes through and fails the test, so neither can be
// mistaken for the expected read error.
bool IsStreamReadError(const std::function<void()> &call) {
  try {
    call();
  } catch (const EAppError &e) {
    return std::string(e.what()) == "Stream read error" && e.Kind() == EAppError::TKind::Read;
  }
  return false;
}

// The 9 is the version (4), the flag (1) and the library size (4); then come the library, the
// name's length byte, the name, the config size (4) and the config. The default spec gives 64 + 9
// + 3 + 1 + 8 + 4 + 28 = 117. It uses the real lengths, so it does not follow an overridden size
// field.
int64_t ExpectedArchiveEntryPos(const TContainerSpec &spec) {
  return spec.HeaderOffset() + 9 + int64_t(spec.Library.size()) + 1 + spec.ConfigName.size() + 4 +
         spec.Config.size();
}

// What start-up keeps of its walk, and what the run sequence reads later.
struct TStartupResult {
  TContainerHeader Header;
  std::string Library;
  TNamedEntry Config;
  std::string ConfigData;
  int32_t ArchiveEntryPos = 0;
};

// The calls must stay in this order, since each one reads on from where the one before left the
// stream. The archive's position is taken last, when the stream stands right behind the config
// data.
TStartupResult StartupWalk(TStream &stream) {
  TStartupResult r;
  auto header = ReadContainerHeader(stream);
  // A different exception type from the readers' own, so that IsStreamReadError does not take a
  // missing container for a read error.
  if (!header)
    throw std::logic_error("no container");
  r.Header = *header;
  r.Library = Collect([&](const TDataSink &sink) { ReadLibraryImage(stream, sink); });
  // The name and size come back as the return value while the data goes to the sink, so the entry
  // is stored from inside the lambda.
  r.ConfigData = Collect([&](const TDataSink &sink) { r.Config = ReadNamedEntry(stream, sink); });
  r.ArchiveEntryPos = CurrentArchiveEntryPos(stream);
  return r;
}

// How far a walk gets before it stops. The test branches on this, because start-up and the later
// archive read fail at different points, while WalkContainer covers both in one go.
enum class TOutcome {
  NoContainer,      // start-up ends silently
  StartupReadError, // "Stream read error" inside start-up's walk
  ArchiveReadError, // start-up passes; the run sequence's walk fails
  Walks
};

struct TWalkCase {
  const char *Name;
  std::function<void(TContainerSpec &)> Bend;
  TOutcome Outcome;
  // Expected window flag. Flag bytes 2 and 255 are listed as silent, so the value 1 shows the
  // window, not just a value other than zero.
  bool ShowWindow = false;
  std::string ConfigName = "Self.cfg"; // as read, where the walk gets that far
};

// Points the trailer at `back` bytes before the end of the file; a negative value points behind
// the end. The trailer takes four bytes whatever it holds, so measuring the file before setting it
// is sound. The default file has 146 bytes, so back = 1 gives 145 and back = -1 gives 147. Bends
// that change the length must come first.
void SetTrailerFromEnd(TContainerSpec &spec, int back) {
  spec.Trailer = static_cast<int32_t>(spec.Build().size()) - back;
}

// A trailer of 0 leads to the stub's first bytes, "MZ" and two zeros, which read as version 0x5A4D
// and not 1. A cut of 6 leaves 4 archive bytes plus the 4 of the trailer, 8 in all, where the size
// field promises 10.
const std::vector<TWalkCase> kWalkCases = {
    {"well_formed", [](TContainerSpec &) {}, TOutcome::Walks},
    {"trailer_zero_reads_mz_as_version", [](TContainerSpec &s) { s.Trailer = 0; },
     TOutcome::NoContainer},
    {"trailer_minus_one", [](TContainerSpec &s) { s.Trailer = -1; }, TOutcome::NoContainer},
    {"trailer_most_negative", [](TContainerSpec &s) { s.Trailer = INT32_MIN; },
     TOutcome::NoContainer},
    {"trailer_past_end", [](TContainerSpec &s) { SetTrailerFromEnd(s, -1); },
     TOutcome::NoContainer},
    {"trailer_at_end", [](TContainerSpec &s) { SetTrailerFromEnd(s, 0); }, TOutcome::NoContainer},
    {"trailer_into_last_byte", [](TContainerSpec &s) { SetTrailerFromEnd(s, 1); },
     TOutcome::NoContainer},
    {"trailer_into_last_three_bytes", [](TContainerSpec &s) { SetTrailerFromEnd(s, 3); },
     TOutcome::NoContainer},
    {"trailer_far_past_end", [](TContainerSpec &s) { s.Trailer = INT32_MAX; },
     TOutcome::NoContainer},
    {"version_0", [](TContainerSpec &s) { s.Version = 0; }, TOutcome::NoContainer},
    {"version_2", [](TContainerSpec &s) { s.Version = 2; }, TOutcome::NoContainer},
    {"version_minus_1", [](TContainerSpec &s) { s.Version = -1; }, TOutcome::NoContainer},
    {"version_1_in_high_byte", [](TContainerSpec &s) { s.Version = 0x01000000; },
     TOutcome::NoContainer},
    {"flag_0_silent", [](TContainerSpec &s) { s.Flag = 0; }, TOutcome::Walks, false},
    {"flag_1_shows_window", [](TContainerSpec &s) { s.Flag = 1; }, TOutcome::Walks, true},
    {"flag_2_silent", [](TContainerSpec &s) { s.Flag = 2; }, TOutcome::Walks, false},
    {"flag_255_silent", [](TContainerSpec &s) { s.Flag = 255; }, TOutcome::Walks, false},
    {"empty_config_name", [](TContainerSpec &s) { s.ConfigName = ""; }, TOutcome::Walks, false, ""},
    {"config_name_of_255_bytes", [](TContainerSpec &s) { s.ConfigName = std::string(255, 'n'); },
     TOutcome::Walks, false, std::string(255, 'n')},
    {"name_with_nul_third_byte_reads_two_chars",
     [](TContainerSpec &s) { s.ConfigName = std::string("ab\0cd", 5); }, TOutcome::Walks, false,
     "ab"},
    {"empty_config_data", [](TContainerSpec &s) { s.Config = ""; }, TOutcome::Walks},
    {"empty_library", [](TContainerSpec &s) { s.Library = ""; }, TOutcome::Walks},
    {"bytes_between_archive_and_trailer_ignored",
     [](TContainerSpec &s) { s.Gap = std::string(7, '\xEE'); }, TOutcome::Walks},
    {"library_size_negative", [](TContainerSpec &s) { s.LibrarySize = -1; },
     TOutcome::StartupReadError},
    {"library_size_top_bit", [](TContainerSpec &s) { s.LibrarySize = INT32_MIN; },
     TOutcome::StartupReadError},
    {"library_size_past_end", [](TContainerSpec &s) { s.LibrarySize = 100000; },
     TOutcome::StartupReadError},
    {"config_size_negative", [](TContainerSpec &s) { s.ConfigSize = -5; },
     TOutcome::StartupReadError},
    {"config_size_past_end", [](TContainerSpec &s) { s.ConfigSize = 100000; },
     TOutcome::StartupReadError},
    {"config_name_length_past_end",
     [](TContainerSpec &s) {
       // With these parts empty, 21 bytes follow the length byte: the 8 of the name, two sizes,
       // one more length byte and the trailer. That is far short of the 255 claimed.
       s.Config = s.ArchiveName = s.Archive = "";
       s.ConfigNameLength = 255;
     },
     TOutcome::StartupReadError},
    // The trailer's own four bytes lie behind the cut; the cut must reach past them.
    {"cut_short_inside_archive_data", [](TContainerSpec &s) { s.CutArchiveData = 6; },
     TOutcome::ArchiveReadError},
    {"archive_size_negative", [](TContainerSpec &s) { s.ArchiveSize = -1; },
     TOutcome::ArchiveReadError},
};

void PrintTo(const TWalkCase &c, std::ostream *os) { *os << c.Name; }

class ContainerWalk : public testing::TestWithParam<TWalkCase> {};

// Runs one bent container through the split walk and the whole walk. Each outcome checks both
// ways, so a case cannot pass when only one of them rejects the file.
TEST_P(ContainerWalk, StartupAndRunSequenceAgreeWithTheLayout) {
  const TWalkCase &c = GetParam();
  TContainerSpec spec;
  c.Bend(spec);
  const std::string file = spec.Build();
  TMemoryView stream(file.data(), file.size());
  // A second view, because each walk moves its own stream's position.
  TMemoryView layoutStream(file.data(), file.size());

  if (c.Outcome == TOutcome::NoContainer) {
    EXPECT_FALSE(ReadContainerHeader(stream).has_value());
    EXPECT_FALSE(WalkContainer(layoutStream).has_value());
    return;
  }
  if (c.Outcome == TOutcome::StartupReadError) {
    // StartupWalk throws a logic_error if no header is found, so this also proves that the header
    // itself was accepted.
    EXPECT_TRUE(IsStreamReadError([&] { StartupWalk(stream); }));
    EXPECT_TRUE(IsStreamReadError([&] { WalkContainer(layoutStream); }));
    return;
  }

  // From here on start-up must succeed, also for the cases whose archive is damaged.
  TStartupResult startup = StartupWalk(stream);
  EXPECT_EQ(startup.Header.HeaderOffset, spec.HeaderOffset());
  EXPECT_EQ(startup.Header.FormatVersion, 1);
  EXPECT_EQ(startup.Header.ShowWindowByte, spec.Flag);
  EXPECT_EQ(startup.Header.ShowWindowFlag, c.ShowWindow);
  EXPECT_EQ(startup.Library, spec.Library);
  EXPECT_EQ(startup.Config.Name, c.ConfigName);
  EXPECT_EQ(startup.Config.DataSize, int32_t(spec.Config.size()));
  EXPECT_EQ(startup.ConfigData, spec.Config);
  EXPECT_EQ(startup.ArchiveEntryPos, ExpectedArchiveEntryPos(spec));

  // The run sequence walks its own image from the remembered position.
  TMemoryView second(file.data(), file.size());
  // Stays empty in the failing case: Collect throws before it returns, so the EXPECT_EQ below
  // holds whatever the sink received.
  std::string archive;
  if (c.Outcome == TOutcome::ArchiveReadError) {
    EXPECT_TRUE(IsStreamReadError([&] {
      archive = Collect(
          [&](const TDataSink &sink) { ReadArchiveEntry(second, startup.ArchiveEntryPos, sink); });
    }));
    EXPECT_EQ(archive, "") << "no byte reaches the sink before the size is checked";
    EXPECT_TRUE(IsStreamReadError([&] { WalkContainer(layoutStream); }));
    return;
  }
  TNamedEntry entry;
  archive = Collect([&](const TDataSink &sink) {
    entry = ReadArchiveEntry(second, startup.ArchiveEntryPos, sink);
  });
  EXPECT_EQ(entry.Name, spec.ArchiveName);
  EXPECT_EQ(archive, spec.Archive);
  // 1 + 10 + 4 are the length byte, "Data01.zip" and the size field, so a case that walks to the
  // end must keep a ten-character archive name. By default the position is 117 + 15 + 10 = 142,
  // just in front of the trailer; a gap stays unread.
  EXPECT_EQ(second.Position(), ExpectedArchiveEntryPos(spec) + 1 + 10 + 4 + spec.Archive.size());

  auto layout = WalkContainer(layoutStream);
  // ASSERT and not EXPECT, since the lines below dereference the layout.
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(layout->ArchiveEntryPos, startup.ArchiveEntryPos);
  EXPECT_EQ(layout->LibraryPos, spec.HeaderOffset() + 9);
  EXPECT_EQ(layout->LibrarySize, int32_t(spec.Library.size()));
  EXPECT_EQ(layout->Config.Name, c.ConfigName);
  EXPECT_EQ(layout->Archive.DataPos, startup.ArchiveEntryPos + 1 + 10 + 4);
  EXPECT_EQ(layout->Archive.DataSize, int32_t(spec.Archive.size()));
  EXPECT_EQ(layout->Header.TrailerPos, int64_t(file.size()) - 4);
}

INSTANTIATE_TEST_SUITE_P(EdgeCases, ContainerWalk, testing::ValuesIn(kWalkCases),
                         [](const auto &info) { return std::string(info.param.Name); });

// Zero to three bytes cannot hold the four-byte trailer. Looking for it must give an empty result,
// not a read error or a position before the start.
TEST(ContainerWalk, FilesShorterThanATrailerHoldNoContainer) {
  for (size_t size = 0; size < 4; ++size) {
    const std::string file(size, '\x01');
    TMemoryView stream(file.data(), file.size());
    EXPECT_FALSE(ReadContainerHeader(stream).has_value()) << size;
  }
}

// The nine bytes hold an integer, a single byte and a counted string, back to back. The top byte
// 0x84 makes the integer negative, which shows that all 32 bits are kept. The position is set anew
// before each later read, so the test does not depend on where a failed read leaves the stream.
TEST(StreamRoutines, ReadLittleEndianAndStopAtTheEnd) {
  const std::string bytes("\x01\x02\x03\x84\xFF\x03xyz", 9);
  TMemoryView stream(bytes.data(), bytes.size());
  EXPECT_EQ(ReadInteger(stream), int32_t(0x84030201u));
  EXPECT_EQ(ReadByte(stream), 0xFF);
  EXPECT_EQ(ReadShortString(stream), "xyz");
  EXPECT_EQ(stream.Position(), 9);
  EXPECT_TRUE(IsStreamReadError([&] { ReadByte(stream); }));
  // Three bytes are left at position 6, one fewer than an integer needs.
  stream.SetPosition(6);
  EXPECT_TRUE(IsStreamReadError([&] { ReadInteger(stream); }));
  stream.SetPosition(-1);
  EXPECT_TRUE(IsStreamReadError([&] { ReadByte(stream); }));
  stream.SetPosition(5); // a name that ends exactly at the end of the stream
  EXPECT_EQ(ReadShortString(stream), "xyz");
  stream.SetPosition(4); // length 0xFF runs past the end
  EXPECT_TRUE(IsStreamReadError([&] { ReadShortString(stream); }));
}

// A stream without a contiguous image that hands over at most 3 bytes a call.
class TTrickleStream : public TStream {
public:
  explicit TTrickleStream(const std::string &bytes) : bytes_(bytes) {}
  int64_t Size() const override { return int64_t(bytes_.size()); }
  size_t Read(void *buffer, size_t count) override {
    // The sign is checked before the casts below; a negative position cast to size_t would become
    // a huge offset. Returning 0 signals the end of the stream.
    if (position_ < 0 || position_ >= Size())
      return 0;
    // The smallest of the request, three bytes and what is left, so even a four-byte integer needs
    // two calls and the readers must loop.
    size_t n = std::min({count, size_t(3), bytes_.size() - size_t(position_)});
    bytes_.copy(static_cast<char *>(buffer), n, size_t(position_));
    position_ += int64_t(n);
    return n;
  }

private:
  std::string bytes_;
};

// The library is large enough to need many reads. Its pattern repeats every 256 bytes but shifts
// by one every 512, so a block that is lost, doubled or swapped with its neighbour shows up in the
// comparison.
TEST(StreamRoutines, ShortReadsAndChunkedCopiesGiveTheSameWalk) {
  TContainerSpec spec;
  spec.Library.assign(200000, '\0');
  for (size_t i = 0; i < spec.Library.size(); ++i)
    spec.Library[i] = char(i * 7 + (i >> 9));
  const std::string file = spec.Build();
  TTrickleStream stream(file);
  TStartupResult r = StartupWalk(stream);
  EXPECT_EQ(r.Library, spec.Library);
  EXPECT_EQ(r.ConfigData, spec.Config);
  EXPECT_EQ(r.ArchiveEntryPos, ExpectedArchiveEntryPos(spec));
}

// The shipped file's layout, with a smaller archive: the offsets the readers
// find depend only on what stands in front of the archive's data.
TEST(ShippedLayout, WalkFindsTheKnownOffsets) {
  TContainerSpec spec;
  spec.Stub = testbytes::PeStub(false, 385024);
  spec.Library.assign(49019, '\x90');
  spec.ConfigName = "Self.cfg";
  spec.Config = "[Launch]\r\nFile=install.exe\r\n";
  spec.ArchiveName = "Data01.zip";
  // An end-of-central-directory record of 22 bytes, which is by itself a valid empty zip archive.
  spec.Archive = std::string("PK\x05\x06", 4) + std::string(18, '\0');
  // Guards the fixed offsets below: a changed config or name length fails here and not as a
  // puzzling wrong position.
  ASSERT_EQ(spec.Config.size(), 28u);
  ASSERT_EQ(spec.ArchiveName.size(), 10u);
  const std::string file = spec.Build();

  TMemoryView stream(file.data(), file.size());
  TStartupResult r = StartupWalk(stream);
  EXPECT_EQ(r.Header.HeaderOffset, 385024);
  EXPECT_FALSE(r.Header.ShowWindowFlag);
  EXPECT_EQ(r.Library.size(), 49019u);
  EXPECT_EQ(r.Config.Name, "Self.cfg");
  EXPECT_EQ(r.ConfigData, "[Launch]\r\nFile=install.exe\r\n");
  // 385024 + 9 + 49019 = 434052 is the end of the library; 1 + 8 + 4 + 28 more for the config
  // entry gives 434093.
  EXPECT_EQ(r.ArchiveEntryPos, 434093);

  TMemoryView second(file.data(), file.size());
  std::string archive = Collect([&](const TDataSink &sink) {
    EXPECT_EQ(ReadArchiveEntry(second, 434093, sink).Name, "Data01.zip");
  });
  EXPECT_EQ(archive, spec.Archive);
  EXPECT_EQ(second.Position(), int64_t(file.size()) - 4)
      << "the trailer follows the archive directly";
}

// --- signed files ---

// A container behind a PE stub, padded to 8 bytes and followed by a
// certificate table that the security directory names, as signing leaves it.
struct TSignedFile {
  std::string Bytes;
  int32_t TableOffset = 0;
  TContainerSpec Spec;
};

// Builds the container, pads it, appends the table and only then writes the security directory,
// because the table's offset is not known earlier. Spec.Stub therefore keeps an empty directory,
// and Bytes is the signed form.
TSignedFile MakeSignedFile(bool plus, const std::string &table = std::string(24, '\x30')) {
  TSignedFile f;
  f.Spec.Stub = testbytes::PeStub(plus);
  // The padding goes into the gap in front of the trailer, so the trailer stays the last four
  // bytes before the table. The default container of 1106 bytes gets 6 and ends at 1112.
  while (f.Spec.Build().size() % 8 != 0)
    f.Spec.Gap.push_back('\0');
  f.Bytes = f.Spec.Build();
  f.TableOffset = int32_t(f.Bytes.size());
  f.Bytes += table;
  testbytes::SetSecurityDirectory(f.Bytes, plus, f.TableOffset, int32_t(table.size()));
  return f;
}

struct TEndCase {
  const char *Name;
  bool Plus;
  std::function<void(TSignedFile &)> Bend;
  bool EndsAtTable; // else the file's size is the container's end
};

// Each entry after the first two breaks one condition for accepting the table, and the container
// must then end at the file's end. With 4 directories, index 4 does not exist; an optional header
// of 148 bytes holds just half of the entry at 144 to 151.
const std::vector<TEndCase> kEndCases = {
    {"pe32plus_signed", true, [](TSignedFile &) {}, true},
    {"pe32_signed", false, [](TSignedFile &) {}, true},
    {"table_not_at_end", true, [](TSignedFile &f) { f.Bytes.push_back('\0'); }, false},
    {"table_one_byte_short_of_end", true,
     [](TSignedFile &f) {
       // The size becomes 23 instead of 24, so one byte of the file lies behind the named table.
       testbytes::SetSecurityDirectory(f.Bytes, true, f.TableOffset,
                                       int32_t(f.Bytes.size()) - f.TableOffset - 1);
     },
     false},
    {"table_of_size_zero_at_end", true,
     [](TSignedFile &f) {
       // Offset plus size equals the file's size here, so the end alone cannot rule the entry out;
       // its zero size has to.
       f.Bytes.resize(f.TableOffset);
       testbytes::SetSecurityDirectory(f.Bytes, true, f.TableOffset, 0);
     },
     false},
    {"table_at_offset_zero", true,
     [](TSignedFile &f) {
       // The range 0 to the file's size also ends exactly at the end, but an offset of zero means
       // that there is no table.
       testbytes::SetSecurityDirectory(f.Bytes, true, 0, int32_t(f.Bytes.size()));
     },
     false},
    {"huge_offset_and_size_wrap", true,
     [](TSignedFile &f) {
       // In 32 bits the sum wraps to exactly the file's size: 0xFFFFFFF0 + 0x10 is 0. The sum must
       // be formed in a wider type for the entry to be refused.
       testbytes::SetSecurityDirectory(f.Bytes, true, int32_t(0xFFFFFFF0u),
                                       int32_t(f.Bytes.size() + 0x10));
     },
     false},
    {"too_few_data_directories", true,
     [](TSignedFile &f) { testbytes::SetInteger(f.Bytes, 0x80 + 24 + 108, 4); }, false},
    {"optional_header_too_small_for_directory", true,
     [](TSignedFile &f) { f.Bytes[0x80 + 20] = char(112 + 4 * 8 + 4); }, false},
    {"unknown_optional_header_magic", true, [](TSignedFile &f) { f.Bytes[0x80 + 24] = 0x07; },
     false},
    {"no_pe_signature", true, [](TSignedFile &f) { f.Bytes[0x80] = 'X'; }, false},
    {"no_mz", true, [](TSignedFile &f) { f.Bytes[0] = 'Z'; }, false},
    {"new_header_past_end", true,
     [](TSignedFile &f) { testbytes::SetInteger(f.Bytes, 0x3C, int32_t(f.Bytes.size()) - 2); },
     false},
    {"new_header_negative", true, [](TSignedFile &f) { testbytes::SetInteger(f.Bytes, 0x3C, -8); },
     false},
};

void PrintTo(const TEndCase &c, std::ostream *os) { *os << c.Name; }

class ContainerEndOfSignedFiles : public testing::TestWithParam<TEndCase> {};

TEST_P(ContainerEndOfSignedFiles, TableDecidesOnlyWhenItEndsTheFile) {
  const TEndCase &c = GetParam();
  TSignedFile f = MakeSignedFile(c.Plus);
  c.Bend(f);
  TMemoryView stream(f.Bytes.data(), f.Bytes.size());
  // The size is read after the bend, since some cases lengthen or shorten the file.
  EXPECT_EQ(ContainerEnd(stream), c.EndsAtTable ? f.TableOffset : int64_t(f.Bytes.size()));
  EXPECT_EQ(FindCertificateTable(stream).has_value(), c.EndsAtTable);
}

INSTANTIATE_TEST_SUITE_P(PeHeaders, ContainerEndOfSignedFiles, testing::ValuesIn(kEndCases),
                         [](const auto &info) { return std::string(info.param.Name); });

TEST(SignedFile, WalksLikeTheUnsignedFile) {
  for (bool plus : {false, true}) {
    TSignedFile f = MakeSignedFile(plus);
    // Cuts off the table but leaves the security directory filled in. It now names a range behind
    // the end of the file, so the plain walk must fall back to the file's size.
    const std::string unsignedFile = f.Bytes.substr(0, f.TableOffset);
    TMemoryView signedStream(f.Bytes.data(), f.Bytes.size());
    TMemoryView plainStream(unsignedFile.data(), unsignedFile.size());
    auto signedLayout = WalkContainer(signedStream);
    auto plainLayout = WalkContainer(plainStream);
    ASSERT_TRUE(signedLayout && plainLayout);
    // The trailer is the four bytes before the table, not the last four of the file.
    EXPECT_EQ(signedLayout->Header.TrailerPos, f.TableOffset - 4);
    EXPECT_EQ(signedLayout->Header.HeaderOffset, plainLayout->Header.HeaderOffset);
    EXPECT_EQ(signedLayout->ArchiveEntryPos, plainLayout->ArchiveEntryPos);
    EXPECT_EQ(signedLayout->Archive.DataSize, plainLayout->Archive.DataSize);

    TMemoryView startupStream(f.Bytes.data(), f.Bytes.size());
    TStartupResult r = StartupWalk(startupStream);
    EXPECT_EQ(r.ConfigData, f.Spec.Config);
  }
}

TEST(SignedFile, UnsignedPeStubReadsAsBefore) {
  TContainerSpec spec;
  spec.Stub = testbytes::PeStub(true); // security directory empty
  const std::string file = spec.Build();
  TMemoryView stream(file.data(), file.size());
  auto layout = WalkContainer(stream);
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(layout->Header.TrailerPos, int64_t(file.size()) - 4);
}

TEST(SignedFile, UnpaddedContainerSignedAfterwardsHoldsNoContainer) {
  // Signing pads to 8 bytes in front of the table; a container whose end was
  // not aligned then has zeros where its trailer is looked for.
  TContainerSpec spec;
  spec.Stub = testbytes::PeStub(true);
  std::string file = spec.Build();
  // If the default sizes ever made the file a multiple of 8, no padding would be needed and the
  // test would prove nothing.
  ASSERT_NE(file.size() % 8, 0u);
  file.append(8 - file.size() % 8, '\0');
  const int32_t tableOffset = int32_t(file.size());
  file += std::string(16, '\x30');
  testbytes::SetSecurityDirectory(file, true, tableOffset, 16);
  TMemoryView stream(file.data(), file.size());
  // The file grows from 1106 to 1112 bytes, so the trailer is read from six zero bytes. It gives
  // offset 0, where "MZ" is no valid version.
  EXPECT_FALSE(ReadContainerHeader(stream).has_value());
}

} // namespace
