// The member decoder's two paths, the whole-buffer inflater and the zlib
// stream (forced by a budget of nothing), must agree on every member: the
// same content in order, and the same result for each broken one. LZMA
// members keep to their dictionary budget: capped to the member's size,
// waited for when others hold it, never taken beyond it. And the
// page-release window that the extraction passes to the system must stay
// inside the archive's mapping, whatever the range.
#include "Fs.h"
#include "MemberDecoder.h"
#include "WholeInflate.h"
#include "ZipFormat.h"

#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <string>
#include <vector>

namespace {

// The seed is fixed, so every run gets the same bytes, and a shorter result is the beginning of a
// longer one.
std::vector<uint8_t> Content(size_t size) {
  std::vector<uint8_t> data(size);
  uint32_t x = 12345;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245 + 12345;
    // The 19-character text repeats, and bit 28 of the generator flips the lowest bit of some
    // characters. A high bit is used because the low bits of such a generator repeat after short
    // periods.
    data[i] = uint8_t("SelfExtract engine "[i % 19] ^ ((x >> 28) & 1)); // compressible, not trivial
  }
  return data;
}

// Negative window bits leave out zlib's header and trailer, as zip members hold the bare deflate
// stream. With a buffer of deflateBound's size, a single Z_FINISH call reaches the end of the
// stream; the buffer is then cut to the bytes written.
std::vector<uint8_t> RawDeflate(const std::vector<uint8_t> &in) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::vector<uint8_t> out(deflateBound(&z, uLong(in.size())));
  z.next_in = const_cast<Bytef *>(in.data());
  z.avail_in = uInt(in.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Entry and bytes are kept apart so that a test can change one without the other and make them
// disagree.
struct Member {
  ZipEntry entry;
  std::vector<uint8_t> compressed;
};

Member Deflated(const std::vector<uint8_t> &content) {
  Member m;
  m.compressed = RawDeflate(content);
  m.entry.method = zipfmt::kMethodDeflate;
  m.entry.uncompressedSize = content.size();
  m.entry.compressedSize = m.compressed.size();
  m.entry.crc32 = uint32_t(crc32(0, content.data(), uInt(content.size())));
  return m;
}

// What one decoding run left behind. inputDone adds up the lengths of compressed input that the
// decoder handed back through its last callback.
struct Decoded {
  int code = DUNZIP_OK;
  std::vector<uint8_t> content;
  uint64_t inputDone = 0;
};

Decoded Decode(const Member &m, uint64_t budgetBytes) {
  BufferBudget budget(budgetBytes);
  DictionaryBudget dictionaries(kDictionaryBudget);
  Decoded d;
  {
    MemberDecoder decoder(budget, dictionaries);
    uint64_t last = 0;
    try {
      decoder.Decode(
          m.entry, ByteView(m.compressed.data(), m.compressed.size()),
          [&](const uint8_t *data, size_t size, uint64_t produced) {
            EXPECT_LE(size, kDecodeChunkSize);
            EXPECT_EQ(produced, last + size);
            last = produced;
            d.content.insert(d.content.end(), data, data + size);
            return true;
          },
          [&](uint64_t, uint64_t length) { d.inputDone += length; });
    } catch (const ZipError &e) {
      d.code = e.code();
    }
  }
  EXPECT_EQ(budget.Left(), budgetBytes) << "the decoder kept or made some of its budget";
  return d;
}

// Far above the largest member that Decode gets with it (2 MiB and 5 bytes), so the budget is no
// reason to fall back to streaming.
constexpr uint64_t kWhole = 64 * 1024 * 1024;
constexpr uint64_t kStreamOnly = 0;

// breakIt alters a sound member in place. It is a plain function pointer, so the lambdas in the
// table cannot capture anything.
struct BrokenCase {
  const char *label;
  void (*breakIt)(Member &);
  int expected;
};

std::ostream &operator<<(std::ostream &os, const BrokenCase &c) { return os << c.label; }

// Damage to the stream itself expects the format error; a stream that decodes but disagrees with
// its entry in size or CRC-32 expects the checksum error. For the reserved block type, 0x06 sets
// bits 1 and 2 of the first byte, the type field of the first block, to 3, which deflate does not
// define.
const BrokenCase kBroken[] = {
    {"intact", [](Member &) {}, DUNZIP_OK},
    {"crc", [](Member &m) { m.entry.crc32 ^= 1; }, DUNZIP_ERR_CHECKSUM},
    {"declared_larger", [](Member &m) { m.entry.uncompressedSize += 1; }, DUNZIP_ERR_CHECKSUM},
    {"declared_smaller", [](Member &m) { m.entry.uncompressedSize -= 1; }, DUNZIP_ERR_CHECKSUM},
    {"cut_short",
     [](Member &m) {
       // The declared size follows the cut, so entry and bytes still agree and the error has to
       // come from the stream ending too early.
       m.compressed.resize(m.compressed.size() / 2);
       m.entry.compressedSize = m.compressed.size();
     },
     DUNZIP_ERR_FORMAT},
    // Some writers leave a few bytes after the stream's end inside the
    // compressed size: the stream ended, size and CRC-32 decide.
    {"bytes_after_the_stream",
     [](Member &m) {
       m.compressed.insert(m.compressed.end(), {1, 2, 3});
       m.entry.compressedSize = m.compressed.size();
     },
     DUNZIP_OK},
    {"reserved_block_type", [](Member &m) { m.compressed[0] |= 0x06; }, DUNZIP_ERR_FORMAT},
    {"unknown_method", [](Member &m) { m.entry.method = 12; }, DUNZIP_ERR_UNSUPPORTED},
};

class DecoderPaths : public testing::TestWithParam<BrokenCase> {};

// The 17 bytes make the size odd, so it cannot be a multiple of an even chunk size. Both paths get
// the same altered member, and each is held to the table's code, not merely to the other path.
TEST_P(DecoderPaths, WholeAndStreamingAgree) {
  const std::vector<uint8_t> content = Content(1536 * 1024 + 17);
  Member m = Deflated(content);
  GetParam().breakIt(m);
  Decoded whole = Decode(m, kWhole);
  Decoded streamed = Decode(m, kStreamOnly);
  EXPECT_EQ(whole.code, GetParam().expected);
  EXPECT_EQ(streamed.code, GetParam().expected);
  // Content is compared for good members only; how much a broken one delivers before its error is
  // left open.
  if (GetParam().expected == DUNZIP_OK) {
    EXPECT_EQ(whole.content, content);
    EXPECT_EQ(streamed.content, content);
  }
  // Skips the row that changes the method. For the other rows all input must be handed back even
  // after an error, including the three bytes behind the stream's end.
  if (m.entry.method == zipfmt::kMethodDeflate) {
    EXPECT_EQ(whole.inputDone, m.compressed.size()) << "input not handed back whole";
    EXPECT_EQ(streamed.inputDone, m.compressed.size()) << "input not handed back whole";
  }
}

// The labels become test names, so they must be unique and keep to letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, DecoderPaths, testing::ValuesIn(kBroken),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(Decoder, StoredMemberIsCheckedToo) {
  const std::vector<uint8_t> content = Content(2 * 1024 * 1024 + 5);
  Member m;
  m.compressed = content;
  m.entry.method = zipfmt::kMethodStored;
  m.entry.uncompressedSize = m.entry.compressedSize = content.size();
  m.entry.crc32 = uint32_t(crc32(0, content.data(), uInt(content.size())));
  Decoded ok = Decode(m, kWhole);
  EXPECT_EQ(ok.code, DUNZIP_OK);
  EXPECT_EQ(ok.content, content);
  EXPECT_EQ(ok.inputDone, content.size());
  // Flips only the CRC's top bit. Sizes and bytes still match, so nothing but the checksum can
  // fail.
  m.entry.crc32 ^= 0x80000000u;
  EXPECT_EQ(Decode(m, kWhole).code, DUNZIP_ERR_CHECKSUM);
}

