// limits.cpp - the physical limits that an extractor is measured against: how long inflating
// every member of an archive in memory takes on N threads (with zlib and with libdeflate: the
// report takes the faster, as an extractor may use either), and how long writing the already
// inflated tree to a folder takes on N threads.
// Prints one JSON object. Bench-only code: it trusts the archives that the bench made itself.
//
//   limits ARCHIVE THREADS [DEST]   DEST given: also time writing the tree below DEST, and
//                                   again through temporary names below DEST-renamed
#include <libdeflate.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Member {
  std::string name;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t packedSize = 0;
  uint64_t size = 0;
  const uint8_t *data = nullptr;  // start of the packed bytes inside the mapping
};

[[noreturn]] void Fail(const char *what) {
  std::fprintf(stderr, "limits: %s\n", what);
  std::exit(2);
}

uint16_t Le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t *p) { return uint32_t(Le16(p)) | uint32_t(Le16(p + 2)) << 16; }

// Walks the central directory; the bench's archives are plain (no ZIP64, no encryption).
std::vector<Member> ReadMembers(const uint8_t *base, size_t length) {
  const size_t kEndRecord = 22;
  if (length < kEndRecord) Fail("archive too short");
  size_t lowest = length > 0xFFFF + kEndRecord ? length - 0xFFFF - kEndRecord : 0;
  size_t end = length - kEndRecord + 1;
  while (end-- > lowest)
    if (Le32(base + end) == 0x06054b50) break;
  if (end < lowest || Le32(base + end) != 0x06054b50) Fail("no end record");
  uint32_t count = Le16(base + end + 10);
  size_t at = Le32(base + end + 16);
  std::vector<Member> members;
  for (uint32_t i = 0; i < count; ++i) {
    if (at + 46 > length || Le32(base + at) != 0x02014b50) Fail("bad central header");
    const uint8_t *h = base + at;
    Member m;
    m.method = Le16(h + 10);
    m.crc = Le32(h + 16);
    m.packedSize = Le32(h + 20);
    m.size = Le32(h + 24);
    size_t nameLength = Le16(h + 28);
    size_t extraLength = Le16(h + 30);
    size_t commentLength = Le16(h + 32);
    size_t local = Le32(h + 42);
    m.name.assign(reinterpret_cast<const char *>(h + 46), nameLength);
    if (m.packedSize == 0xFFFFFFFF || m.size == 0xFFFFFFFF || local == 0xFFFFFFFF)
      Fail("ZIP64 member");
    if (local + 30 > length || Le32(base + local) != 0x04034b50) Fail("bad local header");
    size_t dataAt = local + 30 + Le16(base + local + 26) + Le16(base + local + 28);
    if (dataAt + m.packedSize > length) Fail("member data past the end");
    m.data = base + dataAt;
    members.push_back(std::move(m));
    at += 46 + nameLength + extraLength + commentLength;
  }
  return members;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Runs work(i) for every index on `threads` threads, largest members first so that one big
// member picked last does not leave the other threads idle.
void ForEachMember(const std::vector<Member> &members, unsigned threads,
                   const std::function<void(size_t)> &work) {
  std::vector<size_t> order(members.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return members[a].size > members[b].size; });
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t k; (k = next.fetch_add(1)) < order.size();) work(order[k]);
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(worker);
  worker();
  for (auto &t : pool) t.join();
}

bool InflateZlib(z_stream &z, const Member &m, uint8_t *out) {
  inflateReset(&z);
  z.next_in = const_cast<uint8_t *>(m.data);
  z.avail_in = uInt(m.packedSize);
  z.next_out = out;
  z.avail_out = uInt(m.size);
  int rc = inflate(&z, Z_FINISH);
  return rc == Z_STREAM_END && z.total_out == m.size;
}

bool Unpack(const Member &m, uint8_t *out, z_stream *z, libdeflate_decompressor *d) {
  if (m.method == 0) {
    std::memcpy(out, m.data, m.size);
    return true;
  }
  if (m.method != 8) return false;
  if (z) return InflateZlib(*z, m, out);
  size_t got = 0;
  return libdeflate_deflate_decompress(d, m.data, m.packedSize, out, m.size, &got) ==
             LIBDEFLATE_SUCCESS &&
         got == m.size;
}

enum class Engine { kZlib, kLibdeflate };

