// Helpers of the engine tests: a scratch folder, calls of the `dunzip`
// entry with recorded status reports, a reader of folder trees, and a small
// ZIP writer for archives broken on purpose.
#pragma once

#include "DunzipApi.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

// The conformance archives and their source trees (make_zips.py).
fs::path FixturePath(const std::string &relative);

class ScratchDir {
public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;
  const fs::path &path() const { return path_; }
  fs::path operator/(const std::string &rel) const { return path_ / fs::u8path(rel); }

private:
  fs::path path_;
};

struct Report {
  bool major;
  std::string item;
  int32_t percent;
  std::thread::id thread;
};

struct ExtractCall {
  std::string zip;
  std::string destination;
  std::string spec;
  uint16_t options = DUNZIP_OPT_OVERWRITE | DUNZIP_OPT_QUIET | DUNZIP_OPT_RECURSE;
  uint8_t subOptions = DUNZIP_SUB_OVERWRITE_RO | DUNZIP_SUB_MINORCANCEL;
  // Answers each report; 0 when unset.
  std::function<int32_t(const Report &)> answer;
};

struct CallResult {
  int32_t code;
  int32_t returnCount;
  std::vector<Report> reports;
  std::string fault; // FAULT_INFO's text after the call
};

CallResult Extract(const ExtractCall &call);

// COUNT, then NEXT_ITEM until it fails; the names as the entry gives them,
// and the whole records.
struct Listing {
  int32_t countCode;
  int32_t count;
  std::vector<std::string> names;
  std::vector<std::array<uint8_t, DUNZIP_ITEM_INFO_SIZE>> records;
  int32_t lastCode;
  std::string countFault; // FAULT_INFO's text after COUNT
};
// The listing by `nextAction` (NEXT_ITEM, or NEXT_ITEM_UTF8 for the names in UTF-8).
Listing List(const std::string &zip, int32_t nextAction = DUNZIP_ACTION_NEXT_ITEM);

// The little-endian integer of `width` bytes at `offset` of an itemInfo record.
uint64_t ItemField(const uint8_t *record, size_t offset, int width);

// The spec that lists every member, as the installer builds it.
std::string SpecOfAll(const std::vector<std::string> &names);

// Every file (content) and folder (name ending in '/', empty content)
// under root, by '/'-separated UTF-8 relative path.
std::map<std::string, std::string> ReadTree(const fs::path &root);

std::string ReadFile(const fs::path &path);
void WriteFile(const fs::path &path, const std::string &data);

// A member of an archive built by BuildZip.
struct TestMember {
  TestMember(std::string n, std::string d = {}) : name(std::move(n)), data(std::move(d)) {}
  std::string name;  // stored bytes
  std::string data;  // content
  uint16_t method = 8; // 0 stored, 8 deflate, others written as stored bytes
  // The member's data as written, in place of the content's encoding (an
  // LZMA member's header and stream, say); `data` is still what the CRC-32
  // and the size describe.
  std::optional<std::string> payload;
  uint16_t flags = 0;
  std::string extra; // central and local
  uint32_t externalAttributes = 0;
  uint16_t madeBy = 0x0014; // MS-DOS host
  enum Descriptor { None, WithSignature, WithoutSignature } descriptor = None;
  std::optional<uint32_t> crcOverride;         // CRC written into every record
  std::optional<uint64_t> uncompressedOverride; // size written into every record
  std::string spare; // bytes after the deflate stream, counted in the compressed size
  uint32_t dosDateTime = 0x52643000;           // 2021-03-04 06:00:00
};

struct ZipLayout {
  std::string prefix; // bytes before the archive; offsets not adjusted
  std::string junk;   // bytes after it
  bool zip64 = false; // ZIP64 extras, end record and locator for everything
  std::string comment;
};

std::string BuildZip(const std::vector<TestMember> &members, const ZipLayout &layout = {});
std::string RawDeflate(const std::string &data);
uint32_t Crc32(const std::string &data);
void Put32(std::string &s, size_t at, uint32_t v);
uint32_t Get32(const std::string &s, size_t at);
