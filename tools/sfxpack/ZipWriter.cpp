#include "ZipWriter.h"

#include "LittleEndian.h"
#include "OutputFile.h"
#include "PackerError.h"
#include "ParallelDeflate.h"
#include "SystemQueries.h"
#include "Utf8.h"
#include "ZipFormat.h"

#include <libdeflate.h>
#include <zlib.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>

using namespace zipfmt;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kDosReadOnly = 0x01;
constexpr uint32_t kDosFolder = 0x10;
constexpr uint32_t kDosArchive = 0x20;
// MS-DOS attributes in the low byte of the external attributes; the
// features of APPNOTE 4.5 (ZIP64) at most.
constexpr uint16_t kMadeBy = uint16_t(kHostMsDos) << 8 | kVersionZip64;
constexpr uint16_t kZip64ExtraData = 16; // both sizes, 8 bytes each
// Below this a folder packs in a blink; above it a terminal gets a progress line.
constexpr int64_t kProgressThreshold = 8 << 20;

// What the headers say about one member.
struct TMember {
  const TFolderMember *Source = nullptr;
  uint64_t Size = 0;
  uint32_t DosTime = 0;
  uint32_t Attributes = 0;
  bool Zip64 = false;
  size_t Pieces = 0;
  // Known once its data is written:
  uint16_t Method = kMethodStored;
  uint16_t Flags = 0;
  uint16_t Version = kVersionStored;
  uint32_t Crc = 0;
  uint64_t Packed = 0;
  int64_t Offset = 0; // of its local header, from the archive's start
};

// A record under construction: little-endian fields at their offsets.
class TRecord {
public:
  explicit TRecord(size_t size) : bytes_(size, '\0') {}
  void Put16(size_t at, uint16_t v) { PutLe(bytes_, at, v, 2); }
  void Put32(size_t at, uint32_t v) { PutLe(bytes_, at, v, 4); }
  void Put64(size_t at, uint64_t v) { PutLe(bytes_, at, v, 8); }
  void Append(const std::string &text) { bytes_ += text; }
  void AppendZip64Sizes(const TMember &m) {
    const size_t at = bytes_.size();
    bytes_.resize(at + 4 + kZip64ExtraData);
    Put16(at, kExtraZip64);
    Put16(at + 2, kZip64ExtraData);
    Put64(at + 4, m.Size);
    Put64(at + 12, m.Packed);
  }
  const std::string &Bytes() const { return bytes_; }

private:
  std::string bytes_;
};

bool NeedsUtf8Flag(const std::string &name) {
  for (char c : name)
    if (uint8_t(c) >= 0x80)
      return IsValidUtf8(name);
  return false;
}

// DOS date (high half) and time (low half), in 2-second steps, held to the
// years a DOS date can hold (1980 to 2107).
uint32_t DosDateTime(int64_t unixTime, bool utc) {
  const std::time_t t = std::time_t(unixTime);
  const std::tm *tm = utc ? std::gmtime(&t) : std::localtime(&t);
  if (!tm || tm->tm_year < 80)
    return uint32_t((1 << 5) | 1) << 16; // 1980-01-01 00:00:00
  if (tm->tm_year > 207)
    return uint32_t((127 << 9) | (12 << 5) | 31) << 16 | uint32_t((23 << 11) | (59 << 5) | 29);
  const uint32_t date = uint32_t((tm->tm_year - 80) << 9 | (tm->tm_mon + 1) << 5 | tm->tm_mday);
  const uint32_t time =
      uint32_t(tm->tm_hour << 11 | tm->tm_min << 5 | (tm->tm_sec > 59 ? 59 : tm->tm_sec) / 2);
  return date << 16 | time;
}

// What Deflate's flag bits 1-2 say about the level, as other ZIP tools set them.
uint16_t LevelFlags(int level) {
  if (level >= 8)
    return kFlagDeflateMaximum;
  if (level == 2)
    return kFlagDeflateFast;
  if (level == 1)
    return kFlagDeflateSuperFast;
  return 0;
}

