#include "ZipWriter.h"

#include "LittleEndian.h"
#include "OutputFile.h"
#include "LzmaMember.h"
#include "PackerError.h"
#include "ParallelDeflate.h"
#include "ParallelLzma.h"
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

// The calendar of a Unix time read as UTC, computed here rather than by
// gmtime, whose time_t is 32 bits in the x86 Windows build (the years after
// 2038 would wrap): every build gives the same date for the same time.
std::tm UtcCalendar(int64_t unixTime) {
  const int64_t days = unixTime >= 0 ? unixTime / 86400 : (unixTime - 86399) / 86400;
  const int64_t seconds = unixTime - days * 86400;
  // Days to the civil date, with years that start on 1 March (H. Hinnant's
  // days_from_civil, inverted).
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t dayOfEra = z - era * 146097;
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
  std::tm tm = {};
  tm.tm_mday = int(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
  tm.tm_mon = int(monthFromMarch < 10 ? monthFromMarch + 2 : monthFromMarch - 10);
  tm.tm_year = int(yearOfEra + era * 400 + (tm.tm_mon <= 1 ? 1 : 0) - 1900);
  tm.tm_hour = int(seconds / 3600);
  tm.tm_min = int(seconds / 60 % 60);
  tm.tm_sec = int(seconds % 60);
  return tm;
}

// DOS date (high half) and time (low half), in 2-second steps, held to the
// years a DOS date can hold (1980 to 2107): a time before 1980 becomes
// 1980-01-01 00:00:00, one after 2107 2107-12-31 23:59:58. A file's own time
// is its local time, as other ZIP tools store it; one that the system's
// calendar cannot reach is read as UTC.
uint32_t DosDateTime(int64_t unixTime, bool utc) {
  constexpr uint32_t kFirst = uint32_t((1 << 5) | 1) << 16;
  constexpr uint32_t kLast =
      uint32_t((127 << 9) | (12 << 5) | 31) << 16 | uint32_t((23 << 11) | (59 << 5) | 29);
  std::tm tm = UtcCalendar(unixTime);
  const std::time_t t = std::time_t(unixTime);
  if (!utc && int64_t(t) == unixTime)
    if (const std::tm *local = std::localtime(&t))
      tm = *local;
  if (tm.tm_year < 80)
    return kFirst;
  if (tm.tm_year > 207)
    return kLast;
  const uint32_t date = uint32_t((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  const uint32_t time =
      uint32_t(tm.tm_hour << 11 | tm.tm_min << 5 | (tm.tm_sec > 59 ? 59 : tm.tm_sec) / 2);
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

// `method` is stored, Deflate (flag bits 1-2: the level) or LZMA (flag bit
// 1 clear: the stream has no end-of-stream marker).
void SetMethod(TMember &m, uint16_t method, int level) {
  const bool deflate = method == kMethodDeflate;
  m.Method = method;
  m.Flags =
      uint16_t((NeedsUtf8Flag(m.Source->Name) ? kFlagUtf8 : 0) | (deflate ? LevelFlags(level) : 0));
  m.Version = method == kMethodLzma             ? kVersionLzma
              : m.Zip64                         ? kVersionZip64
              : deflate || m.Source->IsFolder ? kVersionDeflateOrFolder
                                              : kVersionStored;
}

void SetMethod(TMember &m, bool deflate, int level) {
  SetMethod(m, deflate ? kMethodDeflate : kMethodStored, level);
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
    if (source.IsFolder || options.Method != TZipMethod::Deflate)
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

// Deflate's stored blocks, of at most 65,535 bytes each: how a piece that
// does not compress goes into a member that does. They end on a byte
// boundary, where the next piece's stream begins; the last block is marked
// final for a member's last piece only.
constexpr size_t kStoredBlockMaximum = 65535;
constexpr size_t kStoredBlockHeader = 5; // the block's 3 bits padded to a byte, LEN, NLEN

uint64_t StoredBlocksSize(uint64_t length) {
  return length + kStoredBlockHeader * ((length + kStoredBlockMaximum - 1) / kStoredBlockMaximum);
}

void WriteStoredBlocks(const uint8_t *data, size_t length, bool last, TArchiveOutput &out,
                       const std::string &where) {
  for (size_t done = 0; done < length;) {
    const size_t n = std::min(kStoredBlockMaximum, length - done);
    const uint8_t header[kStoredBlockHeader] = {uint8_t(last && done + n == length ? 1 : 0),
                                                uint8_t(n), uint8_t(n >> 8), uint8_t(~n),
                                                uint8_t(~n >> 8)};
    out.Write(header, sizeof header, where);
    out.Write(data + done, n, where);
    done += n;
  }
}

// The first `length` bytes of a member's file, read once more (they were too
// large to keep) and written again: as they are, or as the stored blocks of
// pieces that did not compress. Answers their CRC-32.
uint32_t RewriteFromFile(const TMember &m, uint64_t length, bool asStoredBlocks,
                         TArchiveOutput &out) {
  const fs::path &file = m.Source->Path;
  std::ifstream in(file, std::ios::binary);
  if (!in.is_open())
    throw EPackerError("cannot read " + file.string());
  // Piece by piece, so that the stored blocks are those the pieces would have.
  std::vector<char> chunk(kPieceSize);
  uint32_t crc = 0;
  for (uint64_t left = length; left > 0;) {
    const size_t n = size_t(std::min<uint64_t>(left, chunk.size()));
    in.read(chunk.data(), std::streamsize(n));
    if (size_t(in.gcount()) != n)
      throw EPackerError(file.string() + " changed while it was read");
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(chunk.data());
    crc = uint32_t(libdeflate_crc32(crc, bytes, n));
    if (asStoredBlocks)
      WriteStoredBlocks(bytes, n, false, out, m.Source->Name);
    else
      out.Write(bytes, n, m.Source->Name);
    left -= n;
  }
  return crc;
}

// Whether Deflate made the piece smaller.
bool Shrank(const TPiece &piece) { return piece.Packed && piece.PackedSize < piece.Length; }

// A member of one piece: the whole of it is at hand, so its header is written
// complete, and it is stored when Deflate does not make it smaller.
void WriteWholeMember(TMember &m, const TPiece &piece, int level, TArchiveOutput &out) {
  const bool deflate = Shrank(piece);
  SetMethod(m, deflate, level);
  m.Crc = piece.Crc;
  m.Packed = deflate ? piece.PackedSize : piece.Length;
  out.Write(LocalHeader(m), m.Source->Name);
  out.Write(deflate ? piece.Packed : piece.Data, size_t(m.Packed), m.Source->Name);
}

// A member of several pieces, written as they come: the header first, its
// CRC-32 and sizes filled in behind the data.
//
// As long as no piece has shrunk, the pieces' own bytes are written: a
// member that does not compress at all (the usual case for one piece that
// does not) is then stored without being read twice. At the first piece that
// shrinks, those before it are written again as stored blocks, and the
// member goes on as Deflate data. Deflate data that is not smaller than the
// file is replaced by the file's bytes.
void WriteStreamedMember(TMember &m, TParallelDeflate &pieces, int level, TArchiveOutput &out,
                         TProgress &progress) {
  const bool deflate = level > 0;
  SetMethod(m, deflate, level);
  const std::string header = LocalHeader(m);
  if (!deflate)
    out.Reserve(header.size() + m.Size, m.Source->Name); // known before any of it is read
  out.Write(header, m.Source->Name);
  const int64_t dataStart = out.Position();
  enum class TData {
    FileBytes,   // every piece so far as it is: stored, unless one compresses
    Deflate,     // Deflate data
    StoreForRoom // Deflate data that passes the limit where the file fits: stored
  } data = TData::FileBytes;
  // Deflate data that passes the limit is larger than the file wherever the
  // file itself still fits: then the member is stored, as it would be anyway.
  const bool fileFits = out.Fits(dataStart, m.Size);
  bool fileBytesForRoom = false; // the file's bytes so far, as Deflate data, would not fit
  uint32_t crc = 0;
  uint64_t packed = 0;
  for (size_t p = 0; p < m.Pieces; ++p) {
    const TPiece &piece = pieces.Next();
    const uint32_t crcBefore = crc;
    crc = p == 0 ? piece.Crc : uint32_t(crc32_combine(crc, piece.Crc, z_off_t(piece.Length)));
    progress.Add(piece.Length);
    const bool last = p + 1 == m.Pieces;
    if (data == TData::FileBytes && Shrank(piece) && !fileBytesForRoom) {
      const uint64_t before = uint64_t(p) * kPieceSize;
      if (fileFits && !out.Fits(dataStart, StoredBlocksSize(before) + piece.PackedSize)) {
        fileBytesForRoom = true;
      } else {
        data = TData::Deflate;
        out.SeekBack(dataStart);
        if (before && RewriteFromFile(m, before, true, out) != crcBefore)
          throw EPackerError(m.Source->Path.string() + " changed while it was read");
        packed = uint64_t(out.Position() - dataStart);
      }
    }
    if (data == TData::FileBytes) {
      out.Write(piece.Data, piece.Length, m.Source->Name);
      packed += piece.Length;
      continue;
    }
    const uint64_t size = piece.Packed ? piece.PackedSize : StoredBlocksSize(piece.Length);
    if (data == TData::Deflate && fileFits && !out.Fits(size))
      data = TData::StoreForRoom;
    if (data == TData::StoreForRoom)
      continue; // the CRC-32 of the rest is still needed
    if (piece.Packed)
      out.Write(piece.Packed, piece.PackedSize, m.Source->Name);
    else
      WriteStoredBlocks(piece.Data, piece.Length, last, out, m.Source->Name);
    packed += size;
  }
  if (data == TData::StoreForRoom || (data == TData::Deflate && packed >= m.Size)) {
    out.SeekBack(dataStart);
    if (RewriteFromFile(m, m.Size, false, out) != crc)
      throw EPackerError(m.Source->Path.string() + " changed while it was read");
    data = TData::FileBytes;
  }
  if (data == TData::FileBytes) {
    SetMethod(m, false, level);
    packed = m.Size;
  }
  m.Crc = crc;
  m.Packed = packed;
  out.WriteAt(m.Offset, LocalHeader(m));
}

// A file stored as it is read, its CRC-32 filled in behind it.
void WriteStoredFile(TMember &m, TArchiveOutput &out) {
  SetMethod(m, false, 0);
  m.Packed = m.Size;
  const std::string header = LocalHeader(m);
  out.Reserve(header.size() + m.Size, m.Source->Name); // known before any of it is read
  out.Write(header, m.Source->Name);
  m.Crc = RewriteFromFile(m, m.Size, false, out);
  out.WriteAt(m.Offset, LocalHeader(m));
}

// The members with LZMA (ParallelLzma.h): each file compressed whole on a
// worker, written in the archive's order, its header complete in front of it;
// stored where LZMA does not pay.
void WriteLzmaMembers(std::vector<TMember> &plan, const TZipOptions &options,
                      const std::filesystem::path &scratchBeside, TArchiveOutput &out,
                      TProgress &progress) {
  std::vector<TLzmaJob> jobs;
  std::vector<size_t> jobOf(plan.size(), SIZE_MAX);
  for (size_t i = 0; i < plan.size(); ++i)
    if (!plan[i].Source->IsFolder && plan[i].Size > 0) {
      jobOf[i] = jobs.size();
      jobs.push_back({&plan[i].Source->Path, plan[i].Size});
    }
  TParallelLzma lzma(jobs, options.Level, options.Threads, scratchBeside);
  for (size_t i = 0; i < plan.size(); ++i) {
    TMember &m = plan[i];
    m.Offset = out.Position();
    if (jobOf[i] == SIZE_MAX) {
      SetMethod(m, false, 0); // a folder, or an empty file
      out.Write(LocalHeader(m), m.Source->Name);
      continue;
    }
    const TLzmaOutcome &outcome = lzma.Wait(jobOf[i]);
    if (outcome.Compressed) {
      SetMethod(m, kMethodLzma, options.Level);
      m.Crc = outcome.Crc;
      m.Packed = outcome.PackedSize;
      out.Write(LocalHeader(m), m.Source->Name);
      out.Reserve(m.Packed, m.Source->Name);
      lzma.Drain(jobOf[i], [&](const uint8_t *data, size_t size) {
        out.Write(data, size, m.Source->Name);
      });
    } else {
      WriteStoredFile(m, out);
    }
    progress.Add(m.Size);
  }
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
  if (options.Method == TZipMethod::Lzma) {
    WriteLzmaMembers(plan, options, file.TemporaryPath(), out, progress);
  } else {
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
