// The `dunzip` entry: checks the request, runs the action and turns every
// failure into its DunzipResult. No exception leaves this file. And the
// `dunzip_version` entry, which answers the build's version (DunzipVersion.h).
#include "DunzipApi.h"
#include "DunzipVersion.h"

#include "Extract.h"
#include "FileSpec.h"
#include "Fs.h"
#include "PageRelease.h"
#include "TextPlatform.h"
#include "ZipReader.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

#ifdef _WIN32
#define DUNZIP_EXPORT __declspec(dllexport)
#else
#define DUNZIP_EXPORT __attribute__((visibility("default")))
#endif

namespace {

// Read pages of the archive are released in pieces of this many bytes.
constexpr uint64_t kReleaseBatch = 8 * 1024 * 1024;

// What NEXT_ITEM hands out, captured by COUNT: the listing stays the one
// that was counted even if the file changes between the calls.
struct ListedItem {
  uint32_t index;
  uint64_t uncompressedSize, compressedSize;
  uint32_t crc32, dosDateTime, externalAttributes;
  uint16_t method, flags, isDirectory;
  std::string name; // UTF-8
};

struct Session {
  static constexpr uint32_t kMagic = 0x445A5353; // guards against a stray pointer
  uint32_t magic = kMagic;
  std::vector<ListedItem> items;
  size_t cursor = 0;
  bool counted = false;
};

void Put16(uint8_t *p, uint16_t v) {
  p[0] = uint8_t(v), p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t *p, uint32_t v) {
  Put16(p, uint16_t(v)), Put16(p + 2, uint16_t(v >> 16));
}
void Put64(uint8_t *p, uint64_t v) {
  Put32(p, uint32_t(v)), Put32(p + 4, uint32_t(v >> 32));
}

void FillItemInfo(const ListedItem &item, uint8_t *info) {
  std::memset(info, 0, DUNZIP_ITEM_INFO_SIZE);
  Put32(info + 0, item.index);
  Put64(info + 4, item.uncompressedSize);
  Put64(info + 12, item.compressedSize);
  Put32(info + 20, item.crc32);
  Put16(info + 24, item.method);
  Put32(info + 26, item.dosDateTime);
  Put32(info + 30, item.externalAttributes);
  Put16(info + 34, item.flags);
  Put16(info + 36, item.isDirectory);
  CopyCallerTextCut(item.name, reinterpret_cast<char *>(info + DUNZIP_ITEM_NAME_OFFSET),
                    DUNZIP_ITEM_INFO_SIZE - DUNZIP_ITEM_NAME_OFFSET);
}

Session *SessionOf(DunzipRequest *r) {
  auto *s = static_cast<Session *>(r->session);
  if (s && s->magic != Session::kMagic)
    throw ZipError(DUNZIP_ERR_ARGUMENTS, "not a session of this library");
  return s;
}

int32_t Count(DunzipRequest *r) {
  MappedFile file = MappedFile::Open(CallerTextToUtf8(r->zipFile));
  ZipArchive archive = ReadZipArchive(file.View());
  Session *s = SessionOf(r);
  if (!s) {
    s = new Session;
    r->session = s;
  }
  s->items.clear();
  s->counted = false;
  s->cursor = 0;
  s->items.reserve(archive.entries.size());
  for (const ZipEntry &e : archive.entries)
    s->items.push_back({e.index, e.uncompressedSize, e.compressedSize, e.crc32, e.dosDateTime,
                        e.externalAttributes, e.method, e.flags, uint16_t(e.isDirectory ? 1 : 0),
                        e.name});
  s->counted = true;
  r->returnCount = archive.entries.size() > INT32_MAX ? INT32_MAX : int32_t(archive.entries.size());
  return DUNZIP_OK;
}

int32_t NextItem(DunzipRequest *r) {
  Session *s = SessionOf(r);
  if (!s || !s->counted || s->cursor >= s->items.size())
    return DUNZIP_ERR_NO_MORE_ITEMS;
  FillItemInfo(s->items[s->cursor++], r->itemInfo);
  return DUNZIP_OK;
}

int32_t ExtractAction(DunzipRequest *r) {
  ExtractRequest req;
  req.options = r->options;
  req.subOptions = r->subOptions;
  bool testing = (r->options & DUNZIP_OPT_TEST) != 0;
  if (!testing && (!r->destination || !*r->destination))
    return DUNZIP_ERR_ARGUMENTS;
  if (!testing)
    req.destination = CallerTextToUtf8(r->destination);
  // Split in the caller's bytes: a blank or a double quote is never the
  // trail byte of a double-byte character.
  if (r->fileSpec)
    for (std::string &name : ParseFileSpec(r->fileSpec))
      req.names.push_back({CallerTextToUtf8(name.c_str()), std::move(name)});
  req.status.context = r->statusContext;
  req.status.major = r->majorStatus;
  req.status.minor = r->minorStatus;
  req.status.minorCancels = (r->subOptions & DUNZIP_SUB_MINORCANCEL) != 0;
  r->returnCount = 0;

  MappedFile file = MappedFile::Open(CallerTextToUtf8(r->zipFile));
  ZipArchive archive = ReadZipArchive(file.View());
  BatchedPageRelease pages(file, kReleaseBatch);
  auto release = [&pages](uint64_t offset, uint64_t length) { pages.Done(offset, length); };
  ExtractPlan plan = PlanExtraction(file.View(), archive, req, release);
  r->returnCount = RunExtraction(file.View(), plan, req, release);
  return DUNZIP_OK;
}

int32_t EndSession(DunzipRequest *r) {
  Session *s = static_cast<Session *>(r->session);
  if (s && s->magic == Session::kMagic) {
    s->magic = 0;
    delete s;
  }
  r->session = nullptr;
  return DUNZIP_OK;
}

int32_t Dispatch(DunzipRequest *r) {
  switch (r->action) {
  case DUNZIP_ACTION_COUNT:
    return r->zipFile && *r->zipFile ? Count(r) : DUNZIP_ERR_ARGUMENTS;
  case DUNZIP_ACTION_NEXT_ITEM:
    return NextItem(r);
  case DUNZIP_ACTION_EXTRACT:
    return r->zipFile && *r->zipFile ? ExtractAction(r) : DUNZIP_ERR_ARGUMENTS;
  case DUNZIP_ACTION_END_SESSION:
    return EndSession(r);
  default:
    return DUNZIP_ERR_ARGUMENTS;
  }
}

} // namespace

extern "C" DUNZIP_EXPORT uint64_t DUNZIP_CALL dunzip_version(void) {
  return DUNZIP_VERSION_OF(DUNZIP_VERSION_MAJOR, DUNZIP_VERSION_MINOR, DUNZIP_VERSION_PATCH,
                           DUNZIP_VERSION_BUILD);
}

extern "C" DUNZIP_EXPORT int32_t DUNZIP_CALL dunzip(DunzipRequest *request) {
  if (!request || request->structSize < sizeof(DunzipRequest))
    return DUNZIP_ERR_ARGUMENTS;
  try {
    return Dispatch(request);
  } catch (const ZipError &e) {
    return e.code();
  } catch (const std::bad_alloc &) {
    return DUNZIP_ERR_MEMORY;
  } catch (...) {
    return DUNZIP_ERR_INTERNAL;
  }
}