void SetMethod(TMember &m, bool deflate, int level) {
  m.Method = deflate ? kMethodDeflate : kMethodStored;
  m.Flags =
      uint16_t((NeedsUtf8Flag(m.Source->Name) ? kFlagUtf8 : 0) | (deflate ? LevelFlags(level) : 0));
  m.Version = m.Zip64                         ? kVersionZip64
              : deflate || m.Source->IsFolder ? kVersionDeflateOrFolder
                                              : kVersionStored;
}

std::string LocalHeader(const TMember &m) {
  TRecord r(kLocalSize);
  r.Put32(0, kLocalSignature);
  r.Put16(kLocalVersionNeeded, m.Version);
  r.Put16(kLocalFlags, m.Flags);
  r.Put16(kLocalMethod, m.Method);
  r.Put32(kLocalDosTime, m.DosTime);
  r.Put32(kLocalCrc, m.Crc);
  r.Put32(kLocalCompressed, m.Zip64 ? kSaturated32 : uint32_t(m.Packed));
  r.Put32(kLocalSize32, m.Zip64 ? kSaturated32 : uint32_t(m.Size));
  r.Put16(kLocalNameLength, uint16_t(m.Source->Name.size()));
  r.Put16(kLocalExtraLength, m.Zip64 ? 4 + kZip64ExtraData : 0);
  r.Append(m.Source->Name);
  if (m.Zip64)
    r.AppendZip64Sizes(m);
  return r.Bytes();
}

std::string CentralHeader(const TMember &m) {
  TRecord r(kCentralSize);
  r.Put32(0, kCentralSignature);
  r.Put16(kCentralMadeBy, kMadeBy);
  r.Put16(kCentralVersionNeeded, m.Version);
  r.Put16(kCentralFlags, m.Flags);
  r.Put16(kCentralMethod, m.Method);
  r.Put32(kCentralDosTime, m.DosTime);
  r.Put32(kCentralCrc, m.Crc);
  r.Put32(kCentralCompressed, m.Zip64 ? kSaturated32 : uint32_t(m.Packed));
  r.Put32(kCentralSize32, m.Zip64 ? kSaturated32 : uint32_t(m.Size));
  r.Put16(kCentralNameLength, uint16_t(m.Source->Name.size()));
  r.Put16(kCentralExtraLength, m.Zip64 ? 4 + kZip64ExtraData : 0);
  r.Put32(kCentralExternalAttr, m.Attributes);
  r.Put32(kCentralLocalOffset, uint32_t(m.Offset));
  r.Append(m.Source->Name);
  if (m.Zip64)
    r.AppendZip64Sizes(m);
  return r.Bytes();
}

// The end records. The archive is smaller than 2 GiB (the container holds no
// more), so only the number of members can outgrow the classic record.
std::string EndRecords(uint64_t entries, int64_t cdOffset, int64_t cdSize) {
  std::string bytes;
  const bool zip64 = entries >= kSaturated16;
  if (zip64) {
    TRecord end64(kEnd64Size);
    end64.Put32(0, kEnd64Signature);
    end64.Put64(kEnd64RecordSize, kEnd64Size - 12);
    end64.Put16(kEnd64MadeBy, kMadeBy);
    end64.Put16(kEnd64VersionNeeded, kVersionZip64);
    end64.Put64(kEnd64EntriesOnDisk, entries);
    end64.Put64(kEnd64Entries, entries);
    end64.Put64(kEnd64CdSize, uint64_t(cdSize));
    end64.Put64(kEnd64CdOffset, uint64_t(cdOffset));
    TRecord locator(kLocatorSize);
    locator.Put32(0, kLocatorSignature);
    locator.Put64(kLocatorEndOffset, uint64_t(cdOffset + cdSize));
    locator.Put32(kLocatorTotalDisks, 1);
    bytes = end64.Bytes() + locator.Bytes();
  }
  TRecord end(kEndSize);
  end.Put32(0, kEndSignature);
  end.Put16(kEndEntriesOnDisk, zip64 ? kSaturated16 : uint16_t(entries));
  end.Put16(kEndEntries, zip64 ? kSaturated16 : uint16_t(entries));
  end.Put32(kEndCdSize, uint32_t(cdSize));
  end.Put32(kEndCdOffset, uint32_t(cdOffset));
  return bytes + end.Bytes();
}

