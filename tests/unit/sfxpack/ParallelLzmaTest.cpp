// sfxpack's LZMA workers: whatever the number of threads and however little
// memory the finished members may hold (none: every byte goes through the
// scratch file), each member's data is the same, it decodes to the file
// with the CRC-32 given, files that do not compress are left to be stored,
// and no scratch file is left beside the output.
#include "LzmaMember.h"
#include "ParallelLzma.h"

#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>

#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace {

struct Folder {
  fs::path root = fs::temp_directory_path() / ("sfxpack-lzma-" + std::to_string(::getpid()));
  std::vector<fs::path> files;
  std::vector<std::string> contents;
  Folder() {
    fs::remove_all(root);
    fs::create_directories(root);
    std::mt19937 random(7);
    auto text = [&](size_t n) {
      std::string s;
      while (s.size() < n)
        s += "line " + std::to_string(random() % 5000) + " of a file that compresses\n";
      s.resize(n);
      return s;
    };
    auto noise = [&](size_t n) {
      std::string s(n, '\0');
      for (char &c : s)
        c = char(random());
      return s;
    };
    Add("a-small.txt", text(3000));
    Add("b-large.txt", text(3 << 20));
    Add("c-noise.bin", noise(600 << 10)); // looks incompressible: stored
    Add("d-tiny-noise.bin", noise(2000)); // compressed, not smaller: stored
    Add("e-image.dll", "MZ" + text(200000));
    for (int i = 0; i < 20; ++i)
      Add("f-" + std::to_string(i) + ".txt", text(10000 + 5000 * size_t(i)));
  }
  ~Folder() { fs::remove_all(root); }
  void Add(const std::string &name, const std::string &data) {
    files.push_back(root / name);
    std::ofstream(files.back(), std::ios::binary) << data;
    contents.push_back(data);
  }
};

std::vector<TLzmaJob> JobsOf(const Folder &f) {
  std::vector<TLzmaJob> jobs;
  for (size_t i = 0; i < f.files.size(); ++i)
    jobs.push_back({&f.files[i], f.contents[i].size()});
  return jobs;
}

struct Member {
  bool compressed;
  uint32_t crc;
  std::string data;
};

std::vector<Member> Compress(const Folder &f, unsigned threads, std::optional<uint64_t> held) {
  const std::vector<TLzmaJob> jobs = JobsOf(f);
  std::vector<Member> out;
  {
    TParallelLzma lzma(jobs, 9, threads, f.root / "out.exe", held);
    for (size_t i = 0; i < jobs.size(); ++i) {
      const TLzmaOutcome &o = lzma.Wait(i);
      Member m{o.Compressed, o.Crc, {}};
      if (o.Compressed)
        lzma.Drain(i, [&](const uint8_t *data, size_t size) {
          m.data.append(reinterpret_cast<const char *>(data), size);
        });
      EXPECT_EQ(m.data.size(), o.Compressed ? o.PackedSize : 0u);
      out.push_back(std::move(m));
    }
  }
  return out;
}

// The member's data decoded as a ZIP reader decodes it: the header's
// properties, then the raw stream of the declared size.
std::string Decode(const std::string &member, size_t size) {
  EXPECT_GE(member.size(), kLzmaHeaderBytes);
  EXPECT_EQ(member[2], 5);
  lzma_options_lzma o{};
  const unsigned props = uint8_t(member[4]);
  o.lc = props % 9;
  o.lp = props / 9 % 5;
  o.pb = props / 45;
  o.dict_size = uint32_t(uint8_t(member[5])) | uint32_t(uint8_t(member[6])) << 8 |
                uint32_t(uint8_t(member[7])) << 16 | uint32_t(uint8_t(member[8])) << 24;
  EXPECT_LE(o.dict_size, kLzmaMaxDictionary);
  lzma_set_ext_size(o, size);
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::string out(size, '\0');
  size_t inPos = kLzmaHeaderBytes, outPos = 0;
  EXPECT_EQ(lzma_raw_buffer_decode(filters, nullptr,
                                   reinterpret_cast<const uint8_t *>(member.data()), &inPos,
                                   member.size(), reinterpret_cast<uint8_t *>(out.data()),
                                   &outPos, out.size()),
            LZMA_OK);
  return out;
}

TEST(ParallelLzma, SameMembersWhateverThreadsAndMemory) {
  Folder f;
  const std::vector<Member> reference = Compress(f, 1, std::nullopt);
  for (unsigned threads : {2u, 5u})
    for (std::optional<uint64_t> held : {std::optional<uint64_t>(), std::optional<uint64_t>(0)}) {
      SCOPED_TRACE("threads " + std::to_string(threads) + (held ? ", all spilled" : ""));
      const std::vector<Member> again = Compress(f, threads, held);
      ASSERT_EQ(again.size(), reference.size());
      for (size_t i = 0; i < again.size(); ++i) {
        EXPECT_EQ(again[i].compressed, reference[i].compressed) << f.files[i];
        EXPECT_EQ(again[i].data, reference[i].data) << f.files[i];
      }
    }
  for (size_t i = 0; i < reference.size(); ++i) {
    const std::string name = f.files[i].filename().string();
    SCOPED_TRACE(name);
    const bool stored = name == "c-noise.bin" || name == "d-tiny-noise.bin";
    EXPECT_EQ(reference[i].compressed, !stored);
    if (!reference[i].compressed)
      continue;
    EXPECT_EQ(reference[i].crc,
              uint32_t(crc32(0, reinterpret_cast<const Bytef *>(f.contents[i].data()),
                             uInt(f.contents[i].size()))));
    EXPECT_EQ(Decode(reference[i].data, f.contents[i].size()), f.contents[i]);
    // lc 2, pb 0 for a Windows image; lc 3, pb 2 otherwise.
    EXPECT_EQ(uint8_t(reference[i].data[4]), name == "e-image.dll" ? 2 : (2 * 5 + 0) * 9 + 3);
  }
  std::vector<std::string> left;
  for (const auto &entry : fs::directory_iterator(f.root))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left.size(), f.files.size()) << "a scratch file was left beside the output";
}

TEST(ParallelLzma, FileThatChangesIsReported) {
  Folder f;
  std::vector<TLzmaJob> jobs = JobsOf(f);
  jobs[1].Size += 10; // the listing saw more than the file holds now
  TParallelLzma lzma(jobs, 9, 2, f.root / "out.exe");
  EXPECT_THROW(lzma.Wait(1), std::exception);
  EXPECT_NO_THROW(lzma.Wait(0));
}

TEST(ParallelLzma, EncoderStaysWithinItsMemory) {
  for (int level = 0; level <= kLzmaMaxLevel; ++level)
    EXPECT_LT(TLzmaEncoder::Memory(level, uint64_t(1) << 30), 64u << 20) << "level " << level;
  EXPECT_LT(TLzmaEncoder::Memory(9, 1000), 4u << 20) << "the dictionary follows the file's size";
}

} // namespace
