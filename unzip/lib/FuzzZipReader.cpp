#include "FuzzZipReader.h"

#include "Extract.h"
#include "MemberDecoder.h"
#include "MemberName.h"
#include "ZipReader.h"

int FuzzZipReader(const uint8_t *data, size_t size) {
  ByteView file(data, size);
  try {
    ZipArchive archive = ReadZipArchive(file);
    for (const ZipEntry &e : archive.entries)
      (void)SafeRelativePath(e.name);
    ExtractRequest req;
    req.options = DUNZIP_OPT_TEST;
    ExtractPlan plan = PlanExtraction(file, archive, req);
    BufferBudget budget(64 * 1024 * 1024);
    DictionaryBudget dictionaries(kDictionaryBudget);
    MemberDecoder decoder(budget, dictionaries);
    for (const PlannedMember &m : plan.members) {
      if (m.action != MemberAction::Test)
        continue;
      try {
        decoder.Decode(*m.entry, file.Sub(m.data.dataOffset, m.entry->compressedSize),
                       [](const uint8_t *, size_t, uint64_t) { return true; });
      } catch (const ZipError &) {
      }
    }
  } catch (const ZipError &) {
  }
  return 0;
}
