#include "EngineTestSupport.h"

#include <atomic>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <zlib.h>

#ifdef _WIN32
// The callbacks must use the calling convention that the engine calls them with; on 32-bit Windows
// a mismatch would unbalance the stack.
#define ENGINE_CALLBACK __stdcall
#else
#define ENGINE_CALLBACK
#endif

// The entry under test: linked in natively, loaded from the DLL under wine.
extern DunzipEntryFn EngineEntry();

fs::path FixturePath(const std::string &relative) {
  return fs::path(ENGINE_FIXTURES) / fs::u8path(relative);
}

// The counter separates folders within one process; thread hash and clock keep apart test
// processes that run at the same time and each start counting at 0.
ScratchDir::ScratchDir() {
  static std::atomic<int> counter{0};
  path_ = fs::temp_directory_path() /
          ("engine-test-" + std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id()) % 100000) +
           "-" + std::to_string(counter++) + "-" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(path_);
}

// Errors go into ec, since an exception leaving a destructor would end the program. A failure
// while walking ends only the loop, and the removal is still tried.
ScratchDir::~ScratchDir() {
  std::error_code ec;
  // Read-only members would stop the removal on Windows.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec))
    fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

namespace {

// Borrows the caller's ExtractCall, which has to outlive the engine call.
struct Recorder {
  const ExtractCall *call;
  std::vector<Report> reports;
};

// Shared by both callbacks, which differ only in the `major` flag. The report is stored first,
// with the thread that delivered it, and then shown to the test's answer function, whose value
// goes back to the engine; without such a function the reply is 0.
int32_t Record(void *context, const char *item, int32_t percent, bool major) {
  auto *r = static_cast<Recorder *>(context);
  r->reports.push_back({major, item ? item : "(null)", percent, std::this_thread::get_id()});
  return r->call->answer ? r->call->answer(r->reports.back()) : 0;
}

int32_t ENGINE_CALLBACK OnMajor(void *c, const char *item, int32_t percent) {
  return Record(c, item, percent, true);
}
int32_t ENGINE_CALLBACK OnMinor(void *c, const char *item, int32_t percent) {
  return Record(c, item, percent, false);
}

// Zeroes the whole request, so a field that the caller doesn't set is null or 0, and then sets the
// size and action that each request carries.
DunzipRequest NewRequest(int32_t action) {
  DunzipRequest r{};
  r.structSize = sizeof r;
  r.action = action;
  return r;
}

// FAULT_INFO on `session`: the text, checked against the code it reports.
std::string FaultOf(void *session, int32_t expectedCode) {
  DunzipRequest r = NewRequest(DUNZIP_ACTION_FAULT_INFO);
  r.session = session;
  if (EngineEntry()(&r) != DUNZIP_OK)
    return expectedCode == DUNZIP_OK ? "" : "(no session to tell the fault)";
  uint32_t code = uint32_t(ItemField(r.itemInfo, DUNZIP_FAULT_RESULT_OFFSET, 4));
  if (int32_t(code) != expectedCode)
    return "(FAULT_INFO tells code " + std::to_string(code) + ")";
  const char *text = reinterpret_cast<const char *>(r.itemInfo + DUNZIP_FAULT_TEXT_OFFSET);
  return std::string(text, strnlen(text, DUNZIP_ITEM_INFO_SIZE - DUNZIP_FAULT_TEXT_OFFSET));
}

} // namespace

// The request holds bare pointers into `call` and to the recorder; both stay alive until the entry
// returns.
CallResult Extract(const ExtractCall &call) {
  Recorder recorder{&call, {}};
  DunzipRequest r = NewRequest(DUNZIP_ACTION_EXTRACT);
  r.zipFile = call.zip.c_str();
  r.destination = call.destination.c_str();
  r.fileSpec = call.spec.c_str();
  r.options = call.options;
  r.subOptions = call.subOptions;
  r.statusContext = &recorder;
  r.majorStatus = OnMajor;
  r.minorStatus = OnMinor;
  // A value that no count can have, so a test can tell whether the engine filled it in.
  r.returnCount = -1;
  int32_t code = EngineEntry()(&r);
  // Has to come before END_SESSION, because it asks the session that this request got from the
  // engine.
  std::string fault = FaultOf(r.session, code);
  DunzipRequest end = NewRequest(DUNZIP_ACTION_END_SESSION);
  end.session = r.session;
  EngineEntry()(&end);
  return {code, r.returnCount, std::move(recorder.reports), std::move(fault)};
}

Listing List(const std::string &zip, int32_t nextAction) {
  Listing listing{};
  DunzipRequest r = NewRequest(DUNZIP_ACTION_COUNT);
  r.zipFile = zip.c_str();
  listing.countCode = EngineEntry()(&r);
  listing.count = r.returnCount;
  listing.countFault = FaultOf(r.session, listing.countCode);
  r.action = nextAction;
  for (int guard = 0; guard < 100000; ++guard) {
    listing.lastCode = EngineEntry()(&r);
    if (listing.lastCode != DUNZIP_OK)
      break;
    listing.names.emplace_back(reinterpret_cast<const char *>(r.itemInfo + DUNZIP_ITEM_NAME_OFFSET));
    listing.records.emplace_back();
    std::memcpy(listing.records.back().data(), r.itemInfo, DUNZIP_ITEM_INFO_SIZE);
  }
  r.action = DUNZIP_ACTION_END_SESSION;
  EngineEntry()(&r);
  return listing;
}

// The names a and b c become "a" "b c", quoted so that a blank inside a name doesn't split it. No
// names give an empty spec.
std::string SpecOfAll(const std::vector<std::string> &names) {
  std::string spec;
  for (const std::string &n : names)
    spec += (spec.empty() ? "\"" : " \"") + n + "\"";
  return spec;
}

// Keys are relative to root and use forward slashes on every platform. A folder's key ends in a
// slash and its content is empty, so empty folders count in a comparison and can't be taken for
// empty files.
std::map<std::string, std::string> ReadTree(const fs::path &root) {
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it) {
    std::string rel = fs::relative(it->path(), root).generic_u8string();
    if (it->is_directory())
      tree[rel + "/"] = "";
    else
      tree[rel] = ReadFile(it->path());
  }
  return tree;
}