// The archive's bytes inside the installer, within the room it has there.
class TArchiveOutput {
public:
  TArchiveOutput(TOutputFile &out, int64_t limit)
      : out_(out), start_(out.Written()), limit_(limit) {}
  int64_t Position() const { return out_.Written() - start_; }
  bool Fits(uint64_t bytes) const { return Fits(Position(), bytes); }
  bool Fits(int64_t position, uint64_t bytes) const {
    return uint64_t(position) + bytes <= uint64_t(limit_);
  }
  // Refuses, before anything is written, what would pass the limit.
  void Reserve(uint64_t bytes, const std::string &where) const {
    if (!Fits(bytes))
      throw EPackerError("the archive passes " + std::to_string(limit_) + " bytes at " + where +
                         ": an installer holds at most 2147483647 bytes (2 GiB - 1), as the "
                         "container's sizes and offsets are signed 32-bit fields, and the "
                         "stub, library and configuration leave that much for the archive; "
                         "pack fewer files, or files that compress");
  }
  void Write(const void *data, size_t size, const std::string &where) {
    Reserve(size, where);
    out_.Write(data, size);
  }
  void Write(const std::string &bytes, const std::string &where) {
    Write(bytes.data(), bytes.size(), where);
  }
  void WriteAt(int64_t position, const std::string &bytes) {
    out_.WriteAt(start_ + position, bytes.data(), bytes.size());
  }
  void SeekBack(int64_t position) { out_.SeekBack(start_ + position); }

private:
  TOutputFile &out_;
  const int64_t start_;
  const int64_t limit_;
};

class TProgress {
public:
  TProgress(bool shown, uint64_t total) : shown_(shown), total_(total) {}
  ~TProgress() {
    if (shown_ && percent_ >= 0)
      std::fprintf(stderr, "\n");
  }
  void Add(uint64_t bytes) {
    done_ += bytes;
    // A folder of empty files has nothing to compress: it is done at once.
    const int percent = total_ == 0 ? 100 : int(done_ * 100 / total_);
    if (!shown_ || percent == percent_)
      return;
    percent_ = percent;
    std::fprintf(stderr, "\rsfxpack: compressing %3d%%", percent);
    std::fflush(stderr);
  }

private:
  const bool shown_;
  const uint64_t total_;
  uint64_t done_ = 0;
  int percent_ = -1;
};

std::vector<TMember> PlanMembers(const std::vector<TFolderMember> &members,
                                 const TZipOptions &options, std::vector<TPieceJob> &jobs) {
  std::vector<TMember> plan(members.size());
  for (size_t i = 0; i < members.size(); ++i) {
    const TFolderMember &source = members[i];
    TMember &m = plan[i];
    m.Source = &source;
    const TFileFacts facts = ReadFileFacts(source.Path);
    m.Size = source.IsFolder ? 0 : facts.Size;
    m.DosTime = DosDateTime(options.FixedMtime ? *options.FixedMtime : facts.ModifiedTime,
                            options.FixedMtime.has_value());
    m.Attributes = source.IsFolder ? kDosFolder : kDosArchive;
    if (facts.ReadOnly)
      m.Attributes |= kDosReadOnly;
    m.Zip64 = m.Size >= kSaturated32;
    if (source.IsFolder)
      continue;
    m.Pieces = m.Size == 0 ? 1 : size_t((m.Size + kPieceSize - 1) / kPieceSize);
    for (size_t p = 0; p < m.Pieces; ++p) {
      const uint64_t offset = uint64_t(p) * kPieceSize;
      jobs.push_back({&source.Path, int64_t(offset),
                      size_t(std::min<uint64_t>(kPieceSize, m.Size - offset)), p + 1 == m.Pieces});
    }
  }
  return plan;
}

// A member that Deflate did not make smaller, written again as it is (read
// once more: it was too large to keep). Answers the data's CRC-32.
uint32_t RewriteStored(const TMember &m, TArchiveOutput &out) {
  const fs::path &file = m.Source->Path;
  std::ifstream in(file, std::ios::binary);
  if (!in.is_open())
    throw EPackerError("cannot read " + file.string());
  std::vector<char> chunk(kPieceSize);
  uint32_t crc = 0;
  for (uint64_t left = m.Size; left > 0;) {
    const size_t n = size_t(std::min<uint64_t>(left, chunk.size()));
    in.read(chunk.data(), std::streamsize(n));
    if (size_t(in.gcount()) != n)
      throw EPackerError(file.string() + " changed while it was read");
    crc = uint32_t(libdeflate_crc32(crc, chunk.data(), n));
    out.Write(chunk.data(), n, m.Source->Name);
    left -= n;
  }
  return crc;
}

