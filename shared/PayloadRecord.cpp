#include "PayloadRecord.h"

#include "AppError.h"
#include "Crc32.h"
#include "PayloadFormat.h"
#include "PeHeader.h"
#include "StrmApi.h"

#include <algorithm>
#include <vector>

namespace {

uint32_t Field(const uint8_t *bytes, int64_t offset) {
  const uint8_t *p = bytes + offset;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutField(std::string &bytes, int64_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[size_t(offset + i)] = char((value >> (8 * i)) & 0xFF);
}

// A stream's first `size` bytes as a stream of their own, so that the walks
// stop at the container's end whatever lies behind it.
class TPrefixStream : public TStream {
public:
  TPrefixStream(TStream &inner, int64_t size) : inner_(inner), size_(size) {}
  int64_t Size() const override { return size_; }
  size_t Read(void *buffer, size_t count) override {
    if (position_ < 0 || position_ >= size_)
      return 0;
    count = size_t(std::min<int64_t>(int64_t(count), size_ - position_));
    inner_.SetPosition(position_);
    const size_t n = inner_.Read(buffer, count);
    position_ += int64_t(n);
    return n;
  }
  const uint8_t *View(int64_t offset, size_t count) override {
    if (offset < 0 || offset > size_ || int64_t(count) > size_ - offset)
      return nullptr;
    return inner_.View(offset, count);
  }

private:
  TStream &inner_;
  int64_t size_;
};

// The CRC-32 of the stream's bytes [offset, offset + size), read in pieces of
// a megabyte where the stream holds no image in memory; "Stream read error"
// when they are not all there.
uint32_t CrcOfRange(TStream &stream, int64_t offset, int64_t size) {
  if (offset < 0 || size < 0 || offset > stream.Size() || size > stream.Size() - offset)
    throw app_error::StreamRead();
  if (const uint8_t *view = stream.View(offset, size_t(size)))
    return crc32::Update(0, view, size_t(size));
  std::vector<uint8_t> piece(size_t(std::min<int64_t>(size, 1 << 20)));
  stream.SetPosition(offset);
  uint32_t crc = 0;
  while (size > 0) {
    const size_t n = stream.Read(piece.data(), size_t(std::min<int64_t>(size, piece.size())));
    if (n == 0)
      throw app_error::StreamRead();
    crc = crc32::Update(crc, piece.data(), n);
    size -= int64_t(n);
  }
  return crc;
}

std::string Bytes(int64_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

} // namespace

std::string RecordBytes(const TPayloadRecord &record) {
  std::string bytes(size_t(payload::kRecordSize), '\0');
  PutField(bytes, payload::kRecordTagOffset, payload::kRecordTag);
  PutField(bytes, payload::kRecordHeaderOffsetOffset, uint32_t(record.HeaderOffset));
  PutField(bytes, payload::kRecordContainerSizeOffset, uint32_t(record.ContainerSize));
  PutField(bytes, payload::kRecordLibraryCrcOffset, record.LibraryCrc);
  PutField(bytes, payload::kRecordConfigCrcOffset, record.ConfigCrc);
  PutField(bytes, payload::kRecordContainerCrcOffset, record.ContainerCrc);
  PutField(bytes, payload::kRecordCrcOffset,
           crc32::Update(0, reinterpret_cast<const uint8_t *>(bytes.data()),
                         size_t(payload::kRecordCrcOffset)));
  return bytes;
}

TPayloadRecord ParseRecord(const uint8_t *bytes) {
  TPayloadRecord record;
  record.HeaderOffset = int32_t(Field(bytes, payload::kRecordHeaderOffsetOffset));
  record.ContainerSize = int32_t(Field(bytes, payload::kRecordContainerSizeOffset));
  record.LibraryCrc = Field(bytes, payload::kRecordLibraryCrcOffset);
  record.ConfigCrc = Field(bytes, payload::kRecordConfigCrcOffset);
  record.ContainerCrc = Field(bytes, payload::kRecordContainerCrcOffset);
  return record;
}

TFoundRecord FindPayloadRecord(TStream &stream) {
  TFoundRecord found;
  const std::optional<TPeDirectory> data =
      FindNamedResource(stream, pe::kRawDataResourceType, payload::kRecordResourceName);
  if (!data)
    return found;
  found.Offset = data->Offset;
  uint8_t bytes[payload::kRecordSize] = {};
  stream.SetPosition(data->Offset);
  const bool whole = data->Size == payload::kRecordSize &&
                     stream.Read(bytes, sizeof bytes) == sizeof bytes;
  if (whole && std::all_of(bytes, bytes + sizeof bytes, [](uint8_t b) { return b == 0; }))
    return found; // the stub as built
  found.State = whole && Field(bytes, payload::kRecordTagOffset) == payload::kRecordTag &&
                        Field(bytes, payload::kRecordCrcOffset) ==
                            crc32::Update(0, bytes, size_t(payload::kRecordCrcOffset))
                    ? TRecordState::Present
                    : TRecordState::Malformed;
  if (found.State == TRecordState::Present)
    found.Record = ParseRecord(bytes);
  return found;
}

TPayloadRecord MeasureContainer(TStream &stream, int64_t headerOffset, int64_t containerEnd) {
  TPrefixStream container(stream, containerEnd);
  const std::optional<TContainerHeader> header = ReadContainerHeaderAt(container, containerEnd);
  if (!header || header->HeaderOffset != headerOffset)
    throw app_error::StreamRead();
  const TLibraryImage library = ReadLibraryImage(container, nullptr);
  const TNamedEntry config = ReadNamedEntry(container, nullptr);
  ReadArchiveEntry(container, CurrentArchiveEntryPos(container), nullptr);

  TPayloadRecord record;
  record.HeaderOffset = int32_t(headerOffset);
  record.ContainerSize = int32_t(containerEnd - headerOffset);
  record.LibraryCrc = CrcOfRange(container, library.DataPos, library.DataSize);
  record.ConfigCrc =
      CrcOfRange(container, config.EntryPos, config.DataPos + config.DataSize - config.EntryPos);
  record.ContainerCrc = CrcOfRange(container, headerOffset, record.ContainerSize);
  return record;
}

TRecordCheck CheckAgainstRecord(TStream &stream, const TPayloadRecord &record) {
  TRecordCheck check;
  const int64_t end = record.ContainerEnd();
  if (record.HeaderOffset < 0 ||
      record.ContainerSize < payload::kHeaderSize + payload::kTrailerSize ||
      end > payload::kMaxFileSize) {
    check.Problem = "its payload record is damaged";
    return check;
  }
  if (stream.Size() < end) {
    check.Problem = "it ends " + Bytes(end - stream.Size()) + " early";
    return check;
  }
  TPrefixStream container(stream, end);
  try {
    container.SetPosition(end - payload::kTrailerSize);
    if (ReadInteger(container) != record.HeaderOffset) {
      check.Problem = "its container's trailer is damaged";
      return check;
    }
    if (CrcOfRange(container, record.HeaderOffset, record.ContainerSize) ==
        record.ContainerCrc) {
      check.Intact = true;
      return check;
    }
    // Which part differs, for the message: the walk over the damaged bytes
    // may itself fail, where a size field is hit.
    const TPayloadRecord found = MeasureContainer(container, record.HeaderOffset, end);
    check.Problem = found.LibraryCrc != record.LibraryCrc ? "its library image is damaged"
                    : found.ConfigCrc != record.ConfigCrc ? "its configuration entry is damaged"
                                                          : "its archive is damaged";
  } catch (const EAppError &e) {
    if (e.Kind() != EAppError::TKind::Read || e.SystemCode() != 0)
      throw;
    check.Problem = "its container's sizes are damaged";
  }
  return check;
}