std::string ReadFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  // Throws because an empty string would look like the content of an empty file.
  if (!in)
    throw std::runtime_error("cannot read " + path.u8string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes the parent folders as needed and replaces an existing file. The stream closes on return,
// so the data can be read right after the call.
void WriteFile(const fs::path &path, const std::string &data) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(data.data(), std::streamsize(data.size()));
}

std::string RawDeflate(const std::string &data) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, uLong(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

uint32_t Crc32(const std::string &data) {
  return uint32_t(crc32(0, reinterpret_cast<const Bytef *>(data.data()), uInt(data.size())));
}

namespace {
// Zip fields are little-endian. Only the low 16 bits are written and higher ones dropped; the
// wider versions build on this, low half first.
void Add16(std::string &s, uint64_t v) {
  s += char(v & 0xFF);
  s += char(v >> 8 & 0xFF);
}
void Add32(std::string &s, uint64_t v) {
  Add16(s, v & 0xFFFF);
  Add16(s, v >> 16 & 0xFFFF);
}
void Add64(std::string &s, uint64_t v) {
  Add32(s, v & 0xFFFFFFFF);
  Add32(s, v >> 32);
}
} // namespace

// Overwrites four bytes in place, low byte first, to change a field of a finished archive without
// moving anything. The string must reach at least to at + 4.
void Put32(std::string &s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    s[at + i] = char(v >> (8 * i) & 0xFF);
}

uint64_t ItemField(const uint8_t *record, size_t offset, int width) {
  uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i)
    value = value << 8 | record[offset + i];
  return value;
}