// A kept small buffer that a larger member replaces: the budget must get
// back what it gave, no more, whatever the order of small and large members,
// or the cap that the workers share grows with every pair.
TEST(Decoder, BudgetBalancesWhenSmallAndLargeMembersAlternate) {
  const Member small = Deflated(Content(300 * 1024));      // kept for the next member
  const Member large = Deflated(Content(3 * 1024 * 1024)); // given back at once
  constexpr uint64_t kBudget = 16 * 1024 * 1024;
  BufferBudget budget(kBudget);
  DictionaryBudget dictionaries(kDictionaryBudget);
  {
    MemberDecoder decoder(budget, dictionaries);
    for (int i = 0; i < 8; ++i) {
      const Member &m = i % 2 ? large : small;
      decoder.Decode(m.entry, ByteView(m.compressed.data(), m.compressed.size()),
                     [](const uint8_t *, size_t, uint64_t) { return true; });
      const uint64_t kept = i % 2 ? 0 : small.entry.uncompressedSize;
      EXPECT_EQ(budget.Left(), kBudget - kept) << "after member " << i;
    }
  }
  EXPECT_EQ(budget.Left(), kBudget);
}

// Lengths 15, 16, 63 and 64 lie around block sizes where fast CRC code tends to change its loop,
// and the offsets shift the start off alignment. The furthest read ends at 7 + 65536 = 65543,
// inside the 70000 bytes. Length 0 must return the starting value.
TEST(Decoder, Crc32MatchesZlibAcrossLengthsAndAlignments) {
  const std::vector<uint8_t> data = Content(70000);
  for (size_t offset : {0, 1, 3, 7})
    for (size_t length : {0, 1, 15, 16, 63, 64, 1000, 65536}) {
      uint32_t expected = uint32_t(crc32(0, data.data() + offset, uInt(length)));
      EXPECT_EQ(Crc32Update(0, data.data() + offset, length), expected)
          << "offset " << offset << " length " << length;
    }
  // The first result is the second call's starting value, so a CRC taken piece by piece must equal
  // the one over all 6912 bytes.
  uint32_t split = Crc32Update(Crc32Update(0, data.data(), 1234), data.data() + 1234, 5678);
  EXPECT_EQ(split, uint32_t(crc32(0, data.data(), 1234 + 5678)));
}

