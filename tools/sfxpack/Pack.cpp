#include "Pack.h"

#include "AsciiCase.h"
#include "EntryNames.h"
#include "FileStream.h"
#include "LittleEndian.h"
#include "OutputFile.h"
#include "PackerError.h"
#include "PayloadFormat.h"
#include "PayloadRecord.h"
#include "PeImage.h"

#include <fstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct TPart {
  std::string What; // for messages
  // Points at the caller's object, which must outlive the part.
  const TPartSource *Source = nullptr;
  int64_t Size = 0;
};

TPart MeasurePart(const std::string &what, const TPartSource &source) {
  if (source.Writer)
    return TPart{what, &source, 0}; // known once written
  return TPart{what, &source, PartSize(source, what)};
}

void CheckName(const std::string &name, const std::string &what) {
  const std::string problem = EntryNameProblem(name);
  if (!problem.empty())
    throw EPackerError("the " + what + " name \"" + name + "\" " + problem);
}

// The container's 32-bit integer, as ReadInteger reads it.
std::string IntegerBytes(int64_t value) {
  std::string bytes;
  AppendLe(bytes, static_cast<uint32_t>(value), 4);
  return bytes;
}

void PutInteger(TOutputFile &out, int64_t value) {
  const std::string bytes = IntegerBytes(value);
  out.Write(bytes.data(), bytes.size());
}

void PutByte(TOutputFile &out, uint8_t value) { out.Write(&value, 1); }

void PutData(TOutputFile &out, const TPart &part) {
  if (part.Source->Bytes) {
    out.Write(part.Source->Bytes->data(), part.Source->Bytes->size());
    return;
  }
  std::ifstream in(part.Source->File, std::ios::binary);
  // Copying in chunks of 1 MiB keeps the memory used independent of the file's size.
  std::vector<char> chunk(1 << 20);
  int64_t copied = 0;
  // A short last read puts the stream in a failed state, yet gcount still tells how many bytes
  // came. When the size is an exact multiple of the chunk the stream stays good, and the peek
  // below finds any bytes added behind.
  while (in && copied < part.Size) {
    in.read(chunk.data(), std::streamsize(chunk.size()));
    const auto n = in.gcount();
    out.Write(chunk.data(), size_t(n));
    copied += n;
  }
  // A file that grew or shrank while it was copied would break the layout.
  if (copied != part.Size || in.peek() != std::ifstream::traits_type::eof())
    throw EPackerError(part.What + " " + part.Source->File.string() + " changed while it was read");
}

void PutNamedEntry(TOutputFile &out, const std::string &name, const TPart &part) {
  // The length field is a single byte, so it can express names of up to 255 bytes.
  PutByte(out, static_cast<uint8_t>(name.size()));
  out.Write(name.data(), name.size());
  PutInteger(out, part.Size);
  PutData(out, part);
}

// A named entry whose data the part's writer makes in place; its size field
// is filled in behind it. Answers the data's size.
int64_t PutWrittenEntry(TOutputFile &out, const std::string &name, const TPart &part,
                        int64_t limit) {
  PutByte(out, static_cast<uint8_t>(name.size()));
  out.Write(name.data(), name.size());
  const int64_t sizeField = out.Written();
  PutInteger(out, 0);
  const int64_t size = part.Source->Writer(out, limit);
  if (size < 0 || size > limit || out.Written() != sizeField + 4 + size)
    throw EPackerError(part.What + " was not written as planned");
  const std::string bytes = IntegerBytes(size);
  out.WriteAt(sizeField, bytes.data(), bytes.size());
  return size;
}

// Where the stub image keeps the payload record's place: a resource of the
// record's size (zero in a stub as built). A stub without one (an older
// build) cannot check a record, and its installer gets none.
std::optional<int64_t> RecordPlace(const std::string &stub) {
  TMemoryView image(stub.data(), stub.size());
  const std::optional<TPeDirectory> place =
      FindNamedResource(image, pe::kRawDataResourceType, payload::kRecordResourceName);
  if (!place || place->Size != payload::kRecordSize)
    return std::nullopt;
  return place->Offset;
}

// Fills the record of the container that `file` holds behind the stub, as
// written, into the stub's place for it, and the stub's checksum anew.
void FillRecord(std::string &stub, int64_t place, const fs::path &file, int64_t fileSize) {
  TFileStream written(file);
  const std::string record =
      RecordBytes(MeasureContainer(written, int64_t(stub.size()), fileSize));
  stub.replace(size_t(place), record.size(), record);
  RenewChecksum(stub, PeLayoutOf(stub));
}

} // namespace

std::string DefaultEntryName(const fs::path &file) { return file.filename().u8string(); }