uint32_t Get32(const std::string &s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

std::string BuildZip(const std::vector<TestMember> &members, const ZipLayout &layout) {
  std::string zip, central;
  for (const TestMember &m : members) {
    std::string payload =
        (m.payload ? *m.payload : m.method == 8 ? RawDeflate(m.data) : m.data) + m.spare;
    uint32_t crc = m.crcOverride ? *m.crcOverride : Crc32(m.data);
    uint64_t usize = m.uncompressedOverride ? *m.uncompressedOverride : m.data.size();
    uint64_t csize = payload.size();
    uint64_t offset = zip.size();
    uint16_t flags = m.flags | (m.descriptor != TestMember::None ? 0x0008 : 0);
    std::string zip64Local, zip64Central;
    if (layout.zip64) {
      Add16(zip64Local, 1), Add16(zip64Local, 16), Add64(zip64Local, usize), Add64(zip64Local, csize);
      Add16(zip64Central, 1), Add16(zip64Central, 24), Add64(zip64Central, usize);
      Add64(zip64Central, csize), Add64(zip64Central, offset);
    }
    bool zeroLocal = m.descriptor != TestMember::None;
    std::string local;
    Add32(local, 0x04034b50), Add16(local, layout.zip64 ? 45 : 20), Add16(local, flags);
    Add16(local, m.method), Add32(local, m.dosDateTime);
    Add32(local, zeroLocal ? 0 : crc);
    Add32(local, zeroLocal ? 0 : layout.zip64 ? 0xFFFFFFFF : csize);
    Add32(local, zeroLocal ? 0 : layout.zip64 ? 0xFFFFFFFF : usize);
    Add16(local, m.name.size()), Add16(local, zip64Local.size() + m.extra.size());
    zip += local + m.name + zip64Local + m.extra + payload;
    if (m.descriptor == TestMember::WithSignature)
      Add32(zip, 0x08074b50);
    if (m.descriptor != TestMember::None) {
      Add32(zip, crc);
      if (layout.zip64)
        Add64(zip, csize), Add64(zip, usize);
      else
        Add32(zip, csize), Add32(zip, usize);
    }
    Add32(central, 0x02014b50), Add16(central, m.madeBy), Add16(central, layout.zip64 ? 45 : 20);
    Add16(central, flags), Add16(central, m.method), Add32(central, m.dosDateTime);
    Add32(central, crc);
    Add32(central, layout.zip64 ? 0xFFFFFFFF : csize);
    Add32(central, layout.zip64 ? 0xFFFFFFFF : usize);
    Add16(central, m.name.size()), Add16(central, zip64Central.size() + m.extra.size());
    Add16(central, 0), Add16(central, 0), Add16(central, 0), Add32(central, m.externalAttributes);
    Add32(central, layout.zip64 ? 0xFFFFFFFF : offset);
    central += m.name + zip64Central + m.extra;
  }
  uint64_t cdOffset = zip.size();
  zip += central;
  if (layout.zip64) {
    uint64_t end64 = zip.size();
    Add32(zip, 0x06064b50), Add64(zip, 44), Add16(zip, 45), Add16(zip, 45), Add32(zip, 0);
    Add32(zip, 0), Add64(zip, members.size()), Add64(zip, members.size());
    Add64(zip, central.size()), Add64(zip, cdOffset);
    Add32(zip, 0x07064b50), Add32(zip, 0), Add64(zip, end64), Add32(zip, 1);
  }
  Add32(zip, 0x06054b50), Add16(zip, 0), Add16(zip, 0);
  Add16(zip, layout.zip64 ? 0xFFFF : members.size()), Add16(zip, layout.zip64 ? 0xFFFF : members.size());
  Add32(zip, layout.zip64 ? 0xFFFFFFFF : central.size());
  Add32(zip, layout.zip64 ? 0xFFFFFFFF : cdOffset);
  Add16(zip, layout.comment.size());
  zip += layout.comment;
  return layout.prefix + zip + layout.junk;
}
