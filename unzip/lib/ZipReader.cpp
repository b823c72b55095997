#include "ZipReader.h"

#include "NameDecode.h"
#include "ZipFormat.h"

#include <algorithm>
#include <cstring>
#include <string_view>

using namespace zipfmt;

namespace {

constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kUnixEpochTicks = 11644473600LL * kTicksPerSecond;

[[noreturn]] void Damaged(const std::string &what) { throw ZipError(DUNZIP_ERR_FORMAT, what); }
// Most texts are literals: one string made here rather than at every call.
[[noreturn]] void Damaged(const char *what) { Damaged(std::string(what)); }

struct EndRecords {
  uint64_t entries = 0;
  bool zip64 = false; // entries: the ZIP64 end record's count
  uint64_t cdSize = 0;
  uint64_t cdOffset = 0;      // as recorded: relative to the archive's start
  uint64_t cdActualStart = 0; // where the directory really starts in the file
  std::string comment;
};

// The end record is the last one whose comment fits in the file: junk after
// the archive is allowed, so the comment need not reach the file's end.
// Failing that, the last one at all (`commentMayRunPast`): some writers get
// the comment's length wrong, and Info-ZIP's unzip and Python's zipfile read
// such an archive with the comment cut at the file's end.
std::optional<uint64_t> FindEndRecord(ByteView file, bool commentMayRunPast) {
  if (file.size() < kEndSize)
    return std::nullopt;
  uint64_t last = file.size() - kEndSize;
  uint64_t first = last > kMaxComment ? last - kMaxComment : 0;
  for (uint64_t pos = last + 1; pos-- > first;) {
    if (file.U32(pos) != kEndSignature)
      continue;
    uint64_t commentLength = file.U16(pos + kEndCommentLength);
    if (commentMayRunPast || file.Holds(pos + kEndSize, commentLength))
      return pos;
  }
  return std::nullopt;
}

// The records that end the archive, from its end record at `endPos`. A
// comment that runs past the end of the file is cut there.
EndRecords ReadEndRecords(ByteView file, uint64_t endPos) {
  ByteView end = file.Sub(endPos, kEndSize);
  EndRecords r;
  const uint64_t commentStart = endPos + kEndSize;
  r.comment = file.Text(commentStart,
                        std::min<uint64_t>(end.U16(kEndCommentLength), file.size() - commentStart));
  uint16_t disk = end.U16(kEndDisk), cdDisk = end.U16(kEndCdDisk);
  r.entries = end.U16(kEndEntries);
  r.cdSize = end.U32(kEndCdSize);
  r.cdOffset = end.U32(kEndCdOffset);
  uint64_t recordsStart = endPos;

  bool haveLocator = endPos >= kLocatorSize && file.U32(endPos - kLocatorSize) == kLocatorSignature;
  if (haveLocator) {
    uint64_t locPos = endPos - kLocatorSize;
    ByteView loc = file.Sub(locPos, kLocatorSize);
    if (loc.U32(kLocatorDisk) != 0 || loc.U32(kLocatorTotalDisks) > 1)
      throw ZipError(DUNZIP_ERR_UNSUPPORTED, "multi-disk archive");
    // The recorded offset does not count a prefix before the archive; the
    // record normally stands right before the locator, which finds it then.
    uint64_t recorded = loc.U64(kLocatorEndOffset);
    uint64_t end64Pos;
    if (file.Holds(recorded, kEnd64Size) && file.U32(recorded) == kEnd64Signature)
      end64Pos = recorded;
    else if (locPos >= kEnd64Size && file.U32(locPos - kEnd64Size) == kEnd64Signature)
      end64Pos = locPos - kEnd64Size;
    else
      Damaged("ZIP64 locator without its end record");
    ByteView end64 = file.Sub(end64Pos, kEnd64Size);
    if (end64.U32(kEnd64Disk) != 0 || end64.U32(kEnd64CdDisk) != 0)
      throw ZipError(DUNZIP_ERR_UNSUPPORTED, "multi-disk archive");
    r.entries = end64.U64(kEnd64Entries);
    r.zip64 = true;
    r.cdSize = end64.U64(kEnd64CdSize);
    r.cdOffset = end64.U64(kEnd64CdOffset);
    recordsStart = end64Pos;
  } else if (disk != 0 || cdDisk != 0) {
    throw ZipError(DUNZIP_ERR_UNSUPPORTED, "multi-disk archive");
  }
  if (r.cdSize > recordsStart)
    Damaged("central directory larger than the archive");
  r.cdActualStart = recordsStart - r.cdSize;
  if (r.cdOffset > r.cdActualStart)
    Damaged("central directory offset past its records");
  return r;
}

// The headers are what the directory's size holds; the end record's count
// must agree. Its classic count has 16 bits, and writers of more than 65,535
// members without ZIP64 records let it wrap: a count equal to the headers
// modulo 65,536 is that, unless a ZIP64 record gives the full count. Any
// other disagreement is damage that would otherwise lose members silently.
void CheckEntryCount(const EndRecords &end, uint64_t headers) {
  bool agrees = end.zip64 ? headers == end.entries : headers % 0x10000 == end.entries;
  if (agrees)
    return;
  auto counted = [](uint64_t n, const char *what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
  };
  Damaged(std::string(end.zip64 ? "the ZIP64 end record" : "the end record") + " counts " +
          counted(end.entries, "member") + ", but the central directory holds " +
          counted(headers, "header"));
}

// The signatures of the records that may follow a member's data.
bool StartsARecord(uint32_t signature) {
  return signature == kLocalSignature || signature == kCentralSignature ||
         signature == kEnd64Signature || signature == kLocatorSignature ||
         signature == kEndSignature;
}

// Reads the ZIP64 extra field of `header` ("the central directory's", "the
// local header's"): only the values saturated in the fixed header are
// present, in this order.
void ApplyZip64(ZipEntry &e, ByteView extra, bool sizeSat, bool compSat, bool offsetSat,
                uint64_t &localOffset, const char *header) {
  if (!sizeSat && !compSat && !offsetSat)
    return;
  auto field = FindExtraField(extra, kExtraZip64);
  if (!field)
    Damaged("a size or offset of 0xFFFFFFFF without the ZIP64 extra field that holds it");
  uint64_t pos = 0;
  auto next = [&](const char *value) {
    if (!field->Holds(pos, 8))
      Damaged(std::string(header) + " ZIP64 extra field lacks the " + value +
              " that its 0xFFFFFFFF stands for");
    uint64_t v = field->U64(pos);
    pos += 8;
    return v;
  };
  if (sizeSat)
    e.uncompressedSize = next("uncompressed size");
  if (compSat)
    e.compressedSize = next("compressed size");
  if (offsetSat)
    localOffset = next("local header's offset");
}

std::optional<int64_t> ReadModifiedTime(ByteView extra) {
  if (auto ntfs = FindExtraField(extra, kExtraNtfs)) {
    uint64_t pos = 4;
    while (ntfs->Holds(pos, 4)) {
      uint16_t tag = ntfs->U16(pos), size = ntfs->U16(pos + 2);
      if (!ntfs->Holds(pos + 4, size))
        break;
      if (tag == 1 && size >= 8) {
        uint64_t ticks = ntfs->U64(pos + 4);
        if (ticks != 0 && ticks < uint64_t(INT64_MAX))
          return int64_t(ticks);
      }
      pos += 4 + uint64_t(size);
    }
  }
  if (auto ts = FindExtraField(extra, kExtraTimestamp)) {
    if (ts->Holds(0, 5) && (ts->U8(0) & 1)) {
      int32_t unixTime = int32_t(ts->U32(1));
      return kUnixEpochTicks + int64_t(unixTime) * kTicksPerSecond;
    }
  }
  return std::nullopt;
}

// Old MS-DOS and Windows archivers mark a folder by its directory attribute
// alone, without the trailing slash; with nothing in it, it is that folder.
bool IsDosFolderWithoutSlash(const ZipEntry &e) {
  constexpr uint32_t kDosDirectoryAttribute = 0x10;
  uint8_t host = uint8_t(e.versionMadeBy >> 8);
  bool dosAttributes = host == kHostMsDos || host == kHostNtfs || host == kHostVfat;
  return dosAttributes && (e.externalAttributes & kDosDirectoryAttribute) != 0 &&
         e.uncompressedSize == 0;
}

} // namespace

