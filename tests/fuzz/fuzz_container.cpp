// fuzz_container.cpp - the payload container's walks over arbitrary bytes:
// the whole walk, start-up's step-by-step walk followed by the run
// sequence's, and the check against a payload record, with sinks that touch every byte they are handed so that the
// sanitizers see any view that reaches outside the input.
#include "AppError.h"
#include "PayloadRecord.h"
#include "StrmApi.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

struct TTouchingSink {
  uint64_t sum = 0;
  size_t total = 0;
  void operator()(const uint8_t *data, size_t size) {
    for (size_t i = 0; i < size; ++i)
      sum += data[i];
    total += size;
  }
};

void StepwiseWalk(const uint8_t *data, size_t size) {
  TMemoryView stream(data, size);
  if (auto table = FindCertificateTable(stream)) {
    if (table->Offset <= 0 || table->Size <= 0 || table->Offset + table->Size != int64_t(size))
      abort(); // a certificate table that is not the file's tail
  }
  auto header = ReadContainerHeader(stream);
  if (!header)
    return;
  if (header->HeaderOffset < 0 || int64_t(header->HeaderOffset) > header->TrailerPos ||
      header->TrailerPos + 4 > int64_t(size))
    abort(); // a header was accepted outside the bounds the readers promise
  TTouchingSink sink;
  int32_t librarySize = ReadLibraryImage(stream, std::ref(sink)).DataSize;
  TNamedEntry config = ReadNamedEntry(stream, std::ref(sink));
  if (librarySize < 0 || config.DataSize < 0 || config.Name.size() > 255)
    abort();
  if (sink.total != size_t(librarySize) + size_t(config.DataSize))
    abort(); // a sink was handed more or less than the sizes say
  int32_t archiveEntryPos = CurrentArchiveEntryPos(stream);
  TTouchingSink archiveSink;
  TNamedEntry archive = ReadArchiveEntry(stream, archiveEntryPos, std::ref(archiveSink));
  if (archiveSink.total != size_t(archive.DataSize) ||
      archive.DataPos + archive.DataSize > int64_t(size))
    abort();
}

// The payload record of whatever image the bytes hold, and the file checked
// against it: an intact verdict only for a container that lies inside the
// bytes, whose walk then stays inside it too.
void RecordCheck(const uint8_t *data, size_t size) {
  TMemoryView stream(data, size);
  const TFoundRecord found = FindPayloadRecord(stream);
  if (found.State != TRecordState::Present)
    return;
  const TRecordCheck check = CheckAgainstRecord(stream, found.Record);
  if (check.Intact == !check.Problem.empty())
    abort(); // a verdict without its reason, or a reason without a fault
  if (!check.Intact)
    return;
  if (found.Record.HeaderOffset < 0 || found.Record.ContainerEnd() > int64_t(size))
    abort();
  WalkContainer(stream, found.Record.ContainerEnd());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  try {
    TMemoryView stream(data, size);
    WalkContainer(stream);
  } catch (const EAppError &) {
  }
  try {
    StepwiseWalk(data, size);
  } catch (const EAppError &) {
  }
  try {
    RecordCheck(data, size);
  } catch (const EAppError &) {
  }
  return 0;
}