// A member of one piece: the whole of it is at hand, so its header is written
// complete, and it is stored when Deflate does not make it smaller.
void WriteWholeMember(TMember &m, const TPiece &piece, int level, TArchiveOutput &out) {
  const bool deflate = piece.Packed && piece.PackedSize < piece.Length;
  SetMethod(m, deflate, level);
  m.Crc = piece.Crc;
  m.Packed = deflate ? piece.PackedSize : piece.Length;
  out.Write(LocalHeader(m), m.Source->Name);
  out.Write(deflate ? piece.Packed : piece.Data, size_t(m.Packed), m.Source->Name);
}

// A member of several pieces, written as they come: the header first, its
// CRC-32 and sizes filled in behind the data.
void WriteStreamedMember(TMember &m, TParallelDeflate &pieces, int level, TArchiveOutput &out,
                         TProgress &progress) {
  const bool deflate = level > 0;
  SetMethod(m, deflate, level);
  const std::string header = LocalHeader(m);
  if (!deflate)
    out.Reserve(header.size() + m.Size, m.Source->Name); // known before any of it is read
  out.Write(header, m.Source->Name);
  const int64_t dataStart = out.Position();
  uint32_t crc = 0;
  uint64_t packed = 0;
  // Deflate data that passes the limit is larger than the file wherever the
  // file itself still fits: then it is stored, as it would be anyway.
  bool storeForRoom = false;
  for (size_t p = 0; p < m.Pieces; ++p) {
    const TPiece &piece = pieces.Next();
    const size_t size = deflate ? piece.PackedSize : piece.Length;
    crc = p == 0 ? piece.Crc : uint32_t(crc32_combine(crc, piece.Crc, z_off_t(piece.Length)));
    progress.Add(piece.Length);
    if (!storeForRoom && deflate && !out.Fits(size) && out.Fits(dataStart, m.Size))
      storeForRoom = true;
    if (storeForRoom)
      continue; // the CRC-32 of the rest is still needed
    out.Write(deflate ? piece.Packed : piece.Data, size, m.Source->Name);
    packed += size;
  }
  if (deflate && (storeForRoom || packed >= m.Size)) {
    out.SeekBack(dataStart);
    if (RewriteStored(m, out) != crc)
      throw EPackerError(m.Source->Path.string() + " changed while it was read");
    SetMethod(m, false, level);
    packed = m.Size;
  }
  m.Crc = crc;
  m.Packed = packed;
  out.WriteAt(m.Offset, LocalHeader(m));
}

} // namespace

int64_t WriteFolderArchive(const std::vector<TFolderMember> &members, const TZipOptions &options,
                           TOutputFile &file, int64_t limit) {
  std::vector<TPieceJob> jobs;
  std::vector<TMember> plan = PlanMembers(members, options, jobs);
  uint64_t total = 0;
  for (const TMember &m : plan)
    total += m.Size;
  TArchiveOutput out(file, limit);
  TProgress progress(
      options.ShowProgress && total >= uint64_t(kProgressThreshold) && StderrIsTerminal(), total);
  {
    TParallelDeflate pieces(jobs, options.Level, options.Threads);
    for (TMember &m : plan) {
      m.Offset = out.Position();
      if (m.Source->IsFolder) {
        SetMethod(m, false, options.Level);
        out.Write(LocalHeader(m), m.Source->Name);
      } else if (m.Pieces == 1) {
        const TPiece &piece = pieces.Next();
        WriteWholeMember(m, piece, options.Level, out);
        progress.Add(piece.Length);
      } else {
        WriteStreamedMember(m, pieces, options.Level, out, progress);
      }
    }
  }
  const int64_t cdOffset = out.Position();
  for (const TMember &m : plan)
    out.Write(CentralHeader(m), "the central directory");
  const int64_t cdSize = out.Position() - cdOffset;
  out.Write(EndRecords(plan.size(), cdOffset, cdSize), "the end record");
  return out.Position();
}