bool ZipEntry::IsEncrypted() const {
  return (flags & (kFlagEncrypted | kFlagStrongEncryption | kFlagMaskedHeaders)) != 0;
}

bool ZipEntry::IsReadOnly() const {
  uint8_t host = uint8_t(versionMadeBy >> 8);
  if (host == kHostUnix) {
    uint32_t mode = externalAttributes >> 16;
    if (mode != 0)
      return (mode & 0222) == 0;
  }
  return (externalAttributes & 0x01) != 0;
}

bool ZipEntry::IsUnixLink() const {
  return uint8_t(versionMadeBy >> 8) == kHostUnix && (externalAttributes >> 16 & 0170000) == 0120000;
}

namespace {

ZipArchive ReadArchiveAt(ByteView file, EndRecords end) {
  ZipArchive archive;
  archive.comment = std::move(end.comment);
  archive.archiveStart = end.cdActualStart - end.cdOffset;
  archive.centralDirectoryOffset = end.cdActualStart;
  ByteView cd = file.Sub(end.cdActualStart, end.cdSize);
  // Reserved by the count only where the directory can hold it: the count
  // is the archive's word, the size is bounded by the file.
  if (end.entries <= end.cdSize / kCentralSize)
    archive.entries.reserve(size_t(end.entries));
  uint64_t pos = 0;
  for (uint64_t i = 0; pos < end.cdSize; ++i) {
    if (!cd.Holds(pos, kCentralSize))
      Damaged("the central directory's recorded size ends inside header " + std::to_string(i + 1));
    ByteView h = cd.Sub(pos, kCentralSize);
    if (h.U32(0) != kCentralSignature)
      Damaged("no central directory header at byte " + std::to_string(pos) +
              " of the directory: its recorded size does not fit its headers");
    uint16_t nameLength = h.U16(kCentralNameLength);
    uint16_t extraLength = h.U16(kCentralExtraLength);
    uint16_t commentLength = h.U16(kCentralCommentLength);
    if (!cd.Holds(pos + kCentralSize, uint64_t(nameLength) + extraLength + commentLength))
      Damaged("header " + std::to_string(i + 1) +
              " runs past the central directory's recorded size");
    ZipEntry e;
    e.index = uint32_t(i);
    e.versionMadeBy = h.U16(kCentralMadeBy);
    e.flags = h.U16(kCentralFlags);
    e.method = h.U16(kCentralMethod);
    e.dosDateTime = h.U32(kCentralDosTime);
    e.crc32 = h.U32(kCentralCrc);
    e.compressedSize = h.U32(kCentralCompressed);
    e.uncompressedSize = h.U32(kCentralSize32);
    e.externalAttributes = h.U32(kCentralExternalAttr);
    uint64_t localOffset = h.U32(kCentralLocalOffset);
    e.rawNameOffset = end.cdActualStart + pos + kCentralSize;
    e.rawNameLength = nameLength;
    ByteView rawName = cd.Sub(pos + kCentralSize, nameLength);
    ByteView extra = cd.Sub(pos + kCentralSize + nameLength, extraLength);
    e.name = DecodeMemberName(
        std::string_view(reinterpret_cast<const char *>(rawName.data()), nameLength), e.flags,
        extra);
    try {
      ApplyZip64(e, extra, e.uncompressedSize == kSaturated32, e.compressedSize == kSaturated32,
                 localOffset == kSaturated32, localOffset, "the central directory's");
    } catch (ZipError &error) {
      error.SetMemberIfUnset(e.name);
      throw;
    }
    if (h.U16(kCentralDiskStart) != 0 && h.U16(kCentralDiskStart) != kSaturated16)
      throw ZipError(DUNZIP_ERR_UNSUPPORTED, "member on another disk");
    if (localOffset > end.cdOffset)
      Damaged("member " + std::to_string(i + 1) + " starts past the central directory");
    e.localHeaderOffset = localOffset + archive.archiveStart;
    e.modifiedTicks = ReadModifiedTime(extra);
    // Decided on the decoded name: in a double-byte code page the stored
    // name's last byte may be a trail byte of 0x5C.
    e.isDirectory = (!e.name.empty() && (e.name.back() == '/' || e.name.back() == '\\')) ||
                    IsDosFolderWithoutSlash(e);
    archive.entries.push_back(std::move(e));
    pos += uint64_t(kCentralSize) + nameLength + extraLength + commentLength;
  }
  CheckEntryCount(end, archive.entries.size());
  return archive;
}

} // namespace