// An LZMA member as sfxpack writes it: the header, then raw LZMA without
// the end marker (liblzma's LZMA1EXT encoder), with `dictionary` in its
// properties.
Member Lzma(const std::vector<uint8_t> &content, uint32_t dictionary) {
  lzma_options_lzma o{};
  EXPECT_FALSE(lzma_lzma_preset(&o, 1));
  o.dict_size = dictionary < (1u << 20) ? dictionary : (1u << 20); // the encoder's own
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::vector<uint8_t> out(content.size() + content.size() / 2 + 4096);
  size_t pos = 9;
  EXPECT_EQ(lzma_raw_buffer_encode(filters, nullptr, content.data(), content.size(), out.data(),
                                   &pos, out.size()),
            LZMA_OK);
  out.resize(pos);
  const uint8_t header[9] = {9, 20, 5, 0, uint8_t((o.pb * 5 + o.lp) * 9 + o.lc),
                             uint8_t(dictionary), uint8_t(dictionary >> 8),
                             uint8_t(dictionary >> 16), uint8_t(dictionary >> 24)};
  std::copy(header, header + 9, out.begin());
  Member m;
  m.compressed = out;
  m.entry.method = zipfmt::kMethodLzma;
  m.entry.uncompressedSize = content.size();
  m.entry.compressedSize = out.size();
  m.entry.crc32 = uint32_t(crc32(0, content.data(), uInt(content.size())));
  return m;
}

TEST(LzmaDecoder, DictionaryIsNeverLargerThanTheMember) {
  LzmaProperties p;
  p.lc = 3;
  p.pb = 2;
  p.dictionarySize = 0xFFFFFFFF;
  EXPECT_LT(LzmaDecoderMemory(p, 100000), 100000u + 128 * 1024);
  EXPECT_LT(LzmaDecoderMemory(p, 0), 128u * 1024) << "LZMA's smallest dictionary, 4 KiB";
  EXPECT_GT(LzmaDecoderMemory(p, uint64_t(1) << 40), 0xFFFFFFFFu);
  p.dictionarySize = 1 << 20;
  EXPECT_LT(LzmaDecoderMemory(p, uint64_t(1) << 40), (1u << 20) + 128 * 1024);
}

// Decodes `m` with a dictionary budget of `bytes`; the code of the outcome.
int DecodeWithDictionaries(const Member &m, DictionaryBudget &dictionaries) {
  BufferBudget budget(kWhole);
  MemberDecoder decoder(budget, dictionaries);
  try {
    decoder.Decode(m.entry, ByteView(m.compressed.data(), m.compressed.size()),
                   [](const uint8_t *, size_t, uint64_t) { return true; });
  } catch (const ZipError &e) {
    return e.code();
  }
  return DUNZIP_OK;
}

TEST(LzmaDecoder, HostileDictionaryDecodesWithinTheMembersSize) {
  const std::vector<uint8_t> content = Content(300 * 1024);
  const Member m = Lzma(content, 0xFFFFFFFF);
  DictionaryBudget dictionaries(512 * 1024); // far less than 4 GiB
  EXPECT_EQ(Decode(m, kWhole).content, content);
  EXPECT_EQ(DecodeWithDictionaries(m, dictionaries), DUNZIP_OK);
}