int64_t PartSize(const TPartSource &source, const std::string &what) {
  const int64_t size =
      source.Bytes ? int64_t(source.Bytes->size()) : InputFileSize(source.File, what);
  if (size > payload::kMaxFileSize)
    throw EPackerError(what + " is " + std::to_string(size) +
                       " bytes; the format holds at most 2147483647");
  return size;
}

void CheckPackFrame(const TPackRequest &request) {
  CheckName(request.ConfigName, "configuration entry");
  CheckName(request.ArchiveName, "archive entry");
  if (SameIgnoringCase(request.ConfigName, request.ArchiveName))
    throw EPackerError("the configuration entry and the archive entry are both named \"" +
                       request.ArchiveName + "\"; the archive would overwrite the configuration");
  PartSize({request.Stub, std::nullopt, nullptr}, "the stub");
  PartSize({request.Library, std::nullopt, nullptr}, "the library");
  CheckStubAndLibrary(request.Stub, request.Library);
}

int64_t PackInstaller(const TPackRequest &request) {
  CheckPackFrame(request);
  std::string stubImage =
      request.StubBytes ? *request.StubBytes : ReadInputFile(request.Stub, "the stub");
  const std::optional<int64_t> recordPlace = RecordPlace(stubImage);
  const TPartSource stubSource{request.Stub, stubImage, nullptr};
  const TPartSource librarySource{request.Library, std::nullopt, nullptr};
  const TPart stub = MeasurePart("the stub", stubSource);
  const TPart library = MeasurePart("the library", librarySource);
  const TPart config = MeasurePart("the configuration", request.Config);
  const TPart archive = MeasurePart("the archive", request.Archive);

  const int64_t headerOffset = stub.Size;
  const int64_t archiveEntryPos =
      headerOffset + payload::kHeaderSize + library.Size +
      payload::NamedEntrySize(int64_t(request.ConfigName.size()), config.Size);
  const int64_t archiveStart =
      archiveEntryPos + payload::NamedEntrySize(int64_t(request.ArchiveName.size()), 0);
  auto paddingBehind = [&](int64_t archiveEnd) -> int64_t {
    if (!request.AlignForSigning)
      return 0;
    const int64_t rest = (archiveEnd + payload::kTrailerSize) % payload::kSigningAlignment;
    return rest ? payload::kSigningAlignment - rest : 0;
  };
  // A written archive may take what the file's offsets leave, less the most
  // padding and the trailer behind it.
  const int64_t archiveRoom = payload::kMaxFileSize - archiveStart - payload::kTrailerSize -
                              (request.AlignForSigning ? payload::kSigningAlignment - 1 : 0);
  if (request.Archive.Writer && archiveRoom <= 0)
    throw EPackerError("the stub, library and configuration take " + std::to_string(archiveStart) +
                       " bytes; an installer holds at most 2147483647, which leaves no room for "
                       "the archive");
  int64_t fileSize = archiveStart + archive.Size + paddingBehind(archiveStart + archive.Size) +
                     payload::kTrailerSize;
  if (!request.Archive.Writer && fileSize > payload::kMaxFileSize)
    throw EPackerError("the installer would be " + std::to_string(fileSize) +
                       " bytes; its offsets hold at most 2147483647");

  TOutputFile out(request.Output);
  PutData(out, stub);
  PutInteger(out, payload::kFormatVersion);
  PutByte(out, request.ShowWindow ? payload::kShowWindow : payload::kSilent);
  PutInteger(out, library.Size);
  PutData(out, library);
  PutNamedEntry(out, request.ConfigName, config);
  int64_t archiveSize = archive.Size;
  if (request.Archive.Writer) {
    archiveSize = PutWrittenEntry(out, request.ArchiveName, archive, archiveRoom);
    fileSize = archiveStart + archiveSize + paddingBehind(archiveStart + archiveSize) +
               payload::kTrailerSize;
  } else {
    PutNamedEntry(out, request.ArchiveName, archive);
  }
  const std::string zeros(size_t(paddingBehind(archiveStart + archiveSize)), '\0');
  out.Write(zeros.data(), zeros.size());
  PutInteger(out, headerOffset);
  if (out.Written() != fileSize)
    throw EPackerError("the inputs changed while they were read");
  // The record describes the file as it is on disk: measured there, once
  // everything is written.
  if (recordPlace) {
    out.Flush();
    FillRecord(stubImage, *recordPlace, out.TemporaryPath(), fileSize);
    out.WriteAt(0, stubImage.data(), stubImage.size());
  }
  if (request.CheckWritten) {
    out.Close();
    request.CheckWritten(out.TemporaryPath(), archiveStart, archiveSize);
  }
  out.Commit();
  return fileSize;
}