ZipArchive ReadZipArchive(ByteView file) {
  if (std::optional<uint64_t> endPos = FindEndRecord(file, false))
    return ReadArchiveAt(file, ReadEndRecords(file, *endPos));
  // A record whose comment runs past the end is taken only when the rest
  // holds; otherwise its signature was some member's bytes.
  std::optional<uint64_t> endPos = FindEndRecord(file, true);
  if (!endPos)
    Damaged("no end of central directory record");
  try {
    return ReadArchiveAt(file, ReadEndRecords(file, *endPos));
  } catch (const ZipError &) {
    Damaged("no end of central directory record (the last one's comment runs past the end of "
            "the file, and no sound central directory stands where it says)");
  }
}

MemberData ReadMemberData(ByteView file, const ZipArchive &archive, const ZipEntry &e) {
  MemberData m;
  m.headerOffset = e.localHeaderOffset;
  if (!file.Holds(e.localHeaderOffset, kLocalSize))
    Damaged("the local header lies outside the archive");
  ByteView h = file.Sub(e.localHeaderOffset, kLocalSize);
  if (h.U32(0) != kLocalSignature)
    Damaged("no local header where the central directory points");
  uint16_t nameLength = h.U16(kLocalNameLength);
  uint16_t extraLength = h.U16(kLocalExtraLength);
  uint64_t namePos = e.localHeaderOffset + kLocalSize;
  // Compared where both lie in the file: a copy of each would cost more
  // than the comparison, for every member.
  ByteView localName = file.Sub(namePos, nameLength);
  ByteView centralName = file.Sub(e.rawNameOffset, e.rawNameLength);
  if (nameLength != e.rawNameLength ||
      std::memcmp(localName.data(), centralName.data(), nameLength) != 0)
    Damaged("the local header's name differs from the central directory's");
  uint16_t flags = h.U16(kLocalFlags);
  if (h.U16(kLocalMethod) != e.method)
    Damaged("the local header's compression method differs from the central directory's");
  if ((flags & kFlagEncrypted) != (e.flags & kFlagEncrypted))
    Damaged("the local header's encryption flag differs from the central directory's");
  if ((flags & kFlagDescriptor) != (e.flags & kFlagDescriptor))
    Damaged("the local header's data-descriptor flag differs from the central directory's");
  ByteView extra = file.Sub(namePos + nameLength, extraLength);
  m.dataOffset = namePos + nameLength + extraLength;

  bool descriptor = (e.flags & kFlagDescriptor) != 0;
  ZipEntry local;
  local.crc32 = h.U32(kLocalCrc);
  local.compressedSize = h.U32(kLocalCompressed);
  local.uncompressedSize = h.U32(kLocalSize32);
  bool localZip64 = FindExtraField(extra, kExtraZip64).has_value();
  // A streaming writer that does not know the sizes yet writes zeros, or
  // 0xFFFFFFFF without a ZIP64 field, and the real values in the descriptor:
  // with the descriptor flag either is a placeholder, not a value.
  bool placeholders = descriptor && !localZip64;
  if (!placeholders) {
    uint64_t unusedOffset = 0;
    ApplyZip64(local, extra, local.uncompressedSize == kSaturated32,
               local.compressedSize == kSaturated32, false, unusedOffset, "the local header's");
  }
  // Any value that is given must agree.
  auto check = [&](uint64_t localValue, uint64_t centralValue, const char *field) {
    bool unknown = descriptor && (localValue == 0 || (placeholders && localValue == kSaturated32));
    if (localValue != centralValue && !unknown)
      Damaged(std::string("the local header's ") + field + " differs from the central directory's");
  };
  check(local.crc32, e.crc32, "CRC-32");
  check(local.compressedSize, e.compressedSize, "compressed size");
  check(local.uncompressedSize, e.uncompressedSize, "uncompressed size");

  if (!file.Holds(m.dataOffset, e.compressedSize) ||
      m.dataOffset + e.compressedSize > archive.centralDirectoryOffset)
    Damaged("the member's data runs past the end of the archive or into the central directory");
  m.dataEnd = m.dataOffset + e.compressedSize;

  if (descriptor) {
    // Signature optional; sizes of 8 bytes when the member is ZIP64. Which
    // form was written is told by what matches the central directory.
    uint64_t p = m.dataEnd;
    if (file.Holds(p, 8) && file.U32(p) == kDescriptorSignature && file.U32(p + 4) == e.crc32)
      p += 4;
    if (!file.Holds(p, 12))
      Damaged("the data descriptor runs past the end of the archive");
    if (file.U32(p) != e.crc32) {
      // Where the next record starts at once, the writer set the flag and
      // wrote no descriptor at all.
      if (StartsARecord(file.U32(m.dataEnd)))
        Damaged("its data-descriptor flag (bit 3) is set, but no data descriptor follows its "
                "data");
      Damaged("the data descriptor's CRC-32 differs from the central directory's");
    }
    bool small = file.U32(p + 4) == e.compressedSize && file.U32(p + 8) == e.uncompressedSize &&
                 e.compressedSize < kSaturated32 && e.uncompressedSize < kSaturated32;
    bool wide = file.Holds(p, 20) && file.U64(p + 4) == e.compressedSize &&
                file.U64(p + 12) == e.uncompressedSize;
    if (localZip64 && wide)
      m.dataEnd = p + 20;
    else if (small)
      m.dataEnd = p + 12;
    else if (wide)
      m.dataEnd = p + 20;
    else
      Damaged("the data descriptor's sizes differ from the central directory's");
    if (m.dataEnd > archive.centralDirectoryOffset)
      Damaged("the data descriptor runs into the central directory");
  }
  return m;
}

std::vector<MemberData> ReadAllMemberData(ByteView file, const ZipArchive &archive,
                                          const RangeDoneFn &headerDone) {
  std::vector<MemberData> data;
  data.reserve(archive.entries.size());
  for (const ZipEntry &e : archive.entries) {
    try {
      data.push_back(ReadMemberData(file, archive, e));
    } catch (ZipError &error) {
      error.SetMemberIfUnset(e.name);
      throw;
    }
    if (headerDone)
      headerDone(data.back().headerOffset, data.back().dataOffset - data.back().headerOffset);
  }
  std::vector<const MemberData *> byOffset;
  byOffset.reserve(data.size());
  for (const MemberData &m : data)
    byOffset.push_back(&m);
  std::sort(byOffset.begin(), byOffset.end(),
            [](const MemberData *a, const MemberData *b) { return a->headerOffset < b->headerOffset; });
  for (size_t i = 1; i < byOffset.size(); ++i)
    if (byOffset[i]->headerOffset < byOffset[i - 1]->dataEnd) {
      ZipError overlap(DUNZIP_ERR_BOMB, "its bytes overlap another member's");
      overlap.SetMemberIfUnset(archive.entries[size_t(byOffset[i] - data.data())].name);
      throw overlap;
    }
  return data;
}