TEST(LzmaDecoder, MemberBeyondTheWholeBudgetIsRefused) {
  const Member m = Lzma(Content(300 * 1024), 8 << 20);
  DictionaryBudget dictionaries(64 * 1024);
  EXPECT_EQ(DecodeWithDictionaries(m, dictionaries), DUNZIP_ERR_MEMORY);
}

// Two members whose dictionaries do not fit the budget together: the
// second waits for the first instead of taking more, and both decode.
TEST(LzmaDecoder, MembersWaitForTheirShare) {
  const std::vector<uint8_t> content = Content(2 * 1024 * 1024);
  const Member m = Lzma(content, 4 << 20);
  const uint64_t need = LzmaDecoderMemory(LzmaProperties{3, 0, 2, 4 << 20}, content.size());
  DictionaryBudget dictionaries(need + need / 2);
  std::atomic<int> codes[4];
  std::vector<std::thread> threads;
  for (auto &code : codes)
    threads.emplace_back([&] { code = DecodeWithDictionaries(m, dictionaries); });
  for (std::thread &t : threads)
    t.join();
  for (auto &code : codes)
    EXPECT_EQ(code, DUNZIP_OK);
  EXPECT_TRUE(dictionaries.Take(need + need / 2)) << "every share came back";
}

// A run that stops (a failure elsewhere, a cancel) wakes the members that
// wait for their share; they give up as cancelled.
TEST(LzmaDecoder, AbandonedBudgetReleasesTheWaiters) {
  const Member m = Lzma(Content(64 * 1024), 1 << 20);
  DictionaryBudget dictionaries(1 << 20);
  ASSERT_TRUE(dictionaries.Take(1 << 20)); // held by a member that never ends
  std::atomic<int> code{-1};
  std::thread waiter([&] { code = DecodeWithDictionaries(m, dictionaries); });
  dictionaries.Abandon();
  waiter.join();
  EXPECT_EQ(code, DUNZIP_ERR_CANCELLED);
}

// `any` is the expected return value of PagesAround; start and end count only where it is true.
struct WindowCase {
  const char *label;
  uint64_t viewSize, offset, length;
  bool any;
  uint64_t start, end;
};

std::ostream &operator<<(std::ostream &os, const WindowCase &c) { return os << c.label; }

constexpr uint64_t KiB = 1024;
// The window is the range widened by 64 KiB on both sides, its start rounded down to a page and
// both ends held inside the view. For "unaligned_start" the start, 436 KiB + 100, rounds down to
// 436 KiB, while the end stays at 564 KiB + 110. In "past_the_end" offset plus length would wrap
// around in 64 bits, yet the end must be the view's. An offset equal to the view's size is already
// outside.
const WindowCase kWindows[] = {
    {"inside", 1024 * KiB, 500 * KiB, 10 * KiB, true, 436 * KiB, 574 * KiB},
    {"unaligned_start", 1024 * KiB, 500 * KiB + 100, 10, true, 436 * KiB, 564 * KiB + 110},
    {"at_the_start", 1024 * KiB, 10, 100, true, 0, 64 * KiB + 110},
    {"at_the_end", 1024 * KiB, 1000 * KiB, 24 * KiB, true, 936 * KiB, 1024 * KiB},
    {"past_the_end", 1024 * KiB, 1000 * KiB, UINT64_MAX, true, 936 * KiB, 1024 * KiB},
    {"tiny_view", 100, 0, 100, true, 0, 100},
    {"empty_range", 1024 * KiB, 10, 0, false, 0, 0},
    {"offset_outside", 1024 * KiB, 1024 * KiB, 10, false, 0, 0},
};

class ReleaseWindow : public testing::TestWithParam<WindowCase> {};

TEST_P(ReleaseWindow, StaysInsideTheView) {
  const WindowCase &c = GetParam();
  uint64_t start = 0, end = 0;
  ASSERT_EQ(PagesAround(c.viewSize, c.offset, c.length, 4096, start, end), c.any);
  if (!c.any)
    return;
  EXPECT_EQ(start, c.start);
  EXPECT_EQ(end, c.end);
  // Only the start must lie on a page boundary. The end may fall within a page, as with the view
  // of 100 bytes.
  EXPECT_EQ(start % 4096, 0u);
  EXPECT_LE(end, c.viewSize);
}

INSTANTIATE_TEST_SUITE_P(Table, ReleaseWindow, testing::ValuesIn(kWindows),
                         [](const auto &info) { return std::string(info.param.label); });

} // namespace
