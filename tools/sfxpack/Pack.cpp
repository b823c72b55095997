#include "Pack.h"

#include "EntryNames.h"
#include "FileStream.h"
#include "OutputFile.h"
#include "PackerError.h"
#include "PayloadFormat.h"
#include "PeImage.h"

#include <fstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct TPart {
  std::string What; // for messages
  const TPartSource *Source = nullptr;
  int64_t Size = 0;
};

TPart MeasurePart(const std::string &what, const TPartSource &source) {
  return TPart{what, &source, PartSize(source, what)};
}

void CheckName(const std::string &name, const std::string &what) {
  const std::string problem = EntryNameProblem(name);
  if (!problem.empty())
    throw EPackerError("the " + what + " name \"" + name + "\" " + problem);
}

void PutInteger(TOutputFile &out, int64_t value) {
  const auto v = static_cast<uint32_t>(value);
  const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  out.Write(b, sizeof b);
}

void PutByte(TOutputFile &out, uint8_t value) { out.Write(&value, 1); }

void PutData(TOutputFile &out, const TPart &part) {
  if (part.Source->Bytes) {
    out.Write(part.Source->Bytes->data(), part.Source->Bytes->size());
    return;
  }
  std::ifstream in(part.Source->File, std::ios::binary);
  std::vector<char> chunk(1 << 20);
  int64_t copied = 0;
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
  PutByte(out, static_cast<uint8_t>(name.size()));
  out.Write(name.data(), name.size());
  PutInteger(out, part.Size);
  PutData(out, part);
}

} // namespace

std::string DefaultEntryName(const fs::path &file) { return file.filename().string(); }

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
  if (SameFileName(request.ConfigName, request.ArchiveName))
    throw EPackerError("the configuration entry and the archive entry are both named \"" +
                       request.ArchiveName + "\"; the archive would overwrite the configuration");
  PartSize({request.Stub, std::nullopt}, "the stub");
  PartSize({request.Library, std::nullopt}, "the library");
  CheckStubAndLibrary(request.Stub, request.Library);
}

int64_t PackInstaller(const TPackRequest &request) {
  CheckPackFrame(request);
  const TPartSource stubSource{request.Stub, request.StubBytes};
  const TPartSource librarySource{request.Library, std::nullopt};
  const TPart stub = MeasurePart("the stub", stubSource);
  const TPart library = MeasurePart("the library", librarySource);
  const TPart config = MeasurePart("the configuration", request.Config);
  const TPart archive = MeasurePart("the archive", request.Archive);

  const int64_t headerOffset = stub.Size;
  const int64_t archiveEntryPos =
      headerOffset + payload::kHeaderSize + library.Size +
      payload::NamedEntrySize(int64_t(request.ConfigName.size()), config.Size);
  const int64_t archiveEnd =
      archiveEntryPos + payload::NamedEntrySize(int64_t(request.ArchiveName.size()), archive.Size);
  int64_t padding = 0;
  if (request.AlignForSigning) {
    const int64_t rest = (archiveEnd + payload::kTrailerSize) % payload::kSigningAlignment;
    padding = rest ? payload::kSigningAlignment - rest : 0;
  }
  const int64_t fileSize = archiveEnd + padding + payload::kTrailerSize;
  if (fileSize > payload::kMaxFileSize)
    throw EPackerError("the installer would be " + std::to_string(fileSize) +
                       " bytes; its offsets hold at most 2147483647");

  TOutputFile out(request.Output);
  PutData(out, stub);
  PutInteger(out, payload::kFormatVersion);
  PutByte(out, request.ShowWindow ? payload::kShowWindow : payload::kSilent);
  PutInteger(out, library.Size);
  PutData(out, library);
  PutNamedEntry(out, request.ConfigName, config);
  PutNamedEntry(out, request.ArchiveName, archive);
  const std::string zeros(size_t(padding), '\0');
  out.Write(zeros.data(), zeros.size());
  PutInteger(out, headerOffset);
  if (out.Written() != fileSize)
    throw EPackerError("the inputs changed while they were read");
  out.Commit();
  return fileSize;
}