// Inflates every member into its own buffer and checks its CRC-32, as an extractor must.
double InflateAll(const std::vector<Member> &members, unsigned threads, Engine engine,
                  std::vector<std::vector<uint8_t>> &out) {
  std::atomic<bool> bad{false};
  auto start = std::chrono::steady_clock::now();
  ForEachMember(members, threads, [&](size_t i) {
    thread_local z_stream z{};
    thread_local bool zReady = inflateInit2(&z, -MAX_WBITS) == Z_OK;
    thread_local libdeflate_decompressor *d = libdeflate_alloc_decompressor();
    const Member &m = members[i];
    bool ok = Unpack(m, out[i].data(), engine == Engine::kZlib && zReady ? &z : nullptr,
                     engine == Engine::kLibdeflate ? d : nullptr);
    uint32_t crc = engine == Engine::kZlib ? uint32_t(crc32(0, out[i].data(), uInt(m.size)))
                                           : libdeflate_crc32(0, out[i].data(), m.size);
    if (!ok || crc != m.crc) bad = true;
  });
  double seconds = Seconds(start);
  if (bad) Fail("a member did not inflate to its size and CRC");
  return seconds;
}

enum class Landing { kInPlace, kRenamed };

// Creates the folders (one thread: parents before children), then writes the files on N threads,
// each straight under its name or (kRenamed) under a temporary name that is then renamed, as an
// extractor does that never leaves a half-written file under a member's name.
double WriteTree(const std::vector<Member> &members, unsigned threads, const std::string &dest,
                 const std::vector<std::vector<uint8_t>> &data, Landing landing) {
  auto start = std::chrono::steady_clock::now();
  std::set<std::string> folders;
  for (const Member &m : members)
    for (size_t slash = m.name.find('/'); slash != std::string::npos;
         slash = m.name.find('/', slash + 1))
      folders.insert(m.name.substr(0, slash));
  mkdir(dest.c_str(), 0755);
  for (const std::string &f : folders) mkdir((dest + "/" + f).c_str(), 0755);
  std::atomic<bool> bad{false};
  ForEachMember(members, threads, [&](size_t i) {
    const Member &m = members[i];
    if (!m.name.empty() && m.name.back() == '/') return;
    const std::string path = dest + "/" + m.name;
    const std::string written = landing == Landing::kRenamed ? path + ".~tmp" : path;
    int fd = open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
      bad = true;
      return;
    }
    const uint8_t *p = data[i].data();
    for (size_t left = data[i].size(); left > 0;) {
      ssize_t n = write(fd, p, left);
      if (n <= 0) {
        bad = true;
        break;
      }
      p += n;
      left -= size_t(n);
    }
    if (close(fd) != 0 || (written != path && rename(written.c_str(), path.c_str()) != 0))
      bad = true;
  });
  double seconds = Seconds(start);
  if (bad) Fail("could not write the tree");
  return seconds;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) Fail("usage: limits ARCHIVE THREADS [DEST]");
  unsigned threads = unsigned(std::max(1, std::atoi(argv[2])));
  int fd = open(argv[1], O_RDONLY);
  if (fd < 0) Fail("cannot open the archive");
  struct stat st;
  fstat(fd, &st);
  auto *base = static_cast<const uint8_t *>(
      mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0));
  if (base == MAP_FAILED) Fail("cannot map the archive");
  std::vector<Member> members = ReadMembers(base, size_t(st.st_size));
  uint64_t total = 0;
  for (const Member &m : members) total += m.size;

  // Every output buffer exists and is touched before the clock starts: page faults are part
  // of writing, not of inflating.
  std::vector<std::vector<uint8_t>> out(members.size());
  for (size_t i = 0; i < members.size(); ++i) out[i].resize(members[i].size);
  double libdeflate = InflateAll(members, threads, Engine::kLibdeflate, out);
  double zlib = InflateAll(members, threads, Engine::kZlib, out);
  std::printf("{\"members\": %zu, \"bytes\": %llu, \"threads\": %u, \"inflate_zlib\": %.4f, "
              "\"inflate_libdeflate\": %.4f",
              members.size(), static_cast<unsigned long long>(total), threads, zlib, libdeflate);
  if (argc > 3) {
    const std::string dest = argv[3], renamed = dest + "-renamed";
    std::printf(", \"write\": %.4f", WriteTree(members, threads, dest, out, Landing::kInPlace));
    std::printf(", \"write_renamed\": %.4f",
                WriteTree(members, threads, renamed, out, Landing::kRenamed));
  }
  std::printf("}\n");
  return 0;
}
