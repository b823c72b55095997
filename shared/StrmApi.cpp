#include "StrmApi.h"

#include "AppError.h"
#include "PayloadFormat.h"
#include "PeHeader.h"

#include <climits>

namespace {

// The one bounds check of the container's untrusted sizes and offsets.
void RequireAvailable(const TStream &stream, int64_t count) {
  int64_t pos = stream.Position();
  // Comparing with the remaining bytes avoids an overflowing sum. A count of 0 exactly at the end
  // passes, which lets an empty entry close the stream.
  if (count < 0 || pos < 0 || pos > stream.Size() || count > stream.Size() - pos)
    throw app_error::StreamRead();
}

// A stream may hand over fewer bytes than asked; only a read that gives
// nothing before the count is reached means the data is not there.
void ReadExactly(TStream &stream, void *buffer, size_t count) {
  RequireAvailable(stream, static_cast<int64_t>(count));
  auto *out = static_cast<uint8_t *>(buffer);
  while (count > 0) {
    size_t n = stream.Read(out, count);
    if (n == 0)
      throw app_error::StreamRead();
    out += n;
    count -= n;
  }
}

} // namespace

uint8_t ReadByte(TStream &stream) {
  uint8_t b;
  ReadExactly(stream, &b, 1);
  return b;
}

int32_t ReadInteger(TStream &stream) {
  uint8_t b[4];
  ReadExactly(stream, b, 4);
  // Assembled unsigned so that the top byte may set bit 31; FF FF FF FF becomes -1, which
  // RequireAvailable refuses when it is used as a size.
  uint32_t v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return static_cast<int32_t>(v);
}

std::string ReadShortString(TStream &stream) {
  // Length byte, up to 255 characters and a terminating NUL.
  char buffer[260];
  uint8_t length = ReadByte(stream);
  buffer[0] = static_cast<char>(length);
  ReadExactly(stream, buffer + 1, length);
  buffer[1 + length] = '\0';
  return std::string(buffer + 1); // ends at the first NUL
}

void CopyEntryData(TStream &stream, int32_t size, const TDataSink &sink) {
  RequireAvailable(stream, size);
  int64_t pos = stream.Position();
  if (!sink) {
    stream.SetPosition(pos + size);
    return;
  }
  // A contiguous stream delivers the data in one piece without copying. View leaves the position
  // alone, so it is moved by hand, and an entry of size 0 never calls the sink.
  if (const uint8_t *view = stream.View(pos, static_cast<size_t>(size))) {
    if (size > 0)
      sink(view, static_cast<size_t>(size));
    stream.SetPosition(pos + size);
    return;
  }
  uint8_t chunk[64 * 1024];
  int64_t left = size;
  while (left > 0) {
    // 150000 bytes arrive as pieces of 65536, 65536 and 18928.
    size_t n = left < int64_t(sizeof chunk) ? size_t(left) : sizeof chunk;
    ReadExactly(stream, chunk, n);
    sink(chunk, n);
    left -= static_cast<int64_t>(n);
  }
}

std::optional<TCertificateTable> FindCertificateTable(TStream &stream) {
  const std::optional<TPeHeader> header = ReadPeHeader(stream);
  if (!header || !header->Security || header->Security->Offset == 0 || header->Security->Size == 0)
    return std::nullopt;
  TCertificateTable table{header->Security->Offset, header->Security->Size};
  // A table elsewhere is not what signing appends; the file is read as unsigned.
  if (table.Offset + table.Size != stream.Size())
    return std::nullopt;
  return table;
}

int64_t ContainerEnd(TStream &stream) {
  if (auto table = FindCertificateTable(stream))
    return table->Offset;
  return stream.Size();
}

std::optional<TContainerHeader> ReadContainerHeader(TStream &stream) {
  return ReadContainerHeaderAt(stream, ContainerEnd(stream));
}

std::optional<TContainerHeader> ReadContainerHeaderAt(TStream &stream, int64_t end) {
  if (end < payload::kTrailerSize || end > stream.Size())
    return std::nullopt;
  TContainerHeader header;
  header.TrailerPos = end - payload::kTrailerSize;
  stream.SetPosition(header.TrailerPos);
  header.HeaderOffset = ReadInteger(stream);
  // The header begins no later than the trailer does.
  if (header.HeaderOffset < 0 || int64_t(header.HeaderOffset) > header.TrailerPos)
    return std::nullopt;
  stream.SetPosition(header.HeaderOffset);
  header.FormatVersion = ReadInteger(stream);
  if (header.FormatVersion != payload::kFormatVersion)
    return std::nullopt;
  header.ShowWindowByte = ReadByte(stream);
  header.ShowWindowFlag = header.ShowWindowByte == payload::kShowWindow;
  return header;
}

TLibraryImage ReadLibraryImage(TStream &stream, const TDataSink &sink) {
  TLibraryImage image;
  image.DataSize = ReadInteger(stream);
  // Noted before the copy, which moves the position past the data.
  image.DataPos = stream.Position();
  CopyEntryData(stream, image.DataSize, sink);
  return image;
}

TNamedEntry ReadNamedEntry(TStream &stream, const TDataSink &sink) {
  TNamedEntry entry;
  entry.EntryPos = stream.Position();
  entry.Name = ReadShortString(stream);
  entry.DataSize = ReadInteger(stream);
  entry.DataPos = stream.Position();
  CopyEntryData(stream, entry.DataSize, sink);
  return entry;
}

int32_t CurrentArchiveEntryPos(const TStream &stream) {
  if (stream.Position() < 0 || stream.Position() > INT32_MAX)
    throw app_error::StreamRead();
  return static_cast<int32_t>(stream.Position());
}

TNamedEntry ReadArchiveEntry(TStream &stream, int32_t archiveEntryPos, const TDataSink &sink) {
  stream.SetPosition(archiveEntryPos);
  return ReadNamedEntry(stream, sink);
}

std::optional<TContainerLayout> WalkContainer(TStream &stream,
                                              std::optional<int64_t> containerEnd) {
  auto header =
      containerEnd ? ReadContainerHeaderAt(stream, *containerEnd) : ReadContainerHeader(stream);
  if (!header)
    return std::nullopt;
  TContainerLayout layout;
  layout.Header = *header;
  const TLibraryImage library = ReadLibraryImage(stream, nullptr);
  layout.LibrarySize = library.DataSize;
  layout.LibraryPos = library.DataPos;
  layout.Config = ReadNamedEntry(stream, nullptr);
  layout.ArchiveEntryPos = CurrentArchiveEntryPos(stream);
  layout.Archive = ReadArchiveEntry(stream, layout.ArchiveEntryPos, nullptr);
  return layout;
}
